#include "app/uLogProgram.h"

#include "app/uLogParams.h"
#include "app/uOptionsFile.h"
#include "app/uStartup.h"
#include "logger/outputs/uLogOutput.h"
#include "logger/uLogBudget.h"
#include "logger/uUlvarLog.h"
#include "platform/Config.h"
#include "platform/Console.h"

namespace ulvar {

int RunUlvarLog(const std::vector<std::string>& commandLine,
                const std::vector<std::string>& commandLinePaths) {
  TLogParams params;
  std::string error;
  std::vector<std::string> args, paths;
  if (!ExpandOptionsFiles(commandLine, commandLinePaths.empty() ? commandLine : commandLinePaths, args, paths,
                          error) ||
      !ParseLogArguments(args, params, error, &paths)) {
    ReportLine("Ulvarlog: " + error);
    return 2;
  }
  if (params.ShowHelp) {
    std::string help = LogHelpText();
    if (ULVAR_WINDOWS) {
      std::string lines;
      for (char c : help) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
      help = lines;
    }
    ConsoleWrite(help);
    return 0;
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
  return RunLog(params);
}

}  // namespace ulvar
