/*
 * Checks FormatFloat and FormatDateTime from uFormatMasks against fixed regional settings. Each
 * parameterised case holds a mask, a value or moment, a Region and the exact expected text, and
 * SettingsOf builds fresh settings for every case, so no case can change another's. The separate
 * tests cover a multi-byte thousands separator, the 224-character mask limit and its exception
 * type, one-level nesting of system date formats, the 256-character cut of date text, and
 * thousands of random masks that must still produce bounded text.
 */
#include "convert/uFormatMasks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "convert/FixedSettings.h"

namespace ulvar {
namespace {

// Cases store this enum rather than whole settings so each case stays one short line and prints as
// a number.
enum class Region { English, PointNoGrouping, German };

TFormatSettings SettingsOf(Region region) {
  switch (region) {
    case Region::English:
      return test::EnglishSettings();
    case Region::PointNoGrouping:
      return test::PointNoGroupingSettings();
    case Region::German:
      return test::GermanSettings();
  }
  // Only reached for a value outside the three enumerators; it yields default settings, the same
  // as EnglishSettings.
  return {};
}

// ---- number masks ----

struct NumberCase {
  const char* mask;
  double value;
  Region region;
  const char* expected;
};

// Lets gtest name a failing parameter; the region prints as its underlying integer: 0 English, 1
// PointNoGrouping, 2 German.
std::ostream& operator<<(std::ostream& os, const NumberCase& c) {
  return os << "mask '" << c.mask << "' value " << c.value << " region " << static_cast<int>(c.region);
}

class NumberMaskTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberMaskTest, Formats) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(FormatFloat(c.mask, c.value, SettingsOf(c.region)), c.expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Region E = Region::English;
constexpr Region P = Region::PointNoGrouping;
constexpr Region G = Region::German;

// Mask characters keep a fixed meaning whatever the region: "," asks for grouping and "." marks
// the decimal place, while the written separators come from the settings, so "#,##0.00" gives
// "1,234.57" in English and "1.234,57" in German. The rounding cases rely on the stored double:
// 0.35 and 1.005 lie just below their halves and round down, while 0.25 is exact and rounds away
// from zero. The literal-only cases such as "abc" show that the value is rounded to an integer
// first: -0.4 becomes zero and loses its sign, while -0.5 becomes -1 and keeps it. In "0-0", extra
// integer digits all land at the first placeholder. A negative section that is present but empty,
// as in "0.0;", falls back to the first section with a minus sign. "0.000E+000000" writes four
// exponent digits, not six. 999999999999999.875 rounds to 1E15 in the general format, yet it is
// written out in full while 1e15 itself is written as "1E15". 1e18 drops to the general format,
// but 9.99e17 still follows the mask.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberMaskTest,
    ::testing::Values(
        // The examples: 1234.567 with the common masks.
        NumberCase{"0.0", 1234.567, E, "1234.6"}, NumberCase{"#,##0.00", 1234.567, E, "1,234.57"},
        NumberCase{"0.00E+00", 1234.567, E, "1.23E+03"}, NumberCase{"000000", 1234.567, E, "001235"},
        NumberCase{"#,##0.00", 1234.567, P, "1234.57"}, NumberCase{"#,##0.00", 1234.567, G, "1.234,57"},
        NumberCase{"0.0", 1234.567, G, "1234,6"}, NumberCase{"0.00E+00", 1234.567, G, "1,23E+03"},
        // Placeholders: # writes only digits there are, 0 forces them.
        NumberCase{"#", 0.5, E, "1"}, NumberCase{"#.00", 0.5, E, ".50"}, NumberCase{"#.##", 0, E, ""},
        NumberCase{"0.###", 1.5, E, "1.5"}, NumberCase{"0.0##", 1.23456, E, "1.235"},
        NumberCase{"0.000", 1.5, E, "1.500"}, NumberCase{"0.", 1, E, "1"}, NumberCase{"0.##", 1, E, "1"},
        NumberCase{"00", 1234, E, "1234"}, NumberCase{".00", 12.5, E, "12.50"}, NumberCase{"#0#", 5, E, "05"},
        NumberCase{"0.00", 0.05, E, "0.05"}, NumberCase{"0..0", 1.25, E, "1.3"},
        // Rounding from the 18-digit expansion: halves away from zero, stored values below a half down.
        NumberCase{"0", 2.5, E, "3"}, NumberCase{"0", -2.5, E, "-3"}, NumberCase{"0.0", 0.15, E, "0.1"},
        NumberCase{"0.0", 0.25, E, "0.3"}, NumberCase{"0.0", 0.35, E, "0.3"},
        NumberCase{"0.00", 1.005, E, "1.00"}, NumberCase{"0.00", 0.005, E, "0.01"},
        NumberCase{"0.0", 9.96, E, "10.0"}, NumberCase{"0", 999.5, E, "1000"},
        NumberCase{"0.000", 23.45, E, "23.450"}, NumberCase{"0.0", 23.45, E, "23.4"},
        NumberCase{"0.00", 1e-300, E, "0.00"}, NumberCase{"0.000", 0.1245, E, "0.124"},
        NumberCase{"0.000", 0.0195, E, "0.019"}, NumberCase{"0.00", 1000.005, E, "1000.00"},
        NumberCase{"0.00E+00", 0.1245, E, "1.24E-01"},
        // Zero after rounding: the zero section, never a minus sign.
        NumberCase{"0.0", -0.04, E, "0.0"}, NumberCase{"0.0", -0.0, E, "0.0"},
        NumberCase{"0.0;-0.0;'zero'", -0.04, E, "zero"}, NumberCase{"#,##0.00;;Zero", 0, E, "Zero"},
        NumberCase{"#,##0.00;;Zero", -0.001, E, "Zero"}, NumberCase{"0.0;(0.0);", 0, E, "0.0"},
        NumberCase{"0.0;(0.0)", -0.04, E, "0.0"}, NumberCase{";0", -0.04, E, "0"},
        // Sections and signs.
        NumberCase{"0.0;(0.0)", -5, E, "(5.0)"}, NumberCase{"0.0", -5, E, "-5.0"},
        NumberCase{"0.0;", -5, E, "-5.0"}, NumberCase{"0;(0);z;w", 0, E, "z"},
        NumberCase{"0.00E+00;(0.00E+00)", -1234.567, E, "(1.23E+03)"},
        NumberCase{"0.00E+00", -1234.567, E, "-1.23E+03"}, NumberCase{"\"x;y\"0", 5, E, "x;y5"},
        NumberCase{"'a;b", 5, E, "a;b"},
        // Literal text among the placeholders.
        NumberCase{"0.0 C", 12, E, "12.0 C"}, NumberCase{"abc", 5, E, "abc"},
        NumberCase{"abc", -5, E, "-abc"}, NumberCase{"abc", -0.4, E, "abc"},
        NumberCase{"abc", -0.5, E, "-abc"}, NumberCase{"00-00", 1234, E, "12-34"},
        NumberCase{"0-0", 12345, E, "1234-5"}, NumberCase{"'Temp: '0.0' C'", 21.25, E, "Temp: 21.3 C"},
        NumberCase{"0 E", 5, E, "5 E"}, NumberCase{"0E", 5, E, "5E"},
        // Grouping, also of forced zeros and of digits beyond the placeholders.
        NumberCase{"#,##0", 1234567, E, "1,234,567"}, NumberCase{"0,000", 5, E, "0,005"},
        NumberCase{"#,##0.00", -1234.5, E, "-1,234.50"}, NumberCase{"#,##0.00", 0.5, E, "0.50"},
        NumberCase{"#,##0", 1234567, G, "1.234.567"}, NumberCase{"#,##0", 1234567, P, "1234567"},
        NumberCase{",.00", 1234.5, E, "1,234.50"}, NumberCase{"#,##0.##", 1e17, E, "100,000,000,000,000,000"},
        // Scientific sections.
        NumberCase{"0.00e-00", 0.001234, E, "1.23e-03"}, NumberCase{"0.00e-00", 1234.567, E, "1.23e03"},
        NumberCase{"0.0E+0", 0, E, "0.0E+0"}, NumberCase{"##0.0E+0", 12345, E, "123.5E+2"},
        NumberCase{"0.000E+000000", 1e-300, E, "1.000E-0300"}, NumberCase{"0.0E-00", 12345, E, "1.2E04"},
        NumberCase{"00.0E+0", 1, E, "10.0E-1"}, NumberCase{"0.00E+", 1234.567, E, "1.23E+3"},
        NumberCase{".00E+00", 1234.567, E, ".12E+04"}, NumberCase{"0.0E+00", 9.96, E, "1.0E+01"},
        // The general format: empty sections, huge values, infinities.
        NumberCase{"", 1234.567, E, "1234.567"}, NumberCase{"", 1234.567, G, "1234,567"},
        NumberCase{"", 1e15, E, "1E15"}, NumberCase{"", 123456789012345, E, "123456789012345"},
        NumberCase{"", 0.0001, E, "0.0001"}, NumberCase{"", 0.00001, E, "1E-5"},
        NumberCase{"", 999999999999999.875, E, "1000000000000000"},
        NumberCase{"", 0x1.a36e2eb1c432cp-14, E, "1E-4"}, NumberCase{"", -1.5e-7, G, "-1,5E-7"},
        NumberCase{"", 1.0 / 3, E, "0.333333333333333"}, NumberCase{"", 0, E, "0"},
        NumberCase{"", -0.0, E, "0"}, NumberCase{"", 100, E, "100"}, NumberCase{"", 2.5e300, E, "2.5E300"},
        NumberCase{";(0)", 5, E, "5"}, NumberCase{";(0)", -5, E, "(5)"}, NumberCase{";(0)", 0, E, "0"},
        NumberCase{"0.00", 1e18, E, "1E18"}, NumberCase{"0.00", 9.99e17, E, "999000000000000000.00"},
        NumberCase{"0.00", kInf, E, "INF"}, NumberCase{"0.00", -kInf, E, "-INF"},
        NumberCase{"0.00", kNaN, E, "NAN"}, NumberCase{"0.00E+00", kInf, E, "INF"}));

// The separator is inserted whole at each group boundary, so 1234567 becomes 1 + 3 + 3 + 3 + 3 =
// 13 bytes.
TEST(NumberMaskTest, ThousandsSeparatorMayBeSeveralBytes) {
  TFormatSettings settings;
  settings.ThousandSeparator = "\xE2\x80\xAF";  // narrow no-break space in UTF-8
  EXPECT_EQ(FormatFloat("#,##0", 1234567, settings),
            "1\xE2\x80\xAF"
            "234\xE2\x80\xAF"
            "567");
}

// "0." plus 222 zeros is exactly 224 characters and is still accepted; 1.5 then prints with 222
// decimals. One character more must throw.
TEST(NumberMaskTest, MasksOver224CharactersAreRefused) {
  TFormatSettings settings;
  std::string longest = "0." + std::string(222, '0');
  EXPECT_EQ(FormatFloat(longest, 1.5, settings), "1.5" + std::string(221, '0'));
  try {
    FormatFloat(longest + "0", 1.5, settings);
    FAIL() << "no error";
  } catch (const Exception& e) {  // the caller sees one of the system's own exceptions
    EXPECT_STREQ(e.what(), "Format string too long");
    EXPECT_NE(dynamic_cast<const EFormatTooLong*>(&e), nullptr);
  }
}

// The fixed seed makes any failure repeat. The alphabet lists "0", "#" and "." several times so
// that placeholders turn up more often. The check is only that the text stays under 400
// characters, so any mask that does not crash passes, and each failure prints its mask.
TEST(NumberMaskTest, AnyMaskAndValueGiveTextWithoutCrashing) {
  std::mt19937 random(4711);
  const std::string alphabet = "0#.,;Ee+-'\" xC%0000####...";
  const double values[] = {0, -0.0, 1, -1, 0.5, 1234.567, -9.87e-5, 1e17, 1e18, -1e300, 5e-324, kInf, kNaN};
  TFormatSettings settings = test::GermanSettings();
  for (int i = 0; i < 5000; ++i) {
    std::string mask;
    size_t length = random() % 40;
    for (size_t k = 0; k < length; ++k) mask += alphabet[random() % alphabet.size()];
    for (double value : values) {
      std::string text = FormatFloat(mask, value, settings);
      EXPECT_LT(text.size(), 400u) << mask;
    }
  }
}

// ---- date-time masks ----

struct DateCase {
  const char* mask;
  TLocalTime moment;
  Region region;
  const char* expected;
};

// Prints every field of the moment, so a failing case can be told apart from others that share a
// mask.
std::ostream& operator<<(std::ostream& os, const DateCase& c) {
  return os << "mask '" << c.mask << "' at " << c.moment.Year << "-" << c.moment.Month << "-" << c.moment.Day
            << " " << c.moment.Hour << ":" << c.moment.Minute << ":" << c.moment.Second << "."
            << c.moment.Millisecond;
}

class DateTimeMaskTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTimeMaskTest, Formats) {
  const DateCase& c = GetParam();
  EXPECT_EQ(FormatDateTime(c.mask, c.moment, SettingsOf(c.region)), c.expected);
}

