/*
 * Exercises the TCP client link against local sockets and a simulated device: creation through the
 * provider registry and from an XML element, connection-string parsing and canonical output,
 * opening within a bounded wait, failures, closes started by the peer, bulk reads, tracing,
 * locking and destruction. A TRecorder attached to a link's listener lists logs its notifications
 * in order, and most tests compare that log with an expected sequence. TTcpDevice is the peer and
 * reports accepted connections and received bytes from its own thread, so tests wait on it with
 * WaitMs as the bound. Helper classes set up the environment: a port that refuses connections, a
 * listener whose backlog fills, and a tick counter moved close to its wrap.
 */
#include "comm/uci_ITCPClientInterface.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/uCommunicationRegistry.h"
#include "platform/Messages.h"
#include "platform/Tick.h"
#include "platform/XmlNode.h"
#include "support/Pump.h"
#include "tools/thermosim/TcpDevice.h"

namespace ulvar {
namespace {

// Upper bound in milliseconds for waits that should succeed, so a failing expectation costs at
// most this long instead of hanging.
constexpr uint32_t WaitMs = 5000;

using TEvents = std::vector<std::string>;

using test::PumpFor;
using test::PumpUntil;

// An empty connection string gives an empty host and port 0, as the settings test shows with
// provider=TCP_CLIENT;host=;port=0.
IPtr<TTCPClientInterface> NewLink(const std::string& connectionString = {}) {
  return CreateObject<TTCPClientInterface>(connectionString);
}

std::string To(uint16_t port) {
  return "host=127.0.0.1;port=" + std::to_string(port);
}

// Only the reading interval is set. The other device settings keep their defaults, which the tests
// expect to send the 8-byte reading +023.5C\r.
TTcpDeviceConfig Readings(uint32_t intervalMs) {
  TTcpDeviceConfig config;
  config.IntervalMs = intervalMs;
  return config;
}

// Records the link's notifications through its listener lists, in order.
struct TRecorder {
  TEvents Events;
  std::string Data;  // what the data-received listener took with Receive
  size_t DataEvents = 0;
  // When false, DataReceived only counts, which leaves the bytes in the socket for BytesAvailable
  // and a later Receive.
  bool ReadOnData = true;

  // The handlers are bound to this, so the recorder has to outlive the link: destroying an open
  // link still fires Closed.
  void Attach(ICommunicationInterface* link) {
    link->GetOpenedListeners()->Add(MakeMethod<&TRecorder::Opened>(this));
    link->GetClosedListeners()->Add(MakeMethod<&TRecorder::Closed>(this));
    link->GetDataReceivedListeners()->Add(MakeMethod<&TRecorder::DataReceived>(this));
    link->GetSettingsChangedListeners()->Add(MakeMethod<&TRecorder::SettingsChanged>(this));
  }
  void Opened(ICommunicationInterface*) { Events.push_back("opened"); }
  void Closed(ICommunicationInterface*) { Events.push_back("closed"); }
  void SettingsChanged(ICommunicationInterface*) { Events.push_back("settings"); }
  void DataReceived(ICommunicationInterface* sender) {
    if (ReadOnData) Data += sender->Receive();
    ++DataEvents;  // when data arrive is the device's business, so kept apart from Events
  }
  size_t Count(const std::string& event) const { return std::count(Events.begin(), Events.end(), event); }
};

// The trace hook for the life of the object: what the links hand it, as (Kind, Data).
class TTraceCapture {
 public:
  // TraceHook is a single global slot, so only one capture can be in effect at a time. The
  // destructor empties the slot so that no link calls into a freed capture.
  TTraceCapture() { TraceHook = MakeMethod<&TTraceCapture::Trace>(this); }
  ~TTraceCapture() { TraceHook = {}; }
  std::vector<std::pair<int, std::string>> Traces;

 private:
  // The kind is stored as an int so the pairs compare directly with literals such as {2, ""}.
  void Trace(ICommunicationInterface*, const std::string& data, uint8_t kind) {
    Traces.emplace_back(kind, data);
  }
};

// A local port that refuses connections: bound, never listening.
class TRefusingPort {
 public:
  // Binding to port 0 takes a free ephemeral port, and with no listen() a connect to it is
  // refused. Io is declared before Socket, so it is constructed first, as the member
  // initialisation order requires.
  TRefusingPort() : Socket(Io) {
    Socket.open(asio::ip::tcp::v4());
    Socket.bind({asio::ip::address_v4::loopback(), 0});
  }
  uint16_t Port() const { return Socket.local_endpoint().port(); }

