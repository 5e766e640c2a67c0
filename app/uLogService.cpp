/*
 * Handles the /install and /uninstall commands and decides where report lines go. Install checks
 * its options by expanding the options file and parsing it the way the service will at start-up.
 * It then builds the quoted service command line, registers the event source and installs the
 * service. ReportToSystemLog and ReportToFile swap the report sink. reportLock guards the fallback
 * flag and the file name that FileSink reads; when its file cannot be appended, FileSink falls
 * back to the Event Log if ReportToSystemLog has run, otherwise to standard error. Exit statuses
 * are 0 when done, 1 when the system refuses, and 2 for wrong arguments.
 */
#include "app/uLogService.h"

#include <cstdio>

#include <mutex>

#include "app/uLogParams.h"
#include "app/uOptionsFile.h"
#include "logger/outputs/uLogOutput.h"
#include "logger/uLogConfig.h"
#include "logger/uLogFunctions.h"
#include "platform/CommandLine.h"
#include "platform/Config.h"
#include "platform/Console.h"
#include "platform/FileAppend.h"
#include "platform/FileRead.h"
#include "platform/Service.h"
#include "platform/SysUtils.h"

namespace ulvar {

namespace {

// Guards toSystemLog and reportFile, and serialises FileSink's appends so lines from different
// threads do not interleave in the file.
std::mutex reportLock;
// Set by ReportToSystemLog; tells FileSink whether a line it cannot append goes to the Event Log
// or to standard error.
bool toSystemLog = false;
std::string reportFile;

void WriteToStandardError(std::string_view text) {
  std::string line(text);
  // CR LF on Windows, LF elsewhere.
  line += ULVAR_WINDOWS ? "\r\n" : "\n";
  ConsoleWriteErrorRaw(line.data(), line.size());
}

void SystemLogSink(std::string_view text) {
  // The severity comes from the words of the line, as ReportLevel judges them.
  WriteSystemLog(ReportLevel(text), text);
}

void FileSink(std::string_view text) {
  std::string line(text);
  line += ULVAR_WINDOWS ? "\r\n" : "\n";
  // Held across the append and the fallback, so a concurrent ReportToFile or ReportToSystemLog
  // cannot change the file name or the flag in the middle of a line.
  std::lock_guard lock(reportLock);
  if (AppendWholeToFile(reportFile, line)) return;
  // A line about a failure must not be lost with the file that was to take it.
  if (toSystemLog)
    WriteSystemLog(ReportLevel(text), text);
  else
    ConsoleWriteErrorRaw(line.data(), line.size());
}

// Case-insensitive prefix test on the trimmed argument after its '/' or '-'. Name includes its
// '=', so "/Log=x" matches "log=" but "/logfile=x" does not. The length test makes sure the whole
// name is there to compare: "/log=" (5 characters) against "log=" (4) passes, with an empty value.
bool IsOption(const std::string& argument, std::string_view name) {
  const std::string raw = Trim(argument);
  return raw.size() > name.size() && (raw[0] == '/' || raw[0] == '-') &&
         UpperCase(raw.substr(1, name.size())) == UpperCase(std::string(name));
}

std::string Value(const std::string& argument) {
  const std::string raw = Trim(argument);
  const size_t equals = raw.find('=');
  return equals == std::string::npos ? std::string() : raw.substr(equals + 1);
}

int Refused(const std::string& message) {
  WriteToStandardError("Ulvarlog: " + message);
  return 1;
}

int Wrong(const std::string& message) {
  WriteToStandardError("Ulvarlog: " + message);
  return 2;
}

int Install(const std::vector<std::string>& arguments, const std::vector<std::string>& paths) {
  TServiceSetup setup;
  // Precondition from RunServiceCommand: there are at least two arguments, and the second is a
  // name that does not start with '/' or '-'.
  setup.Name = Trim(arguments[1]);
  std::string options, logFile;
  bool ansi = false;
  for (size_t i = 2; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // File names are taken from the path form, the account and encoding from the plain argument. A
    // path list shorter than the arguments falls back to the argument.
    const std::string& path = i < paths.size() ? paths[i] : argument;
    // Options may repeat; a later one overwrites an earlier one.
    if (IsOption(argument, OptionsFileOption))
      options = Value(path);
    else if (IsOption(argument, "log="))
      logFile = Value(path);
    else if (IsOption(argument, "account="))
      setup.Account = Value(argument);
    else if (IsOption(argument, "password-file=")) {
      // From a file, never the command line, where other users see it.
      std::string error;
      if (!ReadSecretFile(Value(path), "password", setup.Password, error)) return Wrong(error);
    } else if (IsOption(argument, "encoding="))
      ansi = UpperCase(Value(argument)) == "ANSI";
    else
      return Wrong("'" + ShownInLine(argument) +
                   "': /install takes /options=, /log=, /account=, /password-file= and /encoding=");
  }
  if (options.empty()) return Wrong("/install needs /options=FILE, the options the service logs with");
  // A service starts in the system's folder: its files are named in full.
  options = AbsoluteFileName(options);
  if (!logFile.empty()) logFile = AbsoluteFileName(logFile);

  // Options that would only fail at every start are refused now.
  std::vector<std::string> serviceArgs{"/" + std::string(OptionsFileOption) + options};
  if (!logFile.empty()) serviceArgs.push_back("/log=" + logFile);
  if (ansi) serviceArgs.push_back("/encoding=ansi");
  std::vector<std::string> expanded, expandedPaths, origins;
  std::string error;
  TLogParams params;
  if (!ExpandOptionsFiles(serviceArgs, serviceArgs, expanded, expandedPaths, origins, error) ||
      !ParseLogArguments(expanded, params, error, &expandedPaths, &origins))
    return Wrong(error);
  if (!params.HasFile) return Wrong("a service has no standard output: its options need /file=");

  // Each argument is quoted on its own, so a name or path with blanks stays one argument when the
  // service starts; /service= comes first and carries the name.
  setup.Arguments = QuoteArgumentMs("/service=" + setup.Name);
  for (const std::string& argument : serviceArgs) setup.Arguments += " " + QuoteArgumentMs(argument);
  setup.DisplayName =
      "Ulvarlog thermometer logger" + (setup.Name == "Ulvarlog" ? "" : " (" + setup.Name + ")");
  setup.Description = "Logs thermometers in rounds with the options in " + options;
  // The event source is registered before the service is created, so a refusal here leaves no
  // service installed.
  if (!RegisterSystemLogSource(kEventSource, error)) return Refused(error);
  if (!InstallService(setup, error)) return Refused(error);
  ConsoleWriteLine("Ulvarlog: service " + setup.Name +
                   " installed; it starts with the machine, or now with: net start " +
                   QuoteArgumentMs(setup.Name));
  return 0;
}

}  // namespace

// Only the first argument decides, trimmed and in any case: "/Install" and "-UNINSTALL" match,
// while "/install=x" does not.
bool IsServiceCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  const std::string first = UpperCase(Trim(arguments[0]));
  return first == "/INSTALL" || first == "-INSTALL" || first == "/UNINSTALL" || first == "-UNINSTALL";
}

int RunServiceCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& paths) {
  // Dropping the '/' or '-' tells the two commands apart, since "UNINSTALL" is not "INSTALL". This
  // relies on IsServiceCommand having accepted the first argument.
  const bool install = UpperCase(Trim(arguments[0])).substr(1) == "INSTALL";
  if (arguments.size() < 2 || Trim(arguments[1]).empty() || Trim(arguments[1])[0] == '/' ||
      Trim(arguments[1])[0] == '-')
    return Wrong(std::string(install ? "/install" : "/uninstall") + " needs the service's name first");
  if (install) return Install(arguments, paths);
  if (arguments.size() > 2) return Wrong("/uninstall takes only the service's name");
  std::string error;
  if (!UninstallService(Trim(arguments[1]), error)) return Refused(error);
  ConsoleWriteLine("Ulvarlog: service " + Trim(arguments[1]) + " removed");
  return 0;
}

// The checks run in order: failure words first, then recoveries, then clock steps, and anything
// else is an error. So "cannot write; written again" is an error, "records written again"
// information and "the clock jumped" a warning. The matches are case-sensitive substrings and also
// hit inside words.
TSystemLogLevel ReportLevel(std::string_view line) {
  for (std::string_view failure : {"cannot", "lost", "dropped", "no "})
    if (line.find(failure) != std::string_view::npos) return TSystemLogLevel::Error;
  for (std::string_view recovery :
       {"written again", "replaced again", "is back", "service started", "service stopped"})
    if (line.find(recovery) != std::string_view::npos) return TSystemLogLevel::Information;
  for (std::string_view step : {"the clock", "skipped"})
    if (line.find(step) != std::string_view::npos) return TSystemLogLevel::Warning;
  return TSystemLogLevel::Error;
}

// Setting the flag also makes a later FileSink fall back to the Event Log when its file cannot be
// written.
void ReportToSystemLog(const std::string& name) {
  {
    std::lock_guard lock(reportLock);
    toSystemLog = true;
  }
  OpenSystemLog(kEventSource, name);
  SetReportSink(SystemLogSink);
}

// The name is stored before the sink is switched, so FileSink, once installed, always has a file
// name to append to.
void ReportToFile(const std::string& file) {
  {
    std::lock_guard lock(reportLock);
    reportFile = file;
  }
  SetReportSink(FileSink);
}

}  // namespace ulvar
