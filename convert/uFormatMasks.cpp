/*
 * Renders a local time through a date-time mask, and a double through a number mask of up to three
 * sections. Date-time masks are cut into tokens by NextDateToken and written by TDateTimeWriter.
 * The writer expands the system formats named by c, t, ddddd and the like one level deep, and caps
 * the output at kMaxDateTimeTextLength. A number goes through Decompose into decimal digits, then
 * RoundDecimal to the places asked for by the chosen section's layout from ScanSection, then
 * WriteSection, which walks the section's elements again to place digits, separators and the
 * exponent. Non-finite values, empty sections and fixed layouts with more than 18 integer digits
 * fall back to FormatGeneral.
 */
#include "convert/uFormatMasks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace ulvar {

namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares ASCII letters without case. Pos must not lie past the end of Text, since the unsigned
// subtraction assumes it.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view prefix) {
  if (text.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Upper(text[pos + i]) != Upper(prefix[i])) return false;
  return true;
}

// Decimal digits of N, at least Digits of them.
void AppendNumber(std::string& out, long long n, int digits) {
  // 32 bytes hold the at most 20 decimal digits of any unsigned long long.
  char buffer[32];
  // Negated in unsigned arithmetic, so that the smallest long long has a magnitude too.
  unsigned long long magnitude =
      n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr;
  auto length = static_cast<int>(end - buffer);
  if (n < 0) out += '-';
  // Zeros pad after the sign: -5 with 3 digits gives "-005".
  if (length < digits) out.append(static_cast<size_t>(digits - length), '0');
  out.append(buffer, end);
}

// ---------------------------------------------------------------------------------------------
// Date-time masks

struct TDateToken {
  enum Kind { Specifier, AmPm, AP, AmPmSystem, Quoted, DateSeparator, TimeSeparator, Literal };
  Kind What = Literal;
  char Letter = 0;  // upper case letter of a Specifier
  // Length of the letter run; for aaa and longer weekday runs it is capped at 4.
  size_t Count = 0;
  std::string_view Text;  // the mask text (a Quoted token: without its quotes)
};

// Reads the token at Pos and moves Pos past it.
TDateToken NextDateToken(std::string_view mask, size_t& pos) {
  TDateToken token;
  size_t start = pos;
  char c = mask[pos];
  // A quote without its partner makes the rest of the mask quoted text.
  if (c == '"' || c == '\'') {
    size_t close = mask.find(c, pos + 1);
    size_t end = close == std::string_view::npos ? mask.size() : close;
    token.What = TDateToken::Quoted;
    token.Text = mask.substr(pos + 1, end - pos - 1);
    pos = close == std::string_view::npos ? mask.size() : close + 1;
    return token;
  }
  // Separators are replaced by the settings' separators when written, not copied from the mask.
  if (c == '/' || c == ':') {
    token.What = c == '/' ? TDateToken::DateSeparator : TDateToken::TimeSeparator;
    token.Text = mask.substr(pos++, 1);
    return token;
  }
  // Any other non-letter, digits included, is a one-character literal.
  if (!IsLetter(c)) {
    token.Text = mask.substr(pos++, 1);
    return token;
  }
  // A specifier is a run of exactly the same character, so "Mm" is two tokens of one letter each.
  size_t run = 1;
  while (pos + run < mask.size() && mask[pos + run] == c) ++run;
  token.What = TDateToken::Specifier;
  token.Letter = Upper(c);
  token.Count = run;
  // An "a" may open am/pm, a/p or ampm (tried in this order, without case), or a weekday run of
  // three or more; a lone "a" or "aa" is literal one "a" at a time.
  if (token.Letter == 'A') {
    if (StartsWithNoCase(mask, pos, "am/pm")) {
      token.What = TDateToken::AmPm;
      run = 5;
    } else if (StartsWithNoCase(mask, pos, "a/p")) {
      token.What = TDateToken::AP;
      run = 3;
    } else if (StartsWithNoCase(mask, pos, "ampm")) {
      token.What = TDateToken::AmPmSystem;
      run = 4;
    } else if (run >= 3) {
      // "aaaaa" takes four letters and leaves the fifth to the next token, where it stands alone
      // as a literal.
      run = token.Count = std::min<size_t>(run, 4);  // aaa, aaaa: weekday names
    } else {
      token.What = TDateToken::Literal;
      run = 1;
    }
  }
  pos += run;
  token.Text = mask.substr(start, run);
  return token;
}

