// The system's own words for its error codes, for the messages of platform/win32.
#pragma once

#include <cstdint>
#include <string>

namespace ulvar {

// FormatMessage's text for Code in the program's text form, without the final line break, and the
// number (as "error 5: Access is denied."); just the number when the system has no text.
std::string SystemErrorText(uint32_t code);

}  // namespace ulvar
