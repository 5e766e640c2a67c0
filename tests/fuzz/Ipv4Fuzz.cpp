// The IPv4 address rule of /TCP= and the integer rule under it. Input: the address text.
//
// Each is checked against the rule read another way: the address as the text cut at every "." into
// exactly four integers 0 to 255, and an integer read by the standard library's digit conversion.
// An address that is accepted, written back in decimal, gives the same four octets.
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "app/uStrUtils.h"
#include "platform/SysUtils.h"

using namespace ulvar;
using ulvar::fuzz::Printable;

namespace {

// Leading blanks, one sign, decimal digits or hexadecimal ones after "$", "x", "X", "0x" or "0X",
// nothing after them; decimal within 32 signed bits, hexadecimal within 32 bits as a pattern.
bool IntegerRule(std::string_view text, int32_t& value) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  text.remove_prefix(i);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  for (std::string_view marker : {"0x", "0X", "$", "x", "X"}) {
    if (text.substr(0, marker.size()) == marker) {
      base = 16;
      text.remove_prefix(marker.size());
      break;
    }
  }
  // from_chars takes no sign or marker of its own, and the digits must be all there is.
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (end != text.data() + text.size() || error != std::errc() || magnitude > 0xFFFFFFFFull) return false;
  if (base == 16) {
    uint32_t pattern = static_cast<uint32_t>(magnitude);
    value = static_cast<int32_t>(negative ? 0u - pattern : pattern);
    return true;
  }
  int64_t signedValue = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

bool AddressRule(std::string_view text, uint8_t octets[4]) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    int32_t value = 0;
    if (!IntegerRule(parts[static_cast<size_t>(i)], value) || value < 0 || value > 255) return false;
    octets[i] = static_cast<uint8_t>(value);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::AsText(data, size));

  int32_t value = 0, expectedValue = 0;
  bool isInteger = TryStrToInt(text, value);
  FUZZ_CHECK(isInteger == IntegerRule(text, expectedValue) && (!isInteger || value == expectedValue),
             Printable(text));

  uint8_t a = 0, b = 0, c = 0, d = 0, expected[4] = {};
  bool accepted = ParseIPv4(text, a, b, c, d);
  FUZZ_CHECK(accepted == IsIPv4Address(text), Printable(text));
  FUZZ_CHECK(accepted == AddressRule(text, expected), Printable(text));
  if (!accepted) return 0;
  FUZZ_CHECK(a == expected[0] && b == expected[1] && c == expected[2] && d == expected[3], Printable(text));
  std::string written =
      std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  uint8_t e = 0, f = 0, g = 0, h = 0;
  FUZZ_CHECK(ParseIPv4(written, e, f, g, h) && e == a && f == b && g == c && h == d, written);

  // The split under it: head, separator and tail make the text again.
  std::string head, tail;
  FUZZ_CHECK(SplitAt(text, head, tail, ".") && head + "." + tail == text, Printable(text));
  return 0;
}
