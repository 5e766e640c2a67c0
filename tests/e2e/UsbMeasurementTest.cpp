// Measuring through a USB serial converter, through the real executables on Linux and under wine,
// with the stand-in D2XX library simulating the converter (tools/ftd2xx_stub/FtStub.h).
#include <gtest/gtest.h>

#include "support/Process.h"
#include "support/StubConverter.h"

#if ULVAR_POSIX

#include <charconv>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include "tools/ftd2xx_stub/FtStub.h"

namespace ulvar::test {
namespace {

namespace fs = std::filesystem;

// Which library the program finds by its bare name.
enum class TLibrary { Complete, Partial, Missing };

struct TUsbCase {
  const char* Name;
  std::string Serial;    // typed after /USB=
  std::string Scenario;  // the stand-in's converters
  std::string Output;    // pattern of standard output
  std::string Record;    // pattern of the record written with /format={VALUE}
  std::string Calls;     // pattern of the library calls, as Calls() writes them
  TLibrary Library = TLibrary::Complete;
  std::string Errors = {};  // text that standard error must hold; empty: no word of the library there
};

const std::string kConverter = "device A1B2C3 Thermometer converter\ntext +023.5C\\r\nperiod 200\n";
const std::string kTwentyDots = "Measuring\r\n\\.{20}\r\nCannot read temperature!\r\n";
const std::string kValue = "Measuring\r\n\\.{0,3}\r\n23\\.5\r\n";

// The stand-in's call log as one letter a call: O FT_OpenEx by the serial number A1B2C3 (flags 1),
// R FT_ResetDevice, E FT_SetEventNotification with mask 3, B FT_SetBaudRate 9600, C FT_Close, each
// on the converter's handle; a run of FT_GetQueueStatus and FT_Read calls is P when it holds a
// read, else Q. Anything else is X, and shows.
std::string Calls(const std::string& log) {
  char handle[32];
  auto end =
      std::to_chars(handle, handle + sizeof(handle), reinterpret_cast<uintptr_t>(FtStubDeviceHandle()), 16)
          .ptr;
  const std::string h = "0x" + std::string(handle, end);
  const std::string p = "0x[0-9a-f]+";
  const std::vector<std::pair<char, std::regex>> forms = {
      {'O', std::regex("FT_OpenEx " + p + " \"A1B2C3\" 1 " + p)},
      {'R', std::regex("FT_ResetDevice " + h)},
      {'E', std::regex("FT_SetEventNotification " + h + " 3 " + p)},
      {'B', std::regex("FT_SetBaudRate " + h + " 9600")},
      {'q', std::regex("FT_GetQueueStatus " + h + " " + p)},
      {'d', std::regex("FT_Read " + h + " " + p + " [0-9]+ " + p)},
      {'C', std::regex("FT_Close " + h)},
  };
  std::string letters;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    char letter = 'X';
    for (const auto& [l, form] : forms)
      if (std::regex_match(line, form)) letter = l;
    if (letter == 'q' || letter == 'd') {
      const bool read = letter == 'd';
      if (!letters.empty() && (letters.back() == 'Q' || letters.back() == 'P')) {
        if (read) letters.back() = 'P';
        continue;
      }
      letter = read ? 'P' : 'Q';
    }
    letters += letter;
  }
  return letters;
}

// One run of the program on a case, in a directory of its own, started at once.
class TUsbRun {
 public:
  TUsbRun(TTarget target, const TUsbCase& c) : Converter(target, c.Scenario) {
    std::vector<std::string> command = UlvarCommand(target);
    TProcessOptions options;
    options.WorkingDirectory = Converter.Directory();
    options.TimeoutMs = 60000;
    options.Environment = Converter.Environment();
    if (c.Library != TLibrary::Complete) {
      // A folder holding the partial library under the usual name, or no library at all.
      std::string bare = Converter.File("bare");
      fs::create_directory(bare);
      const std::string build = target == TTarget::Linux ? ULVAR_BUILD_DIR : ULVAR_WIN_BUILD_DIR;
      if (target == TTarget::Windows) {
        fs::copy_file(command.back(), bare + "/Ulvarconsole.exe");
        command.back() = bare + "/Ulvarconsole.exe";
        if (c.Library == TLibrary::Partial)
          fs::copy_file(build + "/tests/ftd2xx_partial.dll", bare + "/ftd2xx.dll");
      } else if (c.Library == TLibrary::Partial) {
        fs::create_symlink(build + "/tests/libftd2xx_partial.so", bare + "/libftd2xx.so");
      }
      options.Environment.push_back("LD_LIBRARY_PATH=" + bare);
    }
    command.insert(command.end(), {"/USB=" + c.Serial, "/file=rec.txt", "/format={VALUE}"});
    Child = std::make_unique<TChildProcess>(command, options);
  }

