// The hidden "DST" switch: everything a link receives is mirrored to the terminal program, through
// the real executables on Linux (a datagram socket) and under wine (a window of the terminal's class).
#include <gtest/gtest.h>

#include "support/Process.h"

#if ULVAR_POSIX

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>

#include "tools/thermosim/TcpDevice.h"

namespace ulvar::test {
namespace {

// The terminal program's socket in a runtime directory of the test's own.
class TTerminalSocket {
 public:
  explicit TTerminalSocket(const std::string& dir) {
    Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = dir + "/TfMainMarlitTerm";
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  ~TTerminalSocket() { ::close(Fd); }

  std::vector<std::string> Datagrams() {
    std::vector<std::string> received;
    char buffer[70000];
    for (ssize_t n; (n = ::recv(Fd, buffer, sizeof(buffer), 0)) >= 0;) received.emplace_back(buffer, n);
    return received;
  }

 private:
  int Fd = -1;
};

TTcpDevice* StartDevice() {
  TTcpDeviceConfig config;
  config.IntervalMs = 100;
  auto* device = new TTcpDevice(config);
  device->Start();
  return device;
}

// A thermometer on TCP, and the terminal's socket in a runtime directory of the test's own.
class TraceSocketTest : public ::testing::Test {
 protected:
  TProcessResult Run(const std::string& traceSwitch) {
    TProcessOptions options;
    options.Environment = {"XDG_RUNTIME_DIR=" + Dir.Path()};
    return RunUlvar(TTarget::Linux,
                    {traceSwitch, "/TCP=127.0.0.1:" + std::to_string(Device->Port()), "/nolog"}, options);
  }

  std::unique_ptr<TTcpDevice> Device{StartDevice()};
  TTempDir Dir;
  TTerminalSocket Terminal{Dir.Path()};
};

TEST_F(TraceSocketTest, DstMirrorsWhatTheLinkReceivesToTheTerminalSocket) {
  TProcessResult result = Run("/DST");
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("Bad argument:'/DST'!\r\n\\.{0,3}\r\n23\\.5\r\n")))
      << result.Output;
  std::string received;
  for (const std::string& datagram : Terminal.Datagrams()) {
    ASSERT_FALSE(datagram.empty());
    EXPECT_EQ(datagram[0], '\x02');  // received data only: the program sends nothing
    received += datagram.substr(1);
  }
  EXPECT_NE(received.find("+023.5C\r"), std::string::npos) << received;
}

TEST_F(TraceSocketTest, WithoutTheSwitchNothingIsMirrored) {
  Run("DST=1");
  EXPECT_TRUE(Terminal.Datagrams().empty());
}

TEST(TraceTest, DstMirrorsToTheTerminalWindowUnderWine) {
  ULVAR_REQUIRE_TARGET(TTarget::Windows);
  std::unique_ptr<TTcpDevice> device(StartDevice());
  TTempDir dir;
  std::string record = dir.File("record.txt");
  std::vector<std::string> window = {std::string(ULVAR_SOURCE_DIR) + "/scripts/wine-run.sh",
                                     std::string(ULVAR_WIN_BUILD_DIR) + "/tests/termwindow.exe", record,
                                     "60000"};
  TChildProcess terminal(window);
  ASSERT_TRUE(terminal.WaitForOutput("ready", 60000)) << terminal.OutputSoFar();
  TProcessResult result =
      RunUlvar(TTarget::Windows, {"-dst", "/TCP=127.0.0.1:" + std::to_string(device->Port()), "/nolog"});
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("Bad argument:'-dst'!\r\n\\.{0,3}\r\n23\\.5\r\n")))
      << result.Output;
  terminal.SendSignal(SIGKILL);
  // "+023.5C" CR as hex, after the Kind byte 02.
  EXPECT_NE(ReadFile(record).find("data=022b3032332e35430d"), std::string::npos) << ReadFile(record);
}

}  // namespace
}  // namespace ulvar::test

#endif
