#include "platform/LocalTime.h"

#include <gtest/gtest.h>

namespace ulvar {
namespace {

TEST(LocalTimeTest, WeekDaysOfKnownDates) {
  struct Case {
    int year, month, day, weekDay;
  };
  const Case cases[] = {{2024, 2, 3, 6}, {2024, 2, 29, 4}, {2024, 3, 1, 5}, {1970, 1, 1, 4},
                        {2000, 1, 1, 6}, {1900, 3, 1, 4},  {1601, 1, 1, 1}, {2100, 12, 31, 5},
                        {0, 3, 1, 3},    {-1, 12, 31, 5}};
  for (const Case& c : cases)
    EXPECT_EQ(WeekDay(c.year, c.month, c.day), c.weekDay) << c.year << "-" << c.month << "-" << c.day;
}

TEST(LocalTimeTest, NowIsAPlausibleMomentWithItsWeekDay) {
  TLocalTime now = LocalNow();
  EXPECT_GE(now.Year, 2020);
  EXPECT_GE(now.Month, 1);
  EXPECT_LE(now.Month, 12);
  EXPECT_GE(now.Day, 1);
  EXPECT_LE(now.Day, 31);
  EXPECT_LE(now.Hour, 23);
  EXPECT_LE(now.Minute, 59);
  EXPECT_LE(now.Second, 59);
  EXPECT_LE(now.Millisecond, 999);
  EXPECT_EQ(now.DayOfWeek, WeekDay(now.Year, now.Month, now.Day));
}

}  // namespace
}  // namespace ulvar
