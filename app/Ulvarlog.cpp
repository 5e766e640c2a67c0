// Entry point of Ulvarlog, the logger.
#include <cstdlib>

#include "app/uLogProgram.h"
#include "logger/uUlvarLog.h"
#include "platform/CommandLine.h"
#include "platform/Config.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"

namespace {

// /encoding=ansi on the command line: the records in Windows' ANSI code page, for old tools.
bool AsksForAnsi(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string raw = ulvar::UpperCase(ulvar::Trim(args[i]));
    if (raw.size() > 1 && (raw[0] == '/' || raw[0] == '-') && raw.substr(1) == "ENCODING=ANSI") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // First: on POSIX the stop signals are blocked here, before any other thread starts.
  ulvar::InstallConsoleStopHandler(ulvar::RequestLogStop);
  ulvar::SetProcessArguments(argc, argv);
  // Windows: callers quote for the C run time's rule, and the records are UTF-8 as on Linux.
  ulvar::SetCommandLineRule(ulvar::TSplitRule::MicrosoftC);
  if (!AsksForAnsi(ulvar::GetProcessArguments(ulvar::TArgumentForm::Utf8))) ulvar::UseUtf8Text();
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
