/*
 * Tests the HTTP exporter's pieces: parsing the listen address, rendering metric text from device
 * snapshots, and the device status that tracks validity, link losses and a thinned history.
 * Snapshots are built by hand for the rendering tests. The status tests feed readings carrying
 * both a wall time in milliseconds and a wrapping 32-bit tick, then take snapshots at chosen
 * ticks.
 */
#include "logger/outputs/uHttpExporter.h"

#include <gtest/gtest.h>

namespace ulvar {
namespace {

// A bare number is a port alone, and a bare name is a host with the default port. An IPv6 host
// needs brackets for a port to follow. Port 0 and anything above 65535 are refused, and each
// refusal comes with a message.
TEST(ListenAddress, HostPortAndBracketedIPv6) {
  struct TCase {
    const char* Value;
    const char* Host;
    uint16_t Port;
  };
  for (const TCase& c : std::initializer_list<TCase>{{"9999", "", 9999},
                                                     {"", "", kDefaultListenPort},
                                                     {"127.0.0.1:81", "127.0.0.1", 81},
                                                     {"localhost", "localhost", kDefaultListenPort},
                                                     {":82", "", 82},
                                                     {"[::1]:83", "::1", 83},
                                                     {"[fe80::1]", "fe80::1", kDefaultListenPort}}) {
    TListenAddress address;
    std::string error;
    ASSERT_TRUE(ParseListenAddress(c.Value, address, error)) << c.Value << ": " << error;
    EXPECT_EQ(address.Host, c.Host) << c.Value;
    EXPECT_EQ(address.Port, c.Port) << c.Value;
  }
  for (const char* wrong :
       {"::1:80", "[::1", "[::1]80", "[]:80", "host:0", "host:65536", "host:8x", "70000"}) {
    TListenAddress address;
    std::string error;
    EXPECT_FALSE(ParseListenAddress(wrong, address, error)) << wrong;
    EXPECT_FALSE(error.empty()) << wrong;
  }
}

// Numbers always carry a point, even whole ones and exponent forms. Times go from milliseconds to
// seconds with exactly three decimals, so 5 ms gives 0.005. Label values escape backslash, double
// quote and newline.
TEST(MetricsText, NumbersAlwaysCarryADecimalPoint) {
  EXPECT_EQ(FormatMetricNumber(23.5), "23.5");
  EXPECT_EQ(FormatMetricNumber(23), "23.0");
  EXPECT_EQ(FormatMetricNumber(-0.1), "-0.1");
  EXPECT_EQ(FormatMetricNumber(1e21), "1.0e+21");
  EXPECT_EQ(FormatUnixSeconds(1700000000123), "1700000000.123");
  EXPECT_EQ(FormatUnixSeconds(5), "0.005");
  EXPECT_EQ(EscapeLabelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
}

// A device that is not up still gets device_up 0, but no temperature or timestamp series, and its
// name is escaped in labels. The last check asks that the first TYPE line for the temperature
// declares a gauge.
TEST(MetricsText, ADeviceWithoutAValidReadingHasNoTemperatureNorTime) {
  TDeviceSnapshot up{"lab", true, 21.0, 1700000000500, 100, 7, 1, {}, {}};
  TDeviceSnapshot down{"x\"y", false, 19.0, 0, 0, 0, 0, {}, {}};
  const std::string text = RenderMetrics({up, down}, "1.2.3");
  EXPECT_EQ(text.find("\nulvar_temperature_celsius{device=\"x\\\"y\"}"), std::string::npos) << text;
  EXPECT_NE(text.find("\nulvar_temperature_celsius{device=\"lab\"} 21.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nulvar_device_up{device=\"x\\\"y\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nulvar_device_last_reading_timestamp_seconds{device=\"lab\"} 1700000000.500\n"),
            std::string::npos);
  EXPECT_EQ(text.find("timestamp_seconds{device=\"x"), std::string::npos);
  EXPECT_NE(text.find("\nulvar_device_readings_total{device=\"lab\"} 7\n"), std::string::npos);
  EXPECT_NE(text.find("\nulvar_device_link_losses_total{device=\"lab\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("\nulvar_build_info{version=\"1.2.3\"} 1\n"), std::string::npos);
  EXPECT_EQ(text.find("# TYPE ulvar_temperature_celsius gauge\n"),
            text.find("# TYPE ulvar_temperature_celsius"));
}

// Alarms appear only for devices whose alarms are watched, one series per kind.
TEST(MetricsText, AlarmsOfWatchedDevicesOnly) {
  // The last field names the current alarm. It yields three series, 1 for that kind and 0 for the
  // other two, while an empty one leaves the device out.
  TDeviceSnapshot fridge{"fridge", true, 9.5, 1700000000500, 100, 7, 0, {}, "high"};
  TDeviceSnapshot plain{"plain", true, 21.0, 1700000000500, 100, 7, 0, {}, {}};
  std::string text = RenderMetrics({fridge, plain}, "1.2.3");
  EXPECT_NE(text.find("# TYPE ulvar_device_alarm gauge\n"
                      "ulvar_device_alarm{device=\"fridge\",kind=\"high\"} 1\n"
                      "ulvar_device_alarm{device=\"fridge\",kind=\"low\"} 0\n"
                      "ulvar_device_alarm{device=\"fridge\",kind=\"stale\"} 0\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("ulvar_device_alarm{device=\"plain\""), std::string::npos) << text;
  plain.Alarm.clear();
  fridge.Alarm.clear();
  text = RenderMetrics({fridge, plain}, "1.2.3");
  // With no device carrying an alarm, not even the TYPE line for the alarm metric is written.
  EXPECT_EQ(text.find("ulvar_device_alarm"), std::string::npos) << text;
  TDeviceStatus status({"a"}, 30000);
  status.SetAlarm(0, "stale");
  EXPECT_EQ(status.Snapshot(0, false)[0].Alarm, "stale");
}

// Ticks are compared by unsigned difference. A reading at 0xFFFFFF00 is still up 29999 ticks
// later, with the counter wrapped to 29743, and is down at 30000, the validity period given at
// construction.
TEST(DeviceStatus, ValidForItsPeriodAndNotAfterALinkLoss) {
  TDeviceStatus status({"a", "b"}, 30000);
  status.Reading(0, 20.5, 1000000, 0xFFFFFF00u);  // just before the tick wraps
  std::vector<TDeviceSnapshot> shot = status.Snapshot(0xFFFFFF00u + 29999, false);
  EXPECT_TRUE(shot[0].Up);
  EXPECT_EQ(shot[0].Value, 20.5);
  EXPECT_FALSE(shot[1].Up);
  EXPECT_EQ(shot[1].Readings, 0u);
  EXPECT_FALSE(status.Snapshot(0xFFFFFF00u + 30000, false)[0].Up);
  // A loss on an open link counts and takes the device down at once, one tick after this reading,
  // yet LastReadingMs keeps this reading's wall time.
  status.Reading(0, 20.6, 1001000, 5);
  status.LinkLost(0, true);
  status.LinkLost(1, false);  // a link that never opened is no loss
  shot = status.Snapshot(6, false);
  EXPECT_FALSE(shot[0].Up);
  EXPECT_EQ(shot[0].LinkLosses, 1u);
  EXPECT_EQ(shot[1].LinkLosses, 0u);
  EXPECT_EQ(shot[0].LastReadingMs, 1001000);
}

// Of 7200 one-second readings, the history keeps the newest and nothing older than kHistoryMs
// before it. It holds about one point per kHistorySpacingMs, within two either way.
TEST(DeviceStatus, HistoryKeepsTheLastHourThinnedOut) {
  TDeviceStatus status({"a"}, 30000);
  // Two hours of a reading every second.
  for (int64_t s = 0; s < 7200; ++s)
    status.Reading(0, static_cast<double>(s), s * 1000, static_cast<uint32_t>(s * 1000));
  const std::vector<THistoryPoint> history = status.Snapshot(7200000, true)[0].History;
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back().Value, 7199.0);  // the newest always
  EXPECT_GE(history.front().UnixMs, 7199000 - TDeviceStatus::kHistoryMs);
  const size_t points = TDeviceStatus::kHistoryMs / TDeviceStatus::kHistorySpacingMs;
  EXPECT_LE(history.size(), points + 2);
  EXPECT_GE(history.size(), points - 2);
}

}  // namespace
}  // namespace ulvar