 private:
  asio::io_context Io;
  asio::ip::tcp::socket Socket;
};

// A listener that never accepts: once its backlog is full, further connects stay under way.
class TFullBacklog {
 public:
  // Port 0 gives an ephemeral port. Because nothing ever accepts, a backlog of 1 lets only a few
  // connects complete before later ones stall.
  TFullBacklog() : Acceptor(Io, {asio::ip::address_v4::loopback(), 0}) { Acceptor.listen(1); }

  // A link whose Open gave false with its attempt still under way (no Closed yet), and how long
  // that Open took; none where this system completes or refuses connects beyond a full backlog.
  IPtr<TTCPClientInterface> HangingLink(uint32_t& openMs) {
    // Each link that connects is kept in Links, so its connection goes on filling the backlog for
    // the next attempt.
    for (int i = 0; i < 8; ++i) {
      Recorders.push_back(std::make_unique<TRecorder>());
      IPtr<TTCPClientInterface> link = NewLink(To(Acceptor.local_endpoint().port()));
      Recorders.back()->Attach(link.Get());
      uint32_t start = GetTickCount();
      bool opened = link->Open();
      // Unsigned subtraction gives the elapsed time even if the tick wrapped during Open, which
      // the caller's near-wrap tick makes likely.
      openMs = GetTickCount() - start;
      // A false Open with nothing logged means the attempt is still pending. A false Open that
      // already fired Closed was refused, so nullptr tells the caller to skip.
      if (!opened) return Recorders.back()->Events.empty() ? link : nullptr;
      Links.push_back(link);
    }
    // All eight links connected, so the system completed every connect and there is no pending
    // attempt to return.
    return nullptr;
  }

