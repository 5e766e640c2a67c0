/*
 * Drives the alarm rule through tables of readings and clock ticks and turns each event it reports
 * into a short line that is compared with the table; calibration parsing and interval statistics
 * are checked alongside. Each table case builds a rule from its limits, with the monotonic clock
 * at 0 and the wall clock at kWallStart. It feeds every step in order through Reading or Tick and
 * compares the collected lines and the final state. Holds follow the monotonic minutes, and the
 * wall clock only stamps the events.
 */
#include "logger/uAlarm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logger/uCalibration.h"
#include "logger/uIntervalStats.h"

namespace ulvar {
namespace {

// Milliseconds per minute. Every minute in the tables is scaled by it, so 59.5 becomes 3570000 ms.
constexpr int64_t kMinute = 60000;
// Some wall-clock moment, to show that reports carry wall times and holds do not depend on them.
constexpr int64_t kWallStart = 1'700'000'000'000;

// One step of a device's life: a reading (Value) or time passing (no value), Minute on the
// monotonic clock; the wall clock has been stepped by WallStep minutes by then.
struct TStep {
  double Minute;
  // Set means the step goes to Reading; empty means Tick at the same clocks.
  std::optional<double> Value;
  double WallStep = 0;
};

struct TAlarmCase {
  const char* Name;
  TAlarmLimits Limits;
  std::vector<TStep> Steps;
  // "high start 60 since 0": kind, start or end, the monotonic minute it was seen and the wall
  // minute (less any wall step) of the excursion's beginning.
  std::vector<std::string> Events;
  TAlarmKind Final;
};

TAlarmLimits High(double limit, int64_t holdMinutes) {
  TAlarmLimits limits;
  limits.High = limit;
  limits.HighHoldMs = holdMinutes * kMinute;
  return limits;
}

// Sets the low limit with its hold and the stale period; no high limit is set here.
TAlarmLimits LowAndStale(double limit, int64_t holdMinutes, int64_t staleMinutes) {
  TAlarmLimits limits;
  limits.Low = limit;
  limits.LowHoldMs = holdMinutes * kMinute;
  limits.StaleMs = staleMinutes * kMinute;
  return limits;
}

// Readings of Value every minute from From to To.
std::vector<TStep> Every(double from, double to, double value, std::vector<TStep> then = {}) {
  std::vector<TStep> steps;
  // Inclusive of To: Every(0, 59, 8.5) gives 60 readings, minutes 0 to 59.
  for (double minute = from; minute <= to; minute += 1) steps.push_back({minute, value});
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

std::vector<TStep> Join(std::vector<TStep> a, const std::vector<TStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// With a high limit of 8, a reading of exactly 8 does not start an excursion (case2). Once
// started, it ends at 7.5 or 7.0 here but holds through 7.6, 7.51 and 7.9. Before the hold runs
// out, any reading at or below the limit starts the hold again. In case4, 8.1 from minute 14 with
// a 10-minute hold starts at 24. In case6, 9 at minute 89 against a 60-minute hold is still one
// minute short at the tick of 148.
const TAlarmCase kCases[] = {
    {"excursion of 59 minutes against a 60-minute hold",
     High(8, 60),
     Join(Every(0, 59, 8.5), {{59.5, 7.0}, {200, std::nullopt}}),
     {},
     TAlarmKind::Ok},
    {"excursion of 61 minutes against a 60-minute hold",
     High(8, 60),
     Join(Every(0, 61, 8.5), {{61.5, 7.0}}),
     {"high start 60 since 0", "high end 61.5 since 0"},
     TAlarmKind::Ok},
    {"no hold: the first reading beyond starts it",
     High(8, 0),
     {{0, 7}, {1, 8}, {2, 8.01}, {3, 7.6}, {4, 7.5}},
     {"high start 2 since 2", "high end 4 since 2"},
     TAlarmKind::Ok},
    {"hovering at the limit within the hysteresis: one start, no end",
     High(8, 0),
     {{0, 8.1}, {1, 7.9}, {2, 8.1}, {3, 7.6}, {4, 8.2}, {5, 7.51}},
     {"high start 0 since 0"},
     TAlarmKind::High},
    {"hovering below the limit before the hold: each dip starts the hold again",
     High(8, 10),
     {{0, 8.1}, {6, 7.9}, {7, 8.1}, {13, 7.9}, {14, 8.1}, {23, 8.1}, {24, 8.1}},
     {"high start 24 since 14"},
     TAlarmKind::High},
    {"a gap keeps the excursion: the hold runs out with no new reading",
     High(8, 60),
     {{0, 9}, {30, 9}, {59, std::nullopt}, {60, std::nullopt}, {70, 7}},
     {"high start 60 since 0", "high end 70 since 0"},
     TAlarmKind::Ok},
    {"a reading inside during the gap ends the excursion",
     High(8, 60),
     {{0, 9}, {30, 7.9}, {60, std::nullopt}, {89, 9}, {148, std::nullopt}},
     {},
     TAlarmKind::Ok},
    {"the wall clock jumps forward an hour: the hold still takes an hour",
     High(8, 60),
     {{0, 9}, {10, 9, 60}, {20, 9, 60}, {59, std::nullopt, 60}, {60, 9, 60}},
     {"high start 60 since 0"},
     TAlarmKind::High},
    {"the wall clock goes back an hour: the hold is not stretched",
     High(8, 60),
     {{0, 9}, {10, 9, -60}, {60, std::nullopt, -60}},
     {"high start 60 since 0"},
     TAlarmKind::High},
    {"time given out of order never runs back: no false stale",
     LowAndStale(2, 15, 10),
     {{0, 5}, {-100, 5}, {5, std::nullopt}},
     {},
     TAlarmKind::Ok},
    {"low with a 15-minute hold",
     LowAndStale(2, 15, 1000),
     Join(Every(0, 16, 1.5), {{17, 2.4}, {18, 2.5}}),
     {"low start 15 since 0", "low end 18 since 0"},
     TAlarmKind::Ok},
    {"a device that falls silent goes stale, and back when it talks",
     LowAndStale(2, 15, 10),
     {{0, 5}, {5, 5}, {14, std::nullopt}, {15, std::nullopt}, {16, std::nullopt}, {20, 5}},
     {"stale start 15 since 5", "stale end 20 since 5"},
     TAlarmKind::Ok},
    {"a device that never talks goes stale from the start",
     LowAndStale(2, 15, 10),
     {{9, std::nullopt}, {10, std::nullopt}},
     {"stale start 10 since 0"},
     TAlarmKind::Stale},
    {"stale ends an alarm that was on; the hold starts again after",
     LowAndStale(2, 0, 10),
     {{0, 1}, {10, std::nullopt}, {11, 1}, {12, 1}},
     {"low start 0 since 0", "low end 10 since 0", "stale start 10 since 0", "stale end 11 since 0",
      "low start 11 since 11"},
     TAlarmKind::Low},
};

// Renders a millisecond span as minutes through PointNumber, so 3690000 ms prints as 61.5.
std::string Minutes(int64_t ms) {
  std::string text = PointNumber(static_cast<double>(ms) / kMinute);
  return text;
}

class AlarmRuleTest : public ::testing::TestWithParam<TAlarmCase> {};

TEST_P(AlarmRuleTest, StartsAndEndsAsTheTableSays) {
  const TAlarmCase& c = GetParam();
  // The monotonic start of 0 is what a device silent from the start measures its stale time from
  // (case12: stale at minute 10, since 0).
  TAlarmRule rule(c.Limits, 0, kWallStart);
  std::vector<std::string> seen;
  for (const TStep& step : c.Steps) {
    // Wall time adds WallStep minutes on top of the monotonic minute. A WallStep of 60 at minute
    // 10 gives wall minute 70 while the monotonic clock says 10.
    const auto mono = static_cast<int64_t>(step.Minute * kMinute);
    const int64_t wall = kWallStart + mono + static_cast<int64_t>(step.WallStep * kMinute);
    std::vector<TAlarmEvent> events;
    if (step.Value)
      rule.Reading(mono, wall, *step.Value, events);
    else
      rule.Tick(mono, wall, events);
    for (const TAlarmEvent& event : events) {
      // Every event carries the wall time of the step that raised it.
      EXPECT_EQ(event.AtWallMs, wall);
      // Wall times of the excursion's start: before any step in these tables.
      seen.push_back(std::string(AlarmName(event.Kind)) + (event.Start ? " start " : " end ") +
                     Minutes(mono) + " since " + Minutes(event.SinceWallMs - kWallStart));
    }
  }
  EXPECT_EQ(seen, c.Events);
  EXPECT_EQ(rule.State(), c.Final);
}

INSTANTIATE_TEST_SUITE_P(Table, AlarmRuleTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A single reading can end one alarm and start another. Falling from high straight below the low
// limit gives a high end and a low start, and both carry that reading as Value.
TEST(AlarmEventTest, EventsCarryTheDecidingValueAndTheLimit) {
  TAlarmLimits limits = High(8, 0);
  limits.Low = 2;
  TAlarmRule rule(limits, 0, 0);
  std::vector<TAlarmEvent> events;
  rule.Reading(0, 0, 9.25, events);
  rule.Reading(1, 1, 1.5, events);  // out of high and straight into low
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].Kind, TAlarmKind::High);
  EXPECT_EQ(events[0].Limit, 8);
  EXPECT_EQ(events[0].Value, 9.25);
  EXPECT_FALSE(events[1].Start);
  EXPECT_EQ(events[1].Value, 1.5);
  EXPECT_EQ(events[2].Kind, TAlarmKind::Low);
  EXPECT_EQ(events[2].Limit, 2);
  EXPECT_EQ(rule.State(), TAlarmKind::Low);
}

// Offsets accept either decimal mark. Two points are raw:corrected pairs joined by a comma, and
// the correction is the line through them. (0.4,0),(99.2,100) maps 49.8 to 49.4 x 100/98.8 = 50.
// (10,12),(-10,-9) has slope 1.05, so 0 maps to 1.5.
TEST(CalibrationTest, OffsetsAndTwoPointCorrections) {
  std::string error;
  TCalibration c;
  ASSERT_TRUE(ParseOffset("-0.3", c, error));
  EXPECT_DOUBLE_EQ(c.Corrected(5), 4.7);
  ASSERT_TRUE(ParseOffset("+1,5", c, error));
  EXPECT_DOUBLE_EQ(c.Corrected(5), 6.5);
  ASSERT_TRUE(ParseTwoPoint("0.4:0,99.2:100", c, error)) << error;
  EXPECT_NEAR(c.Corrected(0.4), 0, 1e-12);
  EXPECT_NEAR(c.Corrected(99.2), 100, 1e-12);
  EXPECT_NEAR(c.Corrected(49.8), 50, 1e-12);
  ASSERT_TRUE(ParseTwoPoint("10:12,-10:-9", c, error)) << error;  // either order
  EXPECT_NEAR(c.Corrected(0), 1.5, 1e-12);
}

// Refused: exponents, nan and inf, doubled or bare signs, and a leading blank. Two-point text is
// refused unless it is exactly two raw:corrected pairs joined by one comma. Two points that share
// a raw value, or share a corrected value, are refused too.
TEST(CalibrationTest, NonsenseIsRefused) {
  TCalibration c;
  std::string error;
  for (const char* text : {"", "abc", "1e3", "0.3x", "nan", "inf", "--1", "+", "+-1", " 1"})
    EXPECT_FALSE(ParseOffset(text, c, error)) << text;
  for (const char* text : {"", "1:1", "1:1,", "1:1,2", "a:1,2:2", "1:1,2:b", "1:1;2:2", "1:1,2:2,3:3"})
    EXPECT_FALSE(ParseTwoPoint(text, c, error)) << text;
  EXPECT_FALSE(ParseTwoPoint("5:1,5:2", c, error));
  EXPECT_EQ(error, "the two points need two different raw values");
  EXPECT_FALSE(ParseTwoPoint("1:5,2:5", c, error));  // every reading would be one value
}

// Count is 0 before anything is added; the mean of 4.5, -1 and 3.5 is 7/3.
TEST(IntervalStatsTest, MinMaxMeanOfWhatWasAdded) {
  TIntervalStats stats;
  EXPECT_EQ(stats.Count, 0);
  for (double v : {4.5, -1.0, 3.5}) stats.Add(v);
  EXPECT_EQ(stats.Count, 3);
  EXPECT_EQ(stats.Min, -1.0);
  EXPECT_EQ(stats.Max, 4.5);
  EXPECT_DOUBLE_EQ(stats.Mean(), 7.0 / 3);
}

}  // namespace
}  // namespace ulvar
