#include "platform/ClientSocket.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Config.h"
#include "platform/Tick.h"
#include "support/Pump.h"
#include "tools/thermosim/TcpDevice.h"

namespace ulvar {
namespace {

constexpr uint32_t WaitMs = 5000;
// Without a reachable DNS server a lookup may take a while to fail.
constexpr uint32_t LookupWaitMs = 30000;

// Records the events of one component in order, with the thread each came on.
struct TRecorder {
  std::vector<std::string> Events;
  std::vector<std::thread::id> Threads;
  std::string Data;
  bool ReadOnEvent = true;
  bool ClearCode = true;
  int ErrorCode = 0;
  TErrorEvent ErrorKind = TErrorEvent::eeGeneral;
  std::function<void(const std::string&)> Then;  // runs after an event has been recorded

  void Attach(TClientSocket& socket) {
    socket.OnConnecting = MakeMethod<&TRecorder::Connecting>(this);
    socket.OnConnect = MakeMethod<&TRecorder::Connect>(this);
    socket.OnDisconnect = MakeMethod<&TRecorder::Disconnect>(this);
    socket.OnError = MakeMethod<&TRecorder::Error>(this);
    socket.OnRead = MakeMethod<&TRecorder::Read>(this);
  }
  void Record(const std::string& event) {
    Events.push_back(event);
    Threads.push_back(std::this_thread::get_id());
    if (Then) Then(event);
  }
  void Connecting(TClientSocket*, TClientConnection*) { Record("connecting"); }
  void Connect(TClientSocket*, TClientConnection*) { Record("connect"); }
  void Disconnect(TClientSocket*, TClientConnection*) { Record("disconnect"); }
  void Error(TClientSocket*, TClientConnection*, TErrorEvent kind, int& code) {
    ErrorKind = kind;
    ErrorCode = code;
    if (ClearCode) code = 0;
    Record("error");
  }
  void Read(TClientSocket*, TClientConnection* socket) {
    if (ReadOnEvent) Data += socket->ReceiveText();
    Record("read");
  }

  size_t Count(const std::string& event) const { return std::count(Events.begin(), Events.end(), event); }
  bool Has(const std::string& event) const { return Count(event) > 0; }
  // The events with the readable ones left out: the order that matters.
  std::vector<std::string> Milestones() const {
    std::vector<std::string> result;
    for (const auto& e : Events)
      if (e != "read") result.push_back(e);
    return result;
  }
};

using TEvents = std::vector<std::string>;

using test::PumpFor;
using test::PumpUntil;

TTcpDeviceConfig Readings(uint32_t intervalMs) {
  TTcpDeviceConfig config;
  config.IntervalMs = intervalMs;
  return config;
}

// A local port that refuses connections: bound, never listening.
class TRefusingPort {
 public:
  TRefusingPort() : Socket(Io) {
    Socket.open(asio::ip::tcp::v4());
    Socket.bind({asio::ip::address_v4::loopback(), 0});
  }
  int32_t Port() const { return Socket.local_endpoint().port(); }

