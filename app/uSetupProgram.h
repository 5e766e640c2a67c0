// Ulvarsetup: a host for the connection setup dialogs. With a connection string it makes that
// link, shows its provider's setup dialog and prints the provider's connection string on OK;
// alone it shows the connection string dialog and prints the string composed there.
#pragma once

#include <string>
#include <vector>

namespace ulvar {

struct TSetupRun {
  int ExitCode = 0;  // 0 OK, 1 Cancel, 2 nothing could be shown (the reason is in Errors)
  std::string Output;
  std::string Errors;
};

// Args are the program's arguments in UTF-8 (the dialogs' texts), the program itself left out.
// Runs with the units started and the views installed; prints nothing itself. Output and Errors
// are UTF-8 too.
TSetupRun RunSetupProgram(const std::vector<std::string>& args);

// The run with its Output and Errors in the program's text, as a caller that gave the arguments in
// it reads them (Windows: the ANSI code page; POSIX: unchanged). A confirmed string that the text
// cannot hold is never printed altered: the run then ends with 2 and a line that says why.
TSetupRun InProgramText(const TSetupRun& run);

}  // namespace ulvar
