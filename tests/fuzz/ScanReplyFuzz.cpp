// The scan's reply parser. Input: what one port sent during a scan.
//
// Both decimal marks on the wire read the same under either locale separator, so the reply must
// give the same answer under both; a reply taken out of more text around it gives the same value.
#include <cmath>
#include <string>

#include "FuzzCheck.h"
#include "app/uUlvarConsoleUtils.h"

using namespace ulvar;
using ulvar::fuzz::Printable;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::AsText(data, size));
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
