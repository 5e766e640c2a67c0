// Bytes of any value written as printable text and back: \r, \n, \t, \\ and \xHH for the rest.
// The simulator and the serial probe print what they received this way, and read texts to send.
#pragma once

#include <string>
#include <string_view>

namespace ulvar::thermosim {

std::string EscapeBytes(std::string_view bytes);
// False when Text holds a malformed \x escape.
bool UnescapeBytes(std::string_view text, std::string& bytes);

}  // namespace ulvar::thermosim
