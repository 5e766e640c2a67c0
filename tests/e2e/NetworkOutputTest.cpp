// The logger's MQTT and line-protocol outputs through the real executable, on Linux and under wine,
// against a real broker (mosquitto) and real databases (VictoriaMetrics, InfluxDB 1.x) started here
// on 127.0.0.1: every round arrives as the records file has it, outages of the peer (with a restart
// of the logger in the middle) lose nothing, a full disk under the outbox stops nothing, and wrong
// passwords, untrusted certificates and refused writes are each told, without a busy retry.
#include <gtest/gtest.h>

#include "support/Process.h"

#if ULVAR_POSIX

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/Tick.h"
#include "support/TextLines.h"
#include "tools/thermosim/TcpDevice.h"

namespace ulvar::test {
namespace {

bool Listening(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const uint32_t until = GetTickCount() + timeoutMs;
  while (!done()) {
    if (!TickBefore(GetTickCount(), until)) return false;
    Sleep(100);
  }
  return true;
}

std::string Shell(const std::string& command) {
  return RunProcess({"/bin/sh", "-c", command}).Output;
}

// A server of the test's: started by a shell line whose output goes to a log file (a pipe that
// nobody reads would stall it), stopped and started again on the same port.
class TServer {
 public:
  TServer(std::string command, uint16_t port) : Command(std::move(command)), Port(port) {}
  ~TServer() { Stop(); }
  void Start() {
    TProcessOptions options;
    options.TimeoutMs = 600000;
    Child = std::make_unique<TChildProcess>(std::vector<std::string>{"/bin/sh", "-c", "exec " + Command},
                                            options);
    ASSERT_TRUE(WaitUntil([&] { return Listening(Port); }, 20000)) << Command;
  }
  void Stop() {
    if (!Child) return;
    Child->SendSignal(SIGTERM);
    Child->Wait();
    Child.reset();
  }

 private:
  const std::string Command;
  const uint16_t Port;
  std::unique_ptr<TChildProcess> Child;
};

TTcpDeviceConfig Talking(const std::string& text) {
  TTcpDeviceConfig config;
  config.Text = text;
  config.IntervalMs = 200;
  return config;
}

// One state message as a subscriber got it: device topic level, due time, value ("null": none).
struct TState {
  std::string Device, Time, Celsius;
};

std::vector<TState> States(const std::string& subscriberOutput) {
  static const std::regex line(R"re(^\S+/([^/\n]+)/state \{"time":"([^"]+)","celsius":([^}]+)\}$)re");
  std::vector<TState> states;
  for (const std::string& text : SplitLines(subscriberOutput)) {
    std::smatch m;
    if (std::regex_match(text, m, line)) states.push_back({m[1], m[2], m[3]});
  }
  return states;
}

// The records file as (device, time) -> value, from "/format={UTC(...)} {DEVICE}|{VALUE(0.00)}".
std::map<std::pair<std::string, std::string>, double> Records(const std::string& text) {
  std::map<std::pair<std::string, std::string>, double> records;
  static const std::regex line(R"(^(\S+) ([^|]+)\|(\S+)\r?$)");
  for (const std::string& record : SplitLines(text)) {
    std::smatch m;
    if (std::regex_match(record, m, line)) records[{m[2], m[1]}] = std::stod(m[3]);
  }
  return records;
}

constexpr const char* kRecordFormat =
    "/format={UTC(yyyy-mm-dd\"T\"hh\":\"nn\":\"ss\"Z\")} {DEVICE}|{VALUE(0.00)}{13}{10}";

class NetworkOutputTest : public ::testing::TestWithParam<TTarget> {
 protected:
  void SetUp() override {
    ULVAR_REQUIRE_TARGET(GetParam());
    WarmUpWine(GetParam());
    a.Start();
    b.Start();
  }

