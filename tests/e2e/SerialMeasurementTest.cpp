// Measuring and scanning thermometers on COM ports, through the real executables on Linux and
// under wine, with fake thermometers on pseudo-terminals.
#include <gtest/gtest.h>

#include "support/ComPorts.h"
#include "support/Process.h"

#if ULVAR_POSIX

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tools/thermosim/PtyDevice.h"

namespace ulvar::test {
namespace {

using thermosim::TPtyDevice;
using thermosim::TPtyDeviceConfig;
using thermosim::TPtyMode;

// The full progress line, printed when a measurement or scan runs its whole length without an
// early result.
const std::string kTwentyDots = "....................";

// SetUp skips a test before Ports exists if its target is unavailable; otherwise each test gets
// fresh ports and a fresh directory.
class SerialMeasurementTest : public ::testing::TestWithParam<TTarget> {
 protected:
  void SetUp() override {
    ULVAR_REQUIRE_TARGET(GetParam());
    Ports = std::make_unique<TComPorts>(GetParam());
  }

  // Points the fake device at the link for COM number com. A period left at exactly 1000 is cut to
  // 200 so a reading arrives within a few dots; other periods, such as 50, are kept. The caller
  // must keep the returned device alive for the run.
  std::unique_ptr<TPtyDevice> Serve(int com, TPtyDeviceConfig config = {}) {
    config.LinkPath = Ports->LinkFor(com);
    if (config.PeriodMs == 1000) config.PeriodMs = 200;
    return std::make_unique<TPtyDevice>(config);
  }

  // Runs in the ports directory so relative /file= names land there. Extra entries such as locale
  // settings are appended after the ports' own environment.
  TProcessOptions Options(std::vector<std::string> extra = {}) {
    TProcessOptions options;
    options.WorkingDirectory = Ports->Directory();
    options.Environment = Ports->Environment();
    options.Environment.insert(options.Environment.end(), extra.begin(), extra.end());
    return options;
  }

  TProcessResult Run(const std::vector<std::string>& args, std::vector<std::string> extra = {}) {
    TProcessResult result = RunUlvar(GetParam(), args, Options(std::move(extra)));
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    return result;
  }

  std::unique_ptr<TComPorts> Ports;
};

// A reading arrives after zero to three dots. The second run shows that a "-com3" form and
// mixed-case "/NoLog" are accepted.
TEST_P(SerialMeasurementTest, MeasuresWithAndWithoutLogging) {
  auto device = Serve(3);
  TProcessResult result = Run({"/COM=3"});
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("Measuring\r\n\\.{0,3}\r\n23\\.5\r\n")))
      << result.Output;
  result = Run({"-com3", "/NoLog"});
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("\\.{0,3}\r\n23\\.5\r\n"))) << result.Output;
}

// "-004,2C" on the wire prints as -4.2. The format VALUE(0.00) gives two decimals in the file and
// no line end, so the file is exactly "-4.20".
TEST_P(SerialMeasurementTest, ANegativeValueWithACommaOnTheWire) {
  TPtyDeviceConfig config;
  config.Text = "-004,2C\r";
  auto device = Serve(4, config);
  TProcessResult result = Run({"/COM=4", "/nolog", "/file=t.txt", "/format={VALUE(0.00)}"});
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("\\.{0,3}\r\n-4\\.2\r\n"))) << result.Output;
  EXPECT_EQ(ReadFile(Ports->Directory() + "/t.txt"), "-4.20");
}

// With stdout closed the program must still exit 0, not die by a signal (the signal is printed on
// failure), and must still write the record.
TEST_P(SerialMeasurementTest, TheRecordIsWrittenWhenNobodyReadsTheOutput) {
  auto device = Serve(4);
  TProcessOptions options = Options();
  options.OutputClosed = true;
  TProcessResult result = RunUlvar(GetParam(), {"/COM=4", "/file=t.txt", "/format={VALUE}"}, options);
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  EXPECT_EQ(ReadFile(Ports->Directory() + "/t.txt"), "23.5");
}

// Without /format the record is "date time value C" plus CR LF. Two runs append, so the file holds
// exactly two records. The name comes from the current year, so the test accepts any .log file,
// and found fails the test if none was written.
TEST_P(SerialMeasurementTest, TheDefaultRecordIsAppendedOnEachRun) {
  auto device = Serve(5);
  Run({"/COM=5", "/nolog", "/file={DATETIME(YYYY)}.log"});
  Run({"/COM=5", "/nolog", "/file={DATETIME(YYYY)}.log"});
  std::string record = R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d 23\.5 C\r\n)";
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(Ports->Directory())) {
    if (entry.path().extension() != ".log") continue;
    found = true;
    std::string content = ReadFile(entry.path().string());
    EXPECT_TRUE(std::regex_match(content, std::regex(record + record))) << content;
  }
  EXPECT_TRUE(found);
}

