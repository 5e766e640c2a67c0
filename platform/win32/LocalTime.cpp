/*
 * Reads the Windows clock as local and UTC time: SYSTEMTIME values are copied field by field into
 * TLocalTime and back. Unix milliseconds come from the system FILETIME counted from its 1601
 * start. A moment's local time is its UTC breakdown passed through the system's time-zone rules,
 * and the offset is built on that result.
 */
#include "platform/LocalTime.h"

#include <windows.h>

namespace ulvar {

namespace {

// FILETIME counts 100 ns from 1601-01-01 UTC.
constexpr int64_t kEpochIn100ns = 116444736000000000;

TLocalTime FromSystemTime(const SYSTEMTIME& time) {
  TLocalTime moment;
  moment.Year = time.wYear;
  moment.Month = time.wMonth;
  moment.Day = time.wDay;
  moment.Hour = time.wHour;
  moment.Minute = time.wMinute;
  moment.Second = time.wSecond;
  moment.Millisecond = time.wMilliseconds;
  moment.DayOfWeek = time.wDayOfWeek;
  return moment;
}

SYSTEMTIME ToSystemTime(const TLocalTime& moment) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(moment.Year);
  time.wMonth = static_cast<WORD>(moment.Month);
  time.wDay = static_cast<WORD>(moment.Day);
  time.wHour = static_cast<WORD>(moment.Hour);
  time.wMinute = static_cast<WORD>(moment.Minute);
  time.wSecond = static_cast<WORD>(moment.Second);
  time.wMilliseconds = static_cast<WORD>(moment.Millisecond);
  time.wDayOfWeek = static_cast<WORD>(moment.DayOfWeek);
  return time;
}

}  // namespace

TLocalTime LocalNow() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return FromSystemTime(now);
}

int64_t UnixTimeMs() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const int64_t ticks = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // Integer division drops the sub-millisecond ticks; for example, ticks of kEpochIn100ns plus
  // 25,000 give 2.
  return (ticks - kEpochIn100ns) / 10000;
}

TLocalTime LocalTimeAt(int64_t unixMs) {
  // The system's rules for the year of that moment, daylight saving time included; a moment the
  // system cannot convert (before 1601) is given in UTC.
  const SYSTEMTIME utc = ToSystemTime(UtcTimeAt(unixMs));
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return UtcTimeAt(unixMs);
  return FromSystemTime(local);
}

int32_t UtcOffsetMinutesAt(int64_t unixMs) {
  // The division truncates toward zero; for example, when UnixMsOf of the local time is unixMs
  // plus 3,600,000, the offset is 60 minutes.
  return static_cast<int32_t>((UnixMsOf(LocalTimeAt(unixMs)) - unixMs) / 60000);
}

}  // namespace ulvar
