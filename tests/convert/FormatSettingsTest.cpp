/*
 * Checks how regional settings become the masks that FormatDateTime reads: ApplyStrftimeFormats
 * translates five strftime patterns into date and time masks and separators, and
 * LocalePictureToMask does the same for Windows-style pictures. ReadFormatSettings and
 * InitFormatSettings are then checked against a real German locale through the shared
 * ExpectGerman, with the parts that differ by platform chosen by ULVAR_POSIX.
 */
#include "platform/FormatSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "convert/uFormatMasks.h"
#include "platform/Config.h"
#include "platform/LocalTime.h"

#if ULVAR_POSIX
#include <locale.h>
#endif

namespace ulvar {
namespace {

using formatsettings::ApplyStrftimeFormats;
using formatsettings::LocalePictureToMask;
using formatsettings::TStrftimeFormats;

struct StrftimeCase {
  const char* name;
  TStrftimeFormats formats;
  const char* dateSeparator;
  const char* timeSeparator;
  const char* shortDate;
  const char* longDate;
  const char* shortTime;
  const char* longTime;
};

// The separator found in a pattern is stored as DateSeparator or TimeSeparator and written as "/"
// or ":" in the mask, so German "%d.%m.%Y" becomes "dd/mm/yyyy" with ".". Short times drop the
// seconds of the long time. "%r" expands through the third pattern and adds "ampm". Literal
// letters are quoted one by one, with an empty pair "" placed between two adjacent hour fields so
// they do not merge into "hhhh". In the "circular" case, "%x" refers to itself, which leaves all
// four masks empty. With every pattern empty, the defaults stay in place.
TEST(FormatSettingsTest, StrftimePatternsBecomeMasks) {
  const StrftimeCase cases[] = {
      {"de_DE",
       {"%d.%m.%Y", "%T", "", "%a %d %b %Y %T %Z", "%a %-d. %b %H:%M:%S %Z %Y"},
       ".",
       ":",
       "dd/mm/yyyy",
       "dddd d/ mmmm yyyy",
       "hh:nn",
       "hh:nn:ss"},
      {"C",
       {"%m/%d/%y", "%H:%M:%S", "%I:%M:%S %p", "%a %b %e %H:%M:%S %Y", "%a %b %e %H:%M:%S %Z %Y"},
       "/",
       ":",
       "mm/dd/yy",
       "dddd mmmm d yyyy",
       "hh:nn",
       "hh:nn:ss"},
      {"en_US",
       {"%m/%d/%Y", "%r", "%I:%M:%S %p", "%a %d %b %Y %r %Z", "%a %b %e %r %Z %Y"},
       "/",
       ":",
       "mm/dd/yyyy",
       "dddd mmmm d yyyy",
       "hh:nn ampm",
       "hh:nn:ss ampm"},
      {"ISO dates, no long date source",
       {"%F", "%k.%M", "", "", ""},
       "-",
       ".",
       "yyyy/mm/dd",
       "yyyy/mm/dd",
       "h:nn",
       "h:nn"},
      {"ja_JP",
       {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92", "", "",
        ""},
       "/",
       ":",
       "yyyy\xE5\xB9\xB4mm\xE6\x9C\x88"
       "dd\xE6\x97\xA5",
       "yyyy\xE5\xB9\xB4mm\xE6\x9C\x88"
       "dd\xE6\x97\xA5",
       "hh\xE6\x99\x82nn\xE5\x88\x86",
       "hh\xE6\x99\x82nn\xE5\x88\x86ss\xE7\xA7\x92"},
      {"letters and quotes",
       {"%d de %B' \"%Y\"", "%H%H:%M", "", "", ""},
       "/",
       ":",
       "dd \"d\"\"e\" mmmm\"'\" '\"'yyyy'\"'",
       "dd \"d\"\"e\" mmmm\"'\" '\"'yyyy'\"'",
       "hh\"\"hh:nn",
       "hh\"\"hh:nn"},
      {"empty", {"", "", "", "", ""}, "/", ":", "mm/dd/yy", "mm/dd/yy", "hh:nn", "hh:nn:ss"},
      {"circular", {"%x", "%X", "", "%c", ""}, "/", ":", "", "", "", ""},
  };
  for (const StrftimeCase& c : cases) {
    TFormatSettings settings;
    ApplyStrftimeFormats(settings, c.formats);
    EXPECT_EQ(settings.DateSeparator, c.dateSeparator) << c.name;
    EXPECT_EQ(settings.TimeSeparator, c.timeSeparator) << c.name;
    EXPECT_EQ(settings.ShortDateFormat, c.shortDate) << c.name;
    EXPECT_EQ(settings.LongDateFormat, c.longDate) << c.name;
    EXPECT_EQ(settings.ShortTimeFormat, c.shortTime) << c.name;
    EXPECT_EQ(settings.LongTimeFormat, c.longTime) << c.name;
  }
}

// Picture "MM" becomes month "mm", picture "mm" becomes minutes "nn", and "tt" becomes "ampm". A
// "/" that is not the given date separator is kept as quoted text. Doubled apostrophes inside
// quotes stand for one apostrophe, an unclosed quote runs to the end, "yyyyy" shrinks to "yyyy",
// and letters the mapping does not know, such as "DD", are quoted.
TEST(FormatSettingsTest, WindowsPicturesBecomeMasks) {
  struct Case {
    const char* picture;
    const char* dateSeparator;
    const char* timeSeparator;
    const char* mask;
  };
  const Case cases[] = {
      {"dd.MM.yyyy", ".", ":", "dd/mm/yyyy"},
      {"dddd, d. MMMM yyyy", ".", ":", "dddd, d/ mmmm yyyy"},
      {"M/d/yyyy", "/", ":", "m/d/yyyy"},
      {"yyyy-MM-dd", "-", ":", "yyyy/mm/dd"},
      {"dd/MM/yy", ".", ":", "dd\"/\"mm\"/\"yy"},
      {"HH:mm:ss", ".", ":", "hh:nn:ss"},
      {"h:mm:ss tt", "/", ":", "h:nn:ss ampm"},
      {"tt hh:mm", "/", ":", "ampm hh:nn"},
      {"H 'h' mm", "/", ":", "h \"h\" nn"},
      {"'o''clock' HH", "/", ":", "\"o\"\"'\"\"c\"\"l\"\"o\"\"c\"\"k\" hh"},
      {"hhHH", "/", ":", "hh\"\"hh"},
      {"'unclosed", "/", ":", "\"u\"\"n\"\"c\"\"l\"\"o\"\"s\"\"e\"\"d\""},
      {"gg yyyyy DD", "/", ":", "gg yyyy \"D\"\"D\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LocalePictureToMask(c.picture, c.dateSeparator, c.timeSeparator), c.mask) << c.picture;
}

TEST(FormatSettingsTest, TranslatedMasksFormatAsTheSystemPatternsDo) {
  TFormatSettings settings;
  ApplyStrftimeFormats(settings, {"%d de %B' \"%Y\"", "%I:%M:%S %p", "", "", ""});
  TLocalTime moment = MakeLocalTime(2024, 2, 3, 13, 5, 9);
  EXPECT_EQ(FormatDateTime("ddddd", moment, settings), "03 de February' \"2024\"");
  EXPECT_EQ(FormatDateTime("tt", moment, settings), "01:05:09 PM");
  EXPECT_EQ(FormatDateTime("t", moment, settings), "01:05 PM");
}

// ---- the system's own settings ----

#if ULVAR_POSIX
constexpr const char* kGermanLocale = "de_DE.UTF-8";
constexpr const char* kMarch = "M\xC3\xA4rz";  // UTF-8
#else
constexpr const char* kGermanLocale = "de-DE";
constexpr const char* kMarch = "M\xE4rz";  // the ANSI code page 1252
#endif

// 3 March 2024 has a one-digit day and month, so the expected date text depends on which
// short-date form was read: "dd" gives "03.03.2024" and "d" gives "3.3.2024". The empty mask
// formats as the short date plus the long time, as "c" does. The general number format must use
// the decimal comma.
void ExpectGerman(const TFormatSettings& s) {
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.ThousandSeparator, ".");
  EXPECT_EQ(s.DateSeparator, ".");
  EXPECT_EQ(s.TimeSeparator, ":");
  // glibc writes the day and month with two digits; the Windows data of wine with one.
  EXPECT_TRUE(s.ShortDateFormat == "dd/mm/yyyy" || s.ShortDateFormat == "d/m/yyyy") << s.ShortDateFormat;
  std::string date = s.ShortDateFormat[1] == 'd' ? "03.03.2024" : "3.3.2024";
  EXPECT_EQ(s.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(s.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(s.LongMonthNames[0], "Januar");
  EXPECT_EQ(s.LongMonthNames[2], kMarch);
  EXPECT_EQ(s.LongDayNames[0], "Sonntag");
  EXPECT_EQ(s.LongDayNames[6], "Samstag");
  EXPECT_EQ(s.ShortDayNames[1].substr(0, 2), "Mo");
  TLocalTime moment = MakeLocalTime(2024, 3, 3, 13, 5, 9);
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.567, s), "1.234,57");
  EXPECT_EQ(FormatFloat("", -0.5, s), "-0,5");
  EXPECT_EQ(FormatDateTime("", moment, s), date + " 13:05:09");
  EXPECT_EQ(FormatDateTime("mmmm", moment, s), kMarch);
  std::string longDate = FormatDateTime("dddddd", moment, s);
  EXPECT_NE(longDate.find("Sonntag"), std::string::npos) << longDate;
  EXPECT_NE(longDate.find(kMarch), std::string::npos) << longDate;
  EXPECT_NE(longDate.find("2024"), std::string::npos) << longDate;
}

#if ULVAR_POSIX
// Fails with a clear message when the test set-up has not generated the locale.
void RequireGermanLocale() {
  // newlocale returns a null locale_t when the locale is not generated; the handle is freed at
  // once because only its existence matters.
  locale_t locale = ::newlocale(LC_ALL_MASK, kGermanLocale, static_cast<locale_t>(nullptr));
  ASSERT_NE(locale, static_cast<locale_t>(nullptr))
      << "the locale de_DE.UTF-8 is not installed; 'scripts/setup.sh test' generates it";
  ::freelocale(locale);
}
#endif

TEST(SystemLocaleTest, GermanLocaleByName) {
#if ULVAR_POSIX
  RequireGermanLocale();
  // An ASSERT inside the helper only leaves the helper, so the test must check for the fatal
  // failure itself and return.
  if (HasFatalFailure()) return;
#endif
  bool ok = false;
  TFormatSettings settings = ReadFormatSettings(kGermanLocale, &ok);
  ASSERT_TRUE(ok);
  ExpectGerman(settings);
}

// An unknown name clears ok but still returns usable settings, with a non-empty short date.
TEST(SystemLocaleTest, UnknownLocaleIsReported) {
  bool ok = true;
  TFormatSettings settings = ReadFormatSettings("xx_NOWHERE", &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(settings.ShortDateFormat.empty());
}

#if ULVAR_POSIX
// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  // Keeps the earlier value, if any, so the destructor can restore it, or unset the variable if
  // there was none. Name is stored as a pointer and must outlive the object.
  ScopedEnvironment(const char* name, const char* value) : Name(name) {
    if (const char* old = std::getenv(name)) Old = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    if (Old) {
      ::setenv(Name, Old->c_str(), 1);
    } else {
      ::unsetenv(Name);
    }
  }

 private:
  const char* Name;
  std::optional<std::string> Old;
};
#endif

// The user's own settings, which the program reads at start-up. Linux takes them from the
// environment of the moment; Windows (wine) from the environment the process started with, so
// there this runs as a test entry of its own under LANG=de_DE.UTF-8.
TEST(UserLocaleTest, ReadAtStartUp) {
#if ULVAR_POSIX
  RequireGermanLocale();
  if (HasFatalFailure()) return;
  {
    ScopedEnvironment all("LC_ALL", kGermanLocale);
    // The settings are read while LC_ALL is German; the copy taken after the scope ends still
    // holds them, because only a later InitFormatSettings replaces them.
    InitFormatSettings();
  }
  TFormatSettings german = FormatSettings();
  InitFormatSettings();  // back to the settings of the test's own environment
#else
  // On other platforms the environment is fixed at process start, so this test only runs when the
  // separate entry sets this variable to de_DE.
  const char* expected = std::getenv("ULVAR_EXPECT_USER_LOCALE");
  if (expected == nullptr || std::string(expected) != "de_DE")
    GTEST_SKIP() << "runs as the entry convert.UserLocaleGerman, under LANG=de_DE.UTF-8";
  InitFormatSettings();
  TFormatSettings german = FormatSettings();
#endif
  ExpectGerman(german);
}

}  // namespace
}  // namespace ulvar
