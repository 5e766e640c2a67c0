// Measuring through a USB serial converter on Linux where the maker's D2XX library is not installed:
// the real executable answers through its built-in backend, on a fake tree of the kernel's USB
// serial devices whose ports are simulated thermometers on pseudo-terminals.
#include <gtest/gtest.h>

#include "support/Process.h"

#if ULVAR_POSIX

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "platform/Tick.h"
#include "support/UsbSerialTree.h"
#include "tools/thermosim/PtyDevice.h"

namespace ulvar::test {
namespace {

using thermosim::TPtyDevice;
using thermosim::TPtyDeviceConfig;
using thermosim::TPtyLine;
using thermosim::TPtyMode;

struct TFakeConverter {
  std::string Tty;
  std::string Serial;
  std::string Value;  // what its thermometer reports
};

// What becomes of the converter read once the program has it open, a reading half sent.
enum class TUnplug { Never, Gone, Back };

struct TBackendCase {
  const char* Name;
  std::string Serial;  // typed after /USB=
  std::vector<TFakeConverter> Converters;
  int Read;            // the converter the program must open, -1 for none
  std::string Output;  // pattern of standard output
  std::string Record;  // what the program appends to the record file (format {VALUE})
  TUnplug Unplug = TUnplug::Never;
  bool Library = false;  // the stand-in library lies on the search path
};

const std::string kEarlierRecords = "21.0\r\n22.5\r\n";
const std::string kTwentyDots = "Measuring\r\n\\.{20}\r\nCannot read temperature!\r\n";
std::string Value(const std::string& pattern) {
  return "Measuring\r\n\\.{0,3}\r\n" + pattern + "\r\n";
}

// Other settings than the program's, so the settings it puts on the terminal show. A pseudo-terminal
// keeps the rate and the stop bits but always frames 8 bits without parity, so those two tell.
void PresetLine(const std::string& slave) {
  int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << slave;
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfsetspeed(&tio, B1200);
  tio.c_cflag |= CSTOPB;
  ::tcsetattr(fd, TCSANOW, &tio);
  ::close(fd);
}

void ExpectLine(const TPtyLine& line, uint32_t baudRate, int stopBits) {
  EXPECT_EQ(line.BaudRate, baudRate);
  EXPECT_EQ(line.StopBits, stopBits);
}

// One run of the Linux program on a case, with a tree and a directory of its own, started at once.
class TBackendRun {
 public:
  explicit TBackendRun(const TBackendCase& c) : Case(c) {
    for (const TFakeConverter& converter : c.Converters) {
      TPtyDeviceConfig config;
      config.Value = converter.Value;
      config.PeriodMs = 200;
      if (c.Unplug != TUnplug::Never) config.Mode = TPtyMode::Silent;
      Devices.push_back(Tree.Plug(converter.Tty, converter.Serial, config));
      PresetLine(Devices.back()->SlavePath());
    }
    std::ofstream(File("rec.txt"), std::ios::binary) << kEarlierRecords;
    // The stand-in knows every converter by its serial number, with another reading, so its
    // reading or its call log shows wherever it answers.
    std::ofstream scenario(File("scenario.txt"));
    for (const TFakeConverter& converter : c.Converters)
      scenario << "device " << converter.Serial << "\ntext +018.0C\\r\nperiod 200\n";
    scenario.close();
    // The program has no run path, so its bare-name load searches LD_LIBRARY_PATH and then only the
    // system's folders; the stand-in lies beside the tests.
    std::filesystem::create_directory(File("nolib"));
    TProcessOptions options;
    options.WorkingDirectory = Tree.Directory();
    options.TimeoutMs = 60000;
    options.Environment = Tree.Environment();
    options.Environment.insert(
        options.Environment.end(),
        {"FTSTUB_SCENARIO=" + File("scenario.txt"), "FTSTUB_LOG=" + File("calls.log"),
         "LD_LIBRARY_PATH=" + (c.Library ? std::string(ULVAR_BUILD_DIR) + "/tests" : File("nolib"))});
    std::vector<std::string> command = UlvarCommand(TTarget::Linux);
    command.insert(command.end(), {"/USB=" + c.Serial, "/file=rec.txt", "/format={VALUE}"});
    Child = std::make_unique<TChildProcess>(command, options);
  }