  std::unique_ptr<TServer> Broker(const std::string& extra = "", uint16_t port = 0) {
    BrokerPort = port != 0 ? port : FreePort();
    const std::string conf = Dir.File("mosquitto-" + std::to_string(BrokerPort) + ".conf");
    std::ofstream(conf) << "listener " << BrokerPort << " 127.0.0.1\n"
                        << (extra.empty() ? "allow_anonymous true\n" : extra) << "persistence true\n"
                        << "persistence_location " << Dir.Path() << "/\n"
                        << "log_dest file " << Dir.File("mosquitto.log") << "\n"
                        << "user root\n";  // no switch to a user that cannot write the test's folder
    auto broker = std::make_unique<TServer>("mosquitto -c " + conf, BrokerPort);
    broker->Start();
    return broker;
  }

  std::unique_ptr<TServer> Victoria() {
    DatabasePort = FreePort();
    auto server = std::make_unique<TServer>(
        "victoria-metrics -httpListenAddr=127.0.0.1:" + std::to_string(DatabasePort) +
            " -storageDataPath=" + Dir.File("vm") + " >" + Dir.File("vm.log") + " 2>&1",
        DatabasePort);
    server->Start();
    return server;
  }

  // Every point VictoriaMetrics holds, as (device, time) -> value.
  std::map<std::pair<std::string, std::string>, double> Points() {
    const std::string base = "http://127.0.0.1:" + std::to_string(DatabasePort);
    Shell("curl -s " + base + "/internal/force_flush");
    const std::string json = Shell("curl -s " + base + "/api/v1/export -d 'match[]=temperature_celsius'");
    // One line per series: {"metric":{...,"device":"NAME"},"values":[...],"timestamps":[...]}
    std::map<std::pair<std::string, std::string>, double> points;
    static const std::regex series(
        R"re("device":"([^"]*)".*"values":\[([^\]]*)\],"timestamps":\[([^\]]*)\])re");
    for (const std::string& text : SplitLines(json)) {
      std::smatch m;
      if (!std::regex_search(text, m, series)) continue;
      std::istringstream values(m[2].str()), times(m[3].str());
      std::string value, time;
      while (std::getline(values, value, ',') && std::getline(times, time, ',')) {
        const time_t seconds = std::stoll(time) / 1000;
        char iso[32];
        std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&seconds));
        points[{m[1], iso}] = std::stod(value);
      }
    }
    return points;
  }

  // A subscriber with a session the broker keeps (so it misses nothing while it is away), its
  // output in a file.
  std::unique_ptr<TServer> Subscriber(const std::string& topics = "ulvar/#") {
    auto subscriber = std::make_unique<TServer>(
        "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(BrokerPort) + " -q 1 -c -i ulvar-test -v -t '" +
            topics + "' >>" + Dir.File("sub.txt") + " 2>&1",
        BrokerPort);
    subscriber->Start();
    Sleep(300);  // subscribed
    return subscriber;
  }
  std::string Subscribed() { return ReadFile(Dir.File("sub.txt")); }

  std::unique_ptr<TChildProcess> Logger(std::vector<std::string> args) {
    std::vector<std::string> command = LogCommand(GetParam());
    for (const std::string& device : std::vector<std::string>{Tcp(a), "/name=north", Tcp(b), "/name=a/b+c"})
      command.push_back(device);
    for (std::string& arg : args) command.push_back(std::move(arg));
    TProcessOptions options;
    options.WorkingDirectory = Dir.Path();
    options.TimeoutMs = 300000;
    return std::make_unique<TChildProcess>(command, options);
  }

  TProcessResult Stop(TChildProcess& child) {
    ::kill(child.Pid(), GetParam() == TTarget::Linux ? SIGTERM : SIGINT);
    TProcessResult result = child.Wait();
    EXPECT_FALSE(result.TimedOut);
    return result;
  }

  static std::string Tcp(const TTcpDevice& device) {
    return "/TCP=127.0.0.1:" + std::to_string(device.Port());
  }