// A device that never answers gives the full dots, the failure line and a record holding "err" in
// place of the value.
TEST_P(SerialMeasurementTest, ASilentDeviceGivesTwentyDotsAndAnErrRecord) {
  TPtyDeviceConfig config;
  config.Mode = TPtyMode::Silent;
  auto device = Serve(6, config);
  TProcessResult result = Run({"/COM=6", "/file=silent.txt"});
  EXPECT_EQ(result.Output, "Measuring\r\n" + kTwentyDots + "\r\nCannot read temperature!\r\n");
  std::string content = ReadFile(Ports->Directory() + "/silent.txt");
  EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d err C\r\n)")))
      << content;
}

// No device is linked to COM9, and the output matches that of a silent device.
TEST_P(SerialMeasurementTest, AMissingPortGivesTwentyDots) {
  TProcessResult result = Run({"/COM=9"});
  EXPECT_EQ(result.Output, "Measuring\r\n" + kTwentyDots + "\r\nCannot read temperature!\r\n");
}

// Every 16-bit number names a port; a number beyond names none, and measures as a missing port
// does (never as another port that its low bits name).
TEST_P(SerialMeasurementTest, PortNumbersUpTo65535AreMeasuredAndOthersAreMissingPorts) {
  auto high = Serve(40000);
  auto highest = Serve(65535);
  auto low = Serve(3);  // what 65539 would be cut down to
  for (const char* option : {"/COM=40000", "/COM65535"}) {
    TProcessResult result = Run({option, "/nolog"});
    EXPECT_TRUE(std::regex_match(result.Output, std::regex("\\.{0,3}\r\n23\\.5\r\n")))
        << option << result.Output;
  }
  // Each of these takes the full ten seconds: run side by side.
  std::vector<std::unique_ptr<TChildProcess>> runs;
  // All three numbers fall outside 16 bits; 65539 would wrap to 3, where a device answers. They
  // run as parallel child processes, and each writes its own file, so a wrong port would show a
  // value instead of "err".
  const std::vector<std::string> numbers = {"70000", "-32769", "65539"};
  for (const std::string& number : numbers) {
    std::vector<std::string> command = UlvarCommand(GetParam());
    command.insert(command.end(), {"/COM=" + number, "/file=" + number + ".txt", "/format={VALUE}"});
    runs.push_back(std::make_unique<TChildProcess>(command, Options()));
  }
  // Waits in start order; numbers[i] labels each failure.
  for (size_t i = 0; i < runs.size(); ++i) {
    TProcessResult result = runs[i]->Wait();
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(result.Output, "Measuring\r\n" + kTwentyDots + "\r\nCannot read temperature!\r\n")
        << numbers[i];
    EXPECT_EQ(ReadFile(Ports->Directory() + "/" + numbers[i] + ".txt"), "err") << numbers[i];
  }
}

// A record that does not fit on the disk leaves the file as it was, so the next one starts on a line
// of its own (the disk fills up: the file may grow by no more than the limit allows).
TEST_P(SerialMeasurementTest, ARecordThatCannotBeWrittenWholeLeavesTheFileAsItWas) {
  // before is 4096 bytes ending in a newline. With an 8192-byte limit only 4096 more bytes fit,
  // but the big record is 6144 r's plus "23.5" and CR LF, or 6150 bytes. It must not be written in
  // part.
  auto device = Serve(4);
  const std::string file = Ports->Directory() + "/full.txt";
  const std::string before = std::string(4095, 'a') + "\n";
  {
    std::ofstream out(file, std::ios::binary);
    out << before;
  }
  WarmUpWine(GetParam());  // it writes the prefix's registry files: not under the limit
  TProcessOptions limited = Options();
  limited.FileSizeLimit = 8192;
  const std::string bigFormat = "/format=" + std::string(6144, 'r') + "{VALUE}{CHR(13)}{CHR(10)}";
  TProcessResult result = RunUlvar(GetParam(), {"/COM=4", "/nolog", "/file=full.txt", bigFormat}, limited);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  // A failed write changes neither the console output nor the exit code.
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("\\.{0,3}\r\n23\\.5\r\n"))) << result.Output;
  EXPECT_EQ(ReadFile(file), before);
  // A 6-byte record fits, and it lands right after the existing newline.
  Run({"/COM=4", "/nolog", "/file=full.txt", "/format={VALUE}{CHR(13)}{CHR(10)}"});
  EXPECT_EQ(ReadFile(file), before + "23.5\r\n");
}

// Garbage every 50 ms, then the device disconnects after 2 s. The run still ends with the full
// dots, the failure line and exit 0, as Run checks.
TEST_P(SerialMeasurementTest, GarbageAndADeviceThatVanishesEndCleanly) {
  TPtyDeviceConfig garbage;
  garbage.Mode = TPtyMode::Garbage;
  garbage.PeriodMs = 50;
  garbage.DisconnectAfterMs = 2000;
  auto device = Serve(8, garbage);
  TProcessResult result = Run({"/COM=8", "/nolog"});
  EXPECT_EQ(result.Output, kTwentyDots + "\r\nCannot read temperature!\r\n");
}

