/*
 * Exercises the D2XX entry points when they are served by the built-in backend rather than by a
 * loaded library. On Windows the test only checks that the backend resolves no name and refuses to
 * bind. Elsewhere each test shows a fake tree of USB serial converters to the process, with
 * pseudo-terminals as the devices. The fixture then binds every slot to the backend, and tear-down
 * finalizes the unit and hides the tree. The tests cover opening by serial number or description,
 * moving bytes, sharing the port with TAfComPort, line settings, purging, event records,
 * unplugging, stalled writes and the device list.
 */
#include "platform/D2XXBackend.h"

#include <gtest/gtest.h>

#include "comm/uD2XX.h"
#include "platform/Config.h"
#include "platform/DynLib.h"

#if ULVAR_POSIX
#include <pthread.h>
#include <pty.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/AfComPort.h"
#include "platform/Tick.h"
#include "support/Process.h"
#include "support/UsbSerialTree.h"
#include "tools/thermosim/PtyDevice.h"
#endif

namespace ulvar {
namespace {

#if ULVAR_WINDOWS

// No entry name resolves here, so UseD2XXBackend refuses and no slot is filled; FinalizeD2XXUnit
// is still called with nothing bound.
TEST(D2XXBackend, WindowsHasNone) {
  for (const char* name : D2XXEntryNames) EXPECT_EQ(GetD2XXBackendProc(name), nullptr) << name;
  EXPECT_FALSE(UseD2XXBackend());
  EXPECT_FALSE(D2XXEntryLoaded(TD2XXEntry::OpenEx));
  FinalizeD2XXUnit();
}

#else

using thermosim::TPtyDevice;
using thermosim::TPtyDeviceConfig;
using thermosim::TPtyMode;

// The library's event record, laid out as its callers do.
struct TLibraryEvent {
  // Statically initialized, so a record can be handed to FT_SetEventNotification without any
  // pthread init call.
  pthread_cond_t Cond = PTHREAD_COND_INITIALIZER;
  pthread_mutex_t Mutex = PTHREAD_MUTEX_INITIALIZER;
  int Signalled = 0;

  // Whether a signal came within TimeoutMs (or before); takes it.
  bool Wait(uint32_t timeoutMs) {
    // The deadline is absolute on CLOCK_REALTIME, the clock pthread_cond_timedwait measures
    // against by default. For example, timeoutMs 1500 at tv_nsec 800000000 adds 1 s and 500000000
    // ns; the carry below turns 1300000000 ns into one more second and 300000000 ns.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
      ++deadline.tv_sec;
      deadline.tv_nsec -= 1000000000;
    }
    pthread_mutex_lock(&Mutex);
    // Signalled is tested before waiting, so a signal that came before the call is seen, and
    // Wait(0) returns at once. A spurious wake with no signal loops again, and any nonzero return
    // such as ETIMEDOUT ends the loop.
    while (Signalled == 0 && pthread_cond_timedwait(&Cond, &Mutex, &deadline) == 0) {
    }
    bool got = Signalled != 0;
    // Taking the signal means several signals between two waits count as one, which the event test
    // relies on when it expects the second Wait after "b" to fail.
    Signalled = 0;
    pthread_mutex_unlock(&Mutex);
    return got;
  }
};

template <class Condition>
bool WaitFor(Condition condition, uint32_t timeoutMs) {
  // The condition is checked at least once, even with timeoutMs 0; polling runs every 5 ms until
  // the tick reaches the deadline.
  uint32_t deadline = GetTickCount() + timeoutMs;
  while (!condition()) {
    if (!TickBefore(GetTickCount(), deadline)) return false;
    Sleep(5);
  }
  return true;
}

// A silent device sends nothing of its own, unlike the default configuration, whose periodic
// readings the byte-moving test consumes.
TPtyDeviceConfig Silent() {
  TPtyDeviceConfig config;
  config.Mode = TPtyMode::Silent;
  return config;
}

// The slots are the backend's, and it sees a fake tree of converters of the test's own.
class D2XXBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree must be visible before any open or list call looks for converters; ASSERT_TRUE ends
    // the test if the backend will not take the slots.
    Tree.ShowToThisProcess();
    ASSERT_TRUE(UseD2XXBackend());
  }
  void TearDown() override {
    // Unbinding before hiding the tree leaves the next test with empty slots and no converters.
    FinalizeD2XXUnit();
    test::TUsbSerialTree::HideFromThisProcess();
  }

  std::unique_ptr<TPtyDevice> Plug(const std::string& tty, const std::string& serial,
                                   TPtyDeviceConfig config = Silent(),
                                   const std::string& product = "USB Serial") {
    // The returned pointer owns the device, which stays plugged until it is destroyed.
    return Tree.Plug(tty, serial, config, product);
  }
  std::string Node(const std::string& tty) const { return Tree.Node(tty); }

  test::TUsbSerialTree Tree;
};

