#include "comm/uci_FTDIdirect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/uCommunicationRegistry.h"
#include "core/uiNodedInterface.h"
#include "device/usKelvo.h"
#include "platform/SysUtils.h"
#include "platform/Tick.h"
#include "support/Pump.h"
#include "tools/ftd2xx_stub/FtStubControl.h"

namespace ulvar {
namespace {

using ftstub::BesideExecutable;
using ftstub::TFtStubControl;
using test::PumpUntil;

std::string Hex(const void* pointer) {
  char text[2 * sizeof(uintptr_t)];
  auto result = std::to_chars(text, text + sizeof(text), reinterpret_cast<uintptr_t>(pointer), 16);
  return "0x" + std::string(text, result.ptr);
}

// The stand-in's handle for its first converter, as its log writes it.
const std::string H = Hex(FtStubDeviceHandle());

// The converter the tests open: it sends nothing by itself unless a scenario says so.
const std::string kOneConverter = "device A1B2 Thermometer\n";

// What a link announces, from whichever thread.
class TUsbLinkRecorder {
 public:
  void Attach(ICommunicationInterface* link) {
    link->GetOpenedListeners()->Add(MakeMethod<&TUsbLinkRecorder::Opened>(this));
    link->GetClosedListeners()->Add(MakeMethod<&TUsbLinkRecorder::Closed>(this));
    link->GetDataReceivedListeners()->Add(MakeMethod<&TUsbLinkRecorder::DataReceived>(this));
  }
  std::vector<std::string> Events() {
    std::lock_guard guard(Lock);
    return EventList;
  }
  std::string Data() {
    std::lock_guard guard(Lock);
    return Received;
  }
  size_t DataEvents() {
    std::lock_guard guard(Lock);
    return DataThreads.size();
  }
  std::thread::id DataThread(size_t index) {
    std::lock_guard guard(Lock);
    return DataThreads.at(index);
  }
  std::thread::id ClosedThread() {
    std::lock_guard guard(Lock);
    return ClosedOn;
  }
  bool ReadOnData = true;
  // Let go of on the reader thread, in the first data-received handler.
  void DropOnData(IPtr<TFTDIDevice> device) {
    std::lock_guard guard(Lock);
    Dropped = std::move(device);
  }
  // The data-received handler waits until Unblock.
  void BlockOnData() {
    std::lock_guard guard(Lock);
    Blocking = true;
  }
  bool Blocked() {
    std::lock_guard guard(Lock);
    return InHandler;
  }
  void Unblock() {
    {
      std::lock_guard guard(Lock);
      Blocking = false;
    }
    Wake.notify_all();
  }

 private:
  void Opened(ICommunicationInterface*) { Add("opened"); }
  void Closed(ICommunicationInterface*) {
    Add("closed");
    std::lock_guard guard(Lock);
    ClosedOn = std::this_thread::get_id();
  }
  void DataReceived(ICommunicationInterface* sender) {
    std::string data = ReadOnData ? sender->Receive() : "";
    IPtr<TFTDIDevice> dropped;
    std::unique_lock guard(Lock);
    Received += data;
    DataThreads.push_back(std::this_thread::get_id());
    dropped = std::move(Dropped);
    InHandler = true;
    Wake.wait(guard, [this] { return !Blocking; });
    InHandler = false;
    guard.unlock();
    dropped = nullptr;
  }
  void Add(const std::string& event) {
    std::lock_guard guard(Lock);
    EventList.push_back(event);
  }

