// Prints how fast templates expand: a 1 MB template of 100,000 groups, and the rate of the
// default record.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/uUlvarConsole.h"
#include "convert/uConvertor.h"
#include "convert/uConvertorBasicFunctions.h"
#include "platform/FormatSettings.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Bytes of text around the groups so that the template reaches Size.
std::string BigTemplate(size_t groups, size_t size) {
  // Each group expands to a single "A"; the filler is sized so that each group plus its dots fills
  // size/groups bytes.
  const std::string group = "{CHR(65)}";
  // For 100,000 groups in 1,000,000 bytes: 1,000,000/100,000 = 10, minus the 9 bytes of the group,
  // gives one dot each.
  std::string filler(size / groups - group.size(), '.');
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < groups; ++i) text += group + filler;
  return text;
}

void Report(const char* name, const std::string& text, int rounds) {
  std::string result;
  bool ok = true;
  auto start = Clock::now();
  // The expansion runs before "&& ok", so every round runs; the report says false if any round
  // failed.
  for (int i = 0; i < rounds; ++i) ok = ulvar::ExpandTemplate(text, result, ulvar::Convertor.Get()) && ok;
  // Time per round, averaged over all rounds.
  double seconds = Seconds(Clock::now() - start) / rounds;
  std::printf("%-40s %9zu bytes  %10.3f ms  %8.1f MB/s  expansion %s\n", name, text.size(), seconds * 1e3,
              static_cast<double>(text.size()) / seconds / 1e6, ok ? "true" : "false");
}

}  // namespace

int main() {
  // Format settings start first, then the convertor, then the basic functions, then the console
  // unit's DATETIME and CHR registrations on top of them.
  ulvar::InitFormatSettings();
  ulvar::InitConvertorUnit();
  ulvar::InitConvertorBasicFunctionsUnit();
  ulvar::InitUlvarConsoleUnit();

  Report("1 MB, 100,000 groups", BigTemplate(100000, 1000000), 5);
  // {65} gives A, and {A} is no function: this expansion is false by design.
  Report("1 MB, 100,000 nested groups",
         std::string(100000, '{') + "65" + std::string(100000, '}') + std::string(800000, '.'), 5);
  Report("1 MB, no groups", std::string(1000000, 'x'), 5);
  // Ends in 100,000 opening braces that never close.
  Report("1 MB, 100,000 unclosed braces", std::string(900000, '.') + std::string(100000, '{'), 5);

  // The default record with a fixed "21.3" in place of {VALUE}, since no controller registers
  // VALUE here.
  const std::string record = "{DATETIME(DD.MM.YYYY hh:mm:ss)} 21.3 C{CHR($0D)}{CHR($A)}";
  std::string result;
  const int rounds = 200000;
  auto start = Clock::now();
  // The expansion result is not checked; only the speed is measured.
  for (int i = 0; i < rounds; ++i) ulvar::ExpandTemplate(record, result, ulvar::Convertor.Get());
  double seconds = Seconds(Clock::now() - start);
  std::printf("%-40s %9d records  %10.3f us each  %8.0f records/s\n", "default record", rounds,
              seconds / rounds * 1e6, rounds / seconds);

  // Finalizes the convertor's units in reverse of their start.
  ulvar::FinalizeConvertorBasicFunctionsUnit();
  ulvar::FinalizeConvertorUnit();
  return 0;
}
