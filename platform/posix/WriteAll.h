// Writing a whole buffer to a descriptor: short writes are continued and interrupted ones retried.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ulvar {

inline bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace ulvar
