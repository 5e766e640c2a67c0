/*
 * Opens a file for binary reading; null when it cannot be opened.
 */
#include "platform/FileRead.h"

namespace ulvar {

std::FILE* OpenFileForReading(const std::string& path) {
  return std::fopen(path.c_str(), "rb");
}

}  // namespace ulvar
