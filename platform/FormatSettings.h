// Regional settings: the separators, names and system date and time formats that number and date
// formatting use.
//
// One record is read from the system at start-up (InitFormatSettings) and read by the whole program
// through FormatSettings(); the formatters take a record as an argument, so tests build their own.
// The system date and time formats are held as masks of our own date-time mask language: "/" and
// ":" in them stand for DateSeparator and TimeSeparator.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ulvar {

struct TFormatSettings {
  // One byte, because text-to-float conversion compares bytes with it.
  char DecimalSeparator = '.';
  // Texts: a system may have none, or one of several bytes in a UTF-8 locale.
  std::string ThousandSeparator = ",";
  std::string DateSeparator = "/";
  std::string TimeSeparator = ":";
  std::string ShortDateFormat = "mm/dd/yyyy";
  std::string LongDateFormat = "dddd, mmmm d, yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  // Era of the Gregorian calendar as the system names it; may be empty.
  std::string EraName = "AD";
  // January first.
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  // Sunday first.
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
};

// Reads the settings of a locale from the system: an empty name means the user's own (POSIX: the
// locale the environment selects, LC_ALL/LC_*/LANG; Windows: the user default locale). Otherwise a
// name of the system (POSIX "de_DE.UTF-8", Windows "de-DE"). A locale the system does not know
// gives the settings of the plain "C" locale (POSIX) or the user default (Windows); Ok, when given,
// tells whether the locale asked for was found.
TFormatSettings ReadFormatSettings(const std::string& localeName = {}, bool* ok = nullptr);

// The program-wide record: InitFormatSettings reads the user's settings once at start-up; until then
// FormatSettings() gives the defaults of TFormatSettings.
void InitFormatSettings();
const TFormatSettings& FormatSettings();

// Translators from the systems' own date and time patterns into masks; exposed for tests.
namespace formatsettings {

// The C library's strftime patterns of a locale.
struct TStrftimeFormats {
  std::string DateFormat;      // D_FMT, "%d.%m.%Y"
  std::string TimeFormat;      // T_FMT, "%T"
  std::string TimeFormatAmPm;  // T_FMT_AMPM, "%I:%M:%S %p" (may be empty)
  std::string DateTimeFormat;  // D_T_FMT
  std::string LongDateSource;  // the date(1) format (glibc _DATE_FMT); empty when the system has none
};

// Fills the separators and the four system formats of Settings from strftime patterns. The
// long date is the date(1) format without its time and zone fields, with full day and month names;
// the short time is the time format without seconds.
void ApplyStrftimeFormats(TFormatSettings& settings, const TStrftimeFormats& formats);

// A Windows date or time picture ("dd.MM.yyyy", "HH:mm:ss", "h:mm tt") as a mask. Literal text
// that equals a separator becomes "/" or ":"; other literal letters and symbols are quoted.
std::string LocalePictureToMask(std::string_view picture, const std::string& dateSeparator,
                                const std::string& timeSeparator);

}  // namespace formatsettings

}  // namespace ulvar
