// Appending a record to a text file as one whole: afterwards the file holds either all of it or
// exactly what it held before.
#pragma once

#include <string>

namespace ulvar {

// Appends Data to the file Path, creating the file when it is missing and never truncating what it
// held. When any part of the write fails (a full disk, a size limit, an I/O error), the file is cut
// back to its old length, and a file that the call created is removed again, so that no half record
// is left for the next append to run into. Appends of cooperating writers that take the same lock
// (every program built on this) do not interleave. Path is in the program's form for file names
// (TArgumentForm::Path of platform/CommandLine.h). Returns whether Data was written whole.
bool AppendWholeToFile(const std::string& path, const std::string& data);

}  // namespace ulvar