// Flag 1 opens by serial number, as the lookup cases show. On failure the test records a non-fatal
// error and gets nullptr.
TFtHandle Open(const char* serial) {
  TFtHandle handle = nullptr;
  EXPECT_EQ(FT_OpenEx(serial, 1, &handle), D2XXStatus::Ok) << serial;
  return handle;
}

uint32_t Waiting(TFtHandle handle) {
  uint32_t waiting = 0;
  // Any failing status reads as an empty queue, so waiting on a closed or lost handle simply times
  // out.
  return FT_GetQueueStatus(handle, &waiting) == D2XXStatus::Ok ? waiting : 0;
}

TEST_F(D2XXBackendTest, TheBindingTakesEveryNameFromTheBackend) {
  EXPECT_TRUE(D2XXBackendInUse());
  // No maker's library is loaded, so every slot must come from the backend; a name the backend
  // lacks, such as FT_W32_CreateFile, resolves to nothing.
  EXPECT_FALSE(D2XXLibraryLoaded());
  for (size_t i = 0; i < D2XXEntryCount; ++i)
    EXPECT_TRUE(D2XXEntryLoaded(static_cast<TD2XXEntry>(i))) << D2XXEntryNames[i];
  EXPECT_EQ(GetD2XXBackendProc("FT_W32_CreateFile"), nullptr);

  // A failed load of the maker's library leaves every slot empty, as before.
  EXPECT_FALSE(LoadD2XXLibrary(Tree.Directory() + "/missing-libftd2xx.so"));
  // A failed library load also drops the backend, so the calls answer NotLoaded instead of
  // reaching either implementation.
  EXPECT_FALSE(D2XXBackendInUse());
  EXPECT_EQ(FT_CreateDeviceInfoList(nullptr), NotLoaded);
}

TEST_F(D2XXBackendTest, TheMakersLibraryWinsAndIsUsedAlone) {
  // The stand-in library lies on this executable's run path, where the bare name finds it. It is
  // loaded by its path first as well: the sanitizers' dlopen looks at their own run path instead.
  TDynLibHandle stub = LoadDynLib(std::string(ULVAR_BUILD_DIR) + "/tests/" + D2XXLibraryName);
  ASSERT_NE(stub, nullptr);
  // With the library already loaded, initialization binds to it in preference to the backend.
  InitD2XXUnit();
  EXPECT_TRUE(D2XXLibraryLoaded());
  EXPECT_FALSE(D2XXBackendInUse());
  // A library that lacks FT_ClrDtr and FT_EraseEE: the backend's are not mixed in.
  ASSERT_TRUE(LoadD2XXLibrary(std::string(ULVAR_BUILD_DIR) + "/tests/libftd2xx_partial.so"));
  EXPECT_FALSE(D2XXBackendInUse());
  EXPECT_FALSE(D2XXEntryLoaded(TD2XXEntry::ClrDtr));
  // The missing entry answers NotLoaded rather than falling back; handle 1 is never used because
  // the slot is empty.
  EXPECT_EQ(FT_EraseEE(reinterpret_cast<TFtHandle>(uintptr_t{1})), NotLoaded);
  // The unit is finalized before the test frees its own handle to the library.
  FinalizeD2XXUnit();
  FreeDynLib(stub);
}

