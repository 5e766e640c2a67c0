// Fixed regional settings for the convert tests.
#pragma once

#include "platform/FormatSettings.h"
#include "platform/LocalTime.h"

namespace ulvar::test {

// Point decimal separator, comma grouping, English names: the defaults.
inline TFormatSettings EnglishSettings() {
  return TFormatSettings{};
}

// Point decimal separator and no thousands separator.
inline TFormatSettings PointNoGroupingSettings() {
  TFormatSettings s;
  s.ThousandSeparator.clear();
  return s;
}

// Comma decimal separator, point grouping, German names and formats.
inline TFormatSettings GermanSettings() {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = ".";
  s.DateSeparator = ".";
  s.TimeSeparator = ":";
  s.ShortDateFormat = "dd/mm/yyyy";
  s.LongDateFormat = "dddd, d/ mmmm yyyy";
  s.ShortTimeFormat = "hh:nn";
  s.LongTimeFormat = "hh:nn:ss";
  s.TimeAMString.clear();
  s.TimePMString.clear();
  s.EraName = "n. Chr.";
  s.ShortMonthNames = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  s.LongMonthNames = {"Januar", "Februar", "M\xE4rz",   "April",   "Mai",      "Juni",
                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  s.ShortDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  s.LongDayNames = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
  return s;
}

}  // namespace ulvar::test