 private:
  asio::io_context Io;
  asio::ip::tcp::acceptor Acceptor;
  std::vector<std::unique_ptr<TRecorder>> Recorders;  // outlive the links
  std::vector<IPtr<TTCPClientInterface>> Links;
};

// Puts the tick Ms milliseconds before its wrap for the life of the object.
class TTickNearWrap {
 public:
  // GetTickCount minus the current offset is the raw count. The new offset makes raw plus offset
  // equal 0 - ms modulo 2^32; for example, ms 5 gives 4294967291, five milliseconds before the
  // counter wraps to 0.
  explicit TTickNearWrap(uint32_t ms) { SetTickOffset(0u - (GetTickCount() - GetTickOffset()) - ms); }
  // Restores the normal tick so later tests are unaffected.
  ~TTickNearWrap() { SetTickOffset(0); }
};

// --- the provider's identity and settings

TEST(TCPClientInterface, RegistersAsTCPClientAndOffersItsInterfaces) {
  // The provider is known only between Init and Finalize, so this creation succeeds and the one at
  // the end of the test, after Finalize, must fail.
  InitTCPClientInterfaceUnit();
  IPtr<ICommunicationInterface> link;
  bool made = CreateCommunicationInterface("provider = tcp_client ; host = 10.0.0.5 ; port = 10001", link);
  FinalizeTCPClientInterfaceUnit();
  ASSERT_TRUE(made);
  // The string comes back rebuilt: the spaces around keys and values are dropped and the provider
  // name is in upper case.
  EXPECT_EQ(link->GetConnectionString(), "provider=TCP_CLIENT;host=10.0.0.5;port=10001");
  EXPECT_FALSE(link->GetActive());
  IPtr<ISockClientInterface> sock = QueryAs<ISockClientInterface>(link);
  IPtr<ITCPClientInterface> tcp = QueryAs<ITCPClientInterface>(link);
  ASSERT_TRUE(sock && tcp);
  // Both queries must give back the link object itself, not a separate wrapper.
  EXPECT_EQ(static_cast<ICommunicationInterface*>(sock.Get()), link.Get());
  EXPECT_EQ(static_cast<ICommunicationInterface*>(tcp.Get()), link.Get());
  EXPECT_EQ(sock->GetHost(), "10.0.0.5");
  EXPECT_EQ(tcp->GetPort(), 10001);
  EXPECT_TRUE(QueryAs<INodedInterface>(link));

  IPtr<ICommunicationInterface> none;
  // After FinalizeTCPClientInterfaceUnit this provider is no longer known, so creation returns
  // false.
  EXPECT_FALSE(CreateCommunicationInterface("provider=TCP_CLIENT;host=h;port=1", none));
}

struct NameCase {
  const char* port;  // as written in the connection string
  const char* shown;
  uint16_t port16;
};

class TCPClientNames : public ::testing::TestWithParam<NameCase> {};

// The connection string and the name keep the parsed value in full, while GetPort returns only its
// low 16 bits.
TEST_P(TCPClientNames, ShowTheStoredPortInFullAndGetPortItsLow16Bits) {
  const NameCase& c = GetParam();
  IPtr<TTCPClientInterface> link = NewLink(std::string("host=192.168.1.254;port=") + c.port);
  EXPECT_EQ(link->GetConnectionString(),
            std::string("provider=TCP_CLIENT;host=192.168.1.254;port=") + c.shown);
  EXPECT_EQ(link->GetName(), std::string("TCPC 192.168.1.254:") + c.shown);
  EXPECT_EQ(link->GetDescription(), link->GetName());
  EXPECT_EQ(link->GetPort(), c.port16);
}

// Worked cases: 70000 - 65536 = 4464. $10001 is read as hexadecimal 0x10001 = 65537, whose low 16
// bits are 1. -1 is kept as -1 and its low 16 bits give 65535.
INSTANTIATE_TEST_SUITE_P(Ports, TCPClientNames,
                         ::testing::Values(NameCase{"10001", "10001", 10001},
                                           NameCase{"70000", "70000", 4464}, NameCase{"$10001", "65537", 1},
                                           NameCase{"-1", "-1", 65535}));

TEST(TCPClientInterface, SettersFireSettingsChangedAndTheDialogIsOfferedButNotShown) {
  TRecorder rec;
  IPtr<TTCPClientInterface> link = NewLink();
  rec.Attach(link.Get());
  EXPECT_EQ(link->GetConnectionString(), "provider=TCP_CLIENT;host=;port=0");
  link->SetHost("device.local");
  link->SetPort(502);
  EXPECT_EQ(link->GetName(), "TCPC device.local:502");
  // Each setter fires SettingsChanged exactly once.
  EXPECT_EQ(rec.Events, (TEvents{"settings", "settings"}));

  EXPECT_TRUE(link->HasSetupDialog());
  // The dialog is reported as available, but showing it returns false and changes neither the
  // settings nor the event log.
  EXPECT_FALSE(link->ShowSetupDialog());
  EXPECT_EQ(link->GetConnectionString(), "provider=TCP_CLIENT;host=device.local;port=502");
  EXPECT_EQ(rec.Events.size(), 2u);
  // While not connected, the local port reads -1 and the character time reads 0.
  EXPECT_EQ(link->GetLocalPort(), -1);
  EXPECT_EQ(link->GetCharTime(), 0.0);
}

TEST(TCPClientInterface, HostAndPortCannotChangeWhileOpen) {
  TTcpDevice device(Readings(50));
  uint16_t port = device.Start();
  TRecorder rec;
  IPtr<TTCPClientInterface> link = NewLink("host=LocalHost;port=" + std::to_string(port));
  rec.Attach(link.Get());
  ASSERT_TRUE(link->Open());
  // The unary plus turns each captureless lambda into a plain function pointer, so the braced list
  // deduces a single element type.
  for (auto change : {+[](TTCPClientInterface* l) { l->SetHost("127.0.0.2"); },
                      +[](TTCPClientInterface* l) { l->SetPort(static_cast<uint16_t>(l->GetPort() + 1)); }}) {
    try {
      change(link.Get());
      ADD_FAILURE() << "the change was taken";
    } catch (const ESocketError& e) {
      // Changing either value to something different on an open link throws ESocketError with this
      // message.
      EXPECT_STREQ(e.what(), "Can't change value while socket is active");
    }
  }
  // LocalHost compares equal to localhost ignoring case, so nothing throws and the stored spelling
  // stays LocalHost, as checked below.
  EXPECT_NO_THROW(link->SetHost("localhost"));  // equal, any case: no change
  EXPECT_NO_THROW(link->SetPort(port));
  // Two settings entries follow opened, and the link is still open after the rejected changes.
  EXPECT_EQ(rec.Events, (TEvents{"opened", "settings", "settings"}));
  EXPECT_TRUE(link->GetActive());
  EXPECT_EQ(link->GetHost(), "LocalHost");
}

TEST(TCPClientInterface, ANonIntegerPortRaisesWithTheHostAppliedAndTheLinkClosed) {
  TTcpDevice device(Readings(50));
  TRecorder rec;
  // active=1 in the initial string opens the link during construction, before the recorder is
  // attached.
  IPtr<TTCPClientInterface> link = NewLink(To(device.Start()) + ";active=1");
  ASSERT_TRUE(link->GetActive());
  rec.Attach(link.Get());
  try {
    // The host is applied before the port fails to parse, and the failure leaves the link closed.
    link->SetConnectionString("host=10.1.2.3;port=10001x;active=1");
    ADD_FAILURE() << "no failure raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'10001x' is not a valid integer value");
  }
  EXPECT_FALSE(link->GetActive());
  // The host took the new value while the port kept the device's.
  EXPECT_EQ(link->GetConnectionString(),
            "provider=TCP_CLIENT;host=10.1.2.3;port=" + std::to_string(device.Port()));
  // The settings event for the host comes first, then Closed; no opened follows.
  EXPECT_EQ(rec.Events, (TEvents{"settings", "closed"}));