TEST_F(D2XXBackendTest, OpensByItsSerialNumberAndMovesBytesBothWays) {
  TPtyDeviceConfig config;
  // Without Silent mode the device sends a reading every 50 ms; the 16 bytes awaited below are two
  // 8-byte readings.
  config.PeriodMs = 50;
  auto device = Plug("ttyUSB0", "A1B2C3", config);
  TFtHandle handle = Open("A1B2C3");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(FT_ResetDevice(handle), D2XXStatus::Ok);

  ASSERT_TRUE(WaitFor([&] { return Waiting(handle) >= 16; }, 3000));
  uint32_t waiting = Waiting(handle);
  std::string data(waiting, '\0');
  uint32_t read = 0;
  ASSERT_EQ(FT_Read(handle, data.data(), waiting, &read), D2XXStatus::Ok);
  EXPECT_EQ(read, waiting);
  EXPECT_EQ(data.substr(0, 16), "+023.5C\r+023.5C\r");

  uint32_t written = 0;
  ASSERT_EQ(FT_Write(handle, "hello\r", 6, &written), D2XXStatus::Ok);
  EXPECT_EQ(written, 6u);
  EXPECT_TRUE(device->WaitForReceived("hello\r", 3000)) << device->Received();

  EXPECT_EQ(FT_Close(handle), D2XXStatus::Ok);
  // A closed handle is refused from then on, including a second close.
  EXPECT_EQ(FT_Close(handle), D2XXStatus::InvalidHandle);
  EXPECT_EQ(FT_GetQueueStatus(handle, &waiting), D2XXStatus::InvalidHandle);
  // A new open gets a handle of its own: the old one stays refused.
  TFtHandle again = Open("A1B2C3");
  // The reopened handle has a different value, so the stale one cannot reach the device again.
  EXPECT_NE(again, handle);
  EXPECT_EQ(FT_Read(handle, data.data(), 1, &read), D2XXStatus::InvalidHandle);
  EXPECT_EQ(FT_Close(again), D2XXStatus::Ok);
}

TEST_F(D2XXBackendTest, ReadingTakesWhatIsWaitingAndNeverWaitsForMore) {
  auto device = Plug("ttyUSB0", "A1B2C3");
  TFtHandle handle = Open("A1B2C3");
  char buffer[100];
  // Presetting 99 proves that a read with nothing waiting writes 0 rather than leaving the count
  // alone.
  uint32_t read = 99;
  ASSERT_EQ(FT_Read(handle, buffer, sizeof buffer, &read), D2XXStatus::Ok);
  EXPECT_EQ(read, 0u);

  std::string all;
  // Every byte value from 0 to 255 must arrive unchanged, so the terminal may interpret none of
  // them.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  device->Send(all);
  ASSERT_TRUE(WaitFor([&] { return Waiting(handle) == 256; }, 3000)) << Waiting(handle);
  std::string got(1000, '\0');
  uint32_t started = GetTickCount();
  ASSERT_EQ(FT_Read(handle, got.data(), 1000, &read), D2XXStatus::Ok);
  // Asking for 1000 bytes with 256 waiting must return at once, not wait for the rest.
  EXPECT_LT(GetTickCount() - started, 200u);
  got.resize(read);
  EXPECT_EQ(got, all);
  EXPECT_EQ(FT_Close(handle), D2XXStatus::Ok);
}

