#include "platform/Folders.h"

#include <windows.h>

#include "platform/win32/WidePath.h"

namespace ulvar {

int MakeParentFolders(const std::string& path) {
  int made = 0;
  // A drive ("C:"), a server or share of a UNC name cannot be made and is simply not counted.
  for (size_t sep = path.find_first_of("\\/", 1); sep != std::string::npos;
       sep = path.find_first_of("\\/", sep + 1)) {
    const char before = path[sep - 1];
    if (before == '\\' || before == '/' || before == ':') continue;
    made += ::CreateDirectoryW(WidePath(path.substr(0, sep)).c_str(), nullptr) ? 1 : 0;
  }
  return made;
}

}  // namespace ulvar
