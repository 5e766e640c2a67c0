// The logger with hundreds of devices, through its real executable: every device read under the
// usual limit of open files, a clear refusal when the limit cannot be met, and devices that are
// slow, silent or never accept holding up none of the others.
#include <gtest/gtest.h>

#include "support/Process.h"
#include "support/TextLines.h"

#if ULVAR_POSIX

#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "platform/Tick.h"
#include "tools/thermosim/TcpFleet.h"

namespace ulvar::test {
namespace {

using thermosim::TFleetKind;
using thermosim::TTcpFleet;

std::string Name(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

class LoggerScaleTest : public ::testing::TestWithParam<TTarget> {
 protected:
  void SetUp() override {
    ULVAR_REQUIRE_TARGET(GetParam());
    WarmUpWine(GetParam());
    // The simulated devices' ends live in this process.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }

  // Adds Count devices of Kind; gives their arguments.
  std::vector<std::string> Devices(TFleetKind kind, size_t count) {
    std::vector<std::string> args;
    for (size_t n = 0; n < count; ++n) args.push_back("/TCP=" + Name(Fleet.Add(kind)));
    return args;
  }

  // The logger, natively under a limit of open files (soft and hard), set as a shell user would.
  std::vector<std::string> Command(const std::vector<std::string>& args, int fileLimit = 0) {
    std::vector<std::string> command;
    if (fileLimit > 0)
      command = {"/bin/sh", "-c", "ulimit -n " + std::to_string(fileLimit) + " && exec \"$0\" \"$@\""};
    std::vector<std::string> program = LogCommand(GetParam());
    command.insert(command.end(), program.begin(), program.end());
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

  TProcessOptions Options() {
    TProcessOptions options;
    options.WorkingDirectory = Dir.Path();
    options.TimeoutMs = 90000;
    return options;
  }

  TTcpFleet Fleet;
  TTempDir Dir;
};

using LoggerScaleLinuxTest = LoggerScaleTest;

TEST_P(LoggerScaleLinuxTest, ThreeHundredDevicesUnderTheUsualLimitAllGiveValues) {
  std::vector<std::string> args = Devices(TFleetKind::Talking, 300);
  Fleet.Start();
  args.push_back("/format={DEVICE} {VALUE}{13}{10}");
  TProcessResult result = RunProcess(Command(args, 1024), Options());
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(result.Errors, "");
  std::vector<std::string> lines = SplitLines(result.Output);
  std::vector<std::string> expected;
  for (uint16_t port : Fleet.Ports()) expected.push_back(Name(port) + " 23.5");
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST_P(LoggerScaleLinuxTest, ALimitTooLowForTheDevicesEndsItBeforeAnythingIsOpened) {
  std::vector<std::string> args = Devices(TFleetKind::Talking, 100);
  Fleet.Start();
  TProcessResult result = RunProcess(Command(args, 64), Options());
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Output, "");
  // One line: the need, the limit, and both ways of raising it.
  EXPECT_EQ(std::count(result.Errors.begin(), result.Errors.end(), '\n'), 1) << result.Errors;
  EXPECT_NE(result.Errors.find("100 device(s) need up to "), std::string::npos) << result.Errors;
  EXPECT_NE(result.Errors.find("the limit is 64"), std::string::npos) << result.Errors;
  EXPECT_NE(result.Errors.find("ulimit -n "), std::string::npos) << result.Errors;
  EXPECT_NE(result.Errors.find("LimitNOFILE="), std::string::npos) << result.Errors;
  Sleep(200);
  EXPECT_EQ(Fleet.Accepted(), 0u);
}

// A device server that accepts and never sends, one that never accepts, one that trickles a byte a
// second: the talking devices' records all come first, at once; the others' only when the round's
// wait for them ends.
TEST_P(LoggerScaleTest, SlowOrSilentDevicesHoldUpNoOther) {
  const size_t talking = GetParam() == TTarget::Linux ? 100 : 50;
  std::vector<std::string> args = Devices(TFleetKind::Silent, 1);
  std::vector<std::string> more = Devices(TFleetKind::NoAccept, 1);
  args.insert(args.end(), more.begin(), more.end());
  more = Devices(TFleetKind::Trickle, 1);
  args.insert(args.end(), more.begin(), more.end());
  more = Devices(TFleetKind::Talking, talking);
  args.insert(args.end(), more.begin(), more.end());
  Fleet.Start();
  const std::vector<uint16_t> ports = Fleet.Ports();
  args.push_back("/format={DEVICE} {VALUE}{13}{10}");

  const uint32_t start = GetTickCount();
  TChildProcess child(Command(args), Options());
  std::map<std::string, uint32_t> arrival;  // device -> ms after the start
  for (;;) {
    std::vector<std::string> lines = SplitLines(child.OutputSoFar());
    for (const std::string& line : lines)
      if (!arrival.count(line)) arrival[line] = GetTickCount() - start;
    if (arrival.size() >= ports.size() || !TickBefore(GetTickCount(), start + 60000)) break;
    Sleep(20);
  }
  TProcessResult result = child.Wait();
  EXPECT_EQ(result.ExitCode, 1) << result.Errors;  // the silent ones have no reading
  std::vector<std::string> lines = SplitLines(result.Output);
  ASSERT_EQ(lines.size(), ports.size()) << result.Output;
  // The three that hold back come last, the silent ones with no value.
  std::vector<std::string> last(lines.end() - 3, lines.end());
  std::sort(last.begin(), last.end());
  std::vector<std::string> laggards = {Name(ports[0]) + " err", Name(ports[1]) + " err"};
  std::sort(laggards.begin(), laggards.end());
  EXPECT_TRUE(std::includes(last.begin(), last.end(), laggards.begin(), laggards.end())) << result.Output;
  uint32_t lastTalking = 0, firstLaggard = UINT32_MAX;
  for (size_t n = 0; n < ports.size(); ++n) {
    const std::string value = n < 2 ? " err" : " 23.5";
    auto found = arrival.find(Name(ports[n]) + value);
    if (n == 2) continue;  // the trickle may complete its line within the round's wait, or not
    ASSERT_NE(found, arrival.end()) << Name(ports[n]) << "\n" << result.Output;
    if (n < 2)
      firstLaggard = std::min(firstLaggard, found->second);
    else
      lastTalking = std::max(lastTalking, found->second);
  }
  EXPECT_LT(lastTalking, firstLaggard);
  EXPECT_GE(firstLaggard - lastTalking, 3000u) << "talking by " << lastTalking << " ms";
}

INSTANTIATE_TEST_SUITE_P(Targets, LoggerScaleTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });
INSTANTIATE_TEST_SUITE_P(Targets, LoggerScaleLinuxTest, ::testing::Values(TTarget::Linux),
                         [](const auto& info) { return TargetName(info.param); });

}  // namespace
}  // namespace ulvar::test

#endif