  TProcessResult Wait() { return Child->Wait(); }
  std::string Record() const { return ReadFile(Converter.File("rec.txt")); }
  std::string Log() const { return Converter.Log(); }

 private:
  TStubConverter Converter;
  std::unique_ptr<TChildProcess> Child;
};

class UsbMeasurementTest : public ::testing::TestWithParam<TTarget> {
 protected:
  void SetUp() override { ULVAR_REQUIRE_TARGET(GetParam()); }

  // Runs every case at once (the failing ones take their twenty half-second attempts each).
  void RunAll(const std::vector<TUsbCase>& cases) {
    std::vector<std::unique_ptr<TUsbRun>> runs;
    for (const TUsbCase& c : cases) runs.push_back(std::make_unique<TUsbRun>(GetParam(), c));
    for (size_t i = 0; i < cases.size(); ++i) {
      const TUsbCase& c = cases[i];
      SCOPED_TRACE(c.Name);
      TProcessResult result = runs[i]->Wait();
      EXPECT_FALSE(result.TimedOut);
      EXPECT_EQ(result.ExitCode, 0) << result.Errors;
      EXPECT_TRUE(std::regex_match(result.Output, std::regex(c.Output))) << result.Output;
      EXPECT_TRUE(std::regex_match(runs[i]->Record(), std::regex(c.Record))) << runs[i]->Record();
      std::string log = runs[i]->Log();
      EXPECT_TRUE(std::regex_match(Calls(log), std::regex(c.Calls))) << Calls(log) << "\n"
                                                                     << log.substr(0, 2000);
      if (c.Errors.empty()) {
        EXPECT_EQ(result.Errors.find("FT_"), std::string::npos) << result.Errors;
      } else {
        EXPECT_NE(result.Errors.find(c.Errors), std::string::npos) << result.Errors;
      }
    }
  }
};

TEST_P(UsbMeasurementTest, MeasuresThroughTheConverter) {
  RunAll({
      // The serial number is taken in upper case, as every option value.
      {"a reading", "a1b2c3", kConverter, kValue, "23\\.5", "OREBPC"},
      {"text in small pieces", "A1B2C3", kConverter + "chunk 2\ngap 5\n", kValue, "23\\.5", "OREBPC"},
      {"plugged in later", "A1B2C3", kConverter + "plug 2500\n", "Measuring\r\n\\.{3,19}\r\n23\\.5\r\n",
       "23\\.5", "O+REBPC"},
      {"a flood", "A1B2C3", "device A1B2C3\ntext " + std::string(3000, '7') + "\\r+023.5C\\r\nperiod 1\n",
       kValue, "23\\.5", "OREBPC"},
      {"no arrival events", "A1B2C3", kConverter + "fail FT_SetEventNotification 1\n", kValue, "23\\.5",
       "OREBPC", TLibrary::Complete, "FT_SetEventNotification failed with status 1\r\n"},
      {"a close that fails", "A1B2C3", kConverter + "fail FT_Close 1\n", kValue, "23\\.5", "OREBPC"},
      {"a library without the names it does not need", "A1B2C3", kConverter, kValue, "23\\.5", "OREBPC",
       TLibrary::Partial},
  });
}

TEST_P(UsbMeasurementTest, TwentyDotsWhenNoConverterAnswers) {
  RunAll({
      {"a serial number that matches nothing", "ZZZZ", kConverter, kTwentyDots, "err", "X+"},
      {"no serial number", "", kConverter, kTwentyDots, "err", ""},
      {"no library", "A1B2C3", kConverter, kTwentyDots, "err", "", TLibrary::Missing},
      {"unplugged before the open", "A1B2C3", kConverter + "unplug 0\n", kTwentyDots, "err", "O+"},
      {"unplugged during a read", "A1B2C3", kConverter + "unplug_at FT_Read 1\n", kTwentyDots, "err",
       "OREBPCO+"},
      // Half a line has been read when the converter goes.
      {"unplugged between reads", "A1B2C3", "device A1B2C3\ntext +023.5C\\r\nchunk 3\ngap 2000\nunplug 300\n",
       kTwentyDots, "err", "OREBPCO+"},
      {"an I/O error while the rate is set", "A1B2C3", kConverter + "fail FT_SetBaudRate 4\n", kTwentyDots,
       "err", "(OREBC)+"},
      {"text that never holds a reading", "A1B2C3",
       "device A1B2C3\ntext Kavrine C\\r*B1E1\\r\nperiod 100\nchunk 3\n", kTwentyDots, "err", "OREBPC"},
  });
}

INSTANTIATE_TEST_SUITE_P(Targets, UsbMeasurementTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });

}  // namespace
}  // namespace ulvar::test

#endif