  std::string Mqtt() const { return "/mqtt=mqtt://127.0.0.1:" + std::to_string(BrokerPort); }
  std::string Influx() const {
    return "/influx=http://127.0.0.1:" + std::to_string(DatabasePort) + "/write?db=lab";
  }

  // The rounds that the logger's last stop left in an outbox (it says how many messages stay):
  // they go at its next start, so they are not missing. Each message holds at most one round.
  static std::set<std::string> KeptAtTheStop(
      const std::string& errors, const std::string& peer,
      const std::map<std::pair<std::string, std::string>, double>& records) {
    std::smatch m;
    std::set<std::string> kept;
    if (!std::regex_search(errors, m, std::regex(peer + " \\S+: (\\d+) messages? stay in the outbox")))
      return kept;
    std::set<std::string> times;
    for (const auto& [key, value] : records) times.insert(key.second);
    for (auto it = times.rbegin(); it != times.rend() && kept.size() < std::stoul(m[1]); ++it)
      kept.insert(*it);
    return kept;
  }

  // Every record of the file reached the subscriber (one state message each, same time and
  // value) and the database, in order for each device, and nothing else did.
  void ExpectEverythingArrived(const std::string& errors, bool database = true) {
    const auto records = Records(ReadFile(Dir.File("rec.txt")));
    ASSERT_GE(records.size(), 4u) << ReadFile(Dir.File("rec.txt"));
    const std::map<std::string, std::string> topicOf = {{"north", "north"}, {"a/b+c", "a%2Fb%2Bc"}};
    std::map<std::pair<std::string, std::string>, double> got;
    std::map<std::string, std::string> last;
    for (const TState& state : States(Subscribed())) {
      // Delivery is at least once: what was sent again after a lost link may come twice (the
      // acknowledgement was lost, not the message), and only that may come after a later round.
      const bool again = got.count({state.Device, state.Time}) > 0;
      EXPECT_TRUE(again || state.Time > last[state.Device])
          << "out of order: " << state.Device << " " << state.Time;
      last[state.Device] = std::max(last[state.Device], state.Time);
      got[{state.Device, state.Time}] = std::stod(state.Celsius);
    }
    const std::set<std::string> brokerKept = KeptAtTheStop(errors, "mqtt broker", records);
    for (const auto& [key, value] : records) {
      const auto found = got.find({topicOf.at(key.first), key.second});
      if (found == got.end() && brokerKept.count(key.second)) continue;
      ASSERT_NE(found, got.end()) << key.first << " " << key.second << " never reached the subscriber\n"
                                  << Subscribed() << errors;
      EXPECT_DOUBLE_EQ(found->second, value);
    }
    if (!database) return;
    const auto points = Points();
    const std::set<std::string> databaseKept = KeptAtTheStop(errors, "database", records);
    size_t missing = 0;
    for (const auto& [key, value] : records) {
      const auto found = points.find(key);
      if (found == points.end() && databaseKept.count(key.second)) {
        ++missing;
        continue;
      }
      ASSERT_NE(found, points.end()) << key.first << " " << key.second << " never reached the database\n"
                                     << errors;
      EXPECT_DOUBLE_EQ(found->second, value);
    }
    EXPECT_EQ(points.size() + missing, records.size());
  }

  TTempDir Dir;
  TTcpDevice a{Talking("+023.5C\r")}, b{Talking("-004.25C\r")};
  uint16_t BrokerPort = 0, DatabasePort = 0;
};

