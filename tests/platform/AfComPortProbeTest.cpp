// One table of pseudo-terminal cases for the serial-port component, run through the serialprobe
// tool against the Linux build and against the Windows build under wine (its COM ports are
// dosdevices links to the simulator's terminals).
#include "platform/Config.h"

#if ULVAR_POSIX

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/ComPorts.h"
#include "support/Process.h"
#include "tools/thermosim/ByteText.h"
#include "tools/thermosim/PtyDevice.h"

namespace ulvar {
namespace {

using test::TTarget;
using thermosim::TPtyDeviceConfig;
using thermosim::TPtyMode;

// One row of the table. Steps go to the serialprobe tool as its arguments, after the port number,
// and the probe must print exactly the Expected lines, one per step. Every field has a default, so
// each case names only the fields it needs.
struct TProbeCase {
  std::string Name = {};
  bool Serve = true;  // a simulated device behind the port
  TPtyDeviceConfig Device = {};
  std::vector<std::string> Steps = {};
  std::vector<std::string> Expected = {};  // one line per step; %d stands for the port number
  std::string DeviceReceives = {};         // what the device must have got by the end
  bool LinuxOnly = false;
  bool VanishAfterFirstRead = false;  // the device goes once the probe has printed its first read
};

// Builds a device config that answers every PeriodMs milliseconds in the given mode. LinkPath is
// left empty here; the test fills it in per target.
TPtyDeviceConfig Device(uint32_t periodMs, TPtyMode mode = TPtyMode::Normal) {
  TPtyDeviceConfig config;
  config.PeriodMs = periodMs;
  config.Mode = mode;
  return config;
}

// The 256 byte values 0 to 255, in order. The device sends them, and the device must also receive
// them back. The table's steps and expected lines carry them only in their escaped form.
std::string AllByteValues() {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  return all;
}

// The escaped form is used in both directions: as the text of the write step and as the expected
// read line, so the probe's argument and its output compare as text.
std::vector<TProbeCase> MakeCases() {
  const std::string every = thermosim::EscapeBytes(AllByteValues());
  TPtyDeviceConfig everyByte = Device(1000);
  everyByte.Text = AllByteValues();
  return {
      {.Name = "ReadWriteCloseTwiceReopen",
       .Device = Device(200),
       .Steps = {"open", "read:3000", "write:hello\\r", "close", "close", "open", "read:3000", "close"},
       .Expected = {"open: ok", "read: +023.5C\\r", "write: ok", "close: ok", "close: not open", "open: ok",
                    "read: +023.5C\\r", "close: ok"},
       .DeviceReceives = "hello\r"},
      {.Name = "DtrRtsAreSettable",
       .Device = Device(1000, TPtyMode::Silent),
       .Steps = {"open", "dtr:0", "rts:0", "dtr:1", "lines", "close"},
       .Expected = {"open: ok", "dtr: 0", "rts: 0", "dtr: 1", "lines: cts=0 dsr=0 ring=0 rlsd=0",
                    "close: ok"}},
      {.Name = "MissingPortsAreInvalidPortNumbers",
       .Serve = false,
       .Steps = {"open", "isopen", "com:0", "open"},
       .Expected = {"open: error Invalid port number (COM%d)", "isopen: 0", "com: ok",
                    "open: error Invalid port number (COM0)"}},
      {.Name = "APortInUseIsRefused",
       .Device = Device(1000, TPtyMode::Silent),
       .Steps = {"open", "second", "close"},
       .Expected = {"open: ok", "second: error Can't open device COM%d", "close: ok"},
       .LinuxOnly = true},
      {.Name = "BytesOfEveryValuePass",
       .Device = everyByte,
       .Steps = {"open", "read:4000:256", "write:" + every, "close"},
       .Expected = {"open: ok", "read: " + every, "write: ok", "close: ok"},
       .DeviceReceives = AllByteValues()},
      {.Name = "AFloodStopsAtTheQueueSize",
       .Device = Device(0, TPtyMode::Flood),
       .Steps = {"insize:100000", "open", "sleep:2000", "avail", "close:3000"},
       .Expected = {"insize: ok", "open: ok", "sleep: ok", "avail: 100000", "close: ok"}},
      {.Name = "AVanishedDeviceLeavesAClosablePort",
       .Device = Device(200),
       .Steps = {"open", "read:3000", "sleep:2000", "lost", "cpu:1000", "write:x", "close", "close"},
       .Expected = {"open: ok", "read: +023.5C\\r", "sleep: ok", "lost: 1", "cpu: low",
                    "write: error Write data error [requested: 1, free: 0]", "close: ok", "close: not open"},
       .VanishAfterFirstRead = true},
      {.Name = "NotificationsReachAThreadThatProcessesMessages",
       .Device = Device(100),
       .Steps = {"open", "events:2000", "close"},
       .Expected = {"open: ok", "events: data=yes", "close: ok"}},
      {.Name = "QueueLimitsAndSizesWhileOpen",
       .Device = Device(1000, TPtyMode::Silent),
       .Steps = {"outsize:4", "open", "write:hello", "write:abcd", "insize:9", "close"},
       .Expected = {"outsize: ok", "open: ok", "write: error Write data error [requested: 5, free: 4]",
                    "write: ok", "insize: error Port is not closed", "close: ok"},
       .DeviceReceives = "abcd"},
  };
}

// Built on the first call and then shared. Instances, the name generator and the test all address
// a case by its position, so the table's order must stay fixed between instantiation and the test
// run.
const std::vector<TProbeCase>& Cases() {
  static const std::vector<TProbeCase> cases = MakeCases();
  return cases;
}

// Replaces every "%d" with the port number, searching again from the start after each replacement.
// For example, "Can't open device COM%d" with 150 becomes "Can't open device COM150".
std::string Substitute(std::string text, int number) {
  for (size_t at; (at = text.find("%d")) != std::string::npos;) text.replace(at, 2, std::to_string(number));
  return text;
}

// Splits the probe's output into lines, drops one trailing carriage return from each, and skips
// empty lines. So "open: ok\r\n\r\nread: x" gives {"open: ok", "read: x"}, and the Windows build
// compares the same as the Linux one. A last line without a newline is still kept.
std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Each instance is a target together with an index into Cases().
class AfComPortProbe : public ::testing::TestWithParam<std::tuple<TTarget, size_t>> {};

TEST_P(AfComPortProbe, StepsGiveTheExpectedLines) {
  auto [target, index] = GetParam();
  const TProbeCase& c = Cases()[index];
  ULVAR_REQUIRE_TARGET(target);

  test::TTempDir dir;
  std::vector<std::string> command;
  test::TProcessOptions options;
  options.TimeoutMs = 60000;
  int number = 0;
  std::string link;
  std::unique_ptr<test::TFileLock> wineLock;
  // On Linux the probe looks for COMn as links in the directory named by ULVAR_COM_DIR, so port 7
  // is a link inside the test's own temporary directory.
  if (target == TTarget::Linux) {
    number = 7;
    link = dir.File("com7");
    options.Environment.push_back("ULVAR_COM_DIR=" + dir.Path());
    command = {std::string(ULVAR_BUILD_DIR) + "/tools/serialprobe/serialprobe"};
  } else {
    // Numbers of their own, so the cases can run side by side in one wine prefix; the lock keeps
    // them apart from tests that scan every COM port.
    number = 150 + static_cast<int>(index);
    wineLock = std::make_unique<test::TFileLock>("wine-com-ports");
    link = test::WinePrefix() + "/dosdevices/com" + std::to_string(number);
    command = {std::string(ULVAR_SOURCE_DIR) + "/scripts/wine-run.sh",
               std::string(ULVAR_WIN_BUILD_DIR) + "/tools/serialprobe/serialprobe.exe"};
    // Checked before launching, so a missing Windows build fails here with its path rather than as
    // a probe error.
    ASSERT_TRUE(test::FileExists(command[1])) << command[1] << " is not built";
  }

  // The simulated device creates the link at LinkPath before the probe starts. A case with Serve
  // false leaves no link at all, which is why its open reports an invalid port number.
  std::unique_ptr<thermosim::TPtyDevice> device;
  if (c.Serve) {
    TPtyDeviceConfig config = c.Device;
    config.LinkPath = link;
    device = std::make_unique<thermosim::TPtyDevice>(config);
  }
  command.push_back(std::to_string(number));
  for (const std::string& step : c.Steps) command.push_back(step);
  test::TChildProcess probe(command, options);
  // Only cases with Serve true set this flag, so the device exists here. The device goes once the
  // probe has printed its first read line, while the probe goes on with its later steps.
  if (c.VanishAfterFirstRead) {
    ASSERT_TRUE(probe.WaitForOutput("read: ", 30000)) << probe.OutputSoFar();
    device->Disconnect();
  }
  test::TProcessResult result = probe.Wait();

  // A timed-out probe leaves partial output, so the line comparison would say nothing useful and
  // is not reached.
  ASSERT_FALSE(result.TimedOut) << result.Output;
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  std::vector<std::string> expected;
  for (const std::string& line : c.Expected) expected.push_back(Substitute(line, number));
  EXPECT_EQ(Lines(result.Output), expected);
  // Only served cases set DeviceReceives. The wait covers bytes still on their way to the device
  // after the probe has exited.
  if (!c.DeviceReceives.empty()) {
    EXPECT_TRUE(device->WaitForReceived(c.DeviceReceives, 3000));
    EXPECT_EQ(thermosim::EscapeBytes(device->Received()), thermosim::EscapeBytes(c.DeviceReceives));
  }
}

// Every case on Linux; under wine those that wine can show (it does not hold serial ports
// exclusively: a second open succeeds there).
std::vector<std::tuple<TTarget, size_t>> Instances() {
  std::vector<std::tuple<TTarget, size_t>> instances;
  // Instances are ordered by target first and then by case index; Windows instances skip the cases
  // marked LinuxOnly.
  for (TTarget target : {TTarget::Linux, TTarget::Windows})
    for (size_t i = 0; i < Cases().size(); ++i)
      if (target == TTarget::Linux || !Cases()[i].LinuxOnly) instances.emplace_back(target, i);
  return instances;
}

// Each test name is the target's name, an underscore, and the case name. Case names therefore have
// to stay unique and usable in a test name.
INSTANTIATE_TEST_SUITE_P(Targets, AfComPortProbe, ::testing::ValuesIn(Instances()),
                         [](const ::testing::TestParamInfo<std::tuple<TTarget, size_t>>& info) {
                           return test::TargetName(std::get<0>(info.param)) + "_" +
                                  Cases()[std::get<1>(info.param)].Name;
                         });

}  // namespace
}  // namespace ulvar

#endif
