/*
 * Tests the serial port provider: its defaults, how a connection string is parsed and rewritten,
 * the errors raised by bad values, creation through the factory, opening without a usable port,
 * and setters that announce settings changes. On POSIX builds a pseudo-terminal thermometer
 * simulator in a temporary directory, reached through ULVAR_COM_DIR, stands in for COM7. That
 * fixture drives real opening, reading, binary sends, double close, reopening, exclusive use, open
 * and close announcements, and a device that vanishes. Factory creation is bracketed by
 * InitSerialPortInterfaceUnit and FinalizeSerialPortInterfaceUnit.
 */
#include "comm/uci_ISerialPortInterface.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "comm/uCommunicationRegistry.h"
#include "platform/AfComPort.h"
#include "platform/Config.h"
#include "platform/SysUtils.h"
#include "platform/Tick.h"

#if ULVAR_POSIX
#include "support/Process.h"
#include "tools/thermosim/PtyDevice.h"
#endif

namespace ulvar {
namespace {

// The empty default text yields a closed provider with the default settings.
IPtr<TSerialPortInterface> NewPort(const std::string& text = {}) {
  return CreateObject<TSerialPortInterface>(text);
}

TEST(SerialPortTest, ANewProviderIsClosedWithTheDefaultSettings) {
  IPtr<TSerialPortInterface> port = NewPort();
  EXPECT_EQ(port->GetName(), "");
  EXPECT_EQ(port->GetComNumber(), 0);
  EXPECT_FALSE(port->GetActive());
  EXPECT_EQ(port->GetBaudRate(), 9600);
  EXPECT_EQ(port->GetDataBits(), 8);
  EXPECT_EQ(port->GetStopBits(), TStopBits::One);
  EXPECT_EQ(port->GetParity(), TParity::None);
  EXPECT_TRUE(port->GetDTR());
  EXPECT_TRUE(port->GetRTS());
  EXPECT_EQ(port->GetInBufferSize(), 10000000);
  EXPECT_EQ(port->GetOutBufferSize(), 10000000);
  EXPECT_EQ(port->GetCharTime(), 0);
  EXPECT_TRUE(port->HasSetupDialog());
  EXPECT_EQ(port->BytesAvailable(), 0);
  EXPECT_EQ(port->Receive(), "");
  // Closing a port that was never opened returns false.
  EXPECT_FALSE(port->Close(false));
}

struct StringCase {
  std::string text;
  int32_t comNumber;
  std::string name;
  std::string connectionString;  // written back
};

class SerialConnectionStringTest : public ::testing::TestWithParam<StringCase> {};

// Name and description agree, and parsing alone never opens the port without an active key.
TEST_P(SerialConnectionStringTest, AppliesTheKeys) {
  const StringCase& c = GetParam();
  IPtr<TSerialPortInterface> port = NewPort(c.text);
  EXPECT_EQ(port->GetComNumber(), c.comNumber);
  EXPECT_EQ(port->GetName(), c.name);
  EXPECT_EQ(port->GetDescription(), c.name);
  EXPECT_EQ(port->GetConnectionString(), c.connectionString);
  EXPECT_FALSE(port->GetActive());
}

void PrintTo(const StringCase& c, std::ostream* os) {
  *os << c.text;
}

// The rewritten string always lists every key in this order with comport last, and booleans as -1
// or 0.
const std::string kDefaults = "baudrate=9600;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1;comport=";

// Keys ignore case and values are normalised when written back ("even" to Even, "False" to 0,
// "1,5" to OneAndHalf); "$10" is read as 16; CR and LF separate keys like ";"; for a repeated
// comport the first value wins; unknown words keep the defaults; active is never written back; a
// bare "comN" form also sets the port.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialConnectionStringTest,
    ::testing::Values(
        StringCase{"comport=3", 3, "COM3", kDefaults + "3"}, StringCase{"com7", 7, "COM7", kDefaults + "7"},
        StringCase{"COM12", 12, "COM12", kDefaults + "12"},
        StringCase{"com7;baudrate=9600", 0, "COM unknown",
                   kDefaults + "0"},  // "7\rbaudrate=9600" is no number
        StringCase{"comport=0", 0, "COM unknown", kDefaults + "0"},
        StringCase{"comport=3;comport=4", 3, "COM3", kDefaults + "3"},
        StringCase{"COMPORT=$10;BaudRate=19200;DataBits=7;StopBits=2;Parity=even;DTR=0;RTS=False", 16,
                   "COM16", "baudrate=19200;databits=7;stopbits=Two;parity=Even;dtr=0;rts=0;comport=16"},
        StringCase{"comport=1\r\nstopbits=1,5\rparity=MARK\nrts=0", 1, "COM1",
                   "baudrate=9600;databits=8;stopbits=OneAndHalf;parity=Mark;dtr=-1;rts=0;comport=1"},
        StringCase{"comport=2;stopbits=3;parity=weird", 2, "COM2", kDefaults + "2"},  // unknown words keep
        StringCase{"comport=5;active=0;active=1", 5, "COM5", kDefaults + "5"},
        // Every 16-bit number is a port; others are kept in full and name none (65539 is not COM3).
        StringCase{"comport=40000", 40000, "COM40000", kDefaults + "40000"},
        StringCase{"comport=65539", 65539, "COM65539", kDefaults + "65539"},
        StringCase{"com-32769", -32769, "COM unknown", kDefaults + "-32769"}));

TEST(SerialPortTest, ConversionFailuresAndValuesThatDoNotFitKeepWhatWasAppliedBefore) {
  struct Case {
    std::string text, message;
  };
  // Each bad value raises EConvertError with a message naming the offending text.
  for (const Case& c : {Case{"comport=x", "'x' is not a valid integer value"},
                        Case{"comport=4;baudrate=fast", "'fast' is not a valid integer value"},
                        Case{"comport=4;baudrate=1200;dtr=maybe", "'maybe' is not a valid boolean value"}}) {
    IPtr<TSerialPortInterface> port = NewPort();
    try {
      port->SetConnectionString(c.text);
      ADD_FAILURE() << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // Data bits that do not fit the setting are refused, never cut down to another width.
  for (const Case& c : {Case{"comport=4;databits=264", "Invalid data bits value 264"},
                        Case{"comport=4;databits=-250", "Invalid data bits value -250"}}) {
    IPtr<TSerialPortInterface> port = NewPort();
    try {
      port->SetConnectionString(c.text);
      ADD_FAILURE() << c.text;
    } catch (const EComPortError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(port->GetDataBits(), 8);
  }
  IPtr<TSerialPortInterface> port = NewPort();
  // Keys applied before the failing one stay applied: port 4 and rate 1200 survive the bad dtr.
  EXPECT_THROW(port->SetConnectionString("comport=4;baudrate=1200;dtr=maybe"), EConvertError);
  EXPECT_EQ(port->GetComNumber(), 4);
  EXPECT_EQ(port->GetBaudRate(), 1200);
}

TEST(SerialPortTest, TheFactoryBuildsItByName) {
  InitSerialPortInterfaceUnit();
  IPtr<ICommunicationInterface> link;
  EXPECT_TRUE(CreateCommunicationInterface("provider=serial_port;comport=3", link));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->GetName(), "COM3");
  EXPECT_TRUE(QueryAs<ISerialPortInterface>(link));
  // The provider name is matched without regard to case, and a conversion error comes out of the
  // factory as an exception rather than a false return.
  EXPECT_THROW(CreateCommunicationInterface("provider=SERIAL_PORT;comport=x", link), EConvertError);
  FinalizeSerialPortInterfaceUnit();
}

TEST(SerialPortTest, OpenFailsQuietlyWithoutAPort) {
  IPtr<TSerialPortInterface> port = NewPort("comport=0");
  EXPECT_FALSE(port->Open());
  // Out-of-range port numbers with active=1 leave the port closed without raising.
  for (const char* text : {"comport=-3;active=1", "comport=65536;active=1", "comport=65539;active=1"}) {
    port->SetConnectionString(text);
    EXPECT_FALSE(port->GetActive()) << text;
  }
}

TEST(SerialPortTest, SettersAnnounceChangesAndRefuseValuesOutOfRange) {
  IPtr<TSerialPortInterface> port = NewPort();
  struct TCount {
    int Calls = 0;
    void Changed(ICommunicationInterface*) { ++Calls; }
  } count;
  port->GetSettingsChangedListeners()->Add(MakeMethod<&TCount::Changed>(&count));
  // Each of the four setters announces once, giving 4.
  port->SetBaudRate(115200);
  port->SetDataBits(7);
  port->SetStopBits(TStopBits::Two);
  port->SetParity(TParity::Odd);
  EXPECT_EQ(count.Calls, 4);
  EXPECT_EQ(port->GetCharTime(), 0);  // a COM port allows no character time
  // Out-of-range values raise and leave the previous setting, so data bits remain 7.
  EXPECT_THROW(port->SetDataBits(9), Exception);
  EXPECT_THROW(port->SetStopBits(static_cast<TStopBits>(3)), Exception);
  EXPECT_THROW(port->SetParity(static_cast<TParity>(5)), Exception);
  EXPECT_EQ(port->GetDataBits(), 7);
  // Setting a connection string announces twice, taking the count from 4 to 6.
  port->SetConnectionString("comport=3");
  EXPECT_EQ(count.Calls, 6);  // the core's announcement and the provider's own
}

// The core's own SetBaudRate (the USB provider uses it); the COM port's replaces it.
class TCoreRate : public TSerialPortInterface {
  ULVAR_OBJECT(TCoreRate, TSerialPortInterface)
 public:
  // Calls the core's version directly, past the COM port's override.
  void CoreSetBaudRate(int32_t value) { TSerialPortCoreInterface::SetBaudRate(value); }
};

TEST(SerialPortTest, TheCoreDerivesCharTimeFromTheRate) {
  IPtr<TCoreRate> port = CreateObject<TCoreRate>(std::string());
  // A rate of 10000 gives a character time of 1.0.
  port->CoreSetBaudRate(10000);
  EXPECT_DOUBLE_EQ(port->GetCharTime(), 1.0);
  port->CoreSetBaudRate(0);  // no rate, no character time to derive: unchanged
  EXPECT_DOUBLE_EQ(port->GetCharTime(), 1.0);
}

#if ULVAR_POSIX

// The pseudo-terminal thermometer on $ULVAR_COM_DIR/com7.
class SerialPortPtyTest : public ::testing::Test {
 protected:
  // Pointing ULVAR_COM_DIR at the temporary directory makes comport=7 resolve to the simulator's
  // com7 link; TearDown removes it so other tests do not see it.
  void SetUp() override { ::setenv("ULVAR_COM_DIR", Dir.Path().c_str(), 1); }
  void TearDown() override { ::unsetenv("ULVAR_COM_DIR"); }

  // The returned pointer keeps the simulator running for the test; periodMs sets how often it
  // sends a reading.
  std::unique_ptr<thermosim::TPtyDevice> Serve(uint32_t periodMs = 100) {
    thermosim::TPtyDeviceConfig config;
    config.LinkPath = Dir.File("com7");
    config.PeriodMs = periodMs;
    return std::make_unique<thermosim::TPtyDevice>(config);
  }

  // Polls every 10 ms until the text appears or the time runs out, returning whatever arrived, so
  // callers check with find.
  static std::string ReceiveFor(ICommunicationInterface* link, const std::string& text, uint32_t timeoutMs) {
    std::string received;
    uint32_t until = GetTickCount() + timeoutMs;
    while (received.find(text) == std::string::npos && TickBefore(GetTickCount(), until)) {
      received += link->Receive();
      Sleep(10);
    }
    return received;
  }

  test::TTempDir Dir;
};

TEST_F(SerialPortPtyTest, ReadsSendsClosesTwiceAndReopens) {
  auto device = Serve();
  IPtr<ICommunicationInterface> link;
  InitSerialPortInterfaceUnit();
  ASSERT_TRUE(CreateCommunicationInterface("provider=SERIAL_PORT;comport=7;baudrate=9600", link));
  // The unit is finalized right after creation; the link already made stays usable.
  FinalizeSerialPortInterfaceUnit();
  ASSERT_TRUE(link->Open());
  EXPECT_TRUE(link->GetActive());
  EXPECT_NE(ReceiveFor(link.Get(), "+023.5C\r", 3000).find("+023.5C\r"), std::string::npos);
  // Built with an explicit length so the NUL and 0xFF bytes stay in the payload; Send returns the
  // count written.
  EXPECT_EQ(link->Send(std::string("ping\0\xff", 6)), 6);
  EXPECT_TRUE(device->WaitForReceived(std::string("ping\0\xff", 6), 3000));
  IPtr<ISerialPortInterface> serial = QueryAs<ISerialPortInterface>(link);
  serial->SetDTR(false);
  serial->SetRTS(false);
  EXPECT_FALSE(serial->GetDTR());
  EXPECT_FALSE(serial->GetRTS());
  // Only the first close reports true; afterwards nothing is available and Receive returns empty.
  EXPECT_TRUE(link->Close(false));
  EXPECT_FALSE(link->Close(false));
  EXPECT_EQ(link->BytesAvailable(), 0);
  EXPECT_EQ(link->Receive(), "");
  ASSERT_TRUE(link->Open());
  EXPECT_NE(ReceiveFor(link.Get(), "+023.5C\r", 3000).find("+023.5C\r"), std::string::npos);
}

TEST_F(SerialPortPtyTest, ActiveOpensAfterTheOtherKeysAndActiveZeroLeavesItOpen) {
  auto device = Serve();
  // active=1 is applied after the other keys, so the port opens already at 19200.
  IPtr<TSerialPortInterface> port = NewPort("comport=7;baudrate=19200;active=1");
  EXPECT_TRUE(port->GetActive());
  EXPECT_EQ(port->GetBaudRate(), 19200);
  // active=0 does not close an open port, and the buffer size cannot change while it is open.
  port->SetConnectionString("active=0");
  EXPECT_TRUE(port->GetActive());
  EXPECT_THROW(port->SetInBufferSize(100), Exception);  // "Port is not closed"
  EXPECT_EQ(port->GetInBufferSize(), 10000000);
  port->SetLinkEnabled(true);
  EXPECT_TRUE(port->GetActive());
  // Disabling the link closes the port.
  port->SetLinkEnabled(false);
  EXPECT_FALSE(port->GetActive());
}

TEST_F(SerialPortPtyTest, ASecondOpenOfAPortInUseFails) {
  auto device = Serve();
  IPtr<TSerialPortInterface> first = NewPort("comport=7;active=1");
  ASSERT_TRUE(first->GetActive());
  IPtr<TSerialPortInterface> second = NewPort("comport=7");
  // The first provider holds the port, so the second open fails until it is closed.
  EXPECT_FALSE(second->Open());
  first->Close(false);
  EXPECT_TRUE(second->Open());
}

struct TOpenCloseRecorder {
  std::vector<std::string> Calls;
  void Opened(ICommunicationInterface*) { Calls.push_back("opened"); }
  void Closed(ICommunicationInterface*) { Calls.push_back("closed"); }
};

TEST_F(SerialPortPtyTest, OpenAndCloseAnnounceOnTheCallersThread) {
  auto device = Serve();
  TOpenCloseRecorder recorder;
  {
    IPtr<TSerialPortInterface> port = NewPort("comport=7");
    port->SetOnOpened(MakeMethod<&TOpenCloseRecorder::Opened>(&recorder));
    port->GetClosedListeners()->Add(MakeMethod<&TOpenCloseRecorder::Closed>(&recorder));
    ASSERT_TRUE(port->Open());
    port->Close(false);
    port->Open();
  }  // destruction closes the open port, announcing it
  EXPECT_EQ(recorder.Calls, (std::vector<std::string>{"opened", "closed", "opened", "closed"}));
}

TEST_F(SerialPortPtyTest, AVanishedDeviceNeitherHangsNorRaises) {
  // A 50 ms period gets readings flowing fast; waiting for the first "\r" shows the device spoke
  // before it vanishes, and the 200 ms sleep gives the provider time to notice.
  auto device = Serve(50);
  IPtr<TSerialPortInterface> port = NewPort("comport=7;active=1");
  ASSERT_TRUE(port->GetActive());
  ReceiveFor(port.Get(), "\r", 3000);
  device->Disconnect();
  Sleep(200);
  port->Receive();
  EXPECT_EQ(port->BytesAvailable(), 0);
  // Receive stays quiet after the loss, Send raises, and Close still reports the port as closed.
  EXPECT_THROW(port->Send("x"), Exception);  // "Write data error [requested: 1, free: 0]"
  EXPECT_TRUE(port->Close(false));
}

#endif

}  // namespace
}  // namespace ulvar
