// The thermometer simulator as users run it: a separate program serving a COM port and a TCP port.
#include <gtest/gtest.h>

#include "support/Process.h"

#if ULVAR_POSIX

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <regex>

#include "tools/thermosim/Curve.h"

namespace ulvar::test {
namespace {

// The simulator serves a pseudo-terminal named com3 in the temporary directory and a TCP port
// chosen by the system (0), sends a line every 100 ms, and quits after 60 s.
TEST(SimulatorTest, TheProgramMeasuresTheSimulatorsThermometers) {
  TTempDir dir;
  TChildProcess simulator({std::string(ULVAR_BUILD_DIR) + "/tools/thermosim/thermosim", "--period", "100",
                           "--pty", dir.File("com3"), "--tcp", "0", "--value", "-7.25", "--duration",
                           "60000"});
  ASSERT_TRUE(simulator.WaitForOutput("ready", 10000)) << simulator.OutputSoFar();
  std::smatch port;
  std::string announced = simulator.OutputSoFar();
  // The simulator announces its actual TCP port after "ready"; capture group 1 holds the port
  // number.
  ASSERT_TRUE(std::regex_search(announced, port, std::regex(R"(tcp 127\.0\.0\.1:(\d+))"))) << announced;

  TProcessOptions options;
  // ULVAR_COM_DIR points the program at the temporary directory, where /COM=3 reaches the
  // simulator's com3.
  options.Environment = {"ULVAR_COM_DIR=" + dir.Path()};
  TProcessResult serial = RunUlvar(TTarget::Linux, {"/COM=3", "/nolog"}, options);
  // Up to three progress dots, then the reading, each line ending in CRLF.
  EXPECT_TRUE(std::regex_match(serial.Output, std::regex("\\.{0,3}\r\n23\\.5\r\n"))) << serial.Output;
  TProcessResult tcp = RunUlvar(TTarget::Linux, {"/TCP=127.0.0.1:" + port[1].str(), "/nolog"});
  // The -7.25 given by --value comes back as -7.3, the half rounded away from zero.
  EXPECT_TRUE(std::regex_match(tcp.Output, std::regex("\\.{0,3}\r\n-7\\.3\r\n"))) << tcp.Output;
}

using thermosim::TCurve;

TEST(SimulatorTest, CurveOptionsAreReadOrRefused) {
  // Low and High are the bounds, and DayMs is the length of a day in milliseconds, so
  // "14.5:23:600" gives 600000. The zeros in a refused case are never read.
  struct TCase {
    const char* Text;
    bool Valid;
    double Low, High;
    uint32_t DayMs;
  } cases[] = {
      {"14.5:23:600", true, 14.5, 23, 600000},
      {"-5:-1.5:1", true, -5, -1.5, 1000},
      {"20:20:60", true, 20, 20, 60000},
      {"23:14.5:600", false, 0, 0, 0},
      {"14:23:0", false, 0, 0, 0},
      {"14:23", false, 0, 0, 0},
      {"14:23:60:1", false, 0, 0, 0},
      {"14,5:23:60", false, 0, 0, 0},
      {":23:60", false, 0, 0, 0},
      {"14:23:-60", false, 0, 0, 0},
      {"+14:23:60", false, 0, 0, 0},
      {"14:23:5000000", false, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    // Every case starts from {1, 2, 3}, so a refused text can be seen to leave DayMs at 3.
    TCurve curve{1, 2, 3};
    // ASSERT stops the test on a wrong verdict before fields of an unparsed curve are compared.
    ASSERT_EQ(thermosim::ParseCurve(c.Text, curve), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(curve.Low, c.Low) << c.Text;
      EXPECT_EQ(curve.High, c.High) << c.Text;
      EXPECT_EQ(curve.DayMs, c.DayMs) << c.Text;
    } else {
      EXPECT_EQ(curve.DayMs, 3u) << c.Text << ": a refused text leaves the curve as it was";
    }
  }
}

TEST(SimulatorTest, ACurveIsLowBeforeDawnHighInTheAfternoonAndRepeatsDaily) {
  // With a 24000 ms day, each second is an hour: 5000 ms is the 5 o'clock low, 17000 ms the 17
  // o'clock high, and 11000 ms lies midway at 15.
  TCurve curve{10, 20, 24000};  // an hour a second
  EXPECT_DOUBLE_EQ(thermosim::CurveTemperature(curve, 5000), 10);
  EXPECT_DOUBLE_EQ(thermosim::CurveTemperature(curve, 17000), 20);
  EXPECT_NEAR(thermosim::CurveTemperature(curve, 11000), 15, 1e-9);
  // 89000 ms is three whole days plus 17000 ms, so it gives the afternoon high again.
  EXPECT_DOUBLE_EQ(thermosim::CurveTemperature(curve, 24000 * 3 + 17000), 20);
  double previous = thermosim::CurveTemperature(curve, 5000);
  // Steps of 100 ms from just after the low up to the high must never fall and never pass 20.
  for (uint64_t ms = 5100; ms <= 17000; ms += 100) {  // rising all morning, never past the bounds
    double now = thermosim::CurveTemperature(curve, ms);
    EXPECT_GE(now, previous) << ms;
    EXPECT_LE(now, 20) << ms;
    previous = now;
  }
}

TEST(SimulatorTest, CurveValuesAreWrittenAsTheThermometerWritesThem) {
  // A sign, an integer part padded to three digits and one decimal. 21.45 rounds up to +021.5,
  // -0.04 rounds to +000.0 with no minus, 9.96 carries to +010.0, and -1234.5 widens past three
  // digits.
  const std::pair<double, const char*> cases[] = {
      {21.44, "+021.4"}, {21.45, "+021.5"},  {-4.2, "-004.2"},     {0, "+000.0"},
      {-0.04, "+000.0"}, {123.45, "+123.5"}, {-1234.5, "-1234.5"}, {9.96, "+010.0"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(thermosim::DeviceValue(value), text) << value;
}

// What the simulator's TCP thermometer sends over a while, as numbers.
std::vector<double> ReadingsOver(uint16_t port, std::chrono::milliseconds duration) {
  // Connects over loopback. On a failed socket or connect it returns no readings, and the caller's
  // size check fails.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  // A 200 ms receive timeout makes recv return -1 now and then, so the loop sees its deadline even
  // when the device is silent.
  timeval wait{0, 200 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string text;
  auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    char buffer[512];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 means the simulator closed the connection. A timeout (-1) simply loops until the deadline.
    if (n == 0) break;
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  std::vector<double> values;
  // Readings are matched only after all text is collected, so a line split across two recv calls
  // still counts.
  std::regex line(R"(([+-]\d{3,}\.\d)C\r)");
  for (std::sregex_iterator i(text.begin(), text.end(), line), e; i != e; ++i) {
    std::string number = (*i)[1].str();
    double value = 0;
    // std::from_chars does not accept a leading '+', so the start moves past it by one exactly
    // when it is there.
    std::from_chars(number.data() + (number[0] == '+'), number.data() + number.size(), value);
    values.push_back(value);
  }
  return values;
}

// A 2 s day read for 2600 ms at 50 ms per line gives about 52 readings, more than a day's worth.
TEST(SimulatorTest, ACurveThermometerSweepsItsRangeWithinADay) {
  // A day of two seconds, a line every 50 ms: a little more than a day covers both ends.
  TChildProcess simulator({std::string(ULVAR_BUILD_DIR) + "/tools/thermosim/thermosim", "--period", "50",
                           "--curve", "-3.5:8:2", "--tcp", "0", "--duration", "60000"});
  ASSERT_TRUE(simulator.WaitForOutput("ready", 10000)) << simulator.OutputSoFar();
  std::smatch port;
  std::string announced = simulator.OutputSoFar();
  ASSERT_TRUE(std::regex_search(announced, port, std::regex(R"(tcp 127\.0\.0\.1:(\d+))"))) << announced;
  std::vector<double> values =
      ReadingsOver(static_cast<uint16_t>(std::stoi(port[1].str())), std::chrono::milliseconds(2600));
  // The check needs enough samples for the extremes below to mean anything.
  ASSERT_GE(values.size(), 20u);
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  EXPECT_GE(*low, -3.5);
  EXPECT_LE(*high, 8.0);
  // Each extreme must come within 1 degree of its bound: below -2.5 for the -3.5 low, above 7.0
  // for the 8 high.
  EXPECT_LT(*low, -2.5) << "the night's low is reached";
  EXPECT_GT(*high, 7.0) << "the afternoon's high is reached";
}

}  // namespace
}  // namespace ulvar::test

#endif
