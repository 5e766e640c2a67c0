// The small part of a run-time library that the whole system leans on: its exception classes,
// trimming and case rules, and its integer, Boolean and float text conversions.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ulvar {

// Base of the system's own exceptions; the message is the system's text, used as it stands.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A text that does not convert: "'%s' is not a valid integer value" and its relatives.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Run-time trim: removes characters with code 32 or below (blanks and control characters).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII letter case only, as the run time's plain UpperCase does; other bytes stay.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

// Integer text: optional leading blanks, one optional sign, then decimal digits or hexadecimal
// digits after "$", "x", "X", "0x" or "0X"; nothing after the digits. Decimal values must fit a
// signed 32-bit integer; hexadecimal ones must fit 32 bits and are read as a 32-bit pattern.
bool TryStrToInt(std::string_view text, int32_t& value);
// Throws EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);

// A number (0 is false, any other value true) or "True"/"False" in any letter case.
bool TryStrToBool(std::string_view text, bool& value);
// Throws EConvertError "'<text>' is not a valid boolean value".
bool StrToBool(std::string_view text);

// Text to float: optional blanks, optional sign, digits with at most one decimal separator,
// optional exponent after E or e, optional blanks. Never uses the C locale.
bool TryStrToFloat(std::string_view text, double& value, char decimalSeparator);

}  // namespace ulvar
