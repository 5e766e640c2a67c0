/*
 * Turns the real-time clock, or a Unix time in milliseconds, into local calendar parts and the
 * local offset from UTC through localtime_r. Split divides a millisecond time into whole seconds
 * and a remainder before any conversion.
 */
#include "platform/LocalTime.h"

#include <ctime>

namespace ulvar {

namespace {

// std::tm counts years from 1900 and months from 0; both become plain calendar numbers here.
TLocalTime FromParts(const std::tm& parts, int millisecond) {
  TLocalTime moment;
  moment.Year = parts.tm_year + 1900;
  moment.Month = parts.tm_mon + 1;
  moment.Day = parts.tm_mday;
  moment.Hour = parts.tm_hour;
  moment.Minute = parts.tm_min;
  moment.Second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second reads as :59, as Windows gives it
  moment.Millisecond = millisecond;
  moment.DayOfWeek = parts.tm_wday;
  return moment;
}

// Whole seconds rounded down, and the milliseconds beyond them (also before 1970).
void Split(int64_t unixMs, time_t& seconds, int& millisecond) {
  int64_t whole = unixMs / 1000;
  int64_t rest = unixMs % 1000;
  // C++ division rounds toward zero, so a negative time is corrected: -1500 gives -1 and -500,
  // then -2 and 500, which is 1.5 seconds before 1970.
  if (rest < 0) {
    rest += 1000;
    --whole;
  }
  seconds = static_cast<time_t>(whole);
  millisecond = static_cast<int>(rest);
}

}  // namespace

TLocalTime LocalNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &parts);
  return FromParts(parts, static_cast<int>(now.tv_nsec / 1000000));
}

int64_t UnixTimeMs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Widened to 64 bits before the multiply so the milliseconds cannot overflow.
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

TLocalTime LocalTimeAt(int64_t unixMs) {
  time_t seconds = 0;
  int millisecond = 0;
  Split(unixMs, seconds, millisecond);
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  return FromParts(parts, millisecond);
}

int32_t UtcOffsetMinutesAt(int64_t unixMs) {
  time_t seconds = 0;
  int millisecond = 0;
  Split(unixMs, seconds, millisecond);
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  // tm_gmtoff is in seconds east of UTC, with daylight saving for that moment applied: 7200
  // becomes 120 minutes.
  return static_cast<int32_t>(parts.tm_gmtoff / 60);
}

}  // namespace ulvar
