/*
 * Checks the calendar helpers in LocalTime: WeekDay numbers days from 0 for Sunday to 6 for
 * Saturday, UtcTimeAt splits Unix milliseconds into UTC fields that UnixMsOf turns back into the
 * same number, and LocalTimeAt, UtcOffsetMinutesAt and LocalNow must agree with one another.
 */
#include "platform/LocalTime.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ulvar {
namespace {

TEST(LocalTimeTest, WeekDaysOfKnownDates) {
  struct Case {
    int year, month, day, weekDay;
  };
  // The dates include 1900, which is not a leap year, and reach back through year 0 into negative
  // years, so the day count must keep working before year 1.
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

TEST(LocalTimeTest, MomentsInUtcAndBack) {
  struct Case {
    int64_t unixMs;
    int year, month, day, hour, minute, second, millisecond, weekDay;
  };
  const Case cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 0, 4},
      {1706933106789, 2024, 2, 3, 4, 5, 6, 789, 6},
      {1709164800000, 2024, 2, 29, 0, 0, 0, 0, 4},  // a leap day
      {951782400000, 2000, 2, 29, 0, 0, 0, 0, 2},
      {4102444799999, 2099, 12, 31, 23, 59, 59, 999, 4},
      {-1, 1969, 12, 31, 23, 59, 59, 999, 3},
  };
  for (const Case& c : cases) {
    TLocalTime t = UtcTimeAt(c.unixMs);
    EXPECT_EQ(t.Year, c.year) << c.unixMs;
    EXPECT_EQ(t.Month, c.month) << c.unixMs;
    EXPECT_EQ(t.Day, c.day) << c.unixMs;
    EXPECT_EQ(t.Hour, c.hour) << c.unixMs;
    EXPECT_EQ(t.Minute, c.minute) << c.unixMs;
    EXPECT_EQ(t.Second, c.second) << c.unixMs;
    EXPECT_EQ(t.Millisecond, c.millisecond) << c.unixMs;
    EXPECT_EQ(t.DayOfWeek, c.weekDay) << c.unixMs;
    EXPECT_EQ(UnixMsOf(t), c.unixMs);
  }
}

TEST(LocalTimeTest, TheWallClockAndTheLocalClockAgree) {
  const int64_t now = UnixTimeMs();
  EXPECT_GT(now, int64_t{1700000000000});
  TLocalTime local = LocalTimeAt(now);
  // The local time is UTC moved by the offset in force then; offsets are whole minutes within a day.
  const int32_t offset = UtcOffsetMinutesAt(now);
  // Reading the local fields as if they were UTC and subtracting the true moment must leave
  // exactly the offset in milliseconds.
  EXPECT_EQ(UnixMsOf(local) - now, int64_t{offset} * 60000);
  EXPECT_LT(std::abs(offset), 24 * 60);
  TLocalTime clock = LocalNow();
  // The two clock reads happen at slightly different moments, so a 5-second gap is allowed.
  EXPECT_LT(std::llabs(UnixMsOf(clock) - UnixMsOf(local)), 5000);
}

}  // namespace
}  // namespace ulvar
