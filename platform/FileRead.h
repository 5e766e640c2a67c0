// Opening a file for reading by a name in the program's form for file names (on Windows exact in
// any script and of any length; see TArgumentForm::Path of platform/CommandLine.h).
#pragma once

#include <cstdio>
#include <string>

namespace ulvar {

// The file opened for binary reading, or nullptr with errno set.
std::FILE* OpenFileForReading(const std::string& path);

}  // namespace ulvar