// Saturday, 3 February 2024.
const TLocalTime kAfternoon = MakeLocalTime(2024, 2, 3, 13, 5, 9, 7);
// The cases below expect this date-only moment to be midnight: "c" and the empty mask then leave
// out the time part.
const TLocalTime kMidnight = MakeLocalTime(2024, 2, 3);
const TLocalTime kHalfPastMidnight = MakeLocalTime(2024, 2, 3, 0, 30);
const TLocalTime kNoon = MakeLocalTime(2024, 2, 3, 12, 0);

// The minutes rule reads "mm" as minutes only right after an hour field, with spaces, separators
// or quoted text allowed in between; another letter ends it, as in "hhxmm" giving the month 02,
// and only the first "mm" after the hour counts, as "hh:mm:mm" shows. An am/pm marker turns to the
// 12-hour clock the "h" nearest before it and any "h" after it; in "h hh am/pm" only "hh" becomes
// 01. A day name placed between them, as in "h aaa am/pm", cancels the switch. "ampm" writes the
// settings' own strings, which are empty in German, while "am/pm" keeps the letter case written in
// the mask. "/" writes DateSeparator, which is why German "d/" gives "3.".
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeMaskTest,
    ::testing::Values(
        // Dates.
        DateCase{"yyyymmdd", kAfternoon, E, "20240203"}, DateCase{"yy", kAfternoon, E, "24"},
        DateCase{"y", kAfternoon, E, "24"}, DateCase{"yyy", kAfternoon, E, "2024"},
        DateCase{"YYyy", kAfternoon, E, "2424"}, DateCase{"d.m.", kAfternoon, E, "3.2."},
        DateCase{"mmm mmmm mmmmm", kAfternoon, E, "Feb February February"},
        DateCase{"ddd dddd", kAfternoon, E, "Sat Saturday"},
        DateCase{"aaa aaaa", kAfternoon, E, "Sat Saturday"}, DateCase{"a aa", kAfternoon, E, "a aa"},
        DateCase{"dddd d/ mmmm", kAfternoon, G, "Samstag 3. Februar"},
        DateCase{"mmmm", MakeLocalTime(2024, 3, 1), G, "M\xE4rz"}, DateCase{"e g", kAfternoon, E, "2024 AD"},
        // Hours, minutes and the minutes rule.
        DateCase{"DD.MM.YYYY hh:mm:ss", kAfternoon, E, "03.02.2024 13:05:09"},
        DateCase{"YYYY MM.DD. HH.MM.SS", kAfternoon, E, "2024 02.03. 13.05.09"},
        DateCase{"hh:nn", kAfternoon, E, "13:05"}, DateCase{"hh:mm", kAfternoon, E, "13:05"},
        DateCase{"mm", kAfternoon, E, "02"}, DateCase{"hh'h'mm", kAfternoon, E, "13h05"},
        DateCase{"hh mm", kAfternoon, E, "13 05"}, DateCase{"hhxmm", kAfternoon, E, "13x02"},
        DateCase{"hh:mm:mm", kAfternoon, E, "13:05:02"}, DateCase{"h:n:s", kAfternoon, E, "13:5:9"},
        DateCase{"hhh:nnn:sss", kAfternoon, E, "13:05:09"},
        DateCase{"z zz zzz zzzz", kAfternoon, E, "7 07 007 007"},
        DateCase{"hh:nn:ss.zzz", kAfternoon, E, "13:05:09.007"},
        // The 12-hour clock.
        DateCase{"h am/pm", kAfternoon, E, "1 pm"}, DateCase{"h AM/PM", kAfternoon, E, "1 PM"},
        DateCase{"h Am/pM", kAfternoon, E, "1 pM"}, DateCase{"h Am/pM", kHalfPastMidnight, E, "12 Am"},
        DateCase{"h a/p", kAfternoon, E, "1 p"}, DateCase{"h A/P", kHalfPastMidnight, E, "12 A"},
        DateCase{"h ampm", kAfternoon, E, "1 PM"}, DateCase{"h ampm", kAfternoon, G, "1 "},
        DateCase{"hh:nn am/pm", kHalfPastMidnight, E, "12:30 am"},
        DateCase{"hh:nn am/pm", kNoon, E, "12:00 pm"}, DateCase{"am/pm h", kAfternoon, E, "pm 1"},
        DateCase{"h hh am/pm", kAfternoon, E, "13 01 pm"}, DateCase{"h 'am/pm'", kAfternoon, E, "13 am/pm"},
        DateCase{"h aaa am/pm", kAfternoon, E, "13 Sat pm"}, DateCase{"h x am/pm", kAfternoon, E, "1 x pm"},
        DateCase{"h:nn am/pm h", kAfternoon, E, "1:05 pm 1"},
        // System formats and separators.
        DateCase{"ddddd", kAfternoon, E, "02/03/2024"}, DateCase{"ddddd", kAfternoon, G, "03.02.2024"},
        DateCase{"dddddd", kAfternoon, E, "Saturday, February 3, 2024"},
        DateCase{"dddddd", kAfternoon, G, "Samstag, 3. Februar 2024"}, DateCase{"t", kAfternoon, E, "13:05"},
        DateCase{"tt", kAfternoon, E, "13:05:09"}, DateCase{"c", kAfternoon, E, "02/03/2024 13:05:09"},
        DateCase{"", kAfternoon, G, "03.02.2024 13:05:09"}, DateCase{"c", kMidnight, E, "02/03/2024"},
        DateCase{"", kMidnight, G, "03.02.2024"}, DateCase{"d/m/y h:n:s", kAfternoon, G, "3.2.24 13:5:9"},
        // Quoted text and other characters.
        DateCase{"\"hh\" 'mm'", kAfternoon, E, "hh mm"}, DateCase{"hh 'abc", kAfternoon, E, "13 abc"},
        DateCase{"x Q ! 5", kAfternoon, E, "x Q ! 5"}, DateCase{"\"it's\" hh", kAfternoon, E, "it's 13"}));