  std::mutex Lock;
  std::vector<std::string> EventList;
  std::string Received;
  std::vector<std::thread::id> DataThreads;
  std::thread::id ClosedOn;
  IPtr<TFTDIDevice> Dropped;
  bool Blocking = false;
  bool InHandler = false;
  std::condition_variable Wake;
};

// Which providers the program-wide node list saw destroyed, while it exists.
struct TDestroyedNodes {
  TDestroyedNodes() {
    InitNodedInterfaceUnit();
    NodeDestroyedEvent()->Add(MakeMethod<&TDestroyedNodes::Destroyed>(this));
  }
  ~TDestroyedNodes() { FinalizeNodedInterfaceUnit(); }
  void Destroyed(INodedInterface* node) {
    std::lock_guard guard(Lock);
    Nodes.push_back(node);
  }
  bool Saw(const void* node) {
    std::lock_guard guard(Lock);
    return std::find(Nodes.begin(), Nodes.end(), node) != Nodes.end();
  }
  std::mutex Lock;
  std::vector<const void*> Nodes;
};

class FTDIDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Stub.Loaded()) << "the stand-in library is missing beside the test";
    ASSERT_TRUE(LoadD2XXLibrary(BesideExecutable(ftstub::CompleteName)));
    Scenario(kOneConverter);
  }
  void TearDown() override {
    // Every reader thread ended with its provider: none left running, none holding a provider.
    EXPECT_TRUE(WaitForFTDIReaders(3000));
    FinalizeD2XXUnit();
  }

  void Scenario(const std::string& text) { ASSERT_EQ(Stub.LoadScenario(text), 0u) << text; }

  static IPtr<TFTDIDevice> NewDevice(const std::string& connectionString = "serial_number=A1B2") {
    return CreateObject<TFTDIDevice>(connectionString);
  }

  // The library calls since the last look, without the reader thread's polls, which come at any time.
  std::vector<std::string> Calls() {
    std::string log = Stub.Log();
    std::vector<std::string> calls;
    std::istringstream lines(log.substr(Seen));
    Seen = log.size();
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("FT_GetQueueStatus ", 0) != 0) calls.push_back(line);
    return calls;
  }
  // The names of those calls.
  std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const std::string& call : Calls()) names.push_back(call.substr(0, call.find(' ')));
    return names;
  }

  // A new provider whose announcements Recorder takes.
  IPtr<TFTDIDevice> Watched(const std::string& connectionString = "serial_number=A1B2") {
    IPtr<TFTDIDevice> device = NewDevice(connectionString);
    Recorder.Attach(device.Get());
    return device;
  }

  TFtStubControl Stub{BesideExecutable(ftstub::CompleteName)};
  TUsbLinkRecorder Recorder;
  size_t Seen = 0;
};

// The node the program-wide lists announce for a provider.
const void* NodeOf(const IPtr<TFTDIDevice>& device) {
  return static_cast<INodedInterface*>(device.Get());
}

TEST_F(FTDIDeviceTest, TheFactoryMakesAClosedProviderThatDescribesItself) {
  InitFTDIdirectUnit();
  IPtr<ICommunicationInterface> link;
  ASSERT_TRUE(CreateCommunicationInterface("provider = ftd_usb ; serial_number = A1B2", link));
  IPtr<ICommunicationInterface> refused;
  EXPECT_THROW(CreateCommunicationInterface("provider=FTD_USB;serial_number=A1B2;baudrate=x", refused),
               EConvertError);
  FinalizeFTDIdirectUnit();
  IPtr<IFTDISerialPortInterface> device = QueryAs<IFTDISerialPortInterface>(link);
  ASSERT_TRUE(device);
  EXPECT_TRUE(QueryAs<ISerialPortInterface>(link));
  EXPECT_EQ(
      link->GetConnectionString(),
      "provider=FTD_USB;serial_number=A1B2;baudrate=115200;databits=8;stopbits=One;parity=None;dtr=0;rts=0");
  EXPECT_EQ(link->GetName(), "A1B2");
  EXPECT_EQ(device->GetSerialNumber(), "A1B2");
  EXPECT_EQ(link->GetDescription(), "");
  EXPECT_EQ(device->GetDeviceDescription(), "");
  EXPECT_EQ(device->GetInfoText(), "");
  EXPECT_EQ(device->GetInfoNumber(), -1);
  EXPECT_FALSE(link->GetActive());
  EXPECT_EQ(device->GetHandle(), nullptr);
  EXPECT_EQ(link->GetCharTime(), 0.0);
  EXPECT_TRUE(link->HasSetupDialog());
  EXPECT_FALSE(link->ShowSetupDialog());
  EXPECT_FALSE(device->GetCTS());
  EXPECT_FALSE(device->GetDSR());
  EXPECT_EQ(CallNames(), std::vector<std::string>{});  // a new provider leaves the library alone
}