class TDateTimeWriter {
 public:
  TDateTimeWriter(const TLocalTime& moment, const TFormatSettings& settings)
      : Moment(moment), Settings(settings) {}

  // Level counts the system formats inserted around this mask; one level of insertion is allowed.
  void AppendFormat(std::string_view mask, int level) {
    // Levels 0 and 1 are written; a system format that itself names one, such as a short date
    // format containing "c", is dropped at level 2.
    if (level >= 2) return;
    char lastLetter = ' ';
    bool use12HourClock = false;
    size_t pos = 0;
    // Stops taking tokens once the output reaches the cap.
    while (pos < mask.size() && !Full()) {
      TDateToken token = NextDateToken(mask, pos);
      char letter = token.What == TDateToken::Specifier ? token.Letter : 0;
      // Every letter token except quoted text updates the last letter, literals included. An "m"
      // run right after an "h" run is read as minutes (N), so in "hh:mm" the separator between
      // them does not break the link, while "mm" elsewhere is the month.
      if (token.What != TDateToken::Quoted && !token.Text.empty() && IsLetter(token.Text[0])) {
        if (letter == 'M' && lastLetter == 'H') letter = 'N';
        lastLetter = letter ? letter : Upper(token.Text[0]);
      }
      switch (token.What) {
        case TDateToken::Quoted:
        case TDateToken::Literal:
          Append(token.Text);
          break;
        case TDateToken::DateSeparator:
          Append(Settings.DateSeparator);
          break;
        case TDateToken::TimeSeparator:
          Append(Settings.TimeSeparator);
          break;
        case TDateToken::AmPm:
          // The two letters as the mask writes them: "am" from am/pm, "pm" from its end.
          Append(Moment.Hour >= 12 ? token.Text.substr(3, 2) : token.Text.substr(0, 2));
          use12HourClock = true;
          break;
        case TDateToken::AP:
          // a/p: the "a" or the "p" exactly as the mask writes it, so its case is kept.
          Append(Moment.Hour >= 12 ? token.Text.substr(2, 1) : token.Text.substr(0, 1));
          use12HourClock = true;
          break;
        case TDateToken::AmPmSystem:
          Append(Moment.Hour >= 12 ? Settings.TimePMString : Settings.TimeAMString);
          use12HourClock = true;
          break;
        case TDateToken::Specifier:
          // An hour met before any am/pm token uses the 12-hour clock when an am/pm follows, so
          // "h:nn am/pm" shows 1 for 13:00.
          if (letter == 'H' && !use12HourClock) use12HourClock = AmPmFollows(mask, pos);
          AppendSpecifier(letter, token, level, use12HourClock);
          break;
      }
    }
  }

  std::string Take() { return std::move(Out); }

 private:
  // The cap is reached when Out holds kMaxDateTimeTextLength bytes.
  bool Full() const { return Out.size() >= kMaxDateTimeTextLength; }

  void Append(std::string_view text) {
    // Each piece is cut to what the cap leaves; min keeps the unsigned subtraction from going
    // below zero.
    Out.append(text.substr(0, kMaxDateTimeTextLength - std::min(Out.size(), kMaxDateTimeTextLength)));
  }

  void Number(long long n, int digits) {
    std::string text;
    AppendNumber(text, n, digits);
    Append(text);
  }

