// The scan's reply parser, and the text-to-float rule under it. Input: what one port sent during a
// scan.
//
// Both decimal marks on the wire read the same under either locale separator, so the reply must
// give the same answer under both; a reply taken out of more text around it gives the same value.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "app/uUlvarConsoleUtils.h"
#include "platform/SysUtils.h"

using namespace ulvar;
using ulvar::fuzz::Printable;

namespace {

// The run time's text-to-float rule read another way: the grammar checked on its own, the digits
// converted by the standard library. Magnitudes too large do not convert; too small ones are 0.
bool FloatRule(std::string_view text, char separator, double& value) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return false;
  text = text.substr(begin, text.find_last_not_of(' ') - begin + 1);
  std::string plain;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') plain += text[i++] == '-' ? "-" : "";
  size_t digits = 0, separators = 0;
  for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == separator); ++i) {
    bool isDigit = text[i] >= '0' && text[i] <= '9';
    if (!isDigit && ++separators > 1) break;
    digits += isDigit;
    plain += isDigit ? text[i] : '.';
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::string_view exponent = text.substr(i + 1);
    size_t sign = !exponent.empty() && (exponent[0] == '+' || exponent[0] == '-') ? 1 : 0;
    if (exponent.size() == sign || exponent.find_first_not_of("0123456789", sign) != std::string_view::npos)
      return false;
    plain += "e" + std::string(exponent);
    i = text.size();
  }
  if (i != text.size()) return false;
  auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (end != plain.data() + plain.size()) return false;
  if (error == std::errc::result_out_of_range) {
    // Which way it fell out of range: a huge value, or one too small for any double.
    double probe = std::strtod(plain.c_str(), nullptr);
    if (std::isinf(probe)) return false;
    value = 0;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::AsText(data, size));
  for (char separator : {'.', ','}) {
    double value = 0, expected = 0;
    bool converts = TryStrToFloat(text, value, separator);
    FUZZ_CHECK(converts == FloatRule(text, separator, expected) && (!converts || value == expected),
               Printable(text) + " with " + separator);
  }

  double point = 0, comma = 0;
  bool withPoint = ParseScanReply(text, point, '.');
  bool withComma = ParseScanReply(text, comma, ',');
  FUZZ_CHECK(withPoint == withComma && (!withPoint || point == comma), Printable(text));
  if (!withPoint) return 0;
  FUZZ_CHECK(std::isfinite(point), Printable(text));
  // Text before the reply that holds neither marker (and cannot form one with what follows) changes
  // nothing.
  double prefixed = 0;
  FUZZ_CHECK(ParseScanReply("Kavrine\r*B1E\r+99.9C\r" + text, prefixed, '.') && prefixed == point,
             Printable(text));
  return 0;
}