TEST_P(NetworkOutputTest, EveryRoundArrivesAsTheRecordsHaveIt) {
  auto broker = Broker();
  auto database = Victoria();
  auto subscriber = Subscriber();
  const std::string metrics = "http://127.0.0.1:" + std::to_string(FreePort()) + "/metrics";
  auto logger = Logger({"/every=1", "/file=rec.txt", kRecordFormat, Mqtt(), Influx(),
                        "/listen=" + metrics.substr(7, metrics.size() - 15)});
  Sleep(4500);
  const std::string samples = Shell("curl -s " + metrics);
  EXPECT_TRUE(std::regex_search(samples, std::regex(R"(\nulvar_outbox_messages\{output="mqtt"\} \d+\n)"
                                                    R"(ulvar_outbox_messages\{output="influx"\} \d+\n)")))
      << samples;
  EXPECT_NE(samples.find("\nulvar_outbox_dropped_total{output=\"mqtt\"} 0\n"), std::string::npos) << samples;
  TProcessResult result = Stop(*logger);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  ExpectEverythingArrived(result.Errors);
  // The live topics: the logger's status went offline at its stop, as each device's availability.
  const std::string all = Subscribed();
  EXPECT_NE(all.find("ulvar/status online\n"), std::string::npos) << all;
  EXPECT_NE(all.find("ulvar/north/availability online\n"), std::string::npos) << all;
  EXPECT_EQ(all.substr(all.rfind("ulvar/status ")),
            "ulvar/status offline\nulvar/north/availability offline\n"
            "ulvar/a%2Fb%2Bc/availability offline\n");
}

// Both peers go away for 20 s; the rounds of the outage arrive afterwards, in order, none lost.
TEST_P(NetworkOutputTest, AnOutageOfBothPeersLosesNothing) {
  auto broker = Broker();
  auto database = Victoria();
  auto subscriber = Subscriber();
  auto logger = Logger({"/every=1", "/file=rec.txt", kRecordFormat, Mqtt(), Influx()});
  Sleep(3000);
  subscriber->Stop();
  broker->Stop();
  database->Stop();
  Sleep(20000);
  broker = Broker("allow_anonymous true\n", BrokerPort);
  database->Start();
  subscriber = Subscriber();
  // Told when they went and when they came back, with the backlog's size.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string errors = logger->ErrorsSoFar();
        return errors.find("mqtt broker 127.0.0.1:" + std::to_string(BrokerPort) + " back after") !=
                   std::string::npos &&
               errors.find("database http://127.0.0.1:" + std::to_string(DatabasePort) +
                           "/write?db=lab back after") != std::string::npos;
      },
      30000))
      << logger->ErrorsSoFar();
  Sleep(1500);
  TProcessResult result = Stop(*logger);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_TRUE(std::regex_search(
      result.Errors, std::regex("mqtt broker 127\\.0\\.0\\.1:\\d+ lost: .*; \\d+ messages? in the outbox")))
      << result.Errors;
  EXPECT_TRUE(std::regex_search(result.Errors, std::regex("back after \\d+ s; \\d+ messages? in the outbox")))
      << result.Errors;
  ExpectEverythingArrived(result.Errors);
}

TEST_P(NetworkOutputTest, ALoggerRestartedDuringAnOutageSendsWhatItKeptFirst) {
  auto broker = Broker();
  auto database = Victoria();
  auto subscriber = Subscriber();
  auto logger = Logger({"/every=1", "/file=rec.txt", kRecordFormat, Mqtt(), Influx()});
  Sleep(2500);
  subscriber->Stop();
  broker->Stop();
  database->Stop();
  Sleep(8000);
  TProcessResult first = Stop(*logger);
  EXPECT_EQ(first.ExitCode, 0) << first.Errors;
  EXPECT_NE(first.Errors.find("stay in the outbox, to be sent first at the next start"), std::string::npos)
      << first.Errors;
  logger = Logger({"/every=1", "/file=rec.txt", kRecordFormat, Mqtt(), Influx()});
  Sleep(8000);
  broker = Broker("allow_anonymous true\n", BrokerPort);
  database->Start();
  subscriber = Subscriber();
  ASSERT_TRUE(WaitUntil([&] { return logger->ErrorsSoFar().find("back after") != std::string::npos; }, 30000))
      << logger->ErrorsSoFar();
  Sleep(3000);
  TProcessResult second = Stop(*logger);
  EXPECT_NE(second.Errors.find("from an earlier run wait in the outbox; they go first"), std::string::npos)
      << second.Errors;
  SCOPED_TRACE(first.Errors);
  ExpectEverythingArrived(second.Errors);
}