  // Looks ahead of an hour specifier: the next hour or "a" decides whether an am/pm follows.
  static bool AmPmFollows(std::string_view mask, size_t pos) {
    while (pos < mask.size()) {
      TDateToken token = NextDateToken(mask, pos);
      switch (token.What) {
        case TDateToken::AmPm:
        case TDateToken::AP:
        case TDateToken::AmPmSystem:
          return true;
        case TDateToken::Specifier:
          // Another hour run, a weekday run or a lone "a" ends the search with no am/pm found.
          if (token.Letter == 'H' || token.Letter == 'A') return false;
          break;
        case TDateToken::Literal:
          if (Upper(token.Text[0]) == 'A') return false;
          break;
        default:
          break;
      }
    }
    return false;
  }

  // An index outside the array gives empty text instead of a name.
  static std::string_view Name(const std::string* names, int count, int index) {
    return index >= 0 && index < count ? std::string_view(names[index]) : std::string_view();
  }

  void AppendSpecifier(char letter, const TDateToken& token, int level, bool use12HourClock) {
    // Runs longer than 8 act as 8; each letter below decides what its count means.
    auto count = static_cast<int>(std::min<size_t>(token.Count, 8));
    int weekDay = WeekDay(Moment.Year, Moment.Month, Moment.Day);
    switch (letter) {
      case 'Y':
        if (count <= 2) {
          // Two digits of the year, kept non-negative for years before 0: -1 gives 99.
          Number(((Moment.Year % 100) + 100) % 100, 2);
        } else {
          Number(Moment.Year, 4);
        }
        break;
      case 'M':
        if (count <= 2) {
          // m gives 1 for January and mm gives 01; mmm takes the short name and longer runs the
          // long name.
          Number(Moment.Month, count);
        } else {
          Append(Name(count == 3 ? Settings.ShortMonthNames.data() : Settings.LongMonthNames.data(), 12,
                      Moment.Month - 1));
        }
        break;
      case 'D':
        if (count <= 2) {
          Number(Moment.Day, count);
        } else if (count == 3) {
          Append(Name(Settings.ShortDayNames.data(), 7, weekDay));
        } else if (count == 4) {
          Append(Name(Settings.LongDayNames.data(), 7, weekDay));
        } else {
          // ddddd inserts the short date format and longer runs the long one, one level deeper.
          AppendFormat(count == 5 ? Settings.ShortDateFormat : Settings.LongDateFormat, level + 1);
        }
        break;
      case 'A':
        // aaa gives the short weekday name and aaaa the long one.
        Append(Name(count == 3 ? Settings.ShortDayNames.data() : Settings.LongDayNames.data(), 7, weekDay));
        break;
      case 'E':
        Number(Moment.Year, std::min(count, 2));
        break;  // a Gregorian system: the year
      case 'G':
        Append(Settings.EraName);
        break;
      case 'H': {
        int hour = Moment.Hour;
        if (use12HourClock) {
          // 12-hour clock: 0 becomes 12, 13 to 23 become 1 to 11, and 12 stays.
          if (hour == 0) {
            hour = 12;
          } else if (hour > 12) {
            hour -= 12;
          }
        }
        Number(hour, std::min(count, 2));
        break;
      }
      case 'N':
        Number(Moment.Minute, std::min(count, 2));
        break;
      case 'S':
        Number(Moment.Second, std::min(count, 2));
        break;
      case 'Z':
        // z to zzz pad to their own width, at most three: 7 ms through "zzz" is "007".
        Number(Moment.Millisecond, std::min(count, 3));
        break;
      case 'T':
        // t inserts the short time format; tt and longer runs insert the long one.
        AppendFormat(count == 1 ? Settings.ShortTimeFormat : Settings.LongTimeFormat, level + 1);
        break;
      case 'C':
        AppendFormat(Settings.ShortDateFormat, level + 1);
        // c: the short date, then the long time only when hour, minute and second are not all
        // zero; milliseconds are not looked at.
        if (Moment.Hour != 0 || Moment.Minute != 0 || Moment.Second != 0) {
          Append(" ");
          AppendFormat(Settings.LongTimeFormat, level + 1);
        }
        break;
      default:
        // Letters with no meaning are copied as written, runs included.
        Append(token.Text);
        break;
    }
  }