 private:
  asio::io_context Io;
  asio::ip::tcp::socket Socket;
};

// A thread that waits for its messages is woken by its socket's events as they happen: the connect,
// each arrival and the peer's end, and it sleeps while the connection is quiet.
TEST(ClientSocketTest, WaitingForMessagesWakesOnTheSocketsEventsOnly) {
  TTcpDeviceConfig config = Readings(300);
  config.CloseAfterMs = 1000;
  TTcpDevice device(config);
  uint16_t port = device.Start();
  TClientSocket socket;
  TRecorder rec;
  rec.Attach(socket);
  std::vector<uint32_t> readTicks;
  rec.Then = [&](const std::string& event) {
    if (event == "read") readTicks.push_back(GetTickCount());
  };
  socket.SetHost("127.0.0.1");
  socket.SetPort(port);
  ProcessMessages();  // what earlier tests of this thread left
  const uint32_t start = GetTickCount();
  const uint32_t deadline = start + 5000;
  socket.Open();
  int wakeUps = 0;
  while (!rec.Has("disconnect") && TickBefore(GetTickCount(), deadline)) {
    WaitForMessages(deadline);
    ProcessMessages();
    ++wakeUps;
  }
  EXPECT_EQ(rec.Milestones(), (TEvents{"connecting", "connect", "disconnect"})) << rec.Events.size();
  EXPECT_EQ(rec.Data.substr(0, 24), "+023.5C\r+023.5C\r+023.5C\r");
  // Lines come every 300 ms and the peer ends after a second: a handful of wake-ups, each taken
  // when its event came.
  EXPECT_LE(wakeUps, 30);
  ASSERT_GE(readTicks.size(), 3u);
  EXPECT_GE(readTicks[2] - readTicks[1], 200u);
  EXPECT_LT(GetTickCount() - start, 3000u);
}

// A socket left to rest is neither read nor waited for, and loses nothing: at its end what came
// meanwhile is there, in order. Among many sockets of one thread, a quiet one costs the processing
// that follows a wait no look of its own, yet one that talks is read in that same pass.
TEST(ClientSocketTest, ARestingSocketIsLeftAloneAndThenReadInFull) {
  TTcpDevice talker(Readings(20));
  TClientSocket socket;
  TRecorder rec;
  rec.Attach(socket);
  socket.SetHost("127.0.0.1");
  socket.SetPort(talker.Start());
  ProcessMessages();
  EXPECT_FALSE(socket.GetOpening());
  socket.Open();
  EXPECT_TRUE(socket.GetOpening());
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("read"); }));
  EXPECT_FALSE(socket.GetOpening());

  socket.SetResting(true);
  const size_t reads = rec.Count("read");
  const size_t before = rec.Data.size();
  const uint32_t start = GetTickCount();
  int wakeUps = 0;
  while (TickBefore(GetTickCount(), start + 300)) {
    WaitForMessages(start + 300);
    ProcessMessages();
    ++wakeUps;
  }
  EXPECT_EQ(rec.Count("read"), reads);
  EXPECT_LE(wakeUps, 3) << "a resting socket ended the thread's waits";

  socket.SetResting(false);
  WaitForMessages(GetTickCount() + WaitMs);
  ProcessMessages();
  // Lines come every 20 ms: the 300 ms of rest left about fifteen in the system's buffer.
  EXPECT_GE(rec.Data.size() - before, 10 * 8u);
  for (size_t i = 0; i < rec.Data.size(); i += 8) ASSERT_EQ(rec.Data.substr(i, 8), "+023.5C\r") << i;

  // A quiet peer beside the talker: the talker's lines still come, in every pass after a wait.
  TTcpDevice quiet(Readings(60000));
  TClientSocket other;
  TRecorder otherRec;
  otherRec.Attach(other);
  other.SetHost("127.0.0.1");
  other.SetPort(quiet.Start());
  other.Open();
  ASSERT_TRUE(PumpUntil([&] { return otherRec.Has("connect"); }));
  const size_t had = rec.Data.size();
  const uint32_t until = GetTickCount() + 200;
  while (TickBefore(GetTickCount(), until)) {
    WaitForMessages(until);
    ProcessMessages();
  }
  EXPECT_GE(rec.Data.size() - had, 5 * 8u);
  EXPECT_FALSE(otherRec.Has("disconnect"));
}

class ClientSocketHosts : public ::testing::TestWithParam<const char*> {};

