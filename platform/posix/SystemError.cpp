#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace ulvar {

int LastSystemError() {
  return errno;
}

namespace {
// strerror_r comes in two forms; each overload takes the one this C library has.
[[maybe_unused]] const char* Pick(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* Pick(const char* result, const char*) {
  return result;
}
}  // namespace

std::string SystemErrorText(int code) {
  char buffer[256] = {};
  const char* text = Pick(::strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "error " + std::to_string(code);
  return text;
}

}  // namespace ulvar