TEST_P(NetworkOutputTest, RetainedStateAndDiscoveryForALateSubscriber) {
  auto broker = Broker();
  auto logger = Logger({"/every=1", "/file=rec.txt", kRecordFormat, Mqtt() + "/site7", "/mqtt-discovery"});
  Sleep(3500);
  const std::string before = Records(ReadFile(Dir.File("rec.txt"))).rbegin()->first.second;
  // Connects after the logger: gets the latest of every device and each discovery document.
  // One filter each: a subscriber that takes retained messages only ends at the first live one, which
  // the broker may send between the retained messages of two filters.
  const auto retained = [&](const std::string& filter) {
    return Shell("mosquitto_sub -h 127.0.0.1 -p " + std::to_string(BrokerPort) +
                 " -v -W 2 --retained-only -t '" + filter + "' 2>&1");
  };
  const std::string latest = retained("site7/+/state") + retained("homeassistant/#");
  TProcessResult result = Stop(*logger);
  const std::vector<TState> states = States(latest);
  ASSERT_EQ(states.size(), 2u) << latest;
  EXPECT_EQ(states[0].Celsius, "23.5");
  EXPECT_EQ(states[1].Celsius, "-4.25");
  // The latest round when it subscribed (a round may have come while it did).
  const std::string after = Records(ReadFile(Dir.File("rec.txt"))).rbegin()->first.second;
  EXPECT_TRUE(states[0].Time >= before && states[0].Time <= after) << before << " " << after << "\n"
                                                                   << latest;
  // Each discovery document, parsed as JSON, field by field.
  std::istringstream lines(latest);
  int documents = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("homeassistant/", 0) != 0) continue;
    ++documents;
    const std::string topic = line.substr(0, line.find(' '));
    const std::string document = line.substr(topic.size() + 1);
    std::ofstream(Dir.File("doc.json")) << document;
    const std::string fields = Shell(
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "print(\"|\".join(str(d.get(k)) for k in [\"device_class\",\"unit_of_measurement\",\"state_class\","
        "\"state_topic\",\"value_template\",\"availability_topic\",\"unique_id\"])); "
        "print(d[\"device\"][\"name\"], d[\"device\"][\"identifiers\"][0] == d[\"unique_id\"])' " +
        Dir.File("doc.json"));
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(fields, m,
                         std::regex("temperature\\|\xC2\xB0"
                                    "C\\|measurement\\|site7/([^/]+)/state\\|"
                                    "\\{\\{ value_json\\.celsius \\}\\}\\|site7/([^/]+)/availability\\|"
                                    "(ulvar_tcp_client_127_0_0_1_\\d+_[0-9a-f]{8})\n(.+) True\n")))
        << document << "\n"
        << fields;
    EXPECT_EQ(m[1], m[2]);
    EXPECT_EQ(topic, "homeassistant/sensor/" + m[3].str() + "/temperature/config");
    EXPECT_EQ(m[4] == "north" ? "north" : "a%2Fb%2Bc", m[1]);
  }
  EXPECT_EQ(documents, 2) << latest;
}