  // Through the factory the half-built link is discarded and the failure reaches the caller.
  InitTCPClientInterfaceUnit();
  IPtr<ICommunicationInterface> made;
  // The factory lets EConvertError reach the caller and leaves made empty.
  EXPECT_THROW(CreateCommunicationInterface("provider=TCP_CLIENT;host=h;port=x", made), EConvertError);
  FinalizeTCPClientInterfaceUnit();
  EXPECT_FALSE(made);
}

TEST(TCPClientInterface, TheConnectionStringComesFromAndGoesBackToTheXmlElement) {
  IPtr<IXMLNode> element = NewXmlElement();
  element->SetAttribute("connectionstring", "provider=TCP_CLIENT;host=10.0.0.9;port=70000");
  {
    // Built from the element, the link takes its settings from the connectionstring attribute.
    IPtr<TTCPClientInterface> link = CreateObject<TTCPClientInterface>(element.Get(), nullptr);
    EXPECT_EQ(link->GetHost(), "10.0.0.9");
    // A port-only string keeps the host. The attribute is not rewritten at this point.
    link->SetConnectionString("port=4001");
    EXPECT_EQ(element->GetAttribute("connectionstring").AsText(),
              "provider=TCP_CLIENT;host=10.0.0.9;port=70000");
  }
  // The final save on destruction still reads the settings.
  EXPECT_EQ(element->GetAttribute("connectionstring").AsText(),
            "provider=TCP_CLIENT;host=10.0.0.9;port=4001");
}

// --- opening

struct ActiveCase {
  const char* active;  // the item appended to the string; empty: none
  bool opens;
};

class TCPClientActiveKey : public ::testing::TestWithParam<ActiveCase> {};

TEST_P(TCPClientActiveKey, OpensAClosedLinkOnlyWhenTrue) {
  const ActiveCase& c = GetParam();
  TTcpDevice device(Readings(50));
  uint16_t port = device.Start();
  TRecorder rec;
  IPtr<TTCPClientInterface> link = NewLink();
  rec.Attach(link.Get());
  std::string text = "host=127.0.0.1;port=" + std::to_string(port);
  // An empty active item adds nothing to the string.
  if (*c.active) text += std::string(";") + c.active;
  link->SetConnectionString(text);
  EXPECT_EQ(link->GetActive(), c.opens);
  EXPECT_EQ(link->GetPort(), port);
  // An opening string fires settings, then opened, then settings again. A string that does not
  // open fires settings twice.
  EXPECT_EQ(rec.Events,
            c.opens ? (TEvents{"settings", "opened", "settings"}) : (TEvents{"settings", "settings"}));
  // A short 100 ms wait is enough to confirm that no connection arrives when the link should stay
  // closed.
  EXPECT_EQ(device.WaitAccepted(1, c.opens ? WaitMs : 100), c.opens);
}

// Only 1 and true, in any letter case, open the link. yes, 0, a value with a leading space, and a
// repeated key with 0 first do not.
INSTANTIATE_TEST_SUITE_P(Values, TCPClientActiveKey,
                         ::testing::Values(ActiveCase{"", false}, ActiveCase{"active=1", true},
                                           ActiveCase{"active=TRUE", true}, ActiveCase{"ACTIVE=tRuE", true},
                                           ActiveCase{"active=yes", false}, ActiveCase{"active=0", false},
                                           ActiveCase{"active= 1", false},  // values are not trimmed
                                           ActiveCase{"active=0;active=1", false}));

TEST(TCPClientInterface, OpenConnectsReceivesSendsAndOpenAgainKeepsTheConnection) {
  TTcpDevice device(Readings(20));
  uint16_t port = device.Start();
  TRecorder rec;
  IPtr<TTCPClientInterface> link = NewLink("host=localhost;port=" + std::to_string(port));
  rec.Attach(link.Get());
  uint32_t start = GetTickCount();
  ASSERT_TRUE(link->Open());
  // Open returns once the connection is made, before its full wait has run out.
  EXPECT_LT(GetTickCount() - start, TTCPClientInterface::OpenWaitMs);
  EXPECT_TRUE(link->GetActive());
  ASSERT_TRUE(device.WaitAccepted(1, WaitMs));
  // The local port must equal the client port the device saw for its first connection.
  EXPECT_EQ(link->GetLocalPort(), device.ClientPorts()[0]);

  // Open on a link that is already open returns true without a second connect, so the device still
  // counts one.
  EXPECT_TRUE(link->Open());
  EXPECT_EQ(device.Accepted(), 1u);

  ASSERT_TRUE(PumpUntil([&] { return rec.Data.size() >= 16; }));  // readable -> data received
  // 16 bytes are two whole readings of 8 bytes each.
  EXPECT_EQ(rec.Data.substr(0, 16), "+023.5C\r+023.5C\r");
  // Send returns the number of bytes the socket took, 5 here.
  EXPECT_EQ(link->Send("PING\r"), 5);
  ASSERT_TRUE(device.WaitReceived(5, WaitMs));
  EXPECT_EQ(device.Received(), "PING\r");

  EXPECT_TRUE(link->Close(false));
  EXPECT_FALSE(link->GetActive());
  EXPECT_EQ(link->GetLocalPort(), -1);
  // Close(false) ends the TCP connection, so the device's connected count falls to 0.
  EXPECT_TRUE(device.WaitConnected(0, WaitMs));
  // Only one open and one close are logged; the repeated Open added nothing.
  EXPECT_EQ(rec.Events, (TEvents{"opened", "closed"}));
}

TEST(TCPClientInterface, OpenFromAHandlerDuringTheWaitReturnsFalseAtOnce) {
  TTcpDevice device(Readings(50));
  IPtr<TTCPClientInterface> link = NewLink(To(device.Start()));
  bool nested = true;
  uint32_t nestedMs = 0;
  bool ran = false;
  // Runs inside the first ProcessMessages of Open's wait, before the connected event.
  QueueMessage(CurrentMessageQueue(), [&] {
    uint32_t start = GetTickCount();
    // The nested Open must not start a second wait, and the 100 ms bound on nestedMs checks that
    // it returned at once.
    nested = link->Open();
    nestedMs = GetTickCount() - start;
    ran = true;
  });
  EXPECT_TRUE(link->Open());
  ASSERT_TRUE(ran);
  EXPECT_FALSE(nested);
  EXPECT_LT(nestedMs, 100u);
  EXPECT_TRUE(device.WaitAccepted(1, WaitMs));
  // Pumping for a while confirms that the nested call did not make a second connection.
  PumpFor(50);
  EXPECT_EQ(device.Accepted(), 1u);

  // Also once the wait's own attempt has failed: a Closed handler's Open does not stall it.
  TRefusingPort refusing;
  // Reopens from inside the Closed handler that fires when the refused attempt ends.
  struct TReopener {
    IPtr<TTCPClientInterface> Link;
    bool Result = true;
    uint32_t Ms = 0;
    void Closed(ICommunicationInterface*) {
      uint32_t start = GetTickCount();
      Result = Link->Open();
      Ms = GetTickCount() - start;
    }
  } reopener;
  reopener.Link = NewLink(To(refusing.Port()));
  reopener.Link->SetOnClosed(MakeMethod<&TReopener::Closed>(&reopener));
  uint32_t start = GetTickCount();
  EXPECT_FALSE(reopener.Link->Open());
  // The outer Open still ends within its wait, even though its Closed handler called Open.
  EXPECT_LT(GetTickCount() - start, TTCPClientInterface::OpenWaitMs);
  EXPECT_FALSE(reopener.Result);
  EXPECT_LT(reopener.Ms, 100u);
  // The handler is cleared before reopener, which holds the link reference, goes out of scope.
  reopener.Link->SetOnClosed({});
}

TEST(TCPClientInterface, OpenWaitsAcrossTheTickWrap) {
  TTcpDevice device(Readings(50));
  IPtr<TTCPClientInterface> link = NewLink(To(device.Start()));
  TTickNearWrap nearWrap(5);  // an unsigned deadline would be over before the first poll
  // With the tick 5 ms before the wrap, the deadline Open computes lies past zero, and Open must
  // still wait and succeed.
  EXPECT_TRUE(link->Open());
}

TEST(TCPClientInterface, CloseOnANeverConnectedLinkReturnsTrueQuietly) {
  TRecorder rec;
  IPtr<TTCPClientInterface> link = NewLink("host=127.0.0.1;port=1");
  rec.Attach(link.Get());
  // Because no connection was ever made, Close returns true for either argument and fires nothing.
  EXPECT_TRUE(link->Close(false));
  EXPECT_TRUE(link->Close(true));
  // Disabling a closed link fires nothing either.
  link->SetLinkEnabled(false);
  EXPECT_FALSE(link->GetLinkEnabled());
  EXPECT_TRUE(rec.Events.empty());
}

TEST(TCPClientInterface, ReapplyingAStringToAnOpenLinkReconnectsToTheNewPeer) {
  TTcpDevice first(Readings(50));
  TTcpDevice second(Readings(50));
  uint16_t secondPort = second.Start();
  TRecorder rec;
  IPtr<TTCPClientInterface> link = NewLink(To(first.Start()) + ";active=TRUE");
  ASSERT_TRUE(link->GetActive());
  rec.Attach(link.Get());

  // The link keeps its open state, so it drops the first device and connects to the second port.
  link->SetConnectionString("port=" + std::to_string(secondPort));  // no "active": back to open
  EXPECT_TRUE(link->GetActive());
  EXPECT_EQ(link->GetConnectionString(),
            "provider=TCP_CLIENT;host=127.0.0.1;port=" + std::to_string(secondPort));
  // Settings comes first, then the close of the old connection and the open of the new one, then a
  // second settings.
  EXPECT_EQ(rec.Events, (TEvents{"settings", "closed", "opened", "settings"}));
  EXPECT_TRUE(second.WaitAccepted(1, WaitMs));
  // The connect may complete before the device's thread has taken the first connection.
  EXPECT_TRUE(first.WaitAccepted(1, WaitMs));
  EXPECT_TRUE(first.WaitConnected(0, WaitMs));
  // The first device saw exactly one connection, which is now gone.
  EXPECT_EQ(first.Accepted(), 1u);

  // active=false closes the link, and the second device sees the disconnect.
  link->SetConnectionString("active=false");
  EXPECT_FALSE(link->GetActive());
  EXPECT_TRUE(second.WaitConnected(0, WaitMs));
  link->SetLinkEnabled(true);
  link->SetConnectionString("active=1");
  ASSERT_TRUE(link->GetActive());
  // Disabling an open link closes it without a connection-string change.
  link->SetLinkEnabled(false);  // disabling closes
  EXPECT_FALSE(link->GetActive());
}

// --- failures

struct FailureCase {
  const char* name;
  const char* host;
  int32_t port;  // 0: the refusing port
  // Whether each of the three failed attempts must have fired Closed.
  bool closedFired;
};

// Lets gtest print a parameter by its case name.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class TCPClientFailures : public ::testing::TestWithParam<FailureCase> {};

// What the measurement controller does with a link that does not open: Open on every read
// attempt. Each ends within the wait, raises nothing and leaves the link closed.
TEST_P(TCPClientFailures, OpenGivesFalseWithinItsWaitAndRaisesNothing) {
  const FailureCase& c = GetParam();
  TRefusingPort refusing;
  TRecorder rec;
  IPtr<TTCPClientInterface> link = NewLink();
  link->SetHost(c.host);
  // The port goes through the connection string, which keeps the full 32-bit value that the
  // PortAbove16Bits case relies on.
  link->SetConnectionString("port=" + std::to_string(c.port ? c.port : refusing.Port()));
  rec.Attach(link.Get());
  // Three attempts on the same link check that a failed attempt leaves nothing that hinders the
  // next one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint32_t start = GetTickCount();
    EXPECT_FALSE(link->Open());
    // 500 ms of slack over the open wait allows for scheduling and for handling the failure.
    EXPECT_LT(GetTickCount() - start, TTCPClientInterface::OpenWaitMs + 500);
    EXPECT_FALSE(link->GetActive());
    // Receive on a closed link returns an empty string rather than throwing.
    EXPECT_EQ(link->Receive(), "");
  }
  EXPECT_EQ(rec.Count("opened"), 0u);
  // An attempt that ended has fired Closed, opened or not.
  if (c.closedFired) {
    EXPECT_EQ(rec.Count("closed"), 3u);
  }
  // Close after failed opens still returns true.
  EXPECT_TRUE(link->Close(false));
}