TEST_F(FTDIDeviceTest, OpenAndCloseCallTheLibraryInOrder) {
  IPtr<TFTDIDevice> device = Watched("serial_number=A1B2;baudrate=9600");
  ASSERT_TRUE(device->Open());
  EXPECT_TRUE(device->GetActive());
  EXPECT_EQ(device->GetHandle(), FtStubDeviceHandle());
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(calls);
  EXPECT_TRUE(calls[0].rfind("FT_OpenEx ", 0) == 0 && calls[0].find(" \"A1B2\" 1 ") != std::string::npos)
      << calls[0];
  EXPECT_EQ(calls[1], "FT_ResetDevice " + H);
  EXPECT_TRUE(calls[2].rfind("FT_SetEventNotification " + H + " 3 0x", 0) == 0) << calls[2];
  EXPECT_EQ(calls[3], "FT_SetBaudRate " + H + " 9600");
  EXPECT_DOUBLE_EQ(device->GetCharTime(), 10000.0 / 9600);

  // Open on an open provider changes nothing.
  EXPECT_FALSE(device->Open());
  device->SetActive(true);
  EXPECT_EQ(Calls(), std::vector<std::string>{});

  EXPECT_TRUE(device->Close(false));
  EXPECT_FALSE(device->GetActive());
  EXPECT_EQ(Calls(), std::vector<std::string>{"FT_Close " + H});
  EXPECT_TRUE(device->Close(false));  // not open: nothing to do
  EXPECT_EQ(Calls(), std::vector<std::string>{});
  EXPECT_EQ(Recorder.Events(), (std::vector<std::string>{"opened", "closed"}));
}

TEST_F(FTDIDeviceTest, OpenFailsQuietly) {
  struct TCase {
    const char* Name;
    std::string ConnectionString;
    std::string Scenario;
    bool Library;
    std::vector<std::string> Calls;
  };
  const std::vector<TCase> cases = {
      {"no such serial number", "serial_number=ZZZZ", kOneConverter, true, {"FT_OpenEx"}},
      {"serial numbers match exactly", "serial_number=a1b2", kOneConverter, true, {"FT_OpenEx"}},
      {"blanks inside", "serial_number=A1 B2", kOneConverter, true, {"FT_OpenEx"}},
      {"empty serial number", "serial_number=", kOneConverter, true, {}},
      {"unplugged before open", "serial_number=A1B2", kOneConverter + "unplug 0\n", true, {"FT_OpenEx"}},
      {"already open elsewhere",
       "serial_number=A1B2",
       kOneConverter + "fail FT_OpenEx 3\n",
       true,
       {"FT_OpenEx"}},
      {"no library", "serial_number=A1B2", kOneConverter, false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Scenario(c.Scenario);
    Seen = 0;
    if (!c.Library) LoadD2XXLibrary(BesideExecutable("no-such-library"));
    IPtr<TFTDIDevice> device = Watched(c.ConnectionString);
    EXPECT_FALSE(device->Open());
    EXPECT_FALSE(device->GetActive());
    // Every other operation fails quietly, too.
    EXPECT_EQ(device->Send("abc"), 0);
    EXPECT_EQ(device->Receive(), "");
    EXPECT_EQ(device->BytesAvailable(), 0);
    EXPECT_TRUE(device->Close(false));
    EXPECT_FALSE(device->ResetDevice());
    EXPECT_EQ(CallNames(), c.Calls);
    EXPECT_EQ(Recorder.Events(), std::vector<std::string>{});
    ASSERT_TRUE(LoadD2XXLibrary(BesideExecutable(ftstub::CompleteName)));
  }
}

TEST_F(FTDIDeviceTest, SettingsTakeEffectWhereTheLibraryAcceptsThem) {
  IPtr<TFTDIDevice> device = NewDevice();
  // Closed: the baud rate is kept for the next open; the data characteristics and lines are
  // refused by the library (no handle) and stay as they were.
  device->SetBaudRate(19200);
  EXPECT_EQ(device->GetBaudRate(), 19200);
  EXPECT_DOUBLE_EQ(device->GetCharTime(), 10000.0 / 19200);
  device->SetDataBits(7);
  device->SetDTR(true);
  EXPECT_EQ(device->GetDataBits(), 8);
  EXPECT_FALSE(device->GetDTR());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"FT_SetDataCharacteristics 0x0 7 0 0", "FT_SetDtr 0x0"}));

  ASSERT_TRUE(device->Open());
  EXPECT_EQ(Calls().back(), "FT_SetBaudRate " + H + " 19200");
  device->SetDataBits(7);
  device->SetStopBits(TStopBits::Two);
  device->SetParity(TParity::Even);
  device->SetDataBits(5);  // the chip cannot: refused, 7 stays
  device->SetDataBits(9);  // out of range: the library is not asked
  device->SetParity(static_cast<TParity>(7));
  device->SetDTR(true);
  device->SetRTS(true);
  device->SetRTS(false);
  device->ClearInput();
  device->ClearOutput();
  EXPECT_EQ(device->GetDataBits(), 7);
  EXPECT_EQ(device->GetStopBits(), TStopBits::Two);
  EXPECT_EQ(device->GetParity(), TParity::Even);
  EXPECT_TRUE(device->GetDTR());
  EXPECT_FALSE(device->GetRTS());
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{
                "FT_SetDataCharacteristics " + H + " 7 0 0", "FT_SetDataCharacteristics " + H + " 7 2 0",
                "FT_SetDataCharacteristics " + H + " 7 2 2", "FT_SetDataCharacteristics " + H + " 5 2 2",
                "FT_SetDtr " + H, "FT_SetRts " + H, "FT_ClrRts " + H, "FT_Purge " + H + " 1",
                "FT_Purge " + H + " 2"}));
  EXPECT_EQ(
      device->GetConnectionString(),
      "provider=FTD_USB;serial_number=A1B2;baudrate=19200;databits=7;stopbits=Two;parity=Even;dtr=-1;rts=0");

  // A refused baud rate keeps the old one; other failures leave the device open.
  Stub.SetStatus("FT_SetBaudRate", 9);
  Stub.SetStatus("FT_ClrDtr", 1);
  device->SetBaudRate(300);
  device->SetDTR(false);
  EXPECT_EQ(device->GetBaudRate(), 19200);
  EXPECT_TRUE(device->GetDTR());
  EXPECT_TRUE(device->GetActive());
  EXPECT_TRUE(device->Close(false));
}

