#include "logger/outputs/uNetworkOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <regex>

#include "logger/outputs/uInfluxOutput.h"
#include "logger/outputs/uMqttOutput.h"
#include "platform/Config.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

#if ULVAR_POSIX
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "support/Process.h"
#endif

namespace ulvar {
namespace {

namespace fs = std::filesystem;

TEST(LineProtocolTest, TagValuesAreEscapedAsTheProtocolRequires) {
  const std::pair<std::string, std::string> cases[] = {{"fridge 1", "fridge\\ 1"},
                                                       {"a,b=c", "a\\,b\\=c"},
                                                       {"a\\b", "a\\b"},
                                                       {"shelf\\", "shelf\\\\"},
                                                       {"x\\ y", "x\\\\\\ y"},
                                                       {"two\nlines\t", "two\\ lines\\ "},
                                                       {"Kühlraum \"Süd\"", "Kühlraum\\ \"Süd\""}};
  for (const auto& [name, tag] : cases) EXPECT_EQ(LineProtocolTag(name), tag) << name;
}

TEST(LineProtocolTest, ARoundIsOneLinePerDeviceWithAValue) {
  const std::vector<std::string> names = {"north", "a b", ""};
  const std::vector<TLogValue> values = {
      {0, true, 23.5}, {1, false, 0}, {1, true, -4.25}, {2, true, 10}, {0, true, std::nan("")}};
  EXPECT_EQ(LineProtocolRound(1797500000999, values, names),
            "temperature,device=north celsius=23.5 1797500000\n"
            "temperature,device=a\\ b celsius=-4.25 1797500000\n"
            "temperature,device=device3 celsius=10.0 1797500000\n");
  EXPECT_EQ(LineProtocolRound(1797500000000, {{1, false, 0}}, names), "");
}

TEST(NetworkAddressTest, MqttAndInfluxUrls) {
  struct TCase {
    const char* Url;
    bool Right;
    const char* Host;
    int Port;
    const char* Rest;  // MQTT: user|prefix; Influx: path and query
  };
  const TCase mqtt[] = {
      {"mqtt://broker.example", true, "broker.example", 1883, "|ulvar"},
      {"mqtts://logger@10.0.0.2:9000/site/7/", true, "10.0.0.2", 9000, "logger|site/7"},
      {"mqtt://[::1]:1884/x", true, "::1", 1884, "|x"},
      {"mqtt://u:secret@host", false, "", 0, ""},
      {"mqtt://host/a+b", false, "", 0, ""},
      {"mqtt://host:0", false, "", 0, ""},
      {"mqtt://host:65536", false, "", 0, ""},
      {"mqtt://", false, "", 0, ""},
      {"http://host", false, "", 0, ""},
  };
  for (const TCase& c : mqtt) {
    TMqttTarget target;
    std::string why;
    ASSERT_EQ(ParseMqttUrl(c.Url, target, why), c.Right) << c.Url << ": " << why;
    if (!c.Right) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(target.Host, c.Host);
    EXPECT_EQ(target.Port, c.Port);
    EXPECT_EQ(target.User + "|" + target.Prefix, c.Rest);
    EXPECT_EQ(target.Tls, std::string(c.Url).rfind("mqtts", 0) == 0);
  }
  const TCase influx[] = {
      {"http://db:8086/write?db=lab", true, "db", 8086, "/write?db=lab&precision=s"},
      {"http://db/api/v2/write?org=o&bucket=b&precision=ms", true, "db", 8086,
       "/api/v2/write?org=o&bucket=b&precision=ms"},
      {"http://127.0.0.1:8428/write", true, "127.0.0.1", 8428, "/write?precision=s"},
      {"https://db/write?db=x", false, "", 0, ""},
      {"http://user:pw@db/write", false, "", 0, ""},
      {"http://db:8086", false, "", 0, ""},
      {"db:8086/write", false, "", 0, ""},
  };
  for (const TCase& c : influx) {
    TInfluxTarget target;
    std::string why;
    ASSERT_EQ(ParseInfluxUrl(c.Url, target, why), c.Right) << c.Url << ": " << why;
    if (!c.Right) continue;
    EXPECT_EQ(target.Host, c.Host);
    EXPECT_EQ(target.Port, c.Port);
    EXPECT_EQ(target.PathAndQuery, c.Rest);
  }
}

TEST(MqttTopicTest, NamesBecomeOneSafeLevel) {
  const std::pair<std::string, std::string> cases[] = {{"fridge 1", "fridge 1"},
                                                       {"a/b+c", "a%2Fb%2Bc"},
                                                       {"#all", "%23all"},
                                                       {"50%", "50%25"},
                                                       {"", "%"},
                                                       {"Süd", "Süd"},
                                                       {"bad\xff", "bad%FF"},
                                                       {std::string("a\0b", 3), "a%00b"}};
  for (const auto& [name, level] : cases) EXPECT_EQ(MqttTopicLevel(name), level) << name;
  // The discovery id follows the connection, readable, and tells connections apart.
  const std::string id = MqttDiscoveryId("provider=TCP_CLIENT;host=192.168.1.254;port=10001");
  EXPECT_TRUE(id.rfind("ulvar_tcp_client_192_168_1_254_10001_", 0) == 0) << id;
  EXPECT_NE(id, MqttDiscoveryId("provider=TCP_CLIENT;host=192.168.1.254;port=10002"));
  EXPECT_EQ(id, MqttDiscoveryId("provider=TCP_CLIENT;host=192.168.1.254;port=10001"));
}

// What a scripted peer did, kept by the test beyond the output that owns the peer.
struct TScript {
  std::mutex Lock;
  int Attempts = 0;
  std::vector<uint64_t> Sent;
};

// A peer whose answers the test sets: the first link fails, acknowledgements come in reverse.
class TScriptedPeer : public TNetworkPeer {
 public:
  explicit TScriptedPeer(TScript& script) : Script(script) {}
  std::string Kind() const override { return "test"; }
  std::string Where() const override { return "peer P"; }
  void Messages(const TLogBatch& batch, TOutboxMessages& out) override {
    for (const TLogValue& value : batch.Values)
      out.emplace_back(batch.DueMs, "d" + std::to_string(value.Device));
  }
  bool Connect(std::string& reason) override {
    std::lock_guard lock(Script.Lock);
    if (Script.Attempts++ == 0) {
      reason = "refused";
      return false;
    }
    Linked = true;
    return true;
  }
  void Disconnect() override { Linked = false; }
  size_t Window() const override { return 3; }
  bool Ready() const override { return Linked; }
  TSent Send(const TOutboxMessage& message, std::string&) override {
    std::lock_guard lock(Script.Lock);
    Script.Sent.push_back(message.Number);
    InFlight.push_back(message.Number);
    return TSent::Waiting;
  }
  bool Poll(uint32_t, std::vector<uint64_t>& acknowledged, std::string&) override {
    acknowledged.assign(InFlight.rbegin(), InFlight.rend());
    InFlight.clear();
    return true;
  }