  // Unplugs the converter read once the program has set its line, halfway through a reading, and
  // plugs in one with the same serial number on another terminal when the case says so.
  void Unplug() {
    TPtyDevice& device = *Devices[Case.Read];
    uint32_t deadline = GetTickCount() + 5000;
    while (device.Line().BaudRate != 9600 && TickBefore(GetTickCount(), deadline)) Sleep(5);
    ExpectLine(device.Line(), 9600, 1);
    device.Send("+02");
    Sleep(100);
    device.Disconnect();
    if (Case.Unplug == TUnplug::Back) {
      TPtyDeviceConfig config;
      config.Value = "+024.5";
      config.PeriodMs = 200;
      config.LinkPath = Tree.Node(Case.Converters[Case.Read].Tty);
      Replugged = std::make_unique<TPtyDevice>(config);
    }
  }

  void Check() {
    TProcessResult result = Child->Wait();
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_TRUE(std::regex_match(result.Output, std::regex(Case.Output))) << result.Output;
    EXPECT_EQ(ReadFile(File("rec.txt")), kEarlierRecords + Case.Record);
    std::string calls = ReadFile(File("calls.log"));
    if (Case.Library) {
      EXPECT_TRUE(std::regex_search(calls.substr(0, calls.find('\n')),
                                    std::regex("^FT_OpenEx 0x[0-9a-f]+ \"" + Case.Serial + "\" 1 ")))
          << calls.substr(0, 2000);
      EXPECT_NE(calls.find("\nFT_Read "), std::string::npos) << calls.substr(0, 2000);
    } else {
      EXPECT_FALSE(FileExists(File("calls.log"))) << "the stand-in library was loaded:\n" << calls;
    }
    for (size_t i = 0; i < Devices.size(); ++i) {
      SCOPED_TRACE(Case.Converters[i].Tty);
      if (static_cast<int>(i) != Case.Read || Case.Library)
        ExpectLine(Devices[i]->Line(), 1200, 2);  // as preset: an open would have set the line
      else if (Case.Unplug == TUnplug::Never)
        ExpectLine(Devices[i]->Line(), 9600, 1);
    }
  }

 private:
  std::string File(const std::string& name) const { return Tree.Directory() + "/" + name; }

  const TBackendCase& Case;
  TUsbSerialTree Tree;
  std::vector<std::unique_ptr<TPtyDevice>> Devices;
  std::unique_ptr<TPtyDevice> Replugged;
  std::unique_ptr<TChildProcess> Child;
};

// Runs every case at once (the failing ones take their twenty half-second attempts each).
void RunAll(const std::vector<TBackendCase>& cases) {
  std::vector<std::unique_ptr<TBackendRun>> runs;
  for (const TBackendCase& c : cases) runs.push_back(std::make_unique<TBackendRun>(c));
  for (size_t i = 0; i < cases.size(); ++i)
    if (cases[i].Unplug != TUnplug::Never) {
      SCOPED_TRACE(cases[i].Name);
      runs[i]->Unplug();
    }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    runs[i]->Check();
  }
}

const std::vector<TFakeConverter> kOne = {{"ttyUSB0", "A1B2C3", "+023.5"}};
const std::vector<TFakeConverter> kTwo = {{"ttyUSB0", "A1B2C3", "+023.5"}, {"ttyUSB1", "D4E5F6", "+031.0"}};
const std::vector<TFakeConverter> kSmallLetters = {{"ttyUSB3", "Ft4xQ9ab", "+019.5"}};

TEST(UsbBackendTest, MeasuresThroughTheKernelsConverter) {
  RunAll({
      {"a reading", "A1B2C3", kOne, 0, Value("23\\.5"), "23.5"},
      {"a lower-case serial number", "a1b2c3", kOne, 0, Value("23\\.5"), "23.5"},
      {"the second of two converters", "D4E5F6", kTwo, 1, Value("31\\.0"), "31.0"},
      // The program upper-cases what was typed; the only converter that matches regardless of case
      // is the one meant.
      {"a converter whose serial number has small letters", "ft4xq9ab", kSmallLetters, 0, Value("19\\.5"),
       "19.5"},
      {"the maker's library on the search path", "A1B2C3", kOne, 0, Value("18\\.0"), "18.0", TUnplug::Never,
       true},
      // The lost converter is let go and its half line dropped, so the one plugged in again reads right.
      {"unplugged and plugged in again", "D4E5F6", kTwo, 1, "Measuring\r\n\\.{1,19}\r\n24\\.5\r\n", "24.5",
       TUnplug::Back},
  });
}

TEST(UsbBackendTest, TwentyDotsWhenNoConverterAnswers) {
  RunAll({
      {"an unknown serial number", "ZZZZ", kOne, -1, kTwentyDots, "err"},
      {"no converter at all", "A1B2C3", {}, -1, kTwentyDots, "err"},
      {"unplugged during a measurement", "D4E5F6", kTwo, 1, kTwentyDots, "err", TUnplug::Gone},
  });
}

}  // namespace
}  // namespace ulvar::test

#endif