TEST_F(FTDIDeviceTest, AConnectionStringReopensWithTheNewSerialNumber) {
  Scenario(kOneConverter + "device C3D4\n");
  IPtr<TFTDIDevice> device = Watched();
  ASSERT_TRUE(device->Open());
  device->SetConnectionString("serial_number=C3D4;databits=7;parity=odd");
  EXPECT_TRUE(device->GetActive());
  EXPECT_EQ(device->GetHandle(), FtStubDeviceHandle(1));
  EXPECT_EQ(device->GetDataBits(), 7);  // applied to the open device
  EXPECT_EQ(device->GetParity(), TParity::Odd);
  std::vector<std::string> names = CallNames();
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.begin() + 6),
            (std::vector<std::string>{"FT_Close", "FT_OpenEx"}));
  EXPECT_EQ(Recorder.Events(), (std::vector<std::string>{"opened", "closed", "opened"}));

  // On a closed provider "active" opens only after the other keys, which a closed device refuses.
  device->Close(false);
  device->SetConnectionString("databits=8;stopbits=2;active=1");
  EXPECT_TRUE(device->GetActive());
  EXPECT_EQ(device->GetDataBits(), 7);
  EXPECT_EQ(device->GetStopBits(), TStopBits::One);
  device->SetLinkEnabled(true);  // closes, whatever the value
  EXPECT_FALSE(device->GetActive());
  EXPECT_TRUE(device->GetLinkEnabled());
}

TEST_F(FTDIDeviceTest, ArrivalsAreAnnouncedOnTheReaderThread) {
  IPtr<TFTDIDevice> device = Watched();
  ASSERT_TRUE(device->Open());
  ASSERT_TRUE(Stub.Arrive("A1B2", "+023.5C\r"));
  EXPECT_TRUE(PumpUntil([&] { return Recorder.Data() == "+023.5C\r"; }, 2000)) << Recorder.Data();
  EXPECT_NE(Recorder.DataThread(0), std::this_thread::get_id());

  EXPECT_EQ(device->Send("ping"), 4);
  std::vector<std::string> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().rfind("FT_Write " + H + " 0x", 0) == 0 &&
              calls.back().find(" \"ping\" 4 0x") != std::string::npos)
      << calls.back();
  EXPECT_TRUE(device->Close(false));
  Calls();
  EXPECT_EQ(device->Send("ping"), 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{});
}