 private:
  TScript& Script;
  bool Linked = false;
  std::vector<uint64_t> InFlight;
};

std::mutex ReportedLock;
std::string Reported;
void Report(std::string_view line) {
  std::lock_guard lock(ReportedLock);
  Reported += std::string(line) + "\n";
}

// Also with the millisecond tick past its half (as 24.8 to 49.7 days after a machine's start), and
// wrapping meanwhile. The parameter is the tick at the start; 0: the tick as it is.
class NetworkOutputTicks : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    if (GetParam() != 0) SetTickOffset(GetParam() - (GetTickCount() - GetTickOffset()));
  }
  void TearDown() override { SetTickOffset(0); }
};

TEST_P(NetworkOutputTicks, SendsInOrderAfterALostFirstLinkAndEmptiesTheOutbox) {
  const fs::path folder = fs::temp_directory_path() / ("ulvar-network-" + std::to_string(GetTickCount()));
  auto outbox = std::make_unique<TOutbox>();
  std::string error;
  ASSERT_TRUE(outbox->Open(folder.string(), TOutbox::kDefaultLimit, error)) << error;
  SetReportSink(Report);
  TScript scripted;
  {
    TNetworkOutput output(std::make_unique<TScriptedPeer>(scripted), std::move(outbox));
    for (int round = 0; round < 3; ++round)
      output.Write({1000 * round, {}, {{0, true, 1.0}, {1, false, 0}}, true});
    const uint32_t until = GetTickCount() + 10000;
    const auto allSent = [&] {
      std::lock_guard lock(scripted.Lock);
      return scripted.Sent.size() >= 6;
    };
    while (!(allSent() && output.Figures().Messages == 0) && TickBefore(GetTickCount(), until)) Sleep(20);
    EXPECT_EQ(output.Figures().Messages, 0u);
    EXPECT_EQ(output.Figures().Output, "test");
    output.Finish(1000);
  }
  SetReportSink(nullptr);
  std::lock_guard lock(scripted.Lock);
  EXPECT_EQ(scripted.Attempts, 2);
  EXPECT_EQ(scripted.Sent, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(std::regex_search(Reported, std::regex("peer P lost: refused; \\d+ messages? in the outbox")))
      << Reported;
  EXPECT_NE(Reported.find("peer P back after"), std::string::npos) << Reported;
  // What the peer took is gone from the disk for good.
  {
    TOutbox reopened;
    ASSERT_TRUE(reopened.Open(folder.string(), TOutbox::kDefaultLimit, error)) << error;
    EXPECT_EQ(reopened.Pending(), 0u);
  }
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Tick, NetworkOutputTicks, ::testing::Values(0u, 0x80000000u + 1000, 0u - 2500),
                         [](const auto& info) {
                           return info.param == 0            ? "AsItIs"
                                  : info.param < 0xF0000000u ? "PastItsHalf"
                                                             : "NearItsWrap";
                         });

// A peer whose link does not come (a name lookup that hangs) until the test lets it.
class THangingPeer : public TScriptedPeer {
 public:
  THangingPeer(TScript& script, std::atomic<bool>& release) : TScriptedPeer(script), Release(release) {}
  bool Connect(std::string& reason) override {
    while (!Release) Sleep(10);
    return TScriptedPeer::Connect(reason);
  }

 private:
  std::atomic<bool>& Release;
};

TEST(NetworkOutputTest, AStopDoesNotWaitForAPeerThatHangs) {
  const fs::path folder = fs::temp_directory_path() / ("ulvar-hanging-" + std::to_string(GetTickCount()));
  auto outbox = std::make_unique<TOutbox>();
  std::string error;
  ASSERT_TRUE(outbox->Open(folder.string(), TOutbox::kDefaultLimit, error)) << error;
  TScript script;
  std::atomic<bool> release{false};
  auto output =
      std::make_unique<TNetworkOutput>(std::make_unique<THangingPeer>(script, release), std::move(outbox));
  output->Write({1000, {}, {{0, true, 1.0}}, true});
  Sleep(200);
  const uint32_t start = GetTickCount();
  const TOutputLoss loss = output->Finish(200);
  const uint32_t took = GetTickCount() - start;
  EXPECT_TRUE(loss.Abandoned);
  EXPECT_GE(took, 200 + TNetworkOutput::kStopGraceMs - 50);
  EXPECT_LE(took, 200 + TNetworkOutput::kStopGraceMs + 1500);
  // The program would end now; here the thread is let go and waited for before the output goes.
  release = true;
  EXPECT_FALSE(output->Finish(10000).Abandoned);
  output.reset();
  {
    TOutbox reopened;
    ASSERT_TRUE(reopened.Open(folder.string(), TOutbox::kDefaultLimit, error)) << error;
    EXPECT_EQ(reopened.Pending(), 1u) << "what it had not sent is on the disk";
  }
  fs::remove_all(folder);
}

#if ULVAR_POSIX
// A peer's socket numbered past what select() can take, as in a logger with a thousand devices: the
// rounds still go out, to a broker and to a database (the MQTT library's own loop refused such a
// socket for ever; the HTTP client's check of a kept connection blocked on it).
TEST(NetworkPeerTest, RoundsGoOutOverSocketsNumberedPastSelectsLimit) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1300) GTEST_SKIP() << "needs 1,300 descriptors";
  rlimit raised = limit;
  raised.rlim_cur = 1300;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  std::vector<int> held;
  while (held.size() < 1100) held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  test::TTempDir dir;
  const uint16_t brokerPort = test::FreePort(), databasePort = test::FreePort();
  std::ofstream(dir.File("broker.conf"))
      << "listener " << brokerPort << " 127.0.0.1\nallow_anonymous true\nuser root\n";
  test::TChildProcess broker({"mosquitto", "-c", dir.File("broker.conf")});
  test::TChildProcess database({"victoria-metrics",
                                "-httpListenAddr=127.0.0.1:" + std::to_string(databasePort),
                                "-storageDataPath=" + dir.File("vm"), "-loggerLevel=ERROR"});
  const uint32_t until = GetTickCount() + 10000;
  while (
      (test::RunProcess({"mosquitto_pub", "-p", std::to_string(brokerPort), "-t", "probe", "-n"}).ExitCode !=
           0 ||
       test::RunProcess({"curl", "-sf", "http://127.0.0.1:" + std::to_string(databasePort) + "/health"})
               .ExitCode != 0) &&
      TickBefore(GetTickCount(), until))
    Sleep(100);

  std::string error;
  TMqttOptions mqtt;
  ASSERT_TRUE(ParseMqttUrl("mqtt://127.0.0.1:" + std::to_string(brokerPort), mqtt.Target, error)) << error;
  mqtt.Devices = {{"fridge", "provider=TCP_CLIENT;host=127.0.0.1;port=1"}};
  TInfluxTarget influx;
  ASSERT_TRUE(
      ParseInfluxUrl("http://127.0.0.1:" + std::to_string(databasePort) + "/write?db=x", influx, error));
  {
    std::lock_guard lock(ReportedLock);
    Reported.clear();
  }
  SetReportSink(Report);
  for (int kind = 0; kind < 2; ++kind) {
    auto outbox = std::make_unique<TOutbox>();
    ASSERT_TRUE(outbox->Open(dir.File(kind == 0 ? "mqtt" : "influx"), TOutbox::kDefaultLimit, error))
        << error;
    TNetworkOutput output(kind == 0 ? MakeMqttPeer(mqtt) : MakeInfluxPeer(influx, "", {"fridge"}),
                          std::move(outbox));
    for (int round = 1; round <= 3; ++round) {
      output.Write({1000 * round, {}, {{0, true, 20.5}}, true});
      Sleep(700);  // a kept connection is used again for the next
    }
    Sleep(1500);
    EXPECT_EQ(output.Figures().Messages, 0u) << output.Figures().Output;
    EXPECT_TRUE(output.Finish(1000).Abandoned == false);
  }
  SetReportSink(nullptr);
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::lock_guard lock(ReportedLock);
  EXPECT_EQ(Reported.find("lost"), std::string::npos) << Reported;
}
#endif

}  // namespace
}  // namespace ulvar
