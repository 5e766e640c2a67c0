/*
 * Opens a file, named in the program's path form, for binary reading.
 */
#include "platform/FileRead.h"

#include "platform/win32/WidePath.h"

namespace ulvar {

std::FILE* OpenFileForReading(const std::string& path) {
  return ::_wfopen(WidePath(path).c_str(), L"rb");
}

}  // namespace ulvar
