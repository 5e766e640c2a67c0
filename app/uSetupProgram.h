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

// Args are the program's arguments, the program itself left out. Runs with the units started and
// the views installed; prints nothing itself.
TSetupRun RunSetupProgram(const std::vector<std::string>& args);

}  // namespace ulvar