TEST_F(D2XXBackendTest, FindsTheConverterItIsAskedFor) {
  std::vector<std::unique_ptr<TPtyDevice> > devices;
  devices.push_back(Plug("ttyUSB0", "A1B2C3", Silent(), "Thermo A"));
  devices.push_back(Plug("ttyUSB1", "FT9XQ2", Silent(), "Thermo B"));
  devices.push_back(Plug("ttyUSB2", "ab12x"));
  devices.push_back(Plug("ttyUSB3", "Mixed1"));
  devices.push_back(Plug("ttyUSB4", "mIXED1"));
  // One USB device with two ports: the first port in the kernel's numbering answers.
  devices.push_back(Plug("ttyUSB10", "TWIN"));
  // Index 6 is ttyUSB9: ports are ordered by number, so 9 comes before 10, although "ttyUSB10"
  // sorts first as text.
  devices.push_back(Plug("ttyUSB9", "TWIN"));

  struct TCase {
    const char* Text;
    uint32_t Flags;
    int Device;  // index into devices; -1: none
    TFtStatus Status;
  };
  // Flag 1 matches serial numbers and flag 2 descriptions, both regardless of case; 4 (location)
  // is unsupported and 0 invalid. "MIXED1" matches devices 3 and 4 only regardless of case, with
  // no exact match, so neither is chosen. A prefix or a longer text never matches.
  const TCase cases[] = {
      {"A1B2C3", 1, 0, D2XXStatus::Ok},
      {"FT9XQ2", 1, 1, D2XXStatus::Ok},
      {"AB12X", 1, 2, D2XXStatus::Ok},  // the console's upper case finds a lower-case serial number
      {"ab12x", 1, 2, D2XXStatus::Ok},
      {"Mixed1", 1, 3, D2XXStatus::Ok},               // an exact match wins over one regardless of case
      {"MIXED1", 1, -1, D2XXStatus::DeviceNotFound},  // two regardless of case: ambiguous
      {"TWIN", 1, 6, D2XXStatus::Ok},
      {"A1B2C", 1, -1, D2XXStatus::DeviceNotFound},
      {"A1B2C3D", 1, -1, D2XXStatus::DeviceNotFound},
      {"", 1, -1, D2XXStatus::DeviceNotFound},
      {"Thermo B", 2, 1, D2XXStatus::Ok},
      {"thermo a", 2, 0, D2XXStatus::Ok},
      {"A1B2C3", 2, -1, D2XXStatus::DeviceNotFound},
      {"A1B2C3", 4, -1, D2XXStatus::NotSupported},  // by location
      {"A1B2C3", 0, -1, D2XXStatus::InvalidParameter},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " flags " + std::to_string(c.Flags));
    TFtHandle handle = nullptr;
    ASSERT_EQ(FT_OpenEx(c.Text, c.Flags, &handle), c.Status);
    if (c.Device < 0) {
      EXPECT_EQ(handle, nullptr);
      continue;
    }
    uint32_t written = 0;
    // The first character of the text is written, so the device that receives it shows which
    // converter was opened.
    ASSERT_EQ(FT_Write(handle, c.Text, 1, &written), D2XXStatus::Ok);
    EXPECT_TRUE(devices[c.Device]->WaitForReceived(std::string(c.Text, 1), 3000));
    EXPECT_EQ(FT_Close(handle), D2XXStatus::Ok);
    for (auto& device : devices) {
      if (device != devices[c.Device]) {
        EXPECT_EQ(device->Received(), "") << device->LinkPath();
      }
      // Received bytes are cleared after every case so the next case starts from silence on all
      // devices.
      device->ClearReceived();
    }
  }
  TFtHandle handle = nullptr;
  // A null text and a null handle pointer are both refused before any lookup.
  EXPECT_EQ(FT_OpenEx(nullptr, 1, &handle), D2XXStatus::InvalidParameter);
  EXPECT_EQ(FT_OpenEx("A1B2C3", 1, nullptr), D2XXStatus::InvalidParameter);
}

TEST_F(D2XXBackendTest, NoConverterOrNoUsableNodeIsNotFound) {
  TFtHandle handle = nullptr;
  uint32_t count = 99;
  EXPECT_EQ(FT_OpenEx("A1B2C3", 1, &handle), D2XXStatus::DeviceNotFound);
  EXPECT_EQ(FT_CreateDeviceInfoList(&count), D2XXStatus::Ok);
  EXPECT_EQ(count, 0u);

  // Both converters are listed without a working device: one has no node, and the other's node
  // becomes a regular file.
  Tree.Add("ttyUSB0", "NONODE");
  Tree.Add("ttyUSB1", "NOTATTY");
  std::ofstream(Node("ttyUSB1")) << "a plain file";
  EXPECT_EQ(FT_OpenEx("NONODE", 1, &handle), D2XXStatus::DeviceNotFound);
  EXPECT_EQ(FT_OpenEx("NOTATTY", 1, &handle), D2XXStatus::DeviceNotFound);
  EXPECT_EQ(handle, nullptr);

  // No bus at all, as on a system without the USB serial driver.
  setenv("ULVAR_SYSFS_ROOT", (Tree.Directory() + "/nothing").c_str(), 1);
  // The sysfs root is redirected to a directory that does not exist, so no converter is seen.
  EXPECT_EQ(FT_OpenEx("NONODE", 1, &handle), D2XXStatus::DeviceNotFound);
  EXPECT_EQ(FT_CreateDeviceInfoList(&count), D2XXStatus::Ok);
  EXPECT_EQ(count, 0u);
}

