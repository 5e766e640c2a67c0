#include "platform/LocalTime.h"

namespace ulvar {

int WeekDay(int year, int month, int day) {
  // Days since 1 March of year 0, counted in 400-year eras, so that any year works.
  long long y = static_cast<long long>(year) - (month <= 2 ? 1 : 0);
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yearOfEra = y - era * 400;
  long long m = month > 2 ? month - 3 : month + 9;
  long long dayOfYear = (153 * m + 2) / 5 + day - 1;
  long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  long long days = era * 146097 + dayOfEra;  // 1 March 0000 was a Wednesday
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

}  // namespace ulvar
