// Entry point of Ulvarlog, the logger.
#include <cstdlib>

#include "app/uLogProgram.h"
#include "logger/uUlvarLog.h"
#include "platform/CommandLine.h"
#include "platform/Config.h"
#include "platform/Console.h"

int main(int argc, char** argv) {
  // First: on POSIX the stop signals are blocked here, before any other thread starts.
  ulvar::InstallConsoleStopHandler(ulvar::RequestLogStop);
  ulvar::SetProcessArguments(argc, argv);
  std::vector<std::string> args = ulvar::GetProcessArguments();
  std::vector<std::string> paths = ulvar::GetProcessArguments(ulvar::TArgumentForm::Path);
  if (!args.empty()) args.erase(args.begin());
  if (!paths.empty()) paths.erase(paths.begin());
  const int status = ulvar::RunUlvarLog(args, paths);
#if ULVAR_WINDOWS
  // The links' own threads (a serial port's notifier) end by themselves, and one still ending while
  // the run time's exit runs can dead-lock it (MinGW's thread-local clean-up). Everything is written
  // and closed by now, so the process ends here.
  std::_Exit(status);
#else
  return status;
#endif
}