TEST_P(NetworkOutputTest, AWrongPasswordIsToldAndTriedAgainOnlyNowAndThen) {
  std::ofstream(Dir.File("passwords")) << "lab:right\n";
  Shell("mosquitto_passwd -U " + Dir.File("passwords"));
  auto broker = Broker("allow_anonymous false\npassword_file " + Dir.File("passwords") + "\n");
  std::ofstream(Dir.File("secret")) << "wrong\n";
  auto logger = Logger({"/every=1", "/mqtt=mqtt://lab@127.0.0.1:" + std::to_string(BrokerPort),
                        "/mqtt-password-file=" + Dir.File("secret")});
  Sleep(8000);
  TProcessResult result = Stop(*logger);
  EXPECT_NE(result.Errors.find("lost: the broker refused the connection: Connection Refused: not authorised"),
            std::string::npos)
      << result.Errors;
  EXPECT_EQ(result.Errors.find("wrong"), std::string::npos) << "the password is never shown";
  // Tries after 1, 2 and 4 s (each give or take a fifth): four in 8 s, not one a round or more.
  const std::string log = ReadFile(Dir.File("mosquitto.log"));
  size_t attempts = 0;
  for (size_t at = 0; (at = log.find("New connection from", at)) != std::string::npos; ++at) ++attempts;
  EXPECT_GE(attempts, 3u) << log;
  EXPECT_LE(attempts, 5u) << log;
}

TEST_P(NetworkOutputTest, TheBrokersCertificateIsVerified) {
  const std::string d = Dir.Path();
  Shell("cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=ulvar-test-ca && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
        "-subj /CN=127.0.0.1 && printf 'subjectAltName=IP:127.0.0.1\\n' >ext && openssl x509 -req -in "
        "server.csr "
        "-CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext 2>&1");
  ASSERT_TRUE(FileExists(Dir.File("server.pem")));
  auto broker = Broker("allow_anonymous true\ncertfile " + Dir.File("server.pem") + "\nkeyfile " +
                       Dir.File("server.key") + "\n");
  const std::string tls = "/mqtt=mqtts://127.0.0.1:" + std::to_string(BrokerPort);
  if (GetParam() == TTarget::Windows) {
    // The Windows build has no TLS: refused at the start, not sent in clear.
    auto logger = Logger({"/every=1", tls});
    TProcessResult result = logger->Wait();
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(result.Errors.find("this build has no TLS"), std::string::npos) << result.Errors;
    return;
  }
  // Signed by an authority the system does not trust: told, and nothing sent.
  auto untrusted = Logger({"/every=1", tls});
  Sleep(3500);
  TProcessResult refused = Stop(*untrusted);
  EXPECT_NE(refused.Errors.find("lost: the TLS handshake failed"), std::string::npos) << refused.Errors;
  // With that authority given, the rounds arrive.
  auto logger = Logger({"/every=1", "/file=rec.txt", kRecordFormat, tls, "/mqtt-ca=" + Dir.File("ca.pem")});
  Sleep(3500);
  TProcessResult result = Stop(*logger);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(result.Errors.find("lost"), std::string::npos) << result.Errors;
  const std::string latest =
      Shell("mosquitto_sub -h 127.0.0.1 -p " + std::to_string(BrokerPort) + " --cafile " +
            Dir.File("ca.pem") + " -v -W 2 --retained-only -t 'ulvar/+/state' 2>&1");
  EXPECT_EQ(States(latest).size(), 2u) << latest;
}