TEST_F(FTDIDeviceTest, WithoutArrivalEventsPollingFindsTheData) {
  Scenario(kOneConverter + "fail FT_SetEventNotification 7\n");
  IPtr<TFTDIDevice> device = Watched();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(device->Open());
  std::string errors = ::testing::internal::GetCapturedStderr();
  std::erase(errors, '\r');  // the capture reads its file as text on Windows
  EXPECT_EQ(errors, "FT_SetEventNotification failed with status 7\n");
  ASSERT_TRUE(Stub.Arrive("A1B2", "+1.0C\r"));
  EXPECT_TRUE(PumpUntil([&] { return Recorder.Data() == "+1.0C\r"; }, 2000));
  EXPECT_TRUE(device->Close(false));
}

TEST_F(FTDIDeviceTest, AReceiveThatMeetsMoreDataLeavesTheReaderSignalled) {
  // No events from the library, so only the provider itself can wake the reader.
  Scenario(kOneConverter + "fail FT_SetEventNotification 1\n");
  Recorder.ReadOnData = false;
  IPtr<TFTDIDevice> device = Watched();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(device->Open());
  ::testing::internal::GetCapturedStderr();
  {
    // The reader cannot look while the lock is held; by the time it can, nothing is waiting.
    TCommLock lock(device.Get());
    ASSERT_TRUE(Stub.Arrive("A1B2", "first"));
    ASSERT_TRUE(Stub.ArriveDuringRead("A1B2", "second"));
    EXPECT_EQ(device->Receive(), "first");
    EXPECT_EQ(device->Receive(), "second");
    EXPECT_EQ(device->BytesAvailable(), 0);
  }
  EXPECT_TRUE(PumpUntil([&] { return Recorder.DataEvents() > 0; }, 2000));
  EXPECT_TRUE(device->Close(false));
}

TEST_F(FTDIDeviceTest, StatusFourClosesTheDevice) {
  // While opening: the rate is refused with an I/O error, the device is closed again.
  Scenario(kOneConverter + "fail FT_SetBaudRate 4\n");
  IPtr<TFTDIDevice> device = Watched();
  EXPECT_FALSE(device->Open());
  EXPECT_FALSE(device->GetActive());
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"FT_OpenEx", "FT_ResetDevice", "FT_SetEventNotification",
                                                   "FT_SetBaudRate", "FT_Close"}));
  EXPECT_EQ(Recorder.Events(), std::vector<std::string>{"closed"});
  EXPECT_TRUE(WaitForFTDIReaders(1000));

  // On the reader thread's poll: it closes the device from its own thread, and ends.
  Scenario(kOneConverter + "fail FT_GetQueueStatus 4 after 2\n");
  ASSERT_TRUE(device->Open());
  EXPECT_TRUE(PumpUntil([&] { return !device->GetActive(); }, 2000));
  EXPECT_TRUE(PumpUntil([&] { return Recorder.Events().size() == 3; }, 2000));
  EXPECT_EQ(Recorder.Events(), (std::vector<std::string>{"closed", "opened", "closed"}));
  EXPECT_NE(Recorder.ClosedThread(), std::this_thread::get_id());
  EXPECT_TRUE(WaitForFTDIReaders(1000));

  // Unplugged during a read on this thread: every call answers 4, the close too.
  Scenario(kOneConverter + "unplug_at FT_Read 1\n");
  ASSERT_TRUE(device->Open());
  {
    TCommLock lock(device.Get());
    ASSERT_TRUE(Stub.Arrive("A1B2", "+023.5C\r"));
    EXPECT_EQ(device->Receive(), "");
  }
  EXPECT_FALSE(device->GetActive());
  EXPECT_FALSE(device->Open());  // not found while unplugged
  ASSERT_TRUE(Stub.SetPlugged("A1B2", true));
  EXPECT_TRUE(device->Open());
  EXPECT_TRUE(device->Close(false));
}

