// The current local date and time.
#pragma once

namespace ulvar {

struct TLocalTime {
  int Year = 1;
  int Month = 1;  // 1 to 12
  int Day = 1;    // 1 to 31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  int DayOfWeek = 1;  // 0 Sunday to 6 Saturday
};

// Now, to the millisecond, on the system's local clock.
TLocalTime LocalNow();

// Day of the week of a date of the proleptic Gregorian calendar: 0 Sunday to 6 Saturday.
int WeekDay(int year, int month, int day);

// A moment with its day of the week filled in.
TLocalTime MakeLocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);

}  // namespace ulvar
