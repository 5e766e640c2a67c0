// The current local date and time, and moments of the system's wall clock.
#pragma once

#include <cstdint>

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

// Milliseconds since 1970-01-01 00:00 UTC on the system's wall clock. The wall clock may step
// (a correction, a suspended machine); deadlines that must not step use the tick (Tick.h).
int64_t UnixTimeMs();

// The moment UnixMs in UTC (computed, for any moment).
TLocalTime UtcTimeAt(int64_t unixMs);
// The moment UnixMs on the local clock, by the time-zone rules in force at that moment.
TLocalTime LocalTimeAt(int64_t unixMs);
// Local time minus UTC at the moment UnixMs, in minutes (east of Greenwich positive).
int32_t UtcOffsetMinutesAt(int64_t unixMs);

// The inverse of UtcTimeAt: milliseconds since the epoch of a date and time read as UTC.
int64_t UnixMsOf(const TLocalTime& moment);

}  // namespace ulvar