// Inside an inserted system format, "ddddd", "c" and "t" do not expand again. So "ddddd" gives
// "03", a blank from "c" and nothing from "t". "c" on its own then appends a blank and the long
// time, whose nested "tt" writes nothing, so the brackets stay empty.
TEST(DateTimeMaskTest, SystemFormatsNestOneLevelOnly) {
  TFormatSettings settings;
  settings.ShortDateFormat = "dd ddddd|c|t";
  settings.LongTimeFormat = "[tt]";
  // The inserted short date may not insert again; "c" inside it still writes its blank.
  EXPECT_EQ(FormatDateTime("ddddd", kAfternoon, settings), "03 | |");
  EXPECT_EQ(FormatDateTime("c", kAfternoon, settings), "03 | | []");
}

// The cut happens before the day name is reached after 1000 Q's. Forty copies of "Saturday " would
// make 360 characters, so the cut can fall in the middle of a name.
TEST(DateTimeMaskTest, TextIsCutAfter256Characters) {
  TFormatSettings settings;
  EXPECT_EQ(FormatDateTime(std::string(300, 'x'), kAfternoon, settings), std::string(256, 'x'));
  std::string text = FormatDateTime(std::string(1000, 'Q') + "dddd", kAfternoon, settings);
  EXPECT_EQ(text, std::string(256, 'Q'));
  std::string names;
  for (int i = 0; i < 40; ++i) names += "dddd ";
  EXPECT_EQ(FormatDateTime(names, kAfternoon, settings).size(), 256u);
}

// The alphabet includes every date letter in both cases, quotes and separators; each random mask's
// text must stay within the 256-character cut.
TEST(DateTimeMaskTest, AnyMaskGivesTextWithoutCrashing) {
  std::mt19937 random(815);
  const std::string alphabet = "yYmMdDhHnNsSzZtTcCaAeEgGpP/:'\" .x";
  TFormatSettings settings = test::GermanSettings();
  for (int i = 0; i < 5000; ++i) {
    std::string mask;
    size_t length = random() % 30;
    for (size_t k = 0; k < length; ++k) mask += alphabet[random() % alphabet.size()];
    EXPECT_LE(FormatDateTime(mask, kAfternoon, settings).size(), 256u) << mask;
  }
  // A moment outside the calendar has no names, but still formats.
  TLocalTime odd = kAfternoon;
  odd.Month = 13;
  // With month 13 the name lookup writes nothing, while "mm" still writes the raw number.
  EXPECT_EQ(FormatDateTime("mmmm|mm", odd, settings), "|13");
}

}  // namespace
}  // namespace ulvar
