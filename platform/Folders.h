// Making the folders that a file's name needs.
#pragma once

#include <string>

namespace ulvar {

// Makes every missing folder on the way to the file Path (not Path itself), with the permissions
// a new folder gets by default. Path is in the program's form for file names. Returns how many
// folders were made: 0 when none was missing or none could be made.
int MakeParentFolders(const std::string& path);

}  // namespace ulvar
