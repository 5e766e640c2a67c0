// The process command line as a list of items; item 0 is the program itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ulvar {

// POSIX: main() hands over argv, which the shell has already split. Windows ignores it and
// splits GetCommandLineA() itself.
void SetProcessArguments(int argc, char** argv);
std::vector<std::string> GetProcessArguments();

// The run time's splitting rule: items are separated by runs of characters with code 32 or below;
// a double quote starts a stretch up to the next double quote in which such characters belong to
// the item; the quotes are dropped; there is no escape character; a pair of double quotes right at
// the start of an item is skipped.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace ulvar
