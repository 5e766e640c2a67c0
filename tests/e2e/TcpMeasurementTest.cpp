// Measuring a thermometer on the network, through the real executables on Linux and under wine.
#include <gtest/gtest.h>

#include "support/Process.h"

#if ULVAR_POSIX

#include <filesystem>
#include <regex>

#include "tools/thermosim/TcpDevice.h"

namespace ulvar::test {
namespace {

class TcpMeasurementTest : public ::testing::TestWithParam<TTarget> {
 protected:
  TProcessResult Run(const std::vector<std::string>& args, std::vector<std::string> environment = {}) {
    TProcessOptions options;
    options.WorkingDirectory = Dir.Path();
    options.Environment = std::move(environment);
    TProcessResult result = RunUlvar(GetParam(), args, options);
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    return result;
  }

  std::string Address(const TTcpDevice& device) { return "/TCP=127.0.0.1:" + std::to_string(device.Port()); }

  TTempDir Dir;
};

TTcpDeviceConfig Sending(const std::string& text, uint32_t interval = 200) {
  TTcpDeviceConfig config;
  config.Text = text;
  config.IntervalMs = interval;
  return config;
}

TEST_P(TcpMeasurementTest, PrintsTheTemperatureAndWritesTheRecord) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TTcpDevice device(Sending("+023.5C\r"));
  device.Start();
  TProcessResult result = Run({Address(device), "/file={DATETIME(YYYY)}.txt"});
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("Measuring\r\n\\.{0,3}\r\n23\\.5\r\n")))
      << result.Output;
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
    std::string content = ReadFile(entry.path().string());
    found = std::regex_match(entry.path().filename().string(), std::regex(R"(\d{4}\.txt)")) &&
            std::regex_match(content, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d 23\.5 C\r\n)"));
    EXPECT_TRUE(found) << entry.path() << ": " << content;
  }
  EXPECT_TRUE(found);
}

TEST_P(TcpMeasurementTest, NoLogPrintsOnlyTheResult) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TTcpDevice device(Sending("-004,2C\r"));  // negative, with a comma on the wire
  device.Start();
  TProcessResult result = Run({"/nolog", Address(device)});
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("\\.{0,3}\r\n-4\\.2\r\n"))) << result.Output;
}

TEST_P(TcpMeasurementTest, ARefusedPortGivesTwentyDotsAndNoReading) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TTcpDevice device;  // find a free port, then leave it unused
  uint16_t port = device.Start();
  device.Stop();
  TProcessResult result =
      Run({"/TCP=127.0.0.1:" + std::to_string(port), "/file=rec.txt", "/format={VALUE}|"});
  EXPECT_EQ(result.Output, "Measuring\r\n....................\r\nCannot read temperature!\r\n");
  EXPECT_EQ(ReadFile(Dir.File("rec.txt")), "err|");
}

TEST_P(TcpMeasurementTest, ADeviceThatSendsNothingUsableGivesNoReading) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TTcpDeviceConfig config;
  config.Output = TTcpDeviceConfig::TOutput::Garbage;
  config.IntervalMs = 100;
  config.CloseAfterMs = 3000;  // and then it goes away in the middle of the measurement
  TTcpDevice device(config);
  device.Start();
  TProcessResult result = Run({Address(device), "/nolog"});
  EXPECT_EQ(result.Output, "....................\r\nCannot read temperature!\r\n");
}

TEST_P(TcpMeasurementTest, RecordTemplatesAreAppended) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TTcpDevice device(Sending("+21.0C\r"));
  device.Start();
  Run({Address(device), "/nolog", "/file=log.txt", "/format={VALUE(0.00)};{CHR($0D)}{CHR($0A)}"});
  Run({Address(device), "/nolog", "/FILE=log.txt", "/format={LENGTH(abc)}{VALUE}{13}{$0A}"});
  EXPECT_EQ(ReadFile(Dir.File("log.txt")),
            "21.00;\r\n\x03"
            "21.0\r\n");
}

TEST_P(TcpMeasurementTest, TheGermanLocaleWritesADecimalComma) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TTcpDevice device(Sending("+023.5C\r"));
  device.Start();
  TProcessResult result = Run({"/nolog", Address(device), "/file=de.txt", "/format={VALUE}"},
                              {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("\\.{0,3}\r\n23,5\r\n"))) << result.Output;
  EXPECT_EQ(ReadFile(Dir.File("de.txt")), "23,5");
}

TEST_P(TcpMeasurementTest, WithoutAPortTheDefault10001IsUsed) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TFileLock lock("tcp-port-10001");  // a fixed port: one test at a time
  TTcpDeviceConfig config = Sending("+19.5C\r");
  config.Port = 10001;
  TTcpDevice device(config);
  device.Start();
  TProcessResult result = Run({"/nolog", "/TCP=127.0.0.1"});
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("\\.{0,3}\r\n19\\.5\r\n"))) << result.Output;
}

INSTANTIATE_TEST_SUITE_P(Targets, TcpMeasurementTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });

}  // namespace
}  // namespace ulvar::test

#endif
