#include "logger/uUlvarLog.h"

#include <gtest/gtest.h>

#include "app/uStartup.h"

namespace ulvar {
namespace {

TEST(DueTimeTest, RoundsFallOnWholeMultiplesOfTheIntervalSince1970) {
  struct Case {
    int64_t now;
    int32_t every;
    int64_t next;
  };
  const Case cases[] = {
      {0, 1, 1000},
      {999, 1, 1000},
      {1000, 1, 2000},  // a round due now is the one just logged: the next is a whole interval on
      {1706933106789, 60, 1706933160000},
      {1706933160000, 60, 1706933220000},
      {1706933106789, 86400, 1707004800000},  // the next midnight UTC
      {1706933106789, 7, 1706933109000},      // 7 s: counted from 1970, not from the minute
      {-1, 1, 0},
      {-1500, 1, -1000},
  };
  for (const Case& c : cases) EXPECT_EQ(NextDueMs(c.now, c.every), c.next) << c.now << " every " << c.every;
}

// A busy machine logs a round late; a clock that jumps or a machine that slept skips the rounds it
// missed instead of logging a burst of them; a clock that goes back waits for the first round not
// yet logged, unless it went back so far that waiting would stop the logging for hours.
TEST(DueTimeTest, TheScheduleNeitherBurstsNorStalls) {
  struct Case {
    int64_t due, now;
    int32_t every;
    TScheduleStep::TAction action;
    int64_t nextDue, skipped;
  };
  const int64_t t = 1706933160000;  // a whole minute
  const Case cases[] = {
      {t, t - 1, 60, TScheduleStep::Wait, t, 0},
      {t, t, 60, TScheduleStep::Log, t + 60000, 0},
      {t, t + 1500, 1, TScheduleStep::Log, t + 1000, 0},  // late, then the next one, also late
      {t + 1000, t + 1500, 1, TScheduleStep::Log, t + 2000, 0},
      {t, t + 2001, 60, TScheduleStep::Skip, t + 60000, 1},
      {t, t + 3600500, 1, TScheduleStep::Skip, t + 3599000, 3599},  // an hour asleep
      {t, t + 7200000, 60, TScheduleStep::Skip, t + 7200000, 120},
      // Every 10 s, the round due at t - 10 s logged, the clock then 5 s back: t is waited for, and
      // the round of t - 10 s is not logged a second time.
      {t, t - 10000 + 100 - 5000, 10, TScheduleStep::Back, t, 0},
      {t, t - 10000 - 1, 10, TScheduleStep::Back, t, 0},
      {t, t - 10000, 10, TScheduleStep::Wait, t, 0},
      {t, t - 60001, 60, TScheduleStep::Back, t, 0},
      {t, t - 3660000, 60, TScheduleStep::Back, t, 0},
      {t, t - 172800000, 86400, TScheduleStep::Back, t, 0},  // a day's round: up to a day more
      // Further back than that: the clock was wrong, and the schedule starts again from now.
      {t, t - 3660001, 60, TScheduleStep::Restart, t - 3660000, 0},
      {t, t - 172800001, 86400, TScheduleStep::Restart, t - 101160000, 0},  // the midnight after
  };
  for (const Case& c : cases) {
    TScheduleStep step = NextScheduleStep(c.due, c.now, c.every);
    EXPECT_EQ(step.Action, c.action) << c.due << " " << c.now;
    EXPECT_EQ(step.NextDue, c.nextDue) << c.due << " " << c.now;
    EXPECT_EQ(step.Skipped, c.skipped) << c.due << " " << c.now;
  }
}

class ResolveDevicesTest : public ::testing::Test {
 protected:
  bool Resolve(std::vector<std::string> arguments, std::vector<std::string> names = {}) {
    Params = TLogParams();
    for (size_t i = 0; i < arguments.size(); ++i)
      Params.Devices.push_back({arguments[i], arguments[i], i < names.size() ? names[i] : ""});
    Error.clear();
    return ResolveLogDevices(Params, Error);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const TLogDeviceArg& device : Params.Devices) names.push_back(device.Name);
    return names;
  }

  TUnits Units;
  TLogParams Params;
  std::string Error;
};

TEST_F(ResolveDevicesTest, DevicesAreNamedAfterTheirPortsAddressesAndSerialNumbers) {
  ASSERT_TRUE(Resolve(
      {"provider=SERIAL_PORT;comport=3;baudrate=9600", "provider=TCP_CLIENT;host=192.168.1.254;port=10001;",
       "provider=FTD_USB;serial_number=A1B2C3;baudrate=9600",
       "PROVIDER = tcp_client ; Host=10.0.0.5 ; port=80", "provider=FTD_USB;serial_number=a1b2c3"}))
      << Error;
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"COM3", "192.168.1.254:10001", "A1B2C3", "10.0.0.5:80", "a1b2c3"}));
  // A name of the user's own replaces the default; an "active" key opens nothing here.
  ASSERT_TRUE(
      Resolve({"provider=TCP_CLIENT;host=127.0.0.1;port=9;active=1", "provider=SERIAL_PORT;comport=3"},
              {"", "boiler"}))
      << Error;
  EXPECT_EQ(Names(), (std::vector<std::string>{"127.0.0.1:9", "boiler"}));
}

TEST_F(ResolveDevicesTest, WhatTheRegistryRefusesOrANameThatCannotServeIsAWrongArgument) {
  EXPECT_FALSE(Resolve({"provider=NOPE;host=x"}));
  EXPECT_EQ(Error, "'provider=NOPE;host=x': no provider of that name (SERIAL_PORT, TCP_CLIENT or FTD_USB)");
  EXPECT_FALSE(Resolve({"host=10.0.0.5;port=80"}));
  EXPECT_FALSE(Resolve({"provider=TCP_CLIENT;host=10.0.0.5;port=x"}));
  EXPECT_EQ(Error, "'provider=TCP_CLIENT;host=10.0.0.5;port=x': 'x' is not a valid integer value");
  EXPECT_FALSE(Resolve({"provider=SERIAL_PORT;comport=3", "provider=SERIAL_PORT;comport=03"}));
  EXPECT_EQ(Error, "two devices are named 'COM3'; give one of them another name with /name=");
  EXPECT_TRUE(Resolve({"provider=SERIAL_PORT;comport=3", "provider=SERIAL_PORT;comport=03"}, {"", "COM3b"}));
  EXPECT_FALSE(Resolve({"provider=FTD_USB;serial_number={x}"}));
  EXPECT_EQ(
      Error,
      "'provider=FTD_USB;serial_number={x}' would be named '{x}', but a name cannot hold { or }; give it a "
      "name with /name=");
  EXPECT_TRUE(Resolve({"provider=FTD_USB;serial_number={x}"}, {"usb"}));
}

}  // namespace
}  // namespace ulvar