TEST_P(ClientSocketHosts, ConnectsReceivesSendsClosesAndReconnects) {
  TTcpDevice device(Readings(20));
  uint16_t port = device.Start();
  TClientSocket socket;
  TRecorder rec;
  rec.Attach(socket);
  TClientConnection* connection = socket.GetSocket();
  EXPECT_EQ(connection->LocalPort(), -1);

  socket.SetHost(GetParam());
  socket.SetPort(port);
  socket.Open();
  EXPECT_FALSE(socket.GetActive());  // active only from the connected event on
  ASSERT_TRUE(PumpUntil([&] { return rec.Data.size() >= 16; })) << rec.Events.size();
  EXPECT_EQ(rec.Data.substr(0, 16), "+023.5C\r+023.5C\r");
  EXPECT_EQ(rec.Milestones(), (TEvents{"connecting", "connect"}));
  EXPECT_EQ(rec.Events[2], "read");
  EXPECT_TRUE(socket.GetActive());
  EXPECT_TRUE(connection->Connected());
  ASSERT_EQ(device.ClientPorts().size(), 1u);
  EXPECT_EQ(connection->LocalPort(), device.ClientPorts()[0]);

  socket.Open();  // already open: no second connection
  PumpFor(50);
  EXPECT_EQ(rec.Count("connecting"), 1u);
  EXPECT_EQ(device.Accepted(), 1u);

  EXPECT_EQ(connection->SendText("PING\r"), 5);
  ASSERT_TRUE(device.WaitReceived(5, WaitMs));
  EXPECT_EQ(device.Received(), "PING\r");

  socket.Close();  // fires disconnected before it returns
  EXPECT_EQ(rec.Milestones(), (TEvents{"connecting", "connect", "disconnect"}));
  EXPECT_FALSE(socket.GetActive());
  EXPECT_EQ(connection->LocalPort(), -1);
  EXPECT_EQ(connection->ReceiveText(), "");
  EXPECT_EQ(connection->SendText("x"), 0);
  EXPECT_TRUE(device.WaitConnected(0, WaitMs));
  PumpFor(50);
  EXPECT_EQ(rec.Events.back(), "disconnect");

  socket.Open();
  ASSERT_TRUE(PumpUntil([&] { return rec.Count("connect") == 2; }));
  EXPECT_TRUE(device.WaitAccepted(2, WaitMs));  // the system completes a connect before the device accepts
}

INSTANTIATE_TEST_SUITE_P(AddressAndName, ClientSocketHosts, ::testing::Values("127.0.0.1", "localhost"));

struct OutputCase {
  const char* name;
  TTcpDeviceConfig::TOutput output;
  std::string text;
  std::string expected;  // what the first bytes must be
};

void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.name;
}

class ClientSocketOutputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ClientSocketOutputs, ArriveByteForByte) {
  const OutputCase& c = GetParam();
  TTcpDeviceConfig config = Readings(5);
  config.Output = c.output;
  config.Text = c.text;
  TTcpDevice device(config);
  TClientSocket socket;
  TRecorder rec;
  rec.Attach(socket);
  socket.SetHost("127.0.0.1");
  socket.SetPort(device.Start());
  socket.Open();
  size_t wanted = std::max<size_t>(c.expected.size(), 64);
  ASSERT_TRUE(PumpUntil([&] { return rec.Data.size() >= wanted; }));
  EXPECT_EQ(rec.Data.substr(0, c.expected.size()), c.expected);
  if (c.expected.empty()) {  // garbage: not one repeated reading
    EXPECT_NE(rec.Data.substr(0, 16), rec.Data.substr(16, 16));
  }
}

// Bytes a text protocol never sends, which must come through all the same.
std::string BinaryReading() {
  return {'+', '0', '\0', '\xFF', '\x80', 'C', '\r'};
}

