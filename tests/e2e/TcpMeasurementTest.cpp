// Measuring a thermometer on the network, through the real executables on Linux and under wine.
#include <gtest/gtest.h>

#include "support/Process.h"

#if ULVAR_POSIX

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "platform/Tick.h"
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

// A listener on 127.0.0.1 whose backlog is full, as a host that drops connection requests without
// an answer: the system then ignores new requests, and the client's own retries are all that
// happen. Answering (after AnswerAfterMs, when given) accepts everyone and sends a reading every
// 200 ms to each.
class TSilentHost {
 public:
  explicit TSilentHost(uint32_t answerAfterMs = 0) {
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(Listener, 0) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no listener");
    Port = ntohs(address.sin_port);
    for (int i = 0; i < 3; ++i) {  // fill the backlog
      int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      Fillers.push_back(filler);
    }
    Sleep(100);
    if (answerAfterMs != 0) Answerer = std::thread([this, answerAfterMs] { Answer(answerAfterMs); });
  }
  ~TSilentHost() {
    Stop = true;
    if (Answerer.joinable()) Answerer.join();
    for (int fd : Fillers) ::close(fd);
    ::close(Listener);
  }
  uint16_t Port = 0;

 private:
  void Answer(uint32_t afterMs) {
    uint32_t start = GetTickCount();
    while (!Stop && GetTickCount() - start < afterMs) Sleep(10);
    std::vector<int> clients;
    while (!Stop) {
      for (int client; (client = ::accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;)
        clients.push_back(client);
      for (int client : clients) ::send(client, "+031.5C\r", 8, MSG_NOSIGNAL);
      Sleep(200);
    }
    for (int client : clients) ::close(client);
  }

  int Listener = -1;
  std::vector<int> Fillers;
  std::thread Answerer;
  std::atomic<bool> Stop{false};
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

// A host that never answers a connection request: the attempt goes on in the background, and the
// measurement still ends after its twenty half-second attempts, not twenty waits for the connect.
TEST_P(TcpMeasurementTest, AHostThatNeverAnswersEndsTheMeasurementInTime) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TSilentHost host;
  WarmUpWine(GetParam());
  uint32_t start = GetTickCount();
  TProcessResult result =
      Run({"/TCP=127.0.0.1:" + std::to_string(host.Port), "/file=rec.txt", "/format={VALUE}|"});
  uint32_t took = GetTickCount() - start;
  EXPECT_EQ(result.Output, "Measuring\r\n....................\r\nCannot read temperature!\r\n");
  EXPECT_EQ(ReadFile(Dir.File("rec.txt")), "err|");
  EXPECT_GE(took, 10000u);
  EXPECT_LT(took, 13500u);  // 1.5 s for the first connect and 10 s of attempts, with room to start
}

// A host that answers only after a few seconds: the connection attempt under way completes and
// gives its reading in the same run.
TEST_P(TcpMeasurementTest, AHostThatAnswersLateStillGivesItsReading) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TSilentHost host(3000);
  TProcessResult result = Run({"/TCP=127.0.0.1:" + std::to_string(host.Port), "/nolog"});
  EXPECT_TRUE(std::regex_match(result.Output, std::regex("\\.{3,19}\r\n31\\.5\r\n"))) << result.Output;
}

TEST_P(TcpMeasurementTest, ADeviceThatSendsNothingUsableGivesNoReading) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TTcpDeviceConfig config;
  config.Output = TTcpDeviceConfig::TOutput::Garbage;
  config.IntervalMs = 100;
  config.CloseAfterMs = 3000;  // and then it goes away in the middle of the measurement
  // Random bytes may hold a reading ("-5" before a CR is one); these hold none, on each connection
  // the program makes.
  config.Seed = 1;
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

// File names reach the file system exactly as typed: letters that the ANSI code page lacks (1252
// under wine), and paths beyond the 260 characters of the plain form. The record itself is the
// program's text, as it always was: on Windows in the ANSI code page.
TEST_P(TcpMeasurementTest, TheRecordGoesToTheFileNamedExactly) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TTcpDevice device(Sending("+023.5C\r"));
  device.Start();
  const bool windows = GetParam() == TTarget::Windows;
  const std::string folder(150, 'd');
  std::filesystem::create_directories(Dir.File(folder + "/" + folder));
  std::string longName = Dir.File(folder + "/" + folder + "/über.txt");
  if (windows) {
    longName = "Z:" + longName;
    std::replace(longName.begin(), longName.end(), '/', '\\');
  }
  // Wine takes the program's arguments, and names its files, in the locale's encoding.
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
  for (const std::string& name : {std::string("Łódź.txt"), std::string("журнал.txt"), longName})
    Run({Address(device), "/nolog", "/file=" + name, "/format={VALUE} ü|"}, utf8);
  const std::string record = windows ? "23.5 \xFC|" : "23.5 ü|";
  EXPECT_EQ(ReadFile(Dir.File("Łódź.txt")), record);
  EXPECT_EQ(ReadFile(Dir.File("журнал.txt")), record);
  EXPECT_EQ(ReadFile(Dir.File(folder + "/" + folder + "/über.txt")), record);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);  // and none of a look-alike name
}

// As a shell's ">>": a link to a record file that does not exist yet makes the file.
TEST_P(TcpMeasurementTest, ALinkToARecordFileNotMadeYetMakesIt) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TTcpDevice device(Sending("+023.5C\r"));
  device.Start();
  std::filesystem::create_directory(Dir.File("data"));
  std::filesystem::create_symlink("data/log.txt", Dir.File("log.txt"));
  Run({Address(device), "/nolog", "/file=log.txt", "/format={VALUE}|"});
  Run({Address(device), "/nolog", "/file=log.txt", "/format={VALUE}|"});
  EXPECT_EQ(ReadFile(Dir.File("data/log.txt")), "23.5|23.5|");
  EXPECT_TRUE(std::filesystem::is_symlink(Dir.File("log.txt")));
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
