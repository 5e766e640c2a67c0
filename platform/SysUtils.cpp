/*
 * Implements the trimming, ASCII case and text-to-number conversions by hand on bytes, so no
 * locale can change a result. TryStrToInt reads the sign, the radix prefix and the digits into a
 * 64-bit magnitude that may not pass 32 bits, then applies the sign by the decimal or the
 * hexadecimal rule. StrToInt and StrToBool wrap the Try forms and throw EConvertError.
 * TryStrToBool tries an integer, then a float with '.', then the words True and False.
 * TryStrToFloat rebuilds the text in the form from_chars reads and uses MagnitudeExponent to sort
 * out-of-range results into zero and failure.
 */
#include "platform/SysUtils.h"

#include <charconv>

namespace ulvar {

namespace {

// Bytes 0 to 32 count as blanks; the cast keeps bytes from 128 up, which are negative as a signed
// char, from being trimmed too.
bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= 32;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A result of -1 marks a character that is not hexadecimal, and TryStrToInt then rejects the whole
// text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ToUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Decimal exponent of the first significant digit of a plain number ("-0.0012e5" gives 2).
long MagnitudeExponent(const std::string& plain) {
  // Position counts the digits before the point from the first non-zero one, and goes down by one
  // for each zero between the point and the first non-zero digit.
  long position = 0;  // digits before the point, counted from the first non-zero one
  long exponent = 0;
  bool seenPoint = false, seenSignificant = false;
  size_t i = 0;
  for (; i < plain.size() && plain[i] != 'e'; ++i) {
    char c = plain[i];
    if (c == '.') {
      seenPoint = true;
    } else if (IsDigit(c)) {
      if (c != '0') seenSignificant = true;
      if (!seenSignificant) {
        if (seenPoint) --position;
      } else if (!seenPoint) {
        ++position;
      }
    }
  }
  // Digits that are all zero give -1, which is not above zero, so the caller takes such a value as
  // zero.
  if (!seenSignificant) return -1;
  if (i < plain.size()) {
    bool negative = false;
    ++i;
    if (i < plain.size() && (plain[i] == '+' || plain[i] == '-')) negative = plain[i++] == '-';
    // Digits stop being added once the exponent reaches 100000, so a very long exponent cannot
    // overflow a long; its sign still applies.
    for (; i < plain.size() && exponent < 100000; ++i) exponent = exponent * 10 + (plain[i] - '0');
    if (negative) exponent = -exponent;
  }
  return position + exponent;
}

}  // namespace

std::string Trim(std::string_view text) {
  return TrimRight(TrimLeft(text));
}

std::string TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsTrimmed(text[i])) ++i;
  return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && IsTrimmed(text[n - 1])) --n;
  return std::string(text.substr(0, n));
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ToUpper(c);
  return result;
}

std::string LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ToLower(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToUpper(a[i]) != ToUpper(b[i])) return false;
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  // "$", "x" and "X" mark hexadecimal on their own, as does a leading "0x"; with a sign, "-$FF"
  // gives the pattern 0 - 255, which is -255.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // An empty text, or a sign or prefix with no digits after it, fails; so do trailing blanks,
  // since the digit loop rejects them.
  if (i >= text.size()) return false;

  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = hex ? HexValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // The check after every digit keeps the 64-bit magnitude from overflowing: any text above
    // 0xFFFFFFFF fails at the digit that passes it.
    if (magnitude > 0xFFFFFFFFull) return false;
  }

  if (hex) {
    // Read as a 32-bit pattern, so eight F digits are -1; the sign then negates.
    auto pattern = static_cast<uint32_t>(magnitude);
    if (negative) pattern = 0u - pattern;
    value = static_cast<int32_t>(pattern);
    return true;
  }
  if (negative) {
    // The negative bound is one larger, so "-2147483648" fits while "2147483648" does not.
    if (magnitude > 0x80000000ull) return false;
    value = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  } else {
    if (magnitude > 0x7FFFFFFFull) return false;
    value = static_cast<int32_t>(magnitude);
  }
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value))
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

bool TryStrToBool(std::string_view text, bool& value) {
  int32_t number = 0;
  double real = 0;
  // An integer comes first, so "1" and "$10" are numbers; then a float with '.' whatever the
  // locale, so "0.0" is false and "2.5" true; the words only after both fail.
  if (TryStrToInt(text, number)) {
    value = number != 0;
  } else if (TryStrToFloat(text, real, '.')) {
    value = real != 0;
  } else if (SameText(text, "True")) {
    value = true;
  } else if (SameText(text, "False")) {
    value = false;
  } else {
    return false;
  }
  return true;
}

bool StrToBool(std::string_view text) {
  bool value = false;
  if (!TryStrToBool(text, value))
    throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
  return value;
}

bool TryStrToFloat(std::string_view text, double& value, char decimalSeparator) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;

  // Rebuild the number in the one form from_chars reads, checking the grammar on the way.
  std::string plain;
  // Only blanks (code 32) were stripped above, unlike Trim, so a tab around the number makes the
  // text fail.
  size_t i = begin;
  // A '+' is dropped because from_chars takes no leading plus sign.
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') plain += '-';
    ++i;
  }
  size_t digits = 0;
  bool separatorSeen = false;
  // The separator is written as '.', so with ',' as DecimalSeparator "1,5" reads as 1.5; a second
  // separator ends the digits and then fails the end check.
  for (; i < end; ++i) {
    char c = text[i];
    if (IsDigit(c)) {
      plain += c;
      ++digits;
    } else if (c == decimalSeparator && !separatorSeen) {
      plain += '.';
      separatorSeen = true;
    } else {
      break;
    }
  }
  // A text with no digit, such as "." or "-", fails; ".5" and "5." pass.
  if (digits == 0) return false;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < end && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    size_t exponentDigits = 0;
    for (; i < end && IsDigit(text[i]); ++i, ++exponentDigits) plain += text[i];
    // An 'e' must have digits after it: "1e" and "1e+" fail.
    if (exponentDigits == 0) return false;
  }
  if (i != end) return false;

  double result = 0;
  auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), result);
  if (ptr != plain.data() + plain.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent is zero; too large does not convert. from_chars leaves the value
    // alone here, so tell the two apart by the decimal exponent of the first significant digit.
    if (MagnitudeExponent(plain) > 0) return false;
    result = 0;
  } else if (ec != std::errc()) {
    return false;
  }
  value = result;
  return true;
}

}  // namespace ulvar
