// Ulvarlog as a program: its command line, options files and help, then the logger itself.
#pragma once

#include <string>
#include <vector>

namespace ulvar {

// Runs the logger on Args (the command line without the program itself). Returns the exit status:
// 0 (every device gave a value; with /every=, stopped), 1 (a device gave none, or records were
// not written), 2 (wrong arguments). Paths, when not empty, holds the same arguments in the form for
// file names (TArgumentForm::Path of platform/CommandLine.h).
int RunUlvarLog(const std::vector<std::string>& args, const std::vector<std::string>& paths = {});

}  // namespace ulvar
