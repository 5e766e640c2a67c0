// The logger's corrections, interval figures and alarms through its real executable, on Linux and
// under wine: fake thermometers on TCP ports, a stand-in alarm program that writes down what it was
// given, and a program that hangs.
#include <gtest/gtest.h>

#include "support/Process.h"
#include "support/TextLines.h"

#if ULVAR_POSIX

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>

#include "platform/LocalTime.h"
#include "platform/Tick.h"
#include "tools/thermosim/Curve.h"
#include "tools/thermosim/TcpDevice.h"

namespace ulvar::test {
namespace {

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs, TChildProcess* child) {
  const uint32_t until = GetTickCount() + timeoutMs;
  while (!done()) {
    if (!TickBefore(GetTickCount(), until)) return false;
    child->OutputSoFar();  // keeps its pipes from filling up
    Sleep(50);
  }
  return true;
}

// A thermometer whose reading follows Value(milliseconds since its first line), every 200 ms,
// that writes down each reading it sent and when.
class TScriptedDevice {
 public:
  explicit TScriptedDevice(std::function<double(int64_t)> value) : Value(std::move(value)) {
    TTcpDeviceConfig config;
    config.IntervalMs = 200;
    config.TextSource = [this] {
      std::lock_guard lock(Lock);
      const int64_t now = UnixTimeMs();
      if (First == 0) First = now;
      const std::string text = thermosim::DeviceValue(Value(now - First));
      Sent.push_back({now, std::stod(text)});
      return text + "C\r";
    };
    Device = std::make_unique<TTcpDevice>(config);
    Device->Start();
  }
  std::string Option() const { return "/TCP=127.0.0.1:" + std::to_string(Device->Port()); }
  std::vector<std::pair<int64_t, double>> SentSoFar() {
    std::lock_guard lock(Lock);
    return Sent;
  }
  void Stop() { Device->Stop(); }

 private:
  std::function<double(int64_t)> Value;
  std::mutex Lock;
  int64_t First = 0;
  std::vector<std::pair<int64_t, double>> Sent;
  std::unique_ptr<TTcpDevice> Device;
};

class LoggerAlarmTest : public ::testing::TestWithParam<TTarget> {
 protected:
  void SetUp() override {
    ULVAR_REQUIRE_TARGET(GetParam());
    WarmUpWine(GetParam());
  }

