#include "app/uLogProgram.h"

#include "app/uLogParams.h"
#include "app/uOptionsFile.h"
#include "app/uStartup.h"
#include "logger/outputs/uLogOutput.h"
#include "logger/uUlvarLog.h"
#include "platform/Config.h"
#include "platform/Console.h"

namespace ulvar {

int RunUlvarLog(const std::vector<std::string>& commandLine,
                const std::vector<std::string>& commandLinePaths) {
  TLogParams params;
  std::string error;
  std::vector<std::string> args, paths, origins;
  if (!ExpandOptionsFiles(commandLine, commandLinePaths.empty() ? commandLine : commandLinePaths, args, paths,
                          origins, error) ||
      !ParseLogArguments(args, params, error, &paths, &origins)) {
    ReportLine("Ulvarlog: " + error);
    return 2;
  }
  if (params.ShowHelp || params.ShowVersion) {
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
  TUnits units;
  if (!PrepareLog(params, error)) {
    ReportLine("Ulvarlog: " + error);
    return 2;
  }
  return RunLog(params);
}

}  // namespace ulvar