INSTANTIATE_TEST_SUITE_P(Devices, ClientSocketOutputs,
                         ::testing::Values(OutputCase{"ScanReply", TTcpDeviceConfig::TOutput::ScanReply,
                                                      "+021.7C\r", "Kavrine +021.7C\rKavrine +021.7C\r"},
                                           OutputCase{"NulAndHighBytes", TTcpDeviceConfig::TOutput::Reading,
                                                      BinaryReading(), BinaryReading() + BinaryReading()},
                                           OutputCase{"Garbage", TTcpDeviceConfig::TOutput::Garbage, "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClientSocket, DeliversEventsOnlyInsideProcessMessagesOnTheOwningThread) {
  TTcpDevice device(Readings(10));
  uint16_t port = device.Start();
  TClientSocket socket;
  TRecorder rec;
  rec.Attach(socket);
  socket.SetHost("localhost");  // the lookup runs on a thread of its own
  socket.SetPort(port);
  socket.Open();

  Sleep(200);
  EXPECT_TRUE(rec.Events.empty());
  std::thread other([] {
    uint32_t end = GetTickCount() + 200;
    while (TickBefore(GetTickCount(), end)) {
      ProcessMessages();
      Sleep(1);
    }
  });
  other.join();
  EXPECT_TRUE(rec.Events.empty());

  ASSERT_TRUE(PumpUntil([&] { return rec.Has("read"); }));
  for (std::thread::id id : rec.Threads) EXPECT_EQ(id, std::this_thread::get_id());
}

struct FailureCase {
  const char* name;
  const char* host;
  int32_t port;  // 0: the refusing port
  TErrorEvent kind;
  TEvents events;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ClientSocketFailures : public ::testing::TestWithParam<std::tuple<FailureCase, bool>> {};

TEST_P(ClientSocketFailures, ReportErrorThenDisconnectAndRaiseOnlyWhenTheCodeStays) {
  const auto& [c, clearCode] = GetParam();
  TRefusingPort refusing;
  TClientSocket socket;
  TRecorder rec;
  rec.ClearCode = clearCode;
  rec.Attach(socket);
  socket.SetHost(c.host);
  socket.SetPort(c.port ? c.port : refusing.Port());
  socket.Open();

  std::vector<std::string> raised;
  uint32_t deadline = GetTickCount() + LookupWaitMs;
  while (!rec.Has("disconnect") && TickBefore(GetTickCount(), deadline)) {
    try {
      socket.HandleEvents();
    } catch (const ESocketError& e) {
      raised.push_back(e.what());
    }
    Sleep(1);
  }
  EXPECT_EQ(rec.Events, c.events);
  EXPECT_EQ(rec.ErrorKind, c.kind);
  EXPECT_NE(rec.ErrorCode, 0);
  if (clearCode) {
    EXPECT_TRUE(raised.empty());
  } else {
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].rfind("Socket error: ", 0), 0u) << raised[0];
    EXPECT_NE(raised[0].find("(" + std::to_string(rec.ErrorCode) + ")"), std::string::npos) << raised[0];
  }
  EXPECT_FALSE(socket.GetActive());
  EXPECT_EQ(socket.GetSocket()->LocalPort(), -1);
  PumpFor(50);
  EXPECT_EQ(rec.Events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientSocketFailures,
    ::testing::Combine(
        ::testing::Values(
            FailureCase{
                "Refused", "127.0.0.1", 0, TErrorEvent::eeConnect, {"connecting", "error", "disconnect"}},
            FailureCase{"EmptyHost", "", 0, TErrorEvent::eeLookup, {"error", "disconnect"}},
            FailureCase{
                "UnknownName", "no-such-host.invalid", 0, TErrorEvent::eeLookup, {"error", "disconnect"}},
            FailureCase{
                "PortAbove16Bits", "127.0.0.1", 65536 + 1, TErrorEvent::eeConnect, {"error", "disconnect"}}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Cleared" : "Left");
    });

class ClientSocketPeerEnds : public ::testing::TestWithParam<bool> {};

TEST_P(ClientSocketPeerEnds, MidStreamAfterEverythingSentWasRead) {
  bool reset = GetParam();
  TTcpDeviceConfig config = Readings(5);
  config.CloseAfterBytes = 20;  // two and a half readings
  config.Reset = reset;
  TTcpDevice device(config);
  TClientSocket socket;
  TRecorder rec;
  rec.Attach(socket);
  socket.SetHost("127.0.0.1");
  socket.SetPort(device.Start());
  socket.Open();
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("disconnect"); }));

  const std::string sent = "+023.5C\r+023.5C\r+023";
  if (reset) {
    // A reset may drop what was still in flight; what came must be the start of what was sent.
    EXPECT_EQ(sent.rfind(rec.Data, 0), 0u) << rec.Data;
    TEvents withError{"connecting", "connect", "error", "disconnect"};
#if ULVAR_WINDOWS
    // Wine's socket layer takes the reset's error for itself; there the reset can look like a close.
    if (rec.Milestones() != withError) {
      EXPECT_EQ(rec.Milestones(), (TEvents{"connecting", "connect", "disconnect"}));
    }
#else
    EXPECT_EQ(rec.Milestones(), withError);
#endif
    if (rec.Has("error")) {
      EXPECT_TRUE(rec.ErrorKind == TErrorEvent::eeDisconnect || rec.ErrorKind == TErrorEvent::eeReceive);
    }
  } else {
    EXPECT_EQ(rec.Data, sent);
    EXPECT_EQ(rec.Milestones(), (TEvents{"connecting", "connect", "disconnect"}));
  }
  EXPECT_EQ(rec.Events.back(), "disconnect");
  EXPECT_FALSE(socket.GetActive());
  EXPECT_EQ(socket.GetSocket()->LocalPort(), -1);
  PumpFor(50);
  EXPECT_EQ(rec.Events.back(), "disconnect");
  EXPECT_EQ(rec.Count("disconnect"), 1u);
}

