// The thermometer simulator as users run it: a separate program serving a COM port and a TCP port.
#include <gtest/gtest.h>

#include "support/Process.h"

#if ULVAR_POSIX

#include <regex>

namespace ulvar::test {
namespace {

TEST(SimulatorTest, TheProgramMeasuresTheSimulatorsThermometers) {
  TTempDir dir;
  TChildProcess simulator({std::string(ULVAR_BUILD_DIR) + "/tools/thermosim/thermosim", "--period", "100",
                           "--pty", dir.File("com3"), "--tcp", "0", "--value", "-7.25", "--duration",
                           "60000"});
  ASSERT_TRUE(simulator.WaitForOutput("ready", 10000)) << simulator.OutputSoFar();
  std::smatch port;
  std::string announced = simulator.OutputSoFar();
  ASSERT_TRUE(std::regex_search(announced, port, std::regex(R"(tcp 127\.0\.0\.1:(\d+))"))) << announced;

  TProcessOptions options;
  options.Environment = {"ULVAR_COM_DIR=" + dir.Path()};
  TProcessResult serial = RunUlvar(TTarget::Linux, {"/COM=3", "/nolog"}, options);
  EXPECT_TRUE(std::regex_match(serial.Output, std::regex("\\.{0,3}\r\n23\\.5\r\n"))) << serial.Output;
  TProcessResult tcp = RunUlvar(TTarget::Linux, {"/TCP=127.0.0.1:" + port[1].str(), "/nolog"});
  EXPECT_TRUE(std::regex_match(tcp.Output, std::regex("\\.{0,3}\r\n-7\\.3\r\n"))) << tcp.Output;
}

}  // namespace
}  // namespace ulvar::test

#endif