TEST_F(D2XXBackendTest, HoldsThePortExclusivelyAsTheSerialPortDoes) {
  auto device = Plug("ttyUSB0", "A1B2C3");
  // The same terminal as a COM port.
  setenv("ULVAR_COM_DIR", Tree.DevRoot().c_str(), 1);
  // COM5 is linked to the same pseudo-terminal, so TAfComPort and the backend contend for one
  // line.
  ASSERT_EQ(::symlink(device->SlavePath().c_str(), (Tree.DevRoot() + "/com5").c_str()), 0);
  TAfComPort port;
  port.SetComNumber(5);

  TFtHandle handle = Open("A1B2C3");
  TFtHandle second = nullptr;
  // A second open of an open converter fails with DeviceNotOpened, and the port's open throws.
  EXPECT_EQ(FT_OpenEx("A1B2C3", 1, &second), D2XXStatus::DeviceNotOpened);
  EXPECT_THROW(port.Open(), EComPortError);
  EXPECT_EQ(FT_Close(handle), D2XXStatus::Ok);

  port.Open();
  // The exclusion holds the other way too: an open TAfComPort keeps the backend out.
  EXPECT_EQ(FT_OpenEx("A1B2C3", 1, &second), D2XXStatus::DeviceNotOpened);
  port.Close();
  handle = Open("A1B2C3");
  EXPECT_EQ(FT_Close(handle), D2XXStatus::Ok);
  unsetenv("ULVAR_COM_DIR");
}

TEST_F(D2XXBackendTest, LineSettingsReachTheTerminal) {
  auto device = Plug("ttyUSB0", "A1B2C3");
  // Left at another rate and two stop bits by an earlier program.
  setenv("ULVAR_COM_DIR", Tree.DevRoot().c_str(), 1);
  ASSERT_EQ(::symlink(device->SlavePath().c_str(), (Tree.DevRoot() + "/com5").c_str()), 0);
  {
    // This port exists only to leave the terminal at 4800 baud with two stop bits.
    TAfComPort port;
    port.SetComNumber(5);
    port.SetBaudRate(br4800);
    port.SetStopbits(sbTwo);
    port.Open();
    port.Close();
  }
  unsetenv("ULVAR_COM_DIR");
  ASSERT_EQ(device->Line().BaudRate, 4800u);

  // A pseudo-terminal keeps the rate and the stop bits; it always frames 8 bits without parity.
  TFtHandle handle = Open("A1B2C3");
  thermosim::TPtyLine line = device->Line();
  // Opening resets the line to 9600 baud and one stop bit; the checks below show what the terminal
  // keeps.
  EXPECT_EQ(line.BaudRate, 9600u);
  EXPECT_EQ(line.StopBits, 1);
  EXPECT_EQ(line.DataBits, 8);
  EXPECT_EQ(line.Parity, 'N');

  EXPECT_EQ(FT_SetBaudRate(handle, 19200), D2XXStatus::Ok);
  EXPECT_EQ(device->Line().BaudRate, 19200u);
  EXPECT_EQ(FT_SetDataCharacteristics(handle, 8, 2, 0), D2XXStatus::Ok);
  EXPECT_EQ(device->Line().StopBits, 2);
  // Seven data bits and every parity code from 0 to 4 are accepted, though the terminal still
  // frames 8N; a stop-bit code of 0 sets one stop bit.
  for (uint8_t parity = 0; parity <= 4; ++parity)
    EXPECT_EQ(FT_SetDataCharacteristics(handle, 7, 0, parity), D2XXStatus::Ok) << int(parity);
  EXPECT_EQ(device->Line().StopBits, 1);

  // Refused values leave the line as it was.
  EXPECT_EQ(FT_SetDataCharacteristics(handle, 8, 2, 0), D2XXStatus::Ok);
  // Word lengths 6 and 9, stop-bit codes 1 and 3 and parity 5 are refused, so only 7 or 8 bits,
  // codes 0 or 2 and parity 0 to 4 pass.
  const uint8_t refused[][3] = {{6, 0, 0}, {9, 0, 0}, {8, 1, 0}, {8, 3, 0}, {8, 0, 5}};
  for (const auto& r : refused)
    EXPECT_EQ(FT_SetDataCharacteristics(handle, r[0], r[1], r[2]), D2XXStatus::InvalidParameter)
        << int(r[0]) << " " << int(r[1]) << " " << int(r[2]);
  EXPECT_EQ(FT_SetBaudRate(handle, 0), D2XXStatus::InvalidBaudRate);
  EXPECT_EQ(device->Line().StopBits, 2);
  EXPECT_EQ(device->Line().BaudRate, 19200u);

  // A rate without a B constant is taken too: the terminal then runs at a rate of its own.
  EXPECT_EQ(FT_SetBaudRate(handle, 14400), D2XXStatus::Ok);
  // The terminal reports 0 for a rate outside its table.
  EXPECT_EQ(device->Line().BaudRate, 0u);
  EXPECT_EQ(FT_SetBaudRate(handle, 9600), D2XXStatus::Ok);
  EXPECT_EQ(device->Line().BaudRate, 9600u);

  // A pseudo-terminal has no modem lines to drive; the calls succeed all the same.
  EXPECT_EQ(FT_SetDtr(handle), D2XXStatus::Ok);
  EXPECT_EQ(FT_ClrDtr(handle), D2XXStatus::Ok);
  EXPECT_EQ(FT_SetRts(handle), D2XXStatus::Ok);
  EXPECT_EQ(FT_ClrRts(handle), D2XXStatus::Ok);
  EXPECT_EQ(FT_Close(handle), D2XXStatus::Ok);
}

