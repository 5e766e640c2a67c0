// The logger's HTTP exporter through the real executable, on Linux and under wine: /metrics for
// talking, silent and falling-silent devices, awkward names, the same bytes in every region, wrong
// paths and methods, an address that is taken, and clients that misbehave while rounds go on.
#include <gtest/gtest.h>

#include "support/Process.h"

#if ULVAR_POSIX

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/LocalTime.h"
#include "platform/Tick.h"
#include "tools/thermosim/TcpDevice.h"

namespace ulvar::test {
namespace {

// Builds the config of a simulated network device that sends Text at IntervalMs; the defaults give
// the reading 23.5 every 200 ms.
TTcpDeviceConfig Talking(const std::string& text = "+023.5C\r", uint32_t intervalMs = 200) {
  TTcpDeviceConfig config;
  config.Text = text;
  config.IntervalMs = intervalMs;
  return config;
}

// The logger's argument for this device; Name below gives the series label the tests expect when
// no /name is given.
std::string Tcp(const TTcpDevice& device) {
  return "/TCP=127.0.0.1:" + std::to_string(device.Port());
}
std::string Name(const TTcpDevice& device) {
  return "127.0.0.1:" + std::to_string(device.Port());
}

// The send and receive timeouts stop a server that never answers or never closes from hanging the
// test: recv then fails and Exchange's read loop ends. Gives -1 when the connection is refused.
int Connect(uint16_t port, int timeoutSeconds = 5) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Status stays 0 when the connection fails, or when the reply does not start with "HTTP/1.1 " or
// lacks the blank line that ends the head.
struct THttpAnswer {
  int Status = 0;  // 0: no answer
  std::string Head, Body;
};

// Sends Request as it is and reads the answer to the end of the connection.
THttpAnswer Exchange(uint16_t port, const std::string& request) {
  // Reads until the server closes the connection or the five-second receive timeout ends it, so
  // every answer tested here must be followed by a close.
  THttpAnswer answer;
  int fd = Connect(port);
  if (fd < 0) return answer;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  const size_t end = all.find("\r\n\r\n");
  // The status is the three characters after the prefix; for "HTTP/1.1 405 Method Not Allowed"
  // that is 405. Head excludes the blank line and Body is everything after it.
  if (all.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return answer;
  answer.Status = std::stoi(all.substr(9, 3));
  answer.Head = all.substr(0, end);
  answer.Body = all.substr(end + 4);
  return answer;
}

// A minimal request with only a Host header; the method is swapped in for HEAD and other verbs.
THttpAnswer Get(uint16_t port, const std::string& path, const std::string& method = "GET") {
  return Exchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The samples of /metrics, by series ("name{labels}"), without the comment lines.
std::map<std::string, std::string> Samples(const std::string& metrics) {
  // A series that appears twice keeps its last value.
  std::map<std::string, std::string> samples;
  std::istringstream in(metrics);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

// Only for one-label series; e.g. ("ulvar_device_up", "fader") gives
// `ulvar_device_up{device="fader"}`. The alarm series have a second label and are written out in
// full.
std::string Series(const std::string& family, const std::string& device) {
  return family + "{device=\"" + device + "\"}";
}

// Every test runs once per target, the Linux build and the Windows build under wine, as
// instantiated at the end.
class ExporterTest : public ::testing::TestWithParam<TTarget> {
 protected:
  void SetUp() override {
    ULVAR_REQUIRE_TARGET(GetParam());
    WarmUpWine(GetParam());
  }

  // Processes run in the test's own temporary folder, so relative names such as lab.conf and
  // never.log resolve there.
  TProcessOptions Options(std::vector<std::string> environment = {}) {
    TProcessOptions options;
    options.WorkingDirectory = Dir.Path();
    options.Environment = std::move(environment);
    options.TimeoutMs = 120000;
    return options;
  }

  std::vector<std::string> Command(const std::vector<std::string>& args) {
    std::vector<std::string> command = LogCommand(GetParam());
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

  // Starts a logger serving on a port of its own, and waits until it answers.
  std::unique_ptr<TChildProcess> Serve(std::vector<std::string> args, uint16_t& port,
                                       std::vector<std::string> environment = {}) {
    // Polls /metrics every 100 ms for up to 30 s until it answers 200. The child is returned even
    // if it never answers; the test's own checks then fail.
    port = FreePort();
    args.push_back("/listen=127.0.0.1:" + std::to_string(port));
    auto child = std::make_unique<TChildProcess>(Command(args), Options(std::move(environment)));
    const uint32_t until = GetTickCount() + 30000;
    while (Get(port, "/metrics").Status != 200 && TickBefore(GetTickCount(), until)) {
      child->OutputSoFar();
      Sleep(100);
    }
    return child;
  }

  // Waits until /metrics shows what Done wants; gives the last one.
  std::string MetricsWhen(uint16_t port,
                          const std::function<bool(const std::map<std::string, std::string>&)>& done,
                          uint32_t timeoutMs, TChildProcess& child) {
    // The do-while fetches at least once. The last body is returned even when Done never held, so
    // the caller's checks show the final state.
    const uint32_t until = GetTickCount() + timeoutMs;
    std::string metrics;
    do {
      metrics = Get(port, "/metrics").Body;
      if (done(Samples(metrics))) break;
      child.OutputSoFar();
      Sleep(200);
    } while (TickBefore(GetTickCount(), until));
    return metrics;
  }

  // The Linux build is stopped with SIGTERM and the Windows build with SIGINT. Both must end by
  // themselves with status 0.
  TProcessResult Stop(TChildProcess& child) {
    ::kill(child.Pid(), GetParam() == TTarget::Linux ? SIGTERM : SIGINT);
    TProcessResult result = child.Wait();
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << "\n" << result.Errors;
    return result;
  }

  TTempDir Dir;
};

TEST_P(ExporterTest, MetricsShowTalkingAndSilentDevicesAndOneThatFallsSilent) {
  std::atomic<bool> talking{true};
  TTcpDeviceConfig fading = Talking();
  // Once talking is false the device sends empty text: the link stays up but no readings arrive.
  fading.TextSource = [&talking] { return talking ? std::string("-004.2C\r") : std::string(); };
  TTcpDeviceConfig silentConfig;
  silentConfig.Output = TTcpDeviceConfig::TOutput::Silent;
  TTcpDevice talker(Talking("+023.5C\r")), silent(silentConfig), fader(fading);
  talker.Start();
  silent.Start();
  fader.Start();
  uint16_t port = 0;
  // The test expects /name to name the device given just before it, so only the third device is
  // called fader. The other two keep their addresses as names.
  auto child = Serve({Tcp(talker), Tcp(silent), Tcp(fader), "/name=fader"}, port);
  const std::string t = Name(talker), s = Name(silent);
  // Waits up to 20 s until both talking devices show a temperature.
  std::string metrics = MetricsWhen(
      port,
      [&](const auto& samples) {
        return samples.count(Series("ulvar_temperature_celsius", t)) &&
               samples.count(Series("ulvar_temperature_celsius", "fader"));
      },
      20000, *child);
  std::map<std::string, std::string> samples = Samples(metrics);
  // Sign and leading zeros are dropped: "+023.5C" shows as 23.5 and "-004.2C" as -4.2.
  EXPECT_EQ(samples[Series("ulvar_temperature_celsius", t)], "23.5") << metrics;
  EXPECT_EQ(samples[Series("ulvar_temperature_celsius", "fader")], "-4.2") << metrics;
  EXPECT_EQ(samples[Series("ulvar_device_up", t)], "1");
  // The silent device still has up, with 0, and a reading count of 0, but no temperature or
  // reading-time series.
  EXPECT_EQ(samples[Series("ulvar_device_up", s)], "0");
  EXPECT_EQ(samples.count(Series("ulvar_temperature_celsius", s)), 0u) << metrics;
  EXPECT_EQ(samples.count(Series("ulvar_device_last_reading_timestamp_seconds", s)), 0u) << metrics;
  EXPECT_EQ(samples[Series("ulvar_device_readings_total", s)], "0");
  // Reading times are Unix seconds with exactly three decimals, i.e. millisecond precision.
  EXPECT_TRUE(std::regex_match(samples[Series("ulvar_device_last_reading_timestamp_seconds", t)],
                               std::regex(R"(\d{10}\.\d{3})")))
      << metrics;
  EXPECT_NE(samples[Series("ulvar_device_readings_total", t)], "0");
  EXPECT_EQ(samples[Series("ulvar_device_link_losses_total", t)], "0");
  EXPECT_EQ(samples["ulvar_build_info{version=\"1.0.0\"}"], "1") << metrics;
  // Every device in the order given, from the start; no timestamps on the samples.
  const size_t first = metrics.find(Series("ulvar_device_up", t)),
               second = metrics.find(Series("ulvar_device_up", s)),
               third = metrics.find(Series("ulvar_device_up", "fader"));
  EXPECT_TRUE(first < second && second < third) << metrics;
  for (const auto& [series, value] : samples) EXPECT_EQ(value.find(' '), std::string::npos) << series;

  // The fader stops talking but keeps its link: within one validity period (30 s) its series goes.
  talking = false;
  // Measures from the silencing to the moment the temperature series goes. The 40 s wait leaves
  // room past the 30 s window.
  const uint32_t silencedAt = GetTickCount();
  metrics = MetricsWhen(
      port,
      [](const auto& samples) { return samples.count(Series("ulvar_temperature_celsius", "fader")) == 0; },
      40000, *child);
  const uint32_t tookMs = GetTickCount() - silencedAt;
  samples = Samples(metrics);
  EXPECT_EQ(samples.count(Series("ulvar_temperature_celsius", "fader")), 0u) << metrics;
  EXPECT_EQ(samples[Series("ulvar_device_up", "fader")], "0") << metrics;
  // The lower bound proves the last value is kept for most of its validity period and not dropped
  // at the first empty round.
  EXPECT_GE(tookMs, 25000u);
  EXPECT_LE(tookMs, 32000u);
  // Its last reading's time stays; the talker is untouched.
  EXPECT_EQ(samples.count(Series("ulvar_device_last_reading_timestamp_seconds", "fader")), 1u);
  EXPECT_EQ(samples[Series("ulvar_device_up", t)], "1");
  // Serving alone logs no round: nothing on standard output.
  TProcessResult result = Stop(*child);
  EXPECT_EQ(result.Output, "");
}

// What the exporter serves is corrected, as records are, and a device whose alarms are watched
// has a series per kind of alarm.
TEST_P(ExporterTest, CorrectedValuesAndAlarms) {
  // 9.5 plus the 0.5 offset gives 10.0, above the 8 of /high=8:1s, so the high alarm series must
  // reach 1.
  TTcpDevice fridge(Talking("+009.5C\r")), plain(Talking("+021.0C\r"));
  fridge.Start();
  plain.Start();
  uint16_t port = 0;
  auto child =
      Serve({Tcp(fridge), "/name=fridge", "/offset=0.5", "/high=8:1s", Tcp(plain), "/name=plain"}, port);
  const std::string high = "ulvar_device_alarm{device=\"fridge\",kind=\"high\"}";
  std::string metrics = MetricsWhen(
      port, [&](const auto& samples) { return samples.count(high) && samples.at(high) == "1"; }, 20000,
      *child);
  std::map<std::string, std::string> samples = Samples(metrics);
  EXPECT_EQ(samples[Series("ulvar_temperature_celsius", "fridge")], "10.0") << metrics;
  EXPECT_EQ(samples[high], "1") << metrics;
  EXPECT_EQ(samples["ulvar_device_alarm{device=\"fridge\",kind=\"low\"}"], "0") << metrics;
  EXPECT_EQ(samples["ulvar_device_alarm{device=\"fridge\",kind=\"stale\"}"], "0") << metrics;
  // A device without alarm options gets no alarm series at all, not series at 0.
  EXPECT_EQ(metrics.find("ulvar_device_alarm{device=\"plain\""), std::string::npos) << metrics;
  TProcessResult result = Stop(*child);
  // The alarm's start is also reported on standard error under the device's name.
  EXPECT_NE(result.Errors.find("fridge: alarm high started"), std::string::npos) << result.Errors;
}

TEST_P(ExporterTest, AwkwardNamesAreEscapedAndEveryRegionGetsTheSameBytes) {
  // One reading per device, an hour apart: both loggers hold the same readings.
  TTcpDevice a(Talking("+023.5C\r", 3600000)), b(Talking("-004.25C\r", 3600000));
  a.Start();
  b.Start();
  // The name holds a quote and a backslash, to test label escaping. Binary mode keeps each "\n" a
  // single byte.
  std::ofstream(Dir.File("lab.conf"), std::ios::binary) << Tcp(a) << "\n/name=Lab \"north\" \\ shelf\n"
                                                        << Tcp(b) << "\n";
  std::string bodies[2];
  // A German locale writes decimals with a comma. Equal bodies show the output does not depend on
  // the locale.
  const char* const locales[2] = {"LC_ALL=C", "LC_ALL=de_DE.UTF-8"};
  for (int i = 0; i < 2; ++i) {
    uint16_t port = 0;
    auto child = Serve({"/options=lab.conf"}, port, {locales[i]});
    bodies[i] = MetricsWhen(
        port,
        [](const auto& samples) {
          // Done once both devices show a temperature.
          return std::count_if(samples.begin(), samples.end(), [](const auto& s) {
                   return s.first.rfind("ulvar_temperature_celsius", 0) == 0;
                 }) == 2;
        },
        20000, *child);
    Stop(*child);
    // In the text format a quote becomes \" and a backslash \\; the C++ literal doubles each
    // backslash again.
    EXPECT_NE(bodies[i].find("ulvar_temperature_celsius{device=\"Lab \\\"north\\\" \\\\ shelf\"} 23.5\n"),
              std::string::npos)
        << bodies[i];
    // Two decimals in the reading stay two: "-004.25C" shows as -4.25.
    EXPECT_NE(bodies[i].find("ulvar_temperature_celsius{device=\"" + Name(b) + "\"} -4.25\n"),
              std::string::npos)
        << bodies[i];
  }
  // The reading times differ by when each logger connected; everything else is byte for byte.
  const std::regex stamp(R"((_timestamp_seconds\{[^\n]*\} )\d+\.\d{3})");
  // Each reading-time value is replaced by T, e.g. `..._timestamp_seconds{device="x"}
  // 1234567890.123` becomes `..._timestamp_seconds{device="x"} T`, before the bodies are compared.
  EXPECT_EQ(std::regex_replace(bodies[0], stamp, "$1T"), std::regex_replace(bodies[1], stamp, "$1T"));
}

TEST_P(ExporterTest, WrongPathsAndMethodsAndTheOtherPages) {
  TTcpDevice device(Talking());
  device.Start();
  uint16_t port = 0;
  auto child = Serve({Tcp(device)}, port);
  // Only the exact path is served; a longer path under /metrics is not found.
  EXPECT_EQ(Get(port, "/nothing").Status, 404);
  EXPECT_EQ(Get(port, "/metrics/x").Status, 404);
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    // Content-Length: 0 makes each request complete. The answer must say which methods are
    // allowed.
    THttpAnswer answer =
        Exchange(port, std::string(method) + " /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(answer.Status, 405) << method;
    EXPECT_NE(answer.Head.find("Allow: GET, HEAD"), std::string::npos) << answer.Head;
  }
  THttpAnswer metrics = Get(port, "/metrics");
  // The content type of the Prometheus text format.
  EXPECT_NE(metrics.Head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos);
  // HEAD gives the status and head of GET with an empty body.
  THttpAnswer head = Get(port, "/metrics", "HEAD");
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.Body, "");
  THttpAnswer page = Get(port, "/");
  EXPECT_EQ(page.Status, 200);
  // The link to metrics is relative.
  EXPECT_NE(page.Body.find("href=\"metrics\""), std::string::npos);
  // Nothing from elsewhere: no scripts, styles or pictures by address (the browser check sees
  // what it loads).
  for (const char* outside : {"src=", "href=\"http", "url(", "@import"})
    EXPECT_EQ(page.Body.find(outside), std::string::npos) << outside;
  // The JSON list names the device the same way as the metrics labels.
  THttpAnswer json = Get(port, "/devices.json");
  EXPECT_EQ(json.Status, 200);
  EXPECT_NE(json.Body.find("\"name\":\"" + Name(device) + "\""), std::string::npos) << json.Body;
  Stop(*child);
}

TEST_P(ExporterTest, AnAddressThatIsTakenEndsItWithOneLine) {
  TTcpDevice device(Talking());
  device.Start();
  // Something else holds the port.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 lets the system pick a free loopback port, which getsockname then reads back.
  // Listening on it keeps the port taken.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::listen(holder, 1);
  socklen_t size = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string port = std::to_string(ntohs(address.sin_port));
  // Both the address:port form and the bare port form must fail on the taken port.
  for (const std::string& listen : {"/listen=127.0.0.1:" + port, "/listen=" + port}) {
    TProcessResult result =
        RunProcess(Command({Tcp(device), "/every=1", "/file=never.log", listen}), Options());
    // Status 2, one line on standard error naming the port, no log file and no device link. The
    // listen address is thus checked before any device is opened or the file is written.
    EXPECT_EQ(result.ExitCode, 2) << listen;
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(std::count(result.Errors.begin(), result.Errors.end(), '\n'), 1) << result.Errors;
    EXPECT_NE(result.Errors.find(port), std::string::npos) << result.Errors;
    EXPECT_FALSE(FileExists(Dir.File("never.log")));
    EXPECT_EQ(device.Accepted(), 0u);  // no link opened
  }
  ::close(holder);
  // A wrong address is a wrong argument too.
  TProcessResult result = RunProcess(Command({Tcp(device), "/listen=::1:80"}), Options());
  // Same status as for a taken address.
  EXPECT_EQ(result.ExitCode, 2);
}

TEST_P(ExporterTest, HostileClientsHoldUpNeitherRoundsNorOtherClients) {
  TTcpDevice device(Talking());
  device.Start();
  uint16_t port = 0;
  // Each record starts with the Unix second of its round, which collect reads as the round's due
  // time. /every=1 asks for a round each second.
  const std::string format = "/format={UNIXTIME} {VALUE}{13}{10}";
  auto child = Serve({Tcp(device), "/every=1", format}, port);
  ASSERT_EQ(Get(port, "/metrics").Status, 200);

  // Arrival time of each round's record, by its due time.
  std::map<int64_t, int64_t> arrivals;
  // The code treats OutputSoFar as everything printed since the start. Seen is the offset past the
  // last complete line, so a partial line waits for the next call.
  size_t seen = 0;
  auto collect = [&] {
    const std::string output = child->OutputSoFar();
    const int64_t now = UnixTimeMs();
    // emplace keeps the first sighting of a round; a record is keyed by the text before its first
    // space.
    for (size_t end; (end = output.find('\n', seen)) != std::string::npos; seen = end + 1)
      arrivals.emplace(std::stoll(output.substr(seen, output.find(' ', seen) - seen)), now);
  };

  std::atomic<bool> done{false};
  std::thread hostile([&] {
    std::vector<int> idle;
    // A thousand connections that never send anything. The ones that fail to connect within two
    // seconds are skipped.
    for (int i = 0; i < 1000; ++i) {
      int fd = Connect(port, 2);
      if (fd >= 0) idle.push_back(fd);
    }
    // One byte a second.
    int slow = Connect(port);
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    // Sends a request one byte a second. Twelve bytes never complete it, and the loop stops early
    // once polling ends.
    for (size_t i = 0; i < 12 && !done; ++i) {
      ::send(slow, &request[i], 1, MSG_NOSIGNAL);
      Sleep(1000);
    }
    for (int fd : idle) ::close(fd);
    ::close(slow);
  });
  std::thread huge([&] {
    // One MiB of path, then one MiB of header value. Each is sent and closed without reading the
    // answer.
    for (const std::string& prefix : {std::string("GET /"), std::string("GET / HTTP/1.1\r\nX-Big: ")}) {
      int fd = Connect(port);
      std::string request = prefix + std::string(1 << 20, 'a');
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  });
  // Meanwhile others are served, and the rounds go on.
  int served = 0, asked = 0;
  // About twelve seconds of polling every 250 ms while the hostile threads run.
  const uint32_t until = GetTickCount() + 12000;
  while (TickBefore(GetTickCount(), until)) {
    ++asked;
    if (Get(port, "/metrics").Body.find("ulvar_device_up") != std::string::npos) ++served;
    collect();
    Sleep(250);
  }
  done = true;
  hostile.join();
  huge.join();
  collect();
  // At most two requests may go unanswered while the hostile clients are connected.
  EXPECT_GE(served, asked - 2) << "of " << asked;
  EXPECT_EQ(Get(port, "/metrics").Status, 200);
  Stop(*child);
  ASSERT_GE(arrivals.size(), 10u);
  // Every round from the first to the last, each written well within a second of its due time.
  EXPECT_EQ(arrivals.rbegin()->first - arrivals.begin()->first + 1, static_cast<int64_t>(arrivals.size()));
  // The 1.5 s limit includes the up to 250 ms between the test's looks at the output.
  for (const auto& [due, arrived] : arrivals) EXPECT_LT(arrived - due * 1000, 1500) << due;
}

INSTANTIATE_TEST_SUITE_P(Targets, ExporterTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const ::testing::TestParamInfo<TTarget>& info) {
                           // Test names end in the target's name.
                           return TargetName(info.param);
                         });

}  // namespace
}  // namespace ulvar::test

#endif
