// Date-time masks. Input: a first line with the moment ("2024-02-03 13:05:09.007"; a leading G
// picks German names and separators), a second line with the mask, and up to four more lines that
// replace the system's short date, long date, short time and long time formats.
//
// A system format inserted by ddddd, dddddd, t, tt or c must give what the format gives when it is
// the mask itself (where it may not insert further), and quoted text comes back as it stands.
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "convert/FixedSettings.h"
#include "convert/uFormatMasks.h"

using namespace ulvar;
using ulvar::fuzz::Printable;

namespace {

// The numbers of the line in order, whatever stands between them, each brought into its range.
TLocalTime Moment(std::string_view line) {
  std::vector<int> numbers;
  for (size_t i = 0; i < line.size() && numbers.size() < 7;) {
    if (line[i] < '0' || line[i] > '9') {
      ++i;
      continue;
    }
    int n = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) n = (n * 10 + (line[i] - '0')) % 100000;
    numbers.push_back(n);
  }
  numbers.resize(7, 0);
  int year = 1 + numbers[0] % 9999, month = 1 + (numbers[1] + 11) % 12;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return MakeLocalTime(year, month, 1 + (numbers[2] + days - 1) % days, numbers[3] % 24, numbers[4] % 60,
                       numbers[5] % 60, numbers[6] % 1000);
}

// The system format as a mask of its own, where nothing may be inserted: as after one insertion.
std::string Direct(const std::string& format, const TLocalTime& moment, const TFormatSettings& settings) {
  TFormatSettings bare = settings;
  bare.ShortDateFormat = bare.LongDateFormat = bare.ShortTimeFormat = bare.LongTimeFormat = "";
  return FormatDateTime(format, moment, bare);
}

void CheckInsertion(const char* specifier, const std::string& expected, const TLocalTime& moment,
                    const TFormatSettings& settings) {
  std::string inserted = FormatDateTime(specifier, moment, settings);
  if (inserted.size() >= kMaxDateTimeTextLength || expected.size() >= kMaxDateTimeTextLength) return;
  FUZZ_CHECK(inserted == expected,
             std::string(specifier) + ": " + Printable(inserted) + " | " + Printable(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [first, rest] = fuzz::FirstLine(fuzz::AsText(data, size));
  const TLocalTime moment = Moment(first);
  TFormatSettings settings =
      !first.empty() && first[0] == 'G' ? test::GermanSettings() : test::EnglishSettings();
  auto [maskLine, formats] = fuzz::FirstLine(rest);
  const std::string mask(maskLine);
  std::string* systemFormats[] = {&settings.ShortDateFormat, &settings.LongDateFormat,
                                  &settings.ShortTimeFormat, &settings.LongTimeFormat};
  for (std::string* format : systemFormats) {
    if (formats.empty()) break;
    auto [line, after] = fuzz::FirstLine(formats);
    *format = line;
    formats = after;
  }

  std::string text = FormatDateTime(mask, moment, settings);
  FUZZ_CHECK(text.size() <= kMaxDateTimeTextLength, Printable(mask));

  if (mask.find('\'') == std::string::npos) {
    std::string quoted = FormatDateTime("'" + mask + "'", moment, settings);
    FUZZ_CHECK(quoted == mask.substr(0, kMaxDateTimeTextLength),
               Printable(mask) + " -> " + Printable(quoted));
  }

  // An empty system format is not inserted as the empty mask (which works as "c").
  if (settings.ShortDateFormat.empty() || settings.LongDateFormat.empty() ||
      settings.ShortTimeFormat.empty() || settings.LongTimeFormat.empty())
    return 0;
  std::string shortDate = Direct(settings.ShortDateFormat, moment, settings);
  std::string longTime = Direct(settings.LongTimeFormat, moment, settings);
  CheckInsertion("ddddd", shortDate, moment, settings);
  CheckInsertion("dddddd", Direct(settings.LongDateFormat, moment, settings), moment, settings);
  CheckInsertion("t", Direct(settings.ShortTimeFormat, moment, settings), moment, settings);
  CheckInsertion("tt", longTime, moment, settings);
  bool midnight = moment.Hour == 0 && moment.Minute == 0 && moment.Second == 0;
  CheckInsertion("c", midnight ? shortDate : shortDate + " " + longTime, moment, settings);
  return 0;
}
