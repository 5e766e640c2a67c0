#include "app/uLogProgram.h"

#include "app/uLogParams.h"
#include "app/uLogService.h"
#include "app/uOptionsFile.h"
#include "app/uStartup.h"
#include "logger/outputs/uLogOutput.h"
#include "logger/uLogBudget.h"
#include "logger/uUlvarLog.h"
#include "platform/Config.h"
#include "platform/Console.h"
#include "platform/Service.h"
#include "platform/SysUtils.h"

namespace ulvar {

namespace {

std::string OptionsFolderOf(const std::vector<std::string>& args) {
  for (const std::string& argument : args) {
    const std::string raw = Trim(argument);
    const size_t length = OptionsFileOption.size();
    if (raw.size() > length + 1 && (raw[0] == '/' || raw[0] == '-') &&
        LowerCase(raw.substr(1, length)) == OptionsFileOption) {
      const size_t slash = raw.find_last_of(ULVAR_WINDOWS ? "\\/" : "/");
      if (slash == std::string::npos || slash <= length) return {};
      std::string folder = raw.substr(length + 1, slash - length - 1);
      // A drive's root keeps its separator: "C:" alone is the drive's current folder.
      if (folder.empty() || folder.back() == ':') folder += raw[slash];
      return folder;
    }
  }
  return {};
}

int RunLogProgram(const std::vector<std::string>& commandLine,
                  const std::vector<std::string>& commandLinePaths, bool asService) {
  TLogParams params;
  std::string error;
  std::vector<std::string> args, paths, origins;
  if (!ExpandOptionsFiles(commandLine, commandLinePaths.empty() ? commandLine : commandLinePaths, args, paths,
                          origins, error) ||
      !ParseLogArguments(args, params, error, &paths, &origins)) {
    ReportLine("Ulvarlog: " + error);
    return 2;
  }
  if ((params.ShowHelp || params.ShowVersion) && !asService) {
    std::string text = params.ShowHelp ? std::string(LogHelpText()) : "Ulvarlog " ULVAR_VERSION "\n";
    if (ULVAR_WINDOWS) {
      std::string lines;
      for (char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
      text = lines;
    }
    // Help that did not arrive (a full disk, a closed pipe) is a failure a script should see.
    if (!ConsoleWriteChecked(text)) {
      ReportLine("Ulvarlog: the text could not be written to standard output");
      return 1;
    }
    return 0;
  }
  if (!params.ReportFile.empty()) ReportToFile(params.ReportFile);
  // A service starts in the system's folder; its relative file names start beside its options.
  if (asService) {
    const std::string folder = OptionsFolderOf(commandLinePaths.empty() ? commandLine : commandLinePaths);
    if (!folder.empty() && !ChangeFolder(folder))
      ReportLine("Ulvarlog: cannot make " + folder + " the current folder");
  }
  if (asService && !params.HasFile) {
    ReportLine("Ulvarlog: a service has no standard output: its options need /file=");
    return 2;
  }
  // Before any link is made: a run that cannot have a descriptor for each device would fail some
  // of them at random.
  if (!CheckLogDescriptorBudget(params, error)) {
    ReportLine("Ulvarlog: " + error);
    return 2;
  }
  TUnits units;
  if (!PrepareLog(params, error)) {
    ReportLine("Ulvarlog: " + error);
    return 2;
  }
  if (asService) ReportLine("Ulvarlog: service started, logging to " + params.FileName);
  const int status = RunLog(params);
  if (asService) ReportLine("Ulvarlog: service stopped, exit status " + std::to_string(status));
  return status;
}

// The service's run, on the manager's thread: what the manager hands it is the command line above.
std::vector<std::string> serviceArgs, servicePaths;

int ServiceBody() {
  return RunLogProgram(serviceArgs, servicePaths, true);
}

// Only the command line, which the service's installation wrote, names the service.
std::string ServiceNameOf(const std::vector<std::string>& args) {
  for (const std::string& argument : args) {
    const std::string raw = Trim(argument);
    if (raw.size() > 9 && (raw[0] == '/' || raw[0] == '-') && UpperCase(raw.substr(1, 8)) == "SERVICE=")
      return raw.substr(9);
  }
  return {};
}

}  // namespace

int RunUlvarLog(const std::vector<std::string>& commandLine,
                const std::vector<std::string>& commandLinePaths) {
  if (IsServiceCommand(commandLine)) return RunServiceCommand(commandLine, commandLinePaths);
  const std::string service = ServiceNameOf(commandLine);
  if (service.empty()) return RunLogProgram(commandLine, commandLinePaths, false);
  serviceArgs = commandLine;
  servicePaths = commandLinePaths;
  // Lines from here on go to the Event Log, unless the options name a file for them.
  ReportToSystemLog(service);
  int status = 0;
  std::string error;
  if (!RunService(service, ServiceBody, RequestLogStop, status, error)) {
    SetReportSink(nullptr);
    ReportLine("Ulvarlog: " + error);
    return 2;
  }
  return status;
}

}  // namespace ulvar
