// The thermometer's line parser. Input: the text on the wire.
//
// Text parsed as it arrives, in pieces (one byte at a time, and in pieces of varying size), must give
// what the whole text gives at once: the same last value, whether any was taken, and the same text
// left over from its first sign on (text without a sign may go early: it can never give a value).
// Both decimal marks on the wire read the same under either locale separator.
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "device/uKelvo.h"

using namespace ulvar;
using ulvar::fuzz::Printable;

namespace {

struct TParsed {
  bool Any = false;
  double Last = 0;
  std::string Left;
};

std::string_view FromSign(std::string_view text) {
  size_t sign = text.find_first_of("+-");
  return sign == std::string_view::npos ? std::string_view() : text.substr(sign);
}

bool operator==(const TParsed& a, const TParsed& b) {
  // Bit for bit, so that a sign of zero counts too.
  return a.Any == b.Any && FromSign(a.Left) == FromSign(b.Left) &&
         std::memcmp(&a.Last, &b.Last, sizeof a.Last) == 0;
}

std::string Describe(const TParsed& p) {
  return (p.Any ? std::to_string(p.Last) : std::string("none")) + " left '" + Printable(p.Left) + "'";
}

template <class NextPiece>
TParsed ParseInPieces(std::string_view text, char separator, NextPiece nextPiece) {
  TParsed parsed;
  for (size_t at = 0; at < text.size();) {
    size_t length = std::min(nextPiece(), text.size() - at);
    parsed.Left.append(text.substr(at, length));
    at += length;
    double value = 0;
    if (ParseReading(parsed.Left, value, separator)) {
      parsed.Any = true;
      parsed.Last = value;
    }
  }
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  TParsed whole[2];
  const char separators[] = {'.', ','};
  for (int i = 0; i < 2; ++i) {
    whole[i] = ParseInPieces(text, separators[i], [&] { return text.size(); });
    TParsed bytes = ParseInPieces(text, separators[i], [] { return size_t{1}; });
    FUZZ_CHECK(bytes == whole[i], Describe(bytes) + " | " + Describe(whole[i]));
    uint32_t state = static_cast<uint32_t>(size) * 2654435761u + 1;
    TParsed pieces = ParseInPieces(text, separators[i], [&] {
      state = state * 1103515245u + 12345u;
      return size_t{1} + (state >> 16) % 13;
    });
    FUZZ_CHECK(pieces == whole[i], Describe(pieces) + " | " + Describe(whole[i]));
  }
  // The text left over keeps the wire's own marks, which differ by the separator; the value does not.
  FUZZ_CHECK(whole[0].Any == whole[1].Any && (!whole[0].Any || whole[0].Last == whole[1].Last),
             Describe(whole[0]) + " | " + Describe(whole[1]));
  return 0;
}