INSTANTIATE_TEST_SUITE_P(CloseAndReset, ClientSocketPeerEnds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Reset" : "Close"; });

TEST(ClientSocket, AFailedSendIsReportedByTheNextProcessMessages) {
  TTcpDeviceConfig config;
  config.Output = TTcpDeviceConfig::TOutput::Silent;
  config.CloseAfterMs = 20;
  config.Reset = true;
  TTcpDevice device(config);
  TClientSocket socket;
  TRecorder rec;
  rec.Attach(socket);
  socket.SetHost("127.0.0.1");
  socket.SetPort(device.Start());
  socket.Open();
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("connect"); }));
  ASSERT_TRUE(device.WaitConnected(0, WaitMs));
  Sleep(50);  // the reset is on its way back over loopback

  EXPECT_EQ(socket.GetSocket()->SendText("+"), 0);
  EXPECT_EQ(rec.Milestones(), (TEvents{"connecting", "connect"}));  // nothing fired by the call itself
  ProcessMessages();
  EXPECT_EQ(rec.Milestones(), (TEvents{"connecting", "connect", "error", "disconnect"}));
  EXPECT_EQ(rec.ErrorKind, TErrorEvent::eeSend);
}

// A peer that reads slowly gets every byte in order: what the system does not take at once is
// handed over later, and a peer that takes nothing cannot make the component grow without end.
TEST(ClientSocket, TextThePeerTakesLaterIsKeptInOrderAndBounded) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  TClientSocket socket;
  TRecorder rec;
  rec.Attach(socket);
  socket.SetHost("127.0.0.1");
  socket.SetPort(acceptor.local_endpoint().port());
  socket.Open();
  ASSERT_TRUE(PumpUntil([&] { return socket.GetActive(); }));  // the backlog completes the connect
  asio::ip::tcp::socket peer(io);
  acceptor.accept(peer);

  std::string text(8000000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 251);
  EXPECT_EQ(socket.GetSocket()->SendText(text),
            static_cast<int>(text.size()));  // more than the system takes now

  std::string received;
  std::atomic<size_t> count{0};
  std::atomic<bool> stop{false};
  peer.non_blocking(true);
  std::thread reader([&] {
    std::vector<char> buffer(65536);
    while (!stop && received.size() < text.size()) {
      asio::error_code ec;
      size_t n = peer.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block) {
        Sleep(1);
        continue;
      }
      if (ec) break;
      received.append(buffer.data(), n);
      count = received.size();
    }
  });
  bool complete = PumpUntil([&] { return count >= text.size() || rec.Has("error"); }, 30000);
  stop = true;
  reader.join();
  ASSERT_TRUE(complete);
  EXPECT_TRUE(received == text) << received.size() << " bytes received";
  EXPECT_FALSE(rec.Has("error"));

  // More than the component keeps for a peer fails the connection instead of dropping bytes.
  EXPECT_EQ(socket.GetSocket()->SendText(std::string(TClientConnection::kMaxUnsent + 1, 'x')), 0);
  ProcessMessages();
  EXPECT_EQ(rec.Milestones(), (TEvents{"connecting", "connect", "error", "disconnect"}));
  EXPECT_EQ(rec.ErrorKind, TErrorEvent::eeSend);
}

