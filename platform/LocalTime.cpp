/*
 * Converts between proleptic Gregorian dates and milliseconds since 1970-01-01 UTC. DaysFromCivil
 * and UtcTimeAt are inverses, and both count days in 400-year eras of 146097 days from 1 March of
 * year 0. WeekDay repeats that count, and MakeLocalTime fills DayOfWeek from it; UtcTimeAt builds
 * its result through MakeLocalTime.
 */
#include "platform/LocalTime.h"

namespace ulvar {

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, counted in 400-year eras
// from 1 March of year 0 so that any year works.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  // Truncating division would put year -1 in era 0; shifting by 399 first rounds it down to era
  // -1.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Months count from March as 0, so February ends the year; (153*m+2)/5 is the number of days
  // before month m, e.g. 306 for January.
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 1970-01-01 this gives 584388 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  // Rounds toward minus infinity: one millisecond before the epoch falls on day -1, at msOfDay
  // 86399999.
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

int WeekDay(int year, int month, int day) {
  // Days since 1 March of year 0, counted in 400-year eras, so that any year works.
  long long y = static_cast<long long>(year) - (month <= 2 ? 1 : 0);
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yearOfEra = y - era * 400;
  long long m = month > 2 ? month - 3 : month + 9;
  long long dayOfYear = (153 * m + 2) / 5 + day - 1;
  long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  long long days = era * 146097 + dayOfEra;  // 1 March 0000 was a Wednesday
  // 1 March 0000 is day 0 and a Wednesday (3); 1970-01-01 is day 719468, which gives 4, Thursday.
  long long weekDay = (days + 3) % 7;
  return static_cast<int>(weekDay < 0 ? weekDay + 7 : weekDay);
}

TLocalTime MakeLocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  TLocalTime moment;
  moment.Year = year;
  moment.Month = month;
  moment.Day = day;
  moment.Hour = hour;
  moment.Minute = minute;
  moment.Second = second;
  moment.Millisecond = millisecond;
  moment.DayOfWeek = WeekDay(year, month, day);
  return moment;
}

TLocalTime UtcTimeAt(int64_t unixMs) {
  const int64_t days = FloorDiv(unixMs, kMsPerDay);
  int64_t msOfDay = unixMs - days * kMsPerDay;
  // The civil date of a day number: the inverse of DaysFromCivil.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the era year before, so they add one back.
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  const int hour = static_cast<int>(msOfDay / 3600000);
  msOfDay %= 3600000;
  const int minute = static_cast<int>(msOfDay / 60000);
  msOfDay %= 60000;
  return MakeLocalTime(year, month, day, hour, minute, static_cast<int>(msOfDay / 1000),
                       static_cast<int>(msOfDay % 1000));
}

int64_t UnixMsOf(const TLocalTime& moment) {
  // Fields are added without normalizing, so Hour 25 lands at 01:00 of the next day.
  return DaysFromCivil(moment.Year, moment.Month, moment.Day) * kMsPerDay + moment.Hour * int64_t{3600000} +
         moment.Minute * int64_t{60000} + moment.Second * int64_t{1000} + moment.Millisecond;
}

}  // namespace ulvar
