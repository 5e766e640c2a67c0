// Entry point of Ulvarlog, the logger.
#include "app/uUlvarLog.h"
#include "platform/CommandLine.h"
#include "platform/Console.h"

int main(int argc, char** argv) {
  // First: on POSIX the stop signals are blocked here, before any other thread starts.
  ulvar::InstallConsoleStopHandler(ulvar::RequestLogStop);
  ulvar::SetProcessArguments(argc, argv);
  std::vector<std::string> args = ulvar::GetProcessArguments();
  if (!args.empty()) args.erase(args.begin());
  return ulvar::RunUlvarLog(args);
}