// The last argument names each instantiated case after its name field.
INSTANTIATE_TEST_SUITE_P(Cases, TCPClientFailures,
                         ::testing::Values(FailureCase{"Refused", "127.0.0.1", 0, true},
                                           FailureCase{"EmptyHost", "", 0, true},
                                           FailureCase{"PortAbove16Bits", "127.0.0.1", 65536 + 1, true},
                                           // Without a DNS server the lookup may outlast the wait.
                                           FailureCase{"UnknownName", "no-such-host.invalid", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TCPClientInterface, ATimedOutAttemptCostsTheWaitEvenAcrossTheTickWrapAndANewStringAbortsIt) {
  TTcpDevice device(Readings(50));
  uint16_t port = device.Start();
  TRecorder rec;
  TFullBacklog full;
  // Setting the tick OpenWaitMs / 2 before the wrap puts the wrap in the middle of the pending
  // attempt's wait.
  TTickNearWrap nearWrap(TTCPClientInterface::OpenWaitMs / 2);
  uint32_t openMs = 0;
  IPtr<TTCPClientInterface> link = full.HangingLink(openMs);
  if (!link) GTEST_SKIP() << "this system settles connects beyond a full backlog at once";
  // The whole wait, although the tick wrapped during it; and no longer.
  EXPECT_GE(openMs, TTCPClientInterface::OpenWaitMs - 20);
  EXPECT_LT(openMs, TTCPClientInterface::OpenWaitMs + 500);
  EXPECT_FALSE(link->GetActive());

  // Still under way: a new string must not leave it to connect to the old peer.
  rec.Attach(link.Get());
  // The new string, with active=1, must abort the pending attempt and connect to the device's port
  // instead.
  link->SetConnectionString("port=" + std::to_string(port) + ";active=1");
  EXPECT_TRUE(link->GetActive());
  EXPECT_EQ(link->GetPort(), port);
  EXPECT_TRUE(device.WaitAccepted(1, WaitMs));
  // The aborted attempt is reported as closed before the new connection opens.
  EXPECT_EQ(rec.Events, (TEvents{"settings", "closed", "opened", "settings"}));
}

class TCPClientPeerEnds : public ::testing::TestWithParam<bool> {};

TEST_P(TCPClientPeerEnds, MidMeasurementClosesTheLinkAndAnotherOpenReconnects) {
  TTcpDeviceConfig config = Readings(5);
  config.CloseAfterBytes = 20;  // two and a half readings
  // true makes the device reset the connection; false makes it close normally.
  config.Reset = GetParam();
  TTcpDevice device(config);
  TRecorder rec;
  IPtr<TTCPClientInterface> link = NewLink(To(device.Start()));
  rec.Attach(link.Get());
  ASSERT_TRUE(link->Open());
  ASSERT_TRUE(PumpUntil([&] { return rec.Count("closed") > 0; }));
  EXPECT_FALSE(link->GetActive());
  // rfind at 0 checks that the received text is a prefix of the 20 bytes sent, because a reset can
  // lose some of them.
  EXPECT_EQ(std::string("+023.5C\r+023.5C\r+023").rfind(rec.Data, 0), 0u) << rec.Data;  // a start of it
  if (!GetParam()) {
    // After a normal close, all 20 bytes arrive before the close.
    EXPECT_EQ(rec.Data, "+023.5C\r+023.5C\r+023");
  }
  EXPECT_EQ(link->Receive(), "");
  EXPECT_EQ(link->BytesAvailable(), 0);
  // Send on the closed link still returns the byte count, as in the unconnected trace test.
  EXPECT_EQ(link->Send("x"), 1);

  // The same link reconnects. The device closes the second connection after 20 bytes as well,
  // which gives the second closed.
  EXPECT_TRUE(link->Open());
  EXPECT_TRUE(device.WaitAccepted(2, WaitMs));
  ASSERT_TRUE(PumpUntil([&] { return rec.Count("closed") == 2; }));
  EXPECT_EQ(rec.Count("opened"), 2u);
}

INSTANTIATE_TEST_SUITE_P(CloseAndReset, TCPClientPeerEnds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Reset" : "Close"; });

TEST(TCPClientInterface, AFloodIsTakenInBoundedChunksByteForByte) {
  TTcpDeviceConfig config;
  config.Output = TTcpDeviceConfig::TOutput::Flood;
  TTcpDevice device(config);
  TRecorder rec;
  IPtr<TTCPClientInterface> link = NewLink(To(device.Start()));
  rec.ReadOnData = false;  // a listener that does not read: the data stay with the system
  rec.Attach(link.Get());
  ASSERT_TRUE(link->Open());
  PumpFor(200);
  // After 200 ms of unread flood, some bytes are pending, but fewer than 64 MiB.
  int32_t waiting = link->BytesAvailable();
  EXPECT_GT(waiting, 0);
  EXPECT_LT(waiting, 64 << 20);

  std::string data;
  size_t largest = 0;
  uint32_t deadline = GetTickCount() + 30000;
  // Reads until 4 MiB have arrived or 30 s have passed, comparing the deadline with TickBefore.
  while (data.size() < (4u << 20) && TickBefore(GetTickCount(), deadline)) {
    ProcessMessages();
    std::string chunk = link->Receive();
    largest = std::max(largest, chunk.size());
    data += chunk;
    // The link must stay open throughout the flood.
    ASSERT_TRUE(link->GetActive());
  }
  ASSERT_GE(data.size(), 4u << 20);
  // No single Receive returned 64 MiB or more.
  EXPECT_LT(largest, 64u << 20);
  const std::string& unit = device.Config().Text;
  size_t wrong = 0;
  // Each byte must equal the unit text at its position modulo the text length; with an 8-byte
  // unit, for example, byte 17 must equal unit[1].
  for (size_t i = 0; i < data.size(); ++i) wrong += data[i] != unit[i % unit.size()];
  EXPECT_EQ(wrong, 0u);
}

// --- tracing and the data operations without a connection

TEST(TCPClientInterface, ReceiveAndSendAreTracedAlsoWithoutAConnection) {
  IPtr<TTCPClientInterface> link = NewLink("host=127.0.0.1;port=1");
  TTraceCapture trace;
  EXPECT_EQ(link->Receive(), "");
  EXPECT_EQ(link->Send("abc"), 3);  // whatever the socket took
  EXPECT_EQ(link->BytesAvailable(), 0);
  // Receive was traced with kind 2 and empty data, then Send with kind 1 and its text, in call
  // order.
  EXPECT_EQ(trace.Traces, (std::vector<std::pair<int, std::string>>{{2, ""}, {1, "abc"}}));
}

TEST(TCPClientInterface, ReceiveHoldsTheCommLock) {
  TTcpDevice device(Readings(5));
  IPtr<TTCPClientInterface> link = NewLink(To(device.Start()));
  ASSERT_TRUE(link->Open());
  // Waits until data are pending, so Receive has something to read once it gets the lock.
  ASSERT_TRUE(PumpUntil([&] { return link->BytesAvailable() > 0; }));
  // Another thread holds the lock: Receive waits for it.
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    link->LockComm();
    locked = true;
    while (!release) Sleep(1);
    link->UnlockComm();
  });
  while (!locked) Sleep(1);
  std::atomic<bool> received{false};
  std::thread reader([&] {
    (void)link->Receive();
    received = true;
  });
  // 50 ms gives the reader time to finish if it were not waiting for the lock.
  Sleep(50);
  EXPECT_FALSE(received);
  release = true;
  // Releasing the lock lets the reader's Receive complete.
  holder.join();
  reader.join();
  EXPECT_TRUE(received);
}

// --- destruction

TEST(TCPClientInterface, DestructionClosesAnOpenLinkAndClosedStillReachesTheLists) {
  TTcpDevice device(Readings(50));
  TRecorder rec;
  {
    IPtr<TTCPClientInterface> link = NewLink(To(device.Start()) + ";active=1");
    ASSERT_TRUE(link->GetActive());
    rec.Attach(link.Get());
  }
  // Leaving the scope released the last reference, and the destructor closed the link and fired
  // Closed to the recorder that was still attached.
  EXPECT_EQ(rec.Events, (TEvents{"closed"}));
  EXPECT_TRUE(device.WaitConnected(0, WaitMs));
  PumpFor(50);  // nothing of the freed link may run any more
}

TEST(TCPClientInterface, AClosedHandlerMayDropTheLastReference) {
  TTcpDeviceConfig config = Readings(5);
  // The device closes after 8 bytes, a single reading.
  config.CloseAfterBytes = 8;
  TTcpDevice device(config);
  struct TDropper {
    IPtr<TTCPClientInterface> Link;
    // Clearing the pointer frees the link while its own Closed handler runs.
    void Closed(ICommunicationInterface*) { Link = nullptr; }
    void Read(ICommunicationInterface* sender) { sender->Receive(); }  // the close is seen once all is read
  } dropper;
  dropper.Link = NewLink(To(device.Start()));
  // raw is used to set the handlers and to open, and it must not be used after dropper.Link is
  // cleared.
  TTCPClientInterface* raw = dropper.Link.Get();
  raw->SetOnClosed(MakeMethod<&TDropper::Closed>(&dropper));
  raw->SetOnDataReceived(MakeMethod<&TDropper::Read>(&dropper));
  ASSERT_TRUE(raw->Open());
  ASSERT_TRUE(PumpUntil([&] { return !dropper.Link; }));  // the peer's close frees the link

  // The second round drops the link from a Close called on it directly.
  dropper.Link = NewLink(To(device.Port()));
  raw = dropper.Link.Get();
  raw->SetOnClosed(MakeMethod<&TDropper::Closed>(&dropper));
  ASSERT_TRUE(raw->Open());
  EXPECT_TRUE(raw->Close(false));  // ...and so may a Close of its own
  // Close returned true even though the link was freed during the call.
  EXPECT_FALSE(dropper.Link);
}

}  // namespace
}  // namespace ulvar