TEST_F(FTDIDeviceTest, AFailedCloseKeepsTheReaderForTheNextOpen) {
  IPtr<TFTDIDevice> device = Watched();
  ASSERT_TRUE(device->Open());
  ASSERT_TRUE(Stub.Arrive("A1B2", "a"));
  // An arrival may be announced twice (the event and a poll can both see it); the data once.
  ASSERT_TRUE(PumpUntil([&] { return Recorder.Data() == "a"; }, 2000));
  const std::thread::id reader = Recorder.DataThread(0);

  Stub.SetStatus("FT_Close", 1);
  EXPECT_FALSE(device->Close(false));
  EXPECT_FALSE(device->GetActive());
  EXPECT_EQ(Recorder.Events(), std::vector<std::string>{"opened"});  // no closed notification

  Stub.SetStatus("FT_Close", 0);
  Calls();
  ASSERT_TRUE(device->Open());
  // The same reader, told about the new handle.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"FT_OpenEx", "FT_ResetDevice", "FT_SetEventNotification",
                                                   "FT_SetBaudRate"}));
  const size_t before = Recorder.DataEvents();
  ASSERT_TRUE(Stub.Arrive("A1B2", "b"));
  ASSERT_TRUE(PumpUntil([&] { return Recorder.Data() == "ab"; }, 2000));
  EXPECT_EQ(Recorder.DataThread(before), reader);

  // Forced, a failed close still ends the reader and announces the close.
  Stub.SetStatus("FT_Close", 1);
  EXPECT_FALSE(device->Close(true));
  EXPECT_EQ(Recorder.Events(), (std::vector<std::string>{"opened", "opened", "closed"}));
  EXPECT_TRUE(WaitForFTDIReaders(1000));

  // A provider whose failed close was the last thing done to it is freed by its reader.
  ASSERT_TRUE(device->Open());
  EXPECT_FALSE(device->Close(false));
  device = nullptr;
  EXPECT_TRUE(WaitForFTDIReaders(3000));
}

TEST_F(FTDIDeviceTest, TheLastOwnerToLetGoOfAnOpenProviderClosesIt) {
  // On the owner's thread the release itself closes the device; a handler on the reader thread
  // that drops the last owner's reference leaves it to the reader, right after the handler.
  for (bool onReaderThread : {false, true}) {
    SCOPED_TRACE(onReaderThread ? "dropped on the reader thread" : "dropped by its owner");
    TDestroyedNodes destroyed;
    TUsbLinkRecorder recorder;
    recorder.ReadOnData = false;
    IPtr<TFTDIDevice> device = NewDevice();
    recorder.Attach(device.Get());
    const void* node = NodeOf(device);
    ASSERT_TRUE(device->Open());
    Calls();
    if (onReaderThread) {
      recorder.DropOnData(std::move(device));
      ASSERT_TRUE(Stub.Arrive("A1B2", "x"));
      EXPECT_TRUE(PumpUntil([&] { return destroyed.Saw(node); }, 2000));
      EXPECT_EQ(recorder.ClosedThread(), recorder.DataThread(0));
    } else {
      device = nullptr;
      EXPECT_TRUE(destroyed.Saw(node));
      EXPECT_EQ(recorder.ClosedThread(), std::this_thread::get_id());
    }
    EXPECT_EQ(CallNames(), std::vector<std::string>{"FT_Close"});
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"opened", "closed"}));
    EXPECT_TRUE(WaitForFTDIReaders(1000));
  }
}

// A provider whose releases, on threads that ask for it, wait for each other after they have read
// the count: two such releases each see the other's reference, and neither sees itself the last.
class TMeetingDevice : public TFTDIDevice {
  ULVAR_OBJECT(TMeetingDevice, TFTDIDevice)
 public:
  static inline thread_local bool Meet = false;
  std::atomic<int> Arrived{0};

 protected:
  TMeetingDevice() = default;
  void ReferenceReleased(int32_t newCount) override {
    if (Meet) {
      ++Arrived;
      while (Arrived.load() < 2) std::this_thread::yield();
    }
    TFTDIDevice::ReferenceReleased(newCount);
  }
};

TEST_F(FTDIDeviceTest, OwnersLettingGoAtOnceAfterAFailedCloseStillFreeTheProvider) {
  IPtr<TMeetingDevice> device = CreateObject<TMeetingDevice>("serial_number=A1B2");
  ASSERT_TRUE(device->Open());
  Stub.SetStatus("FT_Close", 1);
  ASSERT_FALSE(device->Close(false));  // the reader stays, with its reference
  Stub.SetStatus("FT_Close", 0);
  auto drop = [](IPtr<TMeetingDevice> owner) {
    TMeetingDevice::Meet = true;
    owner = nullptr;
  };
  std::thread first(drop, device);
  std::thread second(drop, std::move(device));
  first.join();
  second.join();
  // The reader let go of the last reference, and with it the provider.
  EXPECT_TRUE(WaitForFTDIReaders(2000));
}

