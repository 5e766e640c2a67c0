// The system's own words for why a call failed, for messages that must name a cause.
#pragma once

#include <string>

namespace ulvar {

// The error code of the calling thread's last failed system call: errno on POSIX, GetLastError on
// Windows.
int LastSystemError();

// Code's text as the system gives it (strerror on POSIX, FormatMessage on Windows), on one line,
// with no full stop at its end; "error N" when the system has none.
std::string SystemErrorText(int code);

}  // namespace ulvar