  const TLocalTime& Moment;
  const TFormatSettings& Settings;
  std::string Out;
};

// ---------------------------------------------------------------------------------------------
// Number masks

// A decimal expansion: the value is 0.Digits times 10 to the power Exponent. Digits carries no
// trailing zeros; zero has no digits.
struct TDecimal {
  std::string Digits;
  // Example: 123.4 is Digits "1234" with Exponent 3; 0.05 is "5" with Exponent -1.
  int Exponent = 0;
};

// The magnitude of a finite value to Significant (1 to 18) digits: correctly rounded, or cut from
// its exact decimal expansion so that a value stored just below a half is seen as such.
TDecimal Decompose(double value, int significant, bool cut) {
  TDecimal result;
  // Zero keeps no digits and Exponent 0.
  if (value == 0) return result;
  // 40 digits decide the first 18 unless a run of nines lets the rounding carry into them; the
  // exact expansion of a double has at most 767 significant digits.
  int precision = cut ? 39 : significant - 1;
  char buffer[800];
  std::string_view text;
  for (;;) {
    auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific,
                             precision)
                   .ptr;
    text = std::string_view(buffer, static_cast<size_t>(end - buffer));  // d.ddde+XX
    // When every digit beyond the kept ones is 9, the 40-digit rounding may have carried into the
    // kept digits, so the exact expansion (767 digits, which fit the buffer) is printed once
    // instead.
    if (!cut || precision == 766) break;
    std::string_view beyond =
        text.substr(static_cast<size_t>(significant) + 1, text.find('e') - significant - 1);
    if (beyond.find_first_not_of('9') != std::string_view::npos) break;
    precision = 766;
  }
  size_t e = text.find('e');
  // Takes the first Significant digits from the mantissa, skipping the point.
  for (size_t i = 0; i < e && result.Digits.size() < static_cast<size_t>(significant); ++i)
    if (text[i] != '.') result.Digits += text[i];
  int exponent = 0;
  std::string_view exponentText = text.substr(e + 1);
  if (!exponentText.empty() && exponentText[0] == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  // d.ddd times 10 to the e equals 0.dddd times 10 to the e + 1: "1.234e+02" gives Exponent 3.
  result.Exponent = exponent + 1;
  while (!result.Digits.empty() && result.Digits.back() == '0') result.Digits.pop_back();
  // Keeps the invariant that a value without digits has Exponent 0.
  if (result.Digits.empty()) result.Exponent = 0;
  return result;
}

// Keeps the first Keep digits; a dropped first digit of 5 or more rounds up in magnitude.
void RoundDecimal(TDecimal& decimal, long keep) {
  std::string& digits = decimal.Digits;
  // Nothing is dropped when Keep covers all the digits.
  if (keep >= static_cast<long>(digits.size())) return;
  // A negative Keep puts the first dropped place before the first digit, so the value rounds to
  // zero.
  if (keep < 0) {
    digits.clear();
  } else {
    bool up = digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(keep));
    if (up) {
      while (!digits.empty() && digits.back() == '9') digits.pop_back();
      if (digits.empty()) {
        digits.push_back('1');  // empty here: every digit was a carried 9
        // "96" kept to 1 becomes "1" with Exponent one higher: 0.96 rounds to 1.
        ++decimal.Exponent;
      } else {
        ++digits.back();
      }
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
  }
  if (digits.empty()) decimal.Exponent = 0;
}

