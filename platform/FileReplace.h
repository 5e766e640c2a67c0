// Replacing the whole content of a file at once, for files that others read while they change
// (a "current value" file, a metrics file that a collector picks up).
#pragma once

#include <string>

namespace ulvar {

// Makes Data the whole content of the file Path in one step: a reader that opens the file sees
// its old content or the new one, never a mix, a part, or an empty file. (On Windows a reader that
// opens the name at the very moment of the swap can be refused and must try again; a reader that
// keeps the file open without delete sharing holds the swap off, which is tried for half a second.) Data goes
// to a new file beside Path (in the same folder, so the last step stays within one file system), is flushed
// to the disk, and that file then takes Path's place (POSIX: with the permission bits of the file it
// replaces; Windows: with those the folder gives a new file). A folder, device or pipe at Path is
// never replaced; a symbolic link at Path (POSIX) stays, and the file it leads to is replaced, as an
// append writes through it. On failure Path is left as it was and the temporary file is removed.
// Returns whether Path now holds Data; on failure Reason, when given, gets the system's words for it.
bool ReplaceWholeFile(const std::string& path, const std::string& data, std::string* reason = nullptr);

}  // namespace ulvar