TEST_F(D2XXBackendTest, PurgeDiscardsWhatWaits) {
  auto device = Plug("ttyUSB0", "A1B2C3");
  TFtHandle handle = Open("A1B2C3");
  device->Send("abc");
  ASSERT_TRUE(WaitFor([&] { return Waiting(handle) == 3; }, 3000));
  // Mask 2 purges transmit only, so the three received bytes remain; mask 1 empties the receive
  // queue.
  EXPECT_EQ(FT_Purge(handle, 2), D2XXStatus::Ok);
  EXPECT_EQ(Waiting(handle), 3u);
  EXPECT_EQ(FT_Purge(handle, 1), D2XXStatus::Ok);
  EXPECT_EQ(Waiting(handle), 0u);
  device->Send("de");
  ASSERT_TRUE(WaitFor([&] { return Waiting(handle) == 2; }, 3000));
  // Resetting the device also empties the receive queue.
  EXPECT_EQ(FT_ResetDevice(handle), D2XXStatus::Ok);
  EXPECT_EQ(Waiting(handle), 0u);
  // Mask 3 clears both queues, and any bit above them, such as 4, is refused.
  EXPECT_EQ(FT_Purge(handle, 3), D2XXStatus::Ok);
  EXPECT_EQ(FT_Purge(handle, 4), D2XXStatus::InvalidParameter);
  EXPECT_EQ(FT_Close(handle), D2XXStatus::Ok);
}

TEST_F(D2XXBackendTest, SignalsTheCallersEventForEveryArrival) {
  auto device = Plug("ttyUSB0", "A1B2C3");
  TFtHandle handle = Open("A1B2C3");
  TLibraryEvent event;
  // Mask 3 asks for both arrivals and modem status; nothing is signalled while nothing has
  // arrived.
  ASSERT_EQ(FT_SetEventNotification(handle, 3, &event), D2XXStatus::Ok);
  EXPECT_FALSE(event.Wait(100));

  device->Send("a");
  EXPECT_TRUE(event.Wait(3000));
  // Another arrival while the first still waits unread is signalled again; nothing new, nothing.
  device->Send("b");
  EXPECT_TRUE(event.Wait(3000));
  EXPECT_FALSE(event.Wait(100));
  EXPECT_TRUE(WaitFor([&] { return Waiting(handle) == 2; }, 3000));

  // A thread waiting on the record is woken.
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken = event.Wait(3000); });
  // The pause gives the waiter time to block before the byte is sent.
  Sleep(20);
  device->Send("c");
  waiter.join();
  EXPECT_TRUE(woken);

  // Modem status alone asks for no arrivals; a new record with bytes waiting hears of them at once.
  ASSERT_EQ(FT_SetEventNotification(handle, 2, &event), D2XXStatus::Ok);
  device->Send("d");
  // With mask 2 only, the arrival of "d" is not signalled.
  EXPECT_FALSE(event.Wait(200));
  TLibraryEvent other;
  ASSERT_EQ(FT_SetEventNotification(handle, 1, &other), D2XXStatus::Ok);
  // The new record is signalled at once because bytes are already waiting, and the old record is
  // no longer signalled.
  EXPECT_TRUE(other.Wait(0));
  EXPECT_FALSE(event.Wait(0));

  // Nothing reaches a record after FT_Close.
  ASSERT_EQ(FT_Close(handle), D2XXStatus::Ok);
  device->Send("e");
  EXPECT_FALSE(other.Wait(200));
}