TEST(ClientSocket, AFloodCostsBoundedMemoryAndAtMostOneReadablePerProcessMessages) {
  TTcpDeviceConfig config;
  config.Output = TTcpDeviceConfig::TOutput::Flood;
  TTcpDevice device(config);
  TClientSocket socket;
  TRecorder rec;
  rec.ReadOnEvent = false;  // a handler that does not read
  rec.Attach(socket);
  socket.SetHost("127.0.0.1");
  socket.SetPort(device.Start());
  socket.Open();
  ASSERT_TRUE(PumpUntil([&] { return rec.Has("read"); }));

  for (int round = 0; round < 200; ++round) {
    size_t before = rec.Count("read");
    ProcessMessages();
    ASSERT_LE(rec.Count("read") - before, 1u);
  }
  Sleep(100);
  int waiting = socket.GetSocket()->ReceiveLength();
  EXPECT_GT(waiting, 0);
  EXPECT_LT(waiting, 64 << 20);  // the system's buffer, and nothing of the component's
  Sleep(100);
  EXPECT_LE(socket.GetSocket()->ReceiveLength(), std::max(waiting, 16 << 20));

  rec.ReadOnEvent = true;
  ASSERT_TRUE(PumpUntil([&] { return rec.Data.size() >= (4u << 20); }));
  const std::string& unit = device.Config().Text;
  size_t wrong = 0;
  for (size_t i = 0; i < rec.Data.size(); ++i) wrong += rec.Data[i] != unit[i % unit.size()];
  EXPECT_EQ(wrong, 0u);
  socket.Close();
  EXPECT_TRUE(device.WaitConnected(0, WaitMs));
}

TEST(ClientSocket, HostOrPortChangeWhileActiveIsRefusedAndAnEqualValueIsNoChange) {
  TTcpDevice device(Readings(50));
  int32_t port = device.Start();
  TClientSocket socket;
  TRecorder rec;
  rec.Attach(socket);
  socket.SetHost("example.invalid");  // inactive: any change is taken
  socket.SetPort(1);
  socket.SetHost("localhost");
  socket.SetPort(port);
  socket.Open();
  ASSERT_TRUE(PumpUntil([&] { return socket.GetActive(); }));

  std::vector<std::function<void()>> changes = {
      [&] { socket.SetHost("127.0.0.2"); }, [&] { socket.SetHost(""); }, [&] { socket.SetPort(port + 1); },
      [&] { socket.SetPort(port + 65536); }};
  for (size_t i = 0; i < changes.size(); ++i) {
    try {
      changes[i]();
      ADD_FAILURE() << "change " << i << " was taken";
    } catch (const ESocketError& e) {
      EXPECT_STREQ(e.what(), "Can't change value while socket is active") << i;
    }
  }
  EXPECT_NO_THROW(socket.SetHost("LocalHost"));
  EXPECT_NO_THROW(socket.SetPort(port));
  EXPECT_EQ(socket.GetHost(), "localhost");
  EXPECT_EQ(socket.GetPort(), port);
  EXPECT_TRUE(socket.GetActive());

  socket.Close();
  EXPECT_NO_THROW(socket.SetHost("127.0.0.2"));
  EXPECT_EQ(socket.GetHost(), "127.0.0.2");
}

