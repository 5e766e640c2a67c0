// Appending a record to a text file as one whole: afterwards the file holds either all of it or
// exactly what it held before.
#pragma once

#include <string>

namespace ulvar {

// Appends Data to the file Path, creating the file when it is missing and never truncating what it
// held. When any part of the write fails (a full disk, a size limit, an I/O error), the file is cut
// back to its old length, and a file that the call created is removed again, so that no half record
// is left for the next append to run into. Appends of cooperating writers that take the same lock
// (every program built on this) do not interleave. Returns whether Data was written whole.
// Header, when given, goes in front of Data in the same write when the file is a regular file that
// is new or empty at that moment (column names before the first record); the length is taken
// under the lock, so two writers cannot both find the file empty.
bool AppendWholeToFile(const std::string& path, const std::string& data, const std::string& header = {});

}  // namespace ulvar
