// The logger's options kept in a file, and records with braces, through the real executable on
// Linux and under wine: what a service or a scheduled task runs.
#include <gtest/gtest.h>

#include "support/Process.h"

#if ULVAR_POSIX

#include <fstream>

#include "tools/thermosim/TcpDevice.h"

namespace ulvar::test {
namespace {

class LoggerOptionsFileTest : public ::testing::TestWithParam<TTarget> {
 protected:
  void SetUp() override {
    ULVAR_REQUIRE_TARGET(GetParam());
    // Wine's server and helpers started outside this test's process groups, which its stops kill.
    WarmUpWine(GetParam());
  }

  TProcessResult Run(const std::vector<std::string>& args, std::vector<std::string> environment = {}) {
    std::vector<std::string> command = LogCommand(GetParam());
    command.insert(command.end(), args.begin(), args.end());
    TProcessOptions options;
    options.Environment = std::move(environment);
    options.WorkingDirectory = Dir.Path();
    options.TimeoutMs = 60000;
    TProcessResult result = RunProcess(command, options);
    EXPECT_FALSE(result.TimedOut);
    return result;
  }

  TTempDir Dir;
};

TEST_P(LoggerOptionsFileTest, AnOptionsFileGivesDevicesAndTemplatesUnquoted) {
  TTcpDeviceConfig talking;
  talking.IntervalMs = 200;
  TTcpDevice device(talking);
  device.Start();
  std::ofstream(Dir.File("lab.conf"), std::ios::binary)
      << "# a JSON line for each device\r\n"
      << "  /TCP=127.0.0.1:" << device.Port() << "\r\n"
      << "/name=Lab, \"north\" \\ shelf\n"
      << "\n"
      << "/format={LBRACE}\"device\":\"{DEVICE(json)}\",\"celsius\":{VALUE}{RBRACE}{CHR($0A)}\n";
  TProcessResult result = Run({"/options=lab.conf"});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(result.Output, "{\"device\":\"Lab, \\\"north\\\" \\\\ shelf\",\"celsius\":23.5}\n");
}

TEST_P(LoggerOptionsFileTest, AnOptionsFileThatCannotBeReadIsAWrongArgument) {
  TProcessResult result = Run({"/options=missing.conf"});
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Output, "");
  EXPECT_NE(result.Errors.find("Cannot read the options file 'missing.conf'"), std::string::npos)
      << result.Errors;
}

// Text as UTF-16 LE with its byte order mark, as PowerShell 5.1's ">" writes it (ASCII and
// two-byte UTF-8 here).
std::string PowerShellText(const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t code = c;
    if ((c & 0xE0) == 0xC0) code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
    bytes += static_cast<char>(code & 0xFF);
    bytes += static_cast<char>(code >> 8);
  }
  return bytes;
}

// What Notepad (UTF-8, with a byte order mark or without) and PowerShell 5.1 save: non-ASCII names
// of files and devices arrive intact, on Linux and on Windows.
TEST_P(LoggerOptionsFileTest, OptionsFilesInUtf8AndUtf16KeepTheirNames) {
  TTcpDeviceConfig talking;
  talking.IntervalMs = 200;
  TTcpDevice device(talking);
  device.Start();
  const std::string options = "/TCP=127.0.0.1:" + std::to_string(device.Port()) +
                              "\r\n/name=Kessel Süd  # Halle 2\r\n/format={DEVICE}={VALUE}|\r\n";
  const std::pair<std::string, std::string> files[] = {
      {"notepad.conf", options + "/file=\"Łódź-журнал 1.csv\"\r\n"},
      {"notepad-bom.conf", "\xEF\xBB\xBF" + options + "/file=Łódź-журнал 2.csv\r\n"},
      {"powershell.conf", PowerShellText(options + "/file=Łódź-журнал 3.csv\r\n")},
  };
  for (const auto& [name, text] : files) {
    std::ofstream(Dir.File(name), std::ios::binary) << text;
    // Wine names its files in the locale's encoding.
    TProcessResult result = Run({"/options=" + name}, {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"});
    EXPECT_EQ(result.ExitCode, 0) << name << ": " << result.Errors;
  }
  for (const char* number : {"1", "2", "3"})
    EXPECT_EQ(ReadFile(Dir.File(std::string("Łódź-журнал ") + number + ".csv")), "Kessel Süd=23.5|")
        << number;
}

TEST_P(LoggerOptionsFileTest, AWrongLineIsNamedByItsFileAndLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"# lab\n/COM=3\n/evry=60\n", "Ulvarlog: lab.conf:3: Bad argument:'/evry=60'!"},
      {"/TCP=127.0.0.1:65536\n",
       "Ulvarlog: lab.conf:1: '/TCP=127.0.0.1:65536': a TCP port is a number from 1 to 65535"},
      {"/COM=3\n/format={VALU}\n",
       "Ulvarlog: lab.conf:2: '/format={VALU}': {VALU}: there is no function VALU"},
      {"/COM=3\n/COM=3\n",
       "Ulvarlog: lab.conf:2: two devices are named 'COM3'; give one of them another name with /name="},
      {std::string("/COM=3\n/name=a\0\n", 16),
       "Ulvarlog: Cannot read the options file 'lab.conf': line 2 holds a NUL byte"},
  };
  for (const auto& [text, message] : cases) {
    std::ofstream(Dir.File("lab.conf"), std::ios::binary | std::ios::trunc) << text;
    TProcessResult result = Run({"/options=lab.conf"});
    EXPECT_EQ(result.ExitCode, 2) << message;
    std::string errors = result.Errors;
    if (!errors.empty() && errors.back() == '\n') errors.pop_back();
    if (!errors.empty() && errors.back() == '\r') errors.pop_back();
    EXPECT_EQ(errors, message);
  }
  // The name of a file, as given, cannot put control characters on standard error. (The Windows
  // command line splits at them.)
  if (GetParam() != TTarget::Linux) return;
  TProcessResult result = Run({"/options=x\x1b[2J\ny.conf"});
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_NE(result.Errors.find("'x\\x1B[2J\\x0Ay.conf'"), std::string::npos) << result.Errors;
}

INSTANTIATE_TEST_SUITE_P(Targets, LoggerOptionsFileTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });

}  // namespace
}  // namespace ulvar::test

#endif
