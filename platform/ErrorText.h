// The system's own words for why a call failed, for messages that name a cause.
#pragma once

#include <string>

namespace ulvar {

// The errno of the calling thread (POSIX) or GetLastError (Windows), as read just after a call failed.
int LastSystemError();
// The system's text for Code (strerror; FormatMessage), on one line without a final period.
std::string SystemErrorText(int code);

}  // namespace ulvar