// Devices start in the order 7, 3, 5, but the scan lists them by port number. The default-mode
// device on 5 is left out. The B1E1 value "+21,7" prints as 21.7, with a tab after the port name.
TEST_P(SerialMeasurementTest, ScanListsTheFoundPortsInOrder) {
  TPtyDeviceConfig kavrine;
  kavrine.Mode = TPtyMode::Kavrine;
  TPtyDeviceConfig reply;
  reply.Mode = TPtyMode::B1E1;
  reply.Value = "+21,7";
  TPtyDeviceConfig plain;  // no reply form: opens, but nothing found
  auto seven = Serve(7, reply);
  auto three = Serve(3, kavrine);
  auto five = Serve(5, plain);
  TProcessResult result = Run({"/COM"});
  EXPECT_EQ(result.Output, "Port scan\r\n" + kTwentyDots + "\r\nCOM3\t23.5 C\r\nCOM7\t21.7 C\r\n");
}

// With logging off and nothing found, only the dots line remains.
TEST_P(SerialMeasurementTest, ScanWithoutPortsPrintsOnlyTheDots) {
  TProcessResult result = Run({"/COM", "/nolog"});
  EXPECT_EQ(result.Output, kTwentyDots + "\r\n");
}

// The scan comes first even though /COM is given after /COM=3, and the measurement follows. The
// wire value -001.5 prints as -1.5 in both.
TEST_P(SerialMeasurementTest, ScanThenMeasurement) {
  TPtyDeviceConfig kavrine;
  kavrine.Mode = TPtyMode::Kavrine;
  kavrine.Value = "-001.5";
  auto device = Serve(3, kavrine);
  TProcessResult result = Run({"/COM=3", "/COM"});
  EXPECT_TRUE(std::regex_match(
      result.Output,
      std::regex("Port scan\r\n\\.{20}\r\nCOM3\t-1\\.5 C\r\nMeasuring\r\n\\.{0,3}\r\n-1\\.5\r\n")))
      << result.Output;
}

// The extra entries select a German locale, and the console value then uses a decimal comma.
TEST_P(SerialMeasurementTest, TheGermanLocalePrintsADecimalComma) {
  auto device = Serve(3);
  TProcessResult result = Run({"/COM=3", "/nolog"}, {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("\\.{0,3}\r\n23,5\r\n"))) << result.Output;
}

INSTANTIATE_TEST_SUITE_P(Targets, SerialMeasurementTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });

TEST(ScanTest, TheLastPortNumbersAreAllTried) {
  // Ports 251 to 255 all answer: the workers that claim 251-254 keep theirs, and 255 still needs one.
  TComPorts ports(TTarget::Linux);
  std::vector<std::unique_ptr<TPtyDevice>> devices;
  for (int com = 251; com <= 255; ++com) {
    TPtyDeviceConfig config;
    config.Mode = TPtyMode::Kavrine;
    config.PeriodMs = 200;
    config.LinkPath = ports.LinkFor(com);
    devices.push_back(std::make_unique<TPtyDevice>(config));
  }
  TProcessOptions options;
  options.Environment = ports.Environment();
  // All five ports must appear in ascending order, and none may be lost or doubled.
  TProcessResult result = RunUlvar(TTarget::Linux, {"/COM", "/nolog"}, options);
  EXPECT_EQ(result.Output, kTwentyDots +
                               "\r\nCOM251\t23.5 C\r\nCOM252\t23.5 C\r\nCOM253\t23.5 C\r\n"
                               "COM254\t23.5 C\r\nCOM255\t23.5 C\r\n");
}

// A console event during the dots: its line follows the dots written so far, and the event's
// default handling ends the program (no result line).
TEST(ConsoleEventTest, EventsAreReportedAndEndTheProgram) {
  // Pairs a POSIX signal with the console event name the program prints for it.
  struct Case {
    int signal;
    const char* name;
  };
  for (Case c : {Case{SIGINT, "CTRL_C_EVENT"}, Case{SIGTERM, "CTRL_SHUTDOWN_EVENT"},
                 Case{SIGHUP, "CTRL_CLOSE_EVENT"}, Case{SIGQUIT, "CTRL_BREAK_EVENT"}}) {
    // Each case gets fresh ports and a missing COM9, so the dots keep running until the signal
    // arrives.
    TComPorts ports(TTarget::Linux);
    TProcessOptions options;
    options.Environment = ports.Environment();
    std::vector<std::string> command = UlvarCommand(TTarget::Linux);
    command.push_back("/COM=9");
    TChildProcess child(command, options);
    // Waits for two dots, up to 10000 ms, so the signal lands during the dot phase.
    ASSERT_TRUE(child.WaitForOutput("Measuring\r\n..", 10000)) << child.OutputSoFar();
    child.SendSignal(c.signal);
    TProcessResult result = child.Wait();
    // Two to nineteen dots come before the message, so the event ends the run before the twentieth
    // dot. The process must then die by that same signal.
    EXPECT_TRUE(std::regex_match(result.Output, std::regex("Measuring\r\n\\.{2,19}" + std::string(c.name) +
                                                           " detected, but not handled\\.\r\n")))
        << result.Output;
    EXPECT_EQ(result.Signal, c.signal);
  }
}

}  // namespace
}  // namespace ulvar::test

#endif
