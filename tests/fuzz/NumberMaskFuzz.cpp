// Number masks. Input: a first line with the regional settings (a first character of G: German,
// P: point without grouping, anything else: English) and the value, then the mask.
//
// What the mask says is checked against what it wrote: a plain fixed or scientific section reads
// back as the value rounded as the mask asks, with as many decimals as its placeholders force and
// allow, and writes a negative value as its magnitude with a sign; the general format reads back as
// the value to 15 digits.
#include <charconv>
#include <cmath>
#include <string>

#include "FuzzCheck.h"
#include "convert/FixedSettings.h"
#include "convert/uFormatMasks.h"

using namespace ulvar;
using ulvar::fuzz::Printable;

namespace {

TFormatSettings SettingsFor(char region) {
  if (region == 'G') return test::GermanSettings();
  if (region == 'P') return test::PointNoGroupingSettings();
  return test::EnglishSettings();
}

// A section of placeholders, a decimal point and grouping only, with an optional exponent at the
// end ("0.00E+00"); everything that reading back could not undo makes it no plain section.
struct TPlainSection {
  bool Plain = false;
  bool Scientific = false;
  int Placeholders = 0;  // all of them
  int After = 0;         // after the decimal point
  int ForcedAfter = 0;   // after the decimal point, up to the last "0"
};

TPlainSection Inspect(std::string_view mask) {
  TPlainSection section;
  bool point = false;
  for (size_t i = 0; i < mask.size(); ++i) {
    char c = mask[i];
    if (c == '0' || c == '#') {
      ++section.Placeholders;
      if (point) {
        ++section.After;
        if (c == '0') section.ForcedAfter = section.After;
      }
    } else if (c == '.') {
      point = true;
    } else if (c == ',') {
    } else if ((c == 'E' || c == 'e') && i + 1 < mask.size() && (mask[i + 1] == '+' || mask[i + 1] == '-') &&
               mask.find_first_not_of('0', i + 2) == std::string_view::npos) {
      section.Scientific = true;
      break;
    } else {
      return section;
    }
  }
  section.Plain = true;
  return section;
}

// The text as a number: thousands separators dropped, nothing (a zero with no forced digit) as 0.
bool ReadBack(std::string text, const TFormatSettings& settings, double& value) {
  if (!settings.ThousandSeparator.empty()) {
    for (size_t at; (at = text.find(settings.ThousandSeparator)) != std::string::npos;)
      text.erase(at, settings.ThousandSeparator.size());
  }
  if (text.empty() || text == "-") {
    value = 0;
    return true;
  }
  return TryStrToFloat(text, value, settings.DecimalSeparator);
}

// Decimals written after the separator (the text of a fixed section).
int DecimalsWritten(const std::string& text, const TFormatSettings& settings) {
  size_t at = text.find(settings.DecimalSeparator);
  return at == std::string::npos ? 0 : static_cast<int>(text.size() - at - 1);
}

void CheckFixed(const std::string& mask, const TPlainSection& section, double value, const std::string& text,
                const TFormatSettings& settings) {
  // Without placeholders only a sign is written; from 10^15 a double no longer holds the last
  // decimal, and from 10^18 the general format takes over.
  if (section.Placeholders == 0 || std::fabs(value) >= 1e15) return;
  std::string detail = Printable(mask) + " " + std::to_string(value) + " -> " + Printable(text);
  int decimals = DecimalsWritten(text, settings);
  FUZZ_CHECK(decimals >= section.ForcedAfter && decimals <= section.After, detail);
  double back = 0;
  FUZZ_CHECK(ReadBack(text, settings, back), detail);
  double allowed = 0.5 * std::pow(10.0, -section.After) * (1 + 1e-9) + std::fabs(value) * 1e-15 + 1e-300;
  FUZZ_CHECK(std::fabs(back - value) <= allowed, detail);
}

void CheckScientific(const std::string& mask, const TPlainSection& section, double value,
                     const std::string& text, const TFormatSettings& settings) {
  if (section.Placeholders == 0) return;
  std::string detail = Printable(mask) + " " + std::to_string(value) + " -> " + Printable(text);
  // "#" placeholders write no digit of zero: only the exponent is left ("e0").
  std::string number = text;
  size_t mantissa = number[0] == '-' ? 1 : 0;
  if (mantissa < number.size() && (number[mantissa] == 'E' || number[mantissa] == 'e'))
    number.insert(mantissa, "0");
  double back = 0;
  FUZZ_CHECK(ReadBack(number, settings, back), detail);
  double allowed = std::fabs(value) * (5 * std::pow(10.0, -section.Placeholders) + 1e-15);
  FUZZ_CHECK(std::fabs(back - value) <= allowed, detail);
}

// A single section writes a negative value as a "-" before the text of its magnitude, unless the
// value rounds to zero, which has no sign.
void CheckSign(const std::string& mask, const TPlainSection& section, double value,
               const TFormatSettings& settings) {
  double magnitude = std::fabs(value);
  if (section.Placeholders == 0 || magnitude == 0) return;
  std::string positive = FormatFloat(mask, magnitude, settings);
  std::string negative = FormatFloat(mask, -magnitude, settings);
  std::string detail = Printable(mask) + " " + std::to_string(magnitude) + " -> " + Printable(positive) +
                       " | " + Printable(negative);
  double half = section.Scientific ? 0 : 0.5 * std::pow(10.0, -section.After);
  if (magnitude > half * (1 + 1e-6)) {
    FUZZ_CHECK(negative == "-" + positive, detail);
  } else if (magnitude < half * (1 - 1e-6)) {
    FUZZ_CHECK(negative == positive, detail);
  }
}

void CheckGeneral(double value, const TFormatSettings& settings) {
  std::string text = FormatFloat("", value, settings);
  std::string detail = std::to_string(value) + " -> " + Printable(text);
  if (!std::isfinite(value)) {
    FUZZ_CHECK(text == (std::isnan(value) ? "NAN" : value > 0 ? "INF" : "-INF"), detail);
    return;
  }
  double back = 0;
  FUZZ_CHECK(TryStrToFloat(text, back, settings.DecimalSeparator), detail);
  FUZZ_CHECK(std::fabs(back - value) <= std::fabs(value) * 1e-14, detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [first, rest] = fuzz::FirstLine(fuzz::AsText(data, size));
  if (first.empty()) return 0;
  const TFormatSettings settings = SettingsFor(first[0]);
  std::string_view number = first.substr(1);
  double value = 0;
  if (std::from_chars(number.data(), number.data() + number.size(), value).ptr !=
      number.data() + number.size())
    return 0;
  const std::string mask(rest);

  std::string text;
  try {
    text = FormatFloat(mask, value, settings);
  } catch (const EFormatTooLong&) {
    FUZZ_CHECK(mask.size() > kMaxNumberMaskLength, Printable(mask));
    return 0;
  }
  FUZZ_CHECK(mask.size() <= kMaxNumberMaskLength, Printable(mask));
  FUZZ_CHECK(text.size() <= 4 * (mask.size() + 32), Printable(mask) + " -> " + Printable(text));
  CheckGeneral(value, settings);

  // A single section, used for every value, and a finite value: reading back applies.
  if (mask.find_first_of(";\"'") != std::string::npos || mask.empty() || !std::isfinite(value)) return 0;
  TPlainSection section = Inspect(mask);
  if (!section.Plain) return 0;
  CheckSign(mask, section, value, settings);
  if (section.Scientific) {
    CheckScientific(mask, section, value, text, settings);
  } else {
    CheckFixed(mask, section, value, text, settings);
  }
  return 0;
}