TEST_F(D2XXBackendTest, AnUnpluggedConverterAnswersIoErrorFromThenOn) {
  enum class TGone { FarEndClosed, NodeRemoved, NodeReplaced };
  for (TGone how : {TGone::FarEndClosed, TGone::NodeRemoved, TGone::NodeReplaced}) {
    SCOPED_TRACE(static_cast<int>(how));
    // Each round uses its own tty and serial number.
    std::string tty = "ttyUSB" + std::to_string(static_cast<int>(how));
    std::string serial = "GONE" + std::to_string(static_cast<int>(how));
    auto device = Plug(tty, serial);
    TFtHandle handle = Open(serial.c_str());
    TLibraryEvent event;
    ASSERT_EQ(FT_SetEventNotification(handle, 1, &event), D2XXStatus::Ok);
    std::unique_ptr<TPtyDevice> newcomer;
    switch (how) {
      case TGone::FarEndClosed:
        device->Disconnect();
        EXPECT_TRUE(event.Wait(3000)) << "the loss wakes the caller";
        break;
      case TGone::NodeRemoved:
        ASSERT_EQ(::unlink(Node(tty).c_str()), 0);
        break;
      case TGone::NodeReplaced: {
        ASSERT_EQ(::unlink(Node(tty).c_str()), 0);
        TPtyDeviceConfig config = Silent();
        config.LinkPath = Node(tty);
        newcomer = std::make_unique<TPtyDevice>(config);
        break;
      }
    }
    char buffer[8];
    uint32_t count = 0;
    // Two rounds show the error sticks: nothing clears it after the first failure.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(FT_GetQueueStatus(handle, &count), D2XXStatus::IoError);
      EXPECT_EQ(FT_Read(handle, buffer, sizeof buffer, &count), D2XXStatus::IoError);
      EXPECT_EQ(FT_Write(handle, "x", 1, &count), D2XXStatus::IoError);
      EXPECT_EQ(FT_SetBaudRate(handle, 9600), D2XXStatus::IoError);
      EXPECT_EQ(FT_SetDataCharacteristics(handle, 8, 0, 0), D2XXStatus::IoError);
      EXPECT_EQ(FT_SetDtr(handle), D2XXStatus::IoError);
      EXPECT_EQ(FT_ClrRts(handle), D2XXStatus::IoError);
      EXPECT_EQ(FT_Purge(handle, 1), D2XXStatus::IoError);
      EXPECT_EQ(FT_ResetDevice(handle), D2XXStatus::IoError);
      EXPECT_EQ(FT_SetEventNotification(handle, 1, &event), D2XXStatus::IoError);
    }
    // Closing a lost converter still succeeds and frees the handle.
    EXPECT_EQ(FT_Close(handle), D2XXStatus::Ok);
    // With a new terminal at the node, the not-found check is left to the other two cases.
    if (how != TGone::NodeReplaced) {
      TFtHandle again = nullptr;
      EXPECT_EQ(FT_OpenEx(serial.c_str(), 1, &again), D2XXStatus::DeviceNotFound);
    }
  }
}