// InfluxDB 1.x: the points land; a write that it refuses (a field of another type) is told and
// dropped, not sent again, and the rounds go on.
TEST_P(NetworkOutputTest, TheDatabaseTakesTheRoundsOrRefusesThemForGood) {
  DatabasePort = FreePort();
  const uint16_t other = FreePort();
  std::string conf = Shell("influxd config 2>/dev/null");
  conf = std::regex_replace(conf, std::regex("/var/lib/influxdb"), Dir.File("influx"));
  conf = std::regex_replace(conf, std::regex(R"(bind-address = "[^"]*:8086")"),
                            "bind-address = \"127.0.0.1:" + std::to_string(DatabasePort) + "\"");
  conf = std::regex_replace(conf, std::regex(R"(bind-address = "127.0.0.1:8088")"),
                            "bind-address = \"127.0.0.1:" + std::to_string(other) + "\"");
  conf = std::regex_replace(conf, std::regex(R"(store-enabled = true)"), "store-enabled = false");
  std::ofstream(Dir.File("influx.conf")) << conf;
  TServer influx("influxd -config " + Dir.File("influx.conf") + " >" + Dir.File("influx.log") + " 2>&1",
                 DatabasePort);
  influx.Start();
  const std::string base = "http://127.0.0.1:" + std::to_string(DatabasePort);
  Shell("curl -s -XPOST " + base + "/query --data-urlencode 'q=CREATE DATABASE lab;CREATE DATABASE bad'");
  Shell("curl -s -XPOST '" + base +
        "/write?db=bad' --data-binary 'temperature,device=north celsius=\"warm\"'");

  auto logger = Logger({"/every=1", "/file=rec.txt", kRecordFormat, Influx()});
  Sleep(3500);
  TProcessResult result = Stop(*logger);
  EXPECT_EQ(result.Errors.find("refused"), std::string::npos) << result.Errors;
  const auto records = Records(ReadFile(Dir.File("rec.txt")));
  const std::string points =
      Shell("curl -s '" + base + "/query?db=lab' --data-urlencode 'q=SELECT * FROM temperature'");
  for (const auto& [key, value] : records) {
    std::ostringstream row;
    row << "[\"" << key.second << "\"," << value << ",\"" << key.first << "\"]";
    EXPECT_NE(points.find(row.str()), std::string::npos) << row.str() << "\n" << points;
  }

  auto refused = Logger({"/every=1", "/influx=" + base + "/write?db=bad"});
  Sleep(3500);
  result = Stop(*refused);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_TRUE(std::regex_search(result.Errors,
                                std::regex("database " + base +
                                           "/write\\?db=bad refused the message of "
                                           "the round of \\S+: HTTP 400: .*field type conflict.*; it is "
                                           "dropped, since sending it again cannot help")))
      << result.Errors;
  EXPECT_EQ(result.Errors.find("lost"), std::string::npos) << result.Errors;
}

#if defined(__linux__)
// A full disk under the outbox (a small file system of its own): the rounds and the records file
// go on, and the drop is told.
TEST_P(NetworkOutputTest, AFullDiskUnderTheOutboxStopsNothing) {
  if (GetParam() != TTarget::Linux || ::geteuid() != 0)
    GTEST_SKIP() << "mounts a file system of its own: Linux, as root";
  std::vector<std::unique_ptr<TTcpDevice>> more;
  std::vector<std::string> command = LogCommand(GetParam());
  for (int i = 0; i < 8; ++i) {
    more.push_back(std::make_unique<TTcpDevice>(Talking("+011.0C\r")));
    more.back()->Start();
    command.push_back(Tcp(*more.back()));
  }
  std::filesystem::create_directories(Dir.File("box"));
  std::string line = "mount -t tmpfs -o size=4k tmpfs " + Dir.File("box") + " && exec";
  for (const std::string& arg : command) line += " '" + arg + "'";
  line += " /every=1 /file=rec.txt '" + std::string(kRecordFormat) +
          "' /mqtt=mqtt://127.0.0.1:9 /outbox=" + Dir.File("box");
  TProcessOptions options;
  options.WorkingDirectory = Dir.Path();
  TChildProcess logger({"unshare", "-m", "sh", "-c", line}, options);
  Sleep(9000);
  TProcessResult result = Stop(logger);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_TRUE(std::regex_search(result.Errors,
                                std::regex("cannot keep \\d+ message\\(s\\) in .*box.mqtt: No space left on "
                                           "device; the rounds go on without it")))
      << result.Errors;
  // Every round of every device is in the records file.
  const auto records = Records(ReadFile(Dir.File("rec.txt")));
  std::map<std::string, int> rounds;
  for (const auto& [key, value] : records) ++rounds[key.second];
  EXPECT_GE(rounds.size(), 7u);
  for (const auto& [time, devices] : rounds) EXPECT_EQ(devices, 8) << time;
}
#endif

INSTANTIATE_TEST_SUITE_P(Targets, NetworkOutputTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });

}  // namespace
}  // namespace ulvar::test

#endif
