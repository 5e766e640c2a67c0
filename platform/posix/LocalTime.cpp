#include "platform/LocalTime.h"

#include <ctime>

namespace ulvar {

TLocalTime LocalNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &parts);
  TLocalTime moment;
  moment.Year = parts.tm_year + 1900;
  moment.Month = parts.tm_mon + 1;
  moment.Day = parts.tm_mday;
  moment.Hour = parts.tm_hour;
  moment.Minute = parts.tm_min;
  moment.Second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second reads as :59, as Windows gives it
  moment.Millisecond = static_cast<int>(now.tv_nsec / 1000000);
  moment.DayOfWeek = parts.tm_wday;
  return moment;
}

}  // namespace ulvar