// The general format: at most 15 significant digits, scientific for large and tiny magnitudes.
std::string FormatGeneral(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // Rounded, not cut, to 15 significant digits.
  TDecimal decimal = Decompose(value, 15, false);
  const std::string& digits = decimal.Digits;
  int exponent = decimal.Exponent;
  std::string out = value < 0 ? "-" : "";
  // The form follows the value itself, not its rounded digits.
  double magnitude = std::fabs(value);
  // Scientific from 1e15 up and below 1e-4: 1e-5 has Digits "1" and Exponent -4, written "1E-5".
  if (magnitude >= 1e15 || magnitude < 1e-4) {
    out += digits[0];
    if (digits.size() > 1) {
      out += settings.DecimalSeparator;
      out.append(digits, 1);
    }
    out += 'E';
    if (exponent - 1 < 0) out += '-';
    AppendNumber(out, std::abs(exponent - 1), 1);
  } else if (exponent <= 0) {
    out += '0';
    out += settings.DecimalSeparator;
    out.append(static_cast<size_t>(-exponent), '0');
    out += digits;
  } else {
    auto integerDigits = static_cast<size_t>(exponent);
    out.append(digits, 0, std::min(integerDigits, digits.size()));
    // When the digits run out before the point, zeros fill the integer: 1200 is "12" with Exponent
    // 4, padded to "1200".
    if (digits.size() < integerDigits) out.append(integerDigits - digits.size(), '0');
    if (digits.size() > integerDigits) {
      out += settings.DecimalSeparator;
      out.append(digits, integerDigits);
    }
  }
  return out;
}

// Calls Handler(kind, text, count) for each element of a number-mask section, where kind is '0'
// or '#' (placeholder), '.' (decimal point), ',' (grouping), 'E' (exponent: text is "E+" or
// "e-" and so on, count the least number of exponent digits) or 'L' (literal text).
template <class Handler>
void ParseNumberSection(std::string_view section, Handler&& handler) {
  for (size_t i = 0; i < section.size();) {
    char c = section[i];
    switch (c) {
      case '0':
      case '#':
      case '.':
      case ',':
        handler(c, section.substr(i, 1), 0);
        ++i;
        break;
      // Quoted text is literal; an unclosed quote runs to the end of the section.
      case '"':
      case '\'': {
        size_t close = section.find(c, i + 1);
        size_t end = close == std::string_view::npos ? section.size() : close;
        handler('L', section.substr(i + 1, end - i - 1), 0);
        i = close == std::string_view::npos ? section.size() : close + 1;
        break;
      }
      case 'E':
      case 'e':
        // E or e is an exponent only with a sign after it. The zeros after the sign set the
        // exponent's width; all are consumed, though at most 4 count.
        if (i + 1 < section.size() && (section[i + 1] == '+' || section[i + 1] == '-')) {
          size_t zeros = 0;
          while (i + 2 + zeros < section.size() && section[i + 2 + zeros] == '0') ++zeros;
          handler('E', section.substr(i, 2), static_cast<int>(std::min<size_t>(zeros, 4)));
          i += 2 + zeros;
          break;
        }
        // An E without a sign is a one-character literal.
        [[fallthrough]];
      default:
        handler('L', section.substr(i, 1), 0);
        ++i;
        break;
    }
  }
}

struct TSectionLayout {
  int DigitCount = 0;
  int DecimalIndex = -1;    // placeholders before the decimal point
  int FirstZero = 1 << 30;  // index of the first "0" placeholder
  int LastZero = 0;         // index after the last "0" placeholder
  bool Grouping = false;
  bool Scientific = false;
};

TSectionLayout ScanSection(std::string_view section) {
  TSectionLayout layout;
  ParseNumberSection(section, [&](char kind, std::string_view, int) {
    switch (kind) {
      case '0':
        // For "#,##0.00" the layout is DigitCount 6, DecimalIndex 4, FirstZero 3, LastZero 6, with
        // Grouping.
        layout.FirstZero = std::min(layout.FirstZero, layout.DigitCount);
        layout.LastZero = ++layout.DigitCount;
        break;
      case '#':
        ++layout.DigitCount;
        break;
      case '.':
        // Only the first point counts; later points are never written.
        if (layout.DecimalIndex < 0) layout.DecimalIndex = layout.DigitCount;
        break;
      case ',':
        layout.Grouping = true;
        break;
      case 'E':
        layout.Scientific = true;
        break;
      default:
        break;
    }
  });
  // Without a point, every placeholder is an integer place.
  if (layout.DecimalIndex < 0) layout.DecimalIndex = layout.DigitCount;
  return layout;
}