TEST(ClientSocket, CloseAbortsALookupAndAConnectUnderWay) {
  TTcpDevice device(Readings(10));
  uint16_t port = device.Start();

  {  // during the lookup: no socket yet, so no event at all
    TClientSocket socket;
    TRecorder rec;
    rec.Attach(socket);
    socket.SetHost("localhost");
    socket.SetPort(port);
    socket.Open();
    socket.Close();
    PumpFor(200);
    EXPECT_TRUE(rec.Events.empty());
  }
  {  // from the connecting handler, before the connect starts
    TClientSocket socket;
    TRecorder rec;
    rec.Then = [&](const std::string& e) {
      if (e == "connecting") socket.Close();
    };
    rec.Attach(socket);
    socket.SetHost("127.0.0.1");
    socket.SetPort(port);
    socket.Open();
    PumpFor(200);
    EXPECT_EQ(rec.Events, (TEvents{"connecting", "disconnect"}));
  }
  EXPECT_EQ(device.Accepted(), 0u);

  // A connect in flight: a listener whose backlog is full lets further connects wait.
  asio::io_context io;
  asio::ip::tcp::acceptor full(io, {asio::ip::address_v4::loopback(), 0});
  full.listen(1);
  std::vector<std::unique_ptr<TClientSocket>> fillers;
  for (int i = 0; i < 8; ++i) {
    auto socket = std::make_unique<TClientSocket>();
    TRecorder rec;
    rec.Attach(*socket);
    socket->SetHost("127.0.0.1");
    socket->SetPort(full.local_endpoint().port());
    socket->Open();
    if (PumpUntil([&] { return rec.Has("connect") || rec.Has("error"); }, 300)) {
      ASSERT_TRUE(rec.Has("connect"));
      socket->OnConnecting = socket->OnConnect = socket->OnDisconnect = socket->OnRead = {};
      socket->OnError = {};
      fillers.push_back(std::move(socket));
      continue;
    }
    ASSERT_EQ(rec.Events, (TEvents{"connecting"}));
    socket->Close();
    EXPECT_EQ(rec.Events, (TEvents{"connecting", "disconnect"}));
    EXPECT_FALSE(socket->GetActive());
    EXPECT_EQ(socket->GetSocket()->LocalPort(), -1);
    asio::error_code ignored;
    full.accept(ignored);  // room in the backlog now: a connect still under way would complete
    PumpFor(300);
    EXPECT_EQ(rec.Events, (TEvents{"connecting", "disconnect"}));
    return;
  }
  GTEST_SKIP() << "this system completes connects beyond a full backlog";
}

struct HandlerCase {
  const char* name;
  const char* event;  // the handler that acts
  bool destroy;       // destroys the component instead of closing it
  bool refused;       // connects to a refusing port rather than to the device
};

void PrintTo(const HandlerCase& c, std::ostream* os) {
  *os << c.name;
}

class ClientSocketHandlers : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(ClientSocketHandlers, MayCloseOrDestroyTheComponent) {
  const HandlerCase& c = GetParam();
  TTcpDeviceConfig config = Readings(10);
  config.CloseAfterBytes = 8;  // ends after one reading
  TTcpDevice device(config);
  TRefusingPort refusing;
  auto socket = std::make_unique<TClientSocket>();
  TRecorder rec;
  size_t actedAt = 0;
  rec.Then = [&](const std::string& e) {
    if (e != c.event || actedAt) return;
    actedAt = rec.Events.size();
    if (c.destroy)
      socket.reset();
    else
      socket->Close();
  };
  rec.Attach(*socket);
  socket->SetHost("127.0.0.1");
  socket->SetPort(c.refused ? refusing.Port() : device.Start());
  socket->Open();
  ASSERT_TRUE(PumpUntil([&] { return actedAt > 0; }));
  PumpFor(100);

  TEvents after(rec.Events.begin() + actedAt, rec.Events.end());
  bool closedAlready = std::string(c.event) == "disconnect";
  EXPECT_EQ(after, (c.destroy || closedAlready ? TEvents{} : TEvents{"disconnect"}));
  if (socket) {
    EXPECT_FALSE(socket->GetActive());
  }
  EXPECT_TRUE(device.WaitConnected(0, WaitMs));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientSocketHandlers,
                         ::testing::Values(HandlerCase{"CloseOnConnect", "connect", false, false},
                                           HandlerCase{"CloseOnRead", "read", false, false},
                                           HandlerCase{"CloseOnError", "error", false, true},
                                           HandlerCase{"DestroyOnConnect", "connect", true, false},
                                           HandlerCase{"DestroyOnRead", "read", true, false},
                                           HandlerCase{"DestroyOnError", "error", true, true},
                                           HandlerCase{"DestroyOnDisconnect", "disconnect", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvar
