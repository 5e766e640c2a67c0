// Entry point of Ulvarsetup, the host program of the connection setup dialogs.
#include "app/uSetupProgram.h"
#include "app/uStartup.h"
#include "platform/CommandLine.h"
#include "platform/Console.h"
#include "ui/FormViews.h"

// Drops the program's own name, so RunSetupProgram sees only the arguments that follow it.
int main(int argc, char** argv) {
  ulvar::SetProcessArguments(argc, argv);
  std::vector<std::string> args = ulvar::GetProcessArguments(ulvar::TArgumentForm::Utf8);
  if (!args.empty()) args.erase(args.begin());
  ulvar::InstallFormViews();
  ulvar::TSetupRun run;
  {
    // Units is destroyed at the block's closing brace, so it no longer exists when the run's
    // output and errors are written below.
    ulvar::TUnits units;
    run = ulvar::InProgramText(ulvar::RunSetupProgram(args));
  }
  ulvar::ConsoleWrite(run.Output);
  ulvar::ConsoleWriteErrorRaw(run.Errors.data(), run.Errors.size());
  return run.ExitCode;
}
