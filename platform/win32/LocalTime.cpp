#include "platform/LocalTime.h"

#include <windows.h>

namespace ulvar {

TLocalTime LocalNow() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  TLocalTime moment;
  moment.Year = now.wYear;
  moment.Month = now.wMonth;
  moment.Day = now.wDay;
  moment.Hour = now.wHour;
  moment.Minute = now.wMinute;
  moment.Second = now.wSecond;
  moment.Millisecond = now.wMilliseconds;
  moment.DayOfWeek = now.wDayOfWeek;
  return moment;
}

}  // namespace ulvar