TEST_F(FTDIDeviceTest, ShutDownEndsTheReadersAndKeepsTheLibraryWhileOneStillRuns) {
  InitFTDIdirectUnit();
  Scenario(kOneConverter + "device C3D4\n");
  IPtr<TFTDIDevice> held = Watched();
  ASSERT_TRUE(held->Open());
  // A second provider whose reader is held up in a handler through the shut-down.
  TUsbLinkRecorder stuckRecorder;
  stuckRecorder.BlockOnData();
  IPtr<TFTDIDevice> stuck = NewDevice("serial_number=C3D4");
  stuckRecorder.Attach(stuck.Get());
  ASSERT_TRUE(stuck->Open());
  ASSERT_TRUE(Stub.Arrive("C3D4", "x"));
  ASSERT_TRUE(PumpUntil([&] { return stuckRecorder.Blocked(); }, 2000));

  FinalizeFTDIdirectUnit();
  // The free reader closed its device and ended; the held-up one is still inside the library's user.
  EXPECT_FALSE(held->GetActive());
  EXPECT_EQ(Recorder.Events(), (std::vector<std::string>{"opened", "closed"}));
  FinalizeD2XXUnit();
  EXPECT_TRUE(D2XXLibraryLoaded());
  EXPECT_TRUE(D2XXEntryLoaded(TD2XXEntry::GetQueueStatus));

  stuckRecorder.Unblock();
  EXPECT_TRUE(WaitForFTDIReaders(2000));
  EXPECT_FALSE(stuck->GetActive());
  FinalizeD2XXUnit();
  EXPECT_FALSE(D2XXLibraryLoaded());
  EXPECT_FALSE(D2XXEntryLoaded(TD2XXEntry::GetQueueStatus));
}

TEST_F(FTDIDeviceTest, AnEntryPointTheLibraryLacksFailsLikeARefusal) {
  TFtStubControl partial(BesideExecutable(ftstub::PartialName));
  ASSERT_TRUE(partial.Loaded());
  ASSERT_EQ(partial.LoadScenario(kOneConverter), 0u);
  ASSERT_TRUE(LoadD2XXLibrary(BesideExecutable(ftstub::PartialName)));
  IPtr<TFTDIDevice> device = NewDevice();
  ASSERT_TRUE(device->Open());
  device->SetDTR(true);
  device->SetDTR(false);  // no FT_ClrDtr
  EXPECT_TRUE(device->GetDTR());
  EXPECT_FALSE(device->EraseEeprom());
  EXPECT_TRUE(device->ResetDevice());
  EXPECT_TRUE(device->GetActive());
  EXPECT_TRUE(device->Close(false));
}

TEST_F(FTDIDeviceTest, AThermometerReadsThroughTheReaderWhileTheMainThreadPolls) {
  Scenario(kOneConverter + "text +023.5C\\r\nperiod 20\nchunk 3\ngap 1\n");
  IPtr<TKelvo> thermometer = CreateObject<TKelvo>();
  IPtr<ICommunicationInterface> link = NewDevice();
  thermometer->SetCommunicationInterface(link.Get());
  ASSERT_TRUE(link->Open());
  // The controller's poll, against the reader thread's announcements: CommLock is taken before the
  // thermometer's lock on both.
  bool valid = PumpUntil(
      [&] {
        if (TCiNotifyEvent handler = link->GetOnDataReceived()) handler(link.Get());
        return thermometer->GetValid();
      },
      3000);
  EXPECT_TRUE(valid);
  EXPECT_DOUBLE_EQ(thermometer->GetTemperature(), 23.5);
  PumpUntil([] { return false; }, 200);
  thermometer->SetCommunicationInterface(nullptr);  // closes it
  EXPECT_FALSE(link->GetActive());
}

TEST_F(FTDIDeviceTest, AFloodIsReadWithoutEndAndClosedAtOnce) {
  Scenario(kOneConverter + "text " + std::string(2000, 'x') + "+1.0C\\r\nperiod 1\n");
  IPtr<TFTDIDevice> device = Watched();
  ASSERT_TRUE(device->Open());
  ASSERT_TRUE(PumpUntil([&] { return Recorder.Data().size() > 100000; }, 5000));
  uint32_t start = GetTickCount();
  EXPECT_TRUE(device->Close(false));
  EXPECT_LT(GetTickCount() - start, 1000u);
}

}  // namespace
}  // namespace ulvar
