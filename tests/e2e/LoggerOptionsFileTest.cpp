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

  TProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> command = LogCommand(GetParam());
    command.insert(command.end(), args.begin(), args.end());
    TProcessOptions options;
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

INSTANTIATE_TEST_SUITE_P(Targets, LoggerOptionsFileTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });

}  // namespace
}  // namespace ulvar::test

#endif