  std::vector<std::string> Command(const std::vector<std::string>& args) {
    std::vector<std::string> command = LogCommand(GetParam());
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

  TProcessOptions Options(std::vector<std::string> environment = {}) {
    TProcessOptions options;
    options.WorkingDirectory = Dir.Path();
    options.Environment = std::move(environment);
    options.TimeoutMs = 90000;
    return options;
  }

  std::unique_ptr<TChildProcess> Start(const std::vector<std::string>& args,
                                       std::vector<std::string> env = {}) {
    return std::make_unique<TChildProcess>(Command(args), Options(std::move(env)));
  }

  TProcessResult Stop(TChildProcess& child) {
    ::kill(child.Pid(), GetParam() == TTarget::Linux ? SIGTERM : SIGINT);
    TProcessResult result = child.Wait();
    EXPECT_FALSE(result.TimedOut);
    return result;
  }

  // The stand-in alarm program as the logger's target takes it.
  std::string Probe() {
    if (GetParam() == TTarget::Linux) return std::string(ULVAR_BUILD_DIR) + "/tools/alarmprobe/alarmprobe";
    std::string path = std::string(ULVAR_WIN_BUILD_DIR) + "/tools/alarmprobe/alarmprobe.exe";
    for (char& c : path)
      if (c == '/') c = '\\';
    return "Z:" + path;
  }

  std::string File(const std::string& name) {
    std::ifstream in(Dir.File(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TTempDir Dir;
};

TEST_P(LoggerAlarmTest, OffsetAndTwoPointCorrectionInValueAndRaw) {
  TScriptedDevice a([](int64_t) { return 23.5; }), b([](int64_t) { return -4.2; });
  TProcessResult result = RunProcess(
      Command({a.Option(), "/name=a", "/offset=-0.3", b.Option(), "/name=b", "/calibrate=0:1,10:21",
               "/format={DEVICE} {VALUE(0.00)} {RAW(0.00)} {ALARM}{13}{10}"}),
      Options());
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  // Each device's record as it comes: in either order.
  std::vector<std::string> records = SplitLines(result.Output);
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"a 23.20 23.50 ok", "b -7.40 -4.20 ok"})) << result.Output;

  // Nonsense is a wrong argument, before anything is opened.
  for (const char* wrong : {"/calibrate=5:1,5:2", "/offset=abc", "/calibrate=1:x,2:3"}) {
    TProcessResult refused = RunProcess(Command({a.Option(), wrong}), Options());
    EXPECT_EQ(refused.ExitCode, 2) << wrong << "\n" << refused.Errors;
  }
}

TEST_P(LoggerAlarmTest, IntervalFiguresCoverEveryReadingSent) {
  // A day in 20 s: the reading changes by up to a few tenths from one line to the next.
  thermosim::TCurve curve;
  ASSERT_TRUE(thermosim::ParseCurve("10:30:20", curve));
  TScriptedDevice device([curve](int64_t ms) { return thermosim::CurveTemperature(curve, 5000 + ms); });
  auto child = Start({device.Option(), "/name=curve", "/offset=1", "/every=2",
                      "/format={UNIXTIME} {COUNT} {MIN(0.000)} {MAX(0.000)} {MEAN(0.000)}{13}{10}"});
  ASSERT_TRUE(WaitUntil([&] { return CountOf(child->OutputSoFar(), "\n") >= 4; }, 40000, child.get()))
      << child->OutputSoFar();
  TProcessResult result = Stop(*child);
  const auto sent = device.SentSoFar();

  // The first interval began with the program, not at a due time; the others are compared with
  // what was sent from one due time to the next. A line sent close to either end may land on
  // either side: the logger takes it in a moment after it was sent.
  const std::vector<std::string> records = SplitLines(result.Output);
  ASSERT_GE(records.size(), 4u) << result.Output;
  for (size_t r = 1; r < records.size(); ++r) {
    std::istringstream in(records[r]);
    int64_t due = 0, count = 0;
    double min = 0, max = 0, mean = 0;
    ASSERT_TRUE(in >> due >> count >> min >> max >> mean) << records[r];
    EXPECT_GE(count, 6) << records[r];  // about 10 in 2 s
    EXPECT_LE(count, 14) << records[r];
    const int64_t end = due * 1000, begin = end - 2000;
    std::vector<double> early, core, late;  // near the beginning, well inside, near the end
    for (const auto& [at, value] : sent) {
      if (at > begin - 150 && at <= begin + 150)
        early.push_back(value + 1);
      else if (at > begin + 150 && at <= end - 150)
        core.push_back(value + 1);
      else if (at > end - 150 && at <= end + 150)
        late.push_back(value + 1);
    }
    bool matched = false;
    for (size_t e = 0; e <= early.size() && !matched; ++e)
      for (size_t l = 0; l <= late.size() && !matched; ++l) {
        // The last E of the early ones, the first L of the late ones.
        std::vector<double> taken(early.end() - static_cast<std::ptrdiff_t>(e), early.end());
        taken.insert(taken.end(), core.begin(), core.end());
        taken.insert(taken.end(), late.begin(), late.begin() + static_cast<std::ptrdiff_t>(l));
        if (static_cast<int64_t>(taken.size()) != count || taken.empty()) continue;
        double lo = taken[0], hi = taken[0], sum = 0;
        for (double v : taken) {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
          sum += v;
        }
        matched = std::abs(lo - min) < 1e-6 + 5e-4 && std::abs(hi - max) < 5e-4 + 1e-6 &&
                  std::abs(sum / static_cast<double>(taken.size()) - mean) < 5e-4 + 1e-6;
      }
    EXPECT_TRUE(matched) << records[r] << " against " << core.size() << " readings well inside";
  }
}

TEST_P(LoggerAlarmTest, HighAlarmRunsTheProgramOnceAtStartAndOnceAtEnd) {
  // Too warm for 4 s, then back to normal.
  TScriptedDevice device([](int64_t ms) { return ms < 4000 ? 9.2 : 5.0; });
  auto child = Start({device.Option(), "/name=fridge", "/high=8:2s", "/every=1", "/on-alarm=" + Probe(),
                      "/format={DEVICE} {VALUE} {ALARM}{13}{10}"},
                     {"ALARMPROBE_LOG=alarms.txt"});
  ASSERT_TRUE(WaitUntil([&] { return CountOf(File("alarms.txt"), "\n") >= 2; }, 40000, child.get()))
      << File("alarms.txt") << child->OutputSoFar();
  // Two rounds more: nothing further comes.
  Sleep(2500);
  TProcessResult result = Stop(*child);
  const std::vector<std::string> runs = SplitLines(File("alarms.txt"));
  ASSERT_EQ(runs.size(), 2u) << File("alarms.txt");
  const std::string time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ";
  std::smatch start, end;
  ASSERT_TRUE(std::regex_match(runs[0], start,
                               std::regex("DEVICE=fridge ALARM=high EVENT=start STATE=high LIMIT=8 VALUE=9.2 "
                                          "SINCE=(" +
                                          time + ") TIME=(" + time + ")")))
      << runs[0];
  ASSERT_TRUE(std::regex_match(runs[1], end,
                               std::regex("DEVICE=fridge ALARM=high EVENT=end STATE=ok LIMIT=8 VALUE=5 "
                                          "SINCE=(" +
                                          time + ") TIME=(" + time + ")")))
      << runs[1];
  EXPECT_EQ(start[1], end[1]);    // the same excursion
  EXPECT_GT(start[2], start[1]);  // the hold passed: two seconds later
  EXPECT_EQ(CountOf(result.Errors, "fridge: alarm high started (9.2 above 8 since "), 1u) << result.Errors;
  EXPECT_EQ(CountOf(result.Errors, "fridge: alarm high ended (5)"), 1u) << result.Errors;
  EXPECT_NE(result.Output.find("fridge 9.2 high\r\n"), std::string::npos) << result.Output;
  EXPECT_NE(result.Output.find("fridge 5.0 ok\r\n"), std::string::npos) << result.Output;
  EXPECT_EQ(result.Output.find("fridge 5.0 high\r\n"), std::string::npos) << result.Output;
}

TEST_P(LoggerAlarmTest, AnAlarmProgramThatHangsDelaysNoRound) {
  TScriptedDevice device([](int64_t ms) { return ms < 2500 ? 1.0 : 4.0; });
  auto child = Start({device.Option(), "/name=fridge", "/low=2", "/every=1", "/on-alarm=" + Probe(),
                      "/format={DEVICE} {ALARM}{13}{10}"},
                     {"ALARMPROBE_LOG=alarms.txt", "ALARMPROBE_HANG=go-on"});
  ASSERT_TRUE(WaitUntil([&] { return CountOf(File("alarms.txt"), "\n") >= 1; }, 40000, child.get()))
      << child->OutputSoFar();
  // The alarm ends meanwhile, but its run waits for the one that hangs; rounds go on every second.
  const size_t before = CountOf(child->OutputSoFar(), "\n");
  Sleep(5000);
  const std::string output = child->OutputSoFar();
  const size_t rounds = CountOf(output, "\n") - before;
  EXPECT_GE(rounds, 3u) << output;
  EXPECT_LE(rounds, 7u) << output;
  EXPECT_NE(output.find("fridge ok"), std::string::npos) << output;
  EXPECT_EQ(CountOf(File("alarms.txt"), "\n"), 1u) << File("alarms.txt");
  // Once the first run ends, the second follows.
  std::ofstream(Dir.File("go-on")) << "";
  EXPECT_TRUE(WaitUntil([&] { return CountOf(File("alarms.txt"), "\n") >= 2; }, 20000, child.get()));
  TProcessResult result = Stop(*child);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  const std::vector<std::string> runs = SplitLines(File("alarms.txt"));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].find("ALARM=low EVENT=start"), std::string::npos) << runs[0];
  EXPECT_NE(runs[1].find("ALARM=low EVENT=end"), std::string::npos) << runs[1];
}

TEST_P(LoggerAlarmTest, StaleFiresForADeviceThatFallsSilent) {
  TScriptedDevice device([](int64_t) { return 4.0; });
  auto child =
      Start({device.Option(), "/name=probe", "/stale=3s", "/every=1", "/format={DEVICE} {ALARM}{13}{10}"});
  ASSERT_TRUE(WaitUntil([&] { return child->OutputSoFar().find("probe ok") != std::string::npos; }, 40000,
                        child.get()));
  device.Stop();
  ASSERT_TRUE(WaitUntil([&] { return child->OutputSoFar().find("probe stale") != std::string::npos; }, 20000,
                        child.get()))
      << child->OutputSoFar();
  TProcessResult result = Stop(*child);
  EXPECT_EQ(CountOf(result.Errors, "probe: alarm stale started (no reading since "), 1u) << result.Errors;
}

INSTANTIATE_TEST_SUITE_P(Targets, LoggerAlarmTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });

}  // namespace
}  // namespace ulvar::test

#endif