// Splits a mask into its sections at ";" outside quoted text; at most three count.
std::vector<std::string_view> SplitSections(std::string_view mask) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  // The loop collects at most two sections; what follows the second ";" is the third.
  for (size_t i = 0; i < mask.size() && sections.size() < 2; ++i) {
    char c = mask[i];
    if (c == '"' || c == '\'') {
      size_t close = mask.find(c, i + 1);
      // An unclosed quote ends the search, so the rest from the last ";" is one section.
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == ';') {
      sections.push_back(mask.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string_view last = mask.substr(start);
  // The third section ends at its own ";" outside quotes.
  if (sections.size() == 2) {
    // A fourth section, if any, is ignored.
    size_t i = 0;
    for (; i < last.size(); ++i) {
      char c = last[i];
      if (c == '"' || c == '\'') {
        size_t close = last.find(c, i + 1);
        if (close == std::string_view::npos) {
          i = last.size();
          break;
        }
        i = close;
      } else if (c == ';') {
        break;
      }
    }
    last = last.substr(0, i);
  }
  sections.push_back(last);
  return sections;
}

// Writes Decimal (already rounded) with one section.
std::string WriteSection(std::string_view section, const TSectionLayout& layout, const TDecimal& decimal,
                         const TFormatSettings& settings) {
  const std::string& digits = decimal.Digits;
  const int placesBefore = layout.DecimalIndex;
  // Scientific notation writes the digits as if the point stood after the first PlacesBefore of them.
  int exponent = 0;                      // of the scientific form
  int pointPosition = decimal.Exponent;  // digits of Digits before the decimal point
  // For "0.00E+00", 123.45 is rounded to Digits "123" with Exponent 3. PlacesBefore is 1, so the
  // exponent becomes 2 and the output is "1.23E+02".
  if (layout.Scientific && !digits.empty()) {
    exponent = decimal.Exponent - placesBefore;
    pointPosition = placesBefore;
  }
  // Digits that stand before the point; none when the value rounded to nothing or lies below 1.
  const int integerDigits = digits.empty() ? 0 : std::max(pointPosition, 0);

  std::string out;
  auto integerDigit = [&](int place) {  // place 1 is the units
    int index = pointPosition - place;
    // Integer places past the last significant digit are zeros, as in 1200 from "12".
    out += index < static_cast<int>(digits.size()) ? digits[static_cast<size_t>(index)] : '0';
    // A separator follows places 4, 7 and so on, counted from the units, so 1234567 gives
    // "1,234,567".
    if (layout.Grouping && place > 1 && (place - 1) % 3 == 0) out += settings.ThousandSeparator;
  };
  auto forcedZero = [&](int place) {
    out += '0';
    if (layout.Grouping && place > 1 && (place - 1) % 3 == 0) out += settings.ThousandSeparator;
  };
  bool fractionStarted = false;
  auto fractionDigit = [&](char digit) {
    // The decimal separator comes only before a first fraction digit, so 5 through "0.##" gives
    // "5".
    if (!fractionStarted) out += settings.DecimalSeparator;
    fractionStarted = true;
    out += digit;
  };

  int placeholder = 0;
  ParseNumberSection(section, [&](char kind, std::string_view text, int exponentDigits) {
    switch (kind) {
      case '0':
      case '#':
        if (placeholder == 0) {
          // Integer digits beyond the placeholders all go where the first one stands.
          for (int place = integerDigits; place > placesBefore; --place) integerDigit(place);
        }
        // Integer placeholders count down to the units: placeholder p stands for place
        // PlacesBefore - p.
        if (placeholder < placesBefore) {
          int place = placesBefore - placeholder;
          if (place <= integerDigits) {
            integerDigit(place);
          } else if (placeholder >= layout.FirstZero) {
            forcedZero(place);
          }
        } else {
          int index = pointPosition + (placeholder - placesBefore);
          // Fraction places before the first digit are zeros: 0.05 through "0.00" has
          // pointPosition -1, giving 0 and then 5.
          if (index < 0) {
            fractionDigit('0');
          } else if (index < static_cast<int>(digits.size())) {
            fractionDigit(digits[static_cast<size_t>(index)]);
          } else if (placeholder < layout.LastZero) {
            fractionDigit('0');
          }
        }
        ++placeholder;
        break;
      case 'E':
        out += text[0];
        // A negative exponent takes "-"; a positive one takes "+" only with "E+".
        if (exponent < 0) {
          out += '-';
        } else if (text[1] == '+') {
          out += '+';
        }
        AppendNumber(out, std::abs(exponent), exponentDigits);
        break;
      case 'L':
        out += text;
        break;
      default:
        break;  // "." and "," are written through the placeholders
    }
  });
  return out;
}

}  // namespace

std::string FormatDateTime(std::string_view mask, const TLocalTime& moment, const TFormatSettings& settings) {
  TDateTimeWriter writer(moment, settings);
  writer.AppendFormat(mask.empty() ? std::string_view("c") : mask, 0);
  return writer.Take();
}

std::string FormatFloat(std::string_view mask, double value, const TFormatSettings& settings) {
  // Masks longer than kMaxNumberMaskLength throw EFormatTooLong.
  if (mask.size() > kMaxNumberMaskLength) throw EFormatTooLong();
  if (!std::isfinite(value)) return FormatGeneral(value, settings);

  std::vector<std::string_view> sections = SplitSections(mask);
  // A missing or empty negative or zero section falls back to the first section.
  auto sectionFor = [&](size_t index) -> size_t {
    return index < sections.size() && !sections[index].empty() ? index : 0;
  };
  size_t index = sectionFor(value == 0 ? 2 : value < 0 ? 1 : 0);
  // An empty first section, such as the empty mask, falls back to the general format.
  if (sections[index].empty()) return FormatGeneral(value, settings);

  TSectionLayout layout = ScanSection(sections[index]);
  // The digits are cut, not rounded, to 18, so the only rounding is that of the section.
  TDecimal decimal = Decompose(value, 18, true);
  if (layout.Scientific) {
    // Scientific sections keep as many significant digits as they have placeholders.
    RoundDecimal(decimal, layout.DigitCount);
  } else {
    // Fixed sections keep the integer digits plus the fraction places: 3.14159 through "0.00"
    // keeps 1 + 2 = 3 digits, "314".
    RoundDecimal(decimal, static_cast<long>(decimal.Exponent) + (layout.DigitCount - layout.DecimalIndex));
    // More than 18 integer digits cannot be written from 18 digits, so the general format is used.
    if (decimal.Exponent > 18) return FormatGeneral(value, settings);
  }
  if (decimal.Digits.empty() && value != 0) {
    // Rounded to zero: written as zero, without a sign.
    size_t zeroIndex = sectionFor(2);
    if (sections[zeroIndex].empty()) return FormatGeneral(0, settings);
    // The zero section is written with its own layout; the digits are empty either way.
    if (zeroIndex != index) layout = ScanSection(sections[zeroIndex]);
    return WriteSection(sections[zeroIndex], layout, decimal, settings);
  }
  // The minus is added only when the first section serves a negative value; a negative section of
  // its own writes whatever sign its text holds.
  std::string out = value < 0 && index == 0 ? "-" : "";
  out += WriteSection(sections[index], layout, decimal, settings);
  return out;
}

}  // namespace ulvar