TEST_F(D2XXBackendTest, AWriteToALineThatTakesNothingEndsAndCloseCutsItShort) {
  // A far end that never reads.
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char name[256];
  ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
  Tree.Add("ttyUSB0", "STUCK");
  ASSERT_EQ(::symlink(name, Node("ttyUSB0").c_str()), 0);
  // One mebibyte is more than the pseudo-terminal takes while nothing reads the far end, so the
  // write stalls.
  const std::string data(1 << 20, 'x');

  TFtHandle handle = Open("STUCK");
  uint32_t written = 0;
  uint32_t started = GetTickCount();
  EXPECT_EQ(FT_Write(handle, data.data(), static_cast<uint32_t>(data.size()), &written), D2XXStatus::Ok);
  uint32_t elapsed = GetTickCount() - started;
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, data.size());
  // The stalled write gives up after about D2XXBackendWriteStallMs and reports Ok with the partial
  // count.
  EXPECT_GE(elapsed, D2XXBackendWriteStallMs - 50);
  EXPECT_LT(elapsed, D2XXBackendWriteStallMs + 1500);

  std::atomic<TFtStatus> status{NotLoaded};
  std::thread writer([&] {
    uint32_t count = 0;
    status = FT_Write(handle, data.data(), static_cast<uint32_t>(data.size()), &count);
  });
  // The pause lets the second write reach its stall before the handle is closed.
  Sleep(100);
  started = GetTickCount();
  EXPECT_EQ(FT_Close(handle), D2XXStatus::Ok);
  writer.join();
  EXPECT_LT(GetTickCount() - started, 500u);
  // The close cuts the write short, and the writer sees its handle already gone.
  EXPECT_EQ(status, D2XXStatus::InvalidHandle);
  ::close(master);
  ::close(slave);
}

TEST_F(D2XXBackendTest, TheDeviceListShowsEveryConverter) {
  auto first = Plug("ttyUSB0", "A1B2C3", Silent(), "Thermo A");
  // The serial number and description exceed the fields, so they are cut to 15 and 63 characters,
  // the lengths checked below.
  auto second = Plug("ttyUSB1", "SERIAL-LONGER-THAN-15", Silent(), std::string(70, 'd'));
  TFtHandle handle = Open("A1B2C3");
  uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), D2XXStatus::Ok);
  ASSERT_EQ(count, 2u);

  struct TDetail {
    // Values of 99 show that a failed lookup leaves every output untouched.
    uint32_t Flags = 99, Type = 99, Id = 99, Location = 99;
    char Serial[D2XXSerialNumberSize + 1] = {};
    char Description[D2XXDescriptionSize + 1] = {};
    TFtHandle Handle = reinterpret_cast<TFtHandle>(uintptr_t{1});
  };
  auto detail = [](uint32_t index, TDetail& d) {
    // One byte beyond each buffer stays untouched.
    d.Serial[D2XXSerialNumberSize] = d.Description[D2XXDescriptionSize] = '#';
    return FT_GetDeviceInfoDetail(index, &d.Flags, &d.Type, &d.Id, &d.Location, d.Serial, d.Description,
                                  &d.Handle);
  };
  TDetail a, b;
  ASSERT_EQ(detail(0, a), D2XXStatus::Ok);
  // The open converter has flag 1 and reports its handle; an unopened one has flag 0 and a null
  // handle.
  EXPECT_EQ(a.Flags, 1u);  // opened
  EXPECT_EQ(a.Id, 0x04036001u);
  EXPECT_STREQ(a.Serial, "A1B2C3");
  EXPECT_STREQ(a.Description, "Thermo A");
  EXPECT_EQ(a.Handle, handle);
  ASSERT_EQ(detail(1, b), D2XXStatus::Ok);
  EXPECT_EQ(b.Flags, 0u);
  EXPECT_EQ(std::string(b.Serial), "SERIAL-LONGER-T");
  EXPECT_EQ(std::string(b.Description), std::string(63, 'd'));
  EXPECT_EQ(b.Serial[D2XXSerialNumberSize], '#');
  EXPECT_EQ(b.Description[D2XXDescriptionSize], '#');
  EXPECT_EQ(b.Handle, nullptr);
  TDetail none;
  EXPECT_EQ(detail(2, none), D2XXStatus::DeviceNotFound);
  EXPECT_EQ(none.Flags, 99u);

  // The backend has an entry for FT_EraseEE but answers NotSupported.
  EXPECT_EQ(FT_EraseEE(handle), D2XXStatus::NotSupported);
  EXPECT_EQ(FT_Close(handle), D2XXStatus::Ok);
}

#endif

}  // namespace
}  // namespace ulvar
