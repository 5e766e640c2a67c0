/*
 * Creates the missing parent folders of a path and counts how many this call made.
 */
#include "platform/Folders.h"

#include <sys/stat.h>

namespace ulvar {

int MakeParentFolders(const std::string& path) {
  int made = 0;
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    // Doubled slashes are skipped, and the search starts at 1 so a leading slash is never tried as
    // an empty name; for "a/b/c.txt" it tries "a" and "a/b", never the last part.
    if (path[slash - 1] == '/') continue;
    made += ::mkdir(path.substr(0, slash).c_str(), 0777) == 0 ? 1 : 0;
  }
  return made;
}

}  // namespace ulvar
