#include "platform/ErrorText.h"

#include <cerrno>
#include <cstring>

namespace ulvar {

int LastSystemError() {
  return errno;
}

std::string SystemErrorText(int code) {
  char buffer[256] = {};
  // GNU's strerror_r may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return text != nullptr && *text != '\0' ? std::string(text) : "error " + std::to_string(code);
}

}  // namespace ulvar
