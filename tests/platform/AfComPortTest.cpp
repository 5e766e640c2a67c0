#include "platform/AfComPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AfComPortDevice.h"
#include "platform/Config.h"
#include "platform/Messages.h"
#include "platform/SystemError.h"
#include "platform/Tick.h"

#if ULVAR_POSIX
#include <errno.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "support/Process.h"
#include "tools/thermosim/PtyDevice.h"
#endif

namespace ulvar {
namespace {

template <class Condition>
bool WaitFor(Condition condition, uint32_t timeoutMs, bool processMessages = false) {
  uint32_t deadline = GetTickCount() + timeoutMs;
  while (!condition()) {
    if (!TickBefore(GetTickCount(), deadline)) return false;
    if (processMessages) ProcessMessages();
    Sleep(5);
  }
  return true;
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EComPortError& e) {
    return e.what();
  }
  return "(no error)";
}

// The system's reason that came with the error.
[[maybe_unused]] std::string ReasonOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EComPortError& e) {
    return e.Reason();
  }
  return "(no error)";
}

// Counts the component's events and the threads they ran on.
struct TEventLog {
  std::atomic<int> Opened{0}, Closed{0}, Data{0};
  std::atomic<bool> ForeignThread{false};
  std::thread::id Expected = std::this_thread::get_id();
  TAfComPort* Sender = nullptr;

  void PortOpen(TAfComPort* sender) {
    Sender = sender;
    ++Opened;
  }
  void PortClose(TAfComPort*) { ++Closed; }
  void DataRecived(TAfComPort*) {
    if (std::this_thread::get_id() != Expected) ForeignThread = true;
    ++Data;
  }
  void Attach(TAfComPort& port) {
    port.SetOnPortOpen(MakeMethod<&TEventLog::PortOpen>(this));
    port.SetOnPortClose(MakeMethod<&TEventLog::PortClose>(this));
    port.SetOnDataRecived(MakeMethod<&TEventLog::DataRecived>(this));
  }
};

// --- behaviour without a device (both platforms) ------------------------------------------------

TEST(AfComPort, ANewComponentHasTheComponentDefaults) {
  TAfComPort port;
  EXPECT_EQ(port.GetComNumber(), 0);
  EXPECT_EQ(port.GetBaudRate(), br9600);
  EXPECT_EQ(port.GetEffectiveBaudRate(), 9600u);
  EXPECT_EQ(port.GetDatabits(), db8);
  EXPECT_EQ(port.GetStopbits(), sbOne);
  EXPECT_EQ(port.GetParity(), paNone);
  EXPECT_TRUE(port.GetDTR());
  EXPECT_TRUE(port.GetRTS());
  EXPECT_EQ(port.GetInBufSize(), 4096);
  EXPECT_EQ(port.GetOutBufSize(), 2048);
  EXPECT_FALSE(port.IsOpen());
  port.SetBaudRate(brUser);
  port.SetUserBaudRate(12345);
  EXPECT_EQ(port.GetEffectiveBaudRate(), 12345u);
  port.SetBaudRate(br115200);
  EXPECT_EQ(port.GetEffectiveBaudRate(), 115200u);
}

TEST(AfComPort, PortsThatDoNotExistAreInvalidPortNumbers) {
#if ULVAR_POSIX
  unsetenv("ULVAR_COM_DIR");
#endif
  // 0 and below never exist; 97 lies beyond the POSIX mapping and is no port of a wine prefix;
  // numbers beyond 16 bits name no port at all (65539 must not open COM3).
  for (int number : {0, -3, 97, 4321, 65536, 65539, -32769}) {
    TAfComPort port;
    TEventLog log;
    log.Attach(port);
    port.SetComNumber(number);
    EXPECT_EQ(port.GetComNumber(), number);
    EXPECT_EQ(ErrorOf([&] { port.Open(); }), "Invalid port number (COM" + std::to_string(number) + ")");
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(log.Opened, 0);
  }
}

TEST(AfComPort, AClosedPortReadsNothingAndHasNoRoomToWrite) {
  TAfComPort port;
  EXPECT_EQ(port.ReadString(), "");
  EXPECT_EQ(port.InQueCount(), 0u);
  EXPECT_EQ(port.OutQueCount(), 0u);
  EXPECT_FALSE(port.GetCTS());
  EXPECT_FALSE(port.GetDSR());
  EXPECT_FALSE(port.GetRING());
  EXPECT_FALSE(port.GetRLSD());
  EXPECT_FALSE(port.DeviceLost());
  EXPECT_EQ(ErrorOf([&] { port.WriteString("hello"); }), "Write data error [requested: 5, free: 0]");
  EXPECT_NO_THROW(port.WriteString(""));
  EXPECT_NO_THROW(port.Close());
  port.PurgeRX();
  port.PurgeTX();
}

TEST(AfComPort, OutOfRangeSettingsAreRefusedAndLeaveTheOldValue) {
  TAfComPort port;
  EXPECT_THROW(port.SetDatabits(static_cast<TAfDatabits>(5)), EComPortError);
  EXPECT_THROW(port.SetStopbits(static_cast<TAfStopbits>(3)), EComPortError);
  EXPECT_THROW(port.SetParity(static_cast<TAfParity>(5)), EComPortError);
  EXPECT_THROW(port.SetBaudRate(static_cast<TAfBaudrate>(brUser + 1)), EComPortError);
  EXPECT_THROW(port.SetInBufSize(0), EComPortError);
  EXPECT_THROW(port.SetOutBufSize(-1), EComPortError);
  EXPECT_EQ(port.GetDatabits(), db8);
  EXPECT_EQ(port.GetStopbits(), sbOne);
  EXPECT_EQ(port.GetParity(), paNone);
  EXPECT_EQ(port.GetBaudRate(), br9600);
  EXPECT_EQ(port.GetInBufSize(), 4096);
  EXPECT_EQ(port.GetOutBufSize(), 2048);
}

TEST(AfComPort, WithoutASystemDialogTheConfigurationDialogGivesFalse) {
#if ULVAR_POSIX
  TAfComPort port;
  port.SetComNumber(3);
  EXPECT_FALSE(port.ExecuteConfigDialog());
  EXPECT_EQ(port.GetEffectiveBaudRate(), 9600u);
#else
  GTEST_SKIP() << "the Windows dialog is modal";
#endif
}

// --- what the system's calls answer, decided on (both platforms) ----------------------------------

using afcom::TIoResult;

// A port of the test's own in the system's place. Reads and writes answer from their scripts;
// past its script a read waits for the stop and a write succeeds, except that a write running
// when the output is purged ends Aborted, as the system's does. Pauses return at once.
class TScriptedPort : public afcom::TComDevice {
 public:
  struct TStep {
    TIoResult Result;
    std::string Data;  // what a read that is Done brings
  };
  struct TScript {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TStep> Reads;
    std::deque<TIoResult> Writes;  // then Done with everything
    bool RepeatLastRead = false;   // the last read step answers again and again
    bool RepeatLastWrite = false;
    bool HoldWrites = false;  // a write waits for a purge of the output, which aborts it
    bool Purged = false;
    bool Stopped = false;
    bool Writing = false;
    std::vector<std::string> Calls;  // "read aborted", "pause 20", "write done abc", ...
    size_t CallCount = 0;            // also those past what Calls keeps
    std::string Written;

    std::vector<std::string> Log() {
      std::lock_guard lock(Lock);
      return Calls;
    }
    size_t Count() {
      std::lock_guard lock(Lock);
      return CallCount;
    }
    // Under Lock. A port that spins must not swamp the test with its log.
    void Record(const std::string& call) {
      if (++CallCount <= 100) Calls.push_back(call);
    }
  };

  explicit TScriptedPort(std::shared_ptr<TScript> script) : Script(std::move(script)) {}

  void Configure(const afcom::TLineSettings&) override {}
  void SetDTR(bool) override {}
  void SetRTS(bool) override {}
  bool ModemStatus(uint32_t&) override { return false; }
  void PurgeInput() override {}
  void PurgeOutput() override {
    std::lock_guard lock(Script->Lock);
    Script->Purged = true;
    Script->Changed.notify_all();
  }

  TIoResult Read(char* buffer, size_t size, uint32_t, size_t& count) override {
    count = 0;
    std::unique_lock lock(Script->Lock);
    if (Script->Reads.empty()) Script->Changed.wait(lock, [&] { return Script->Stopped; });
    if (Script->Stopped) return TIoResult::Stopped;
    TStep step = Script->Reads.front();
    if (Script->Reads.size() > 1 || !Script->RepeatLastRead) Script->Reads.pop_front();
    Script->Record("read " + Name(step.Result));
    if (step.Result == TIoResult::Done) {
      count = std::min(size, step.Data.size());
      std::copy_n(step.Data.data(), count, buffer);
    }
    return step.Result;
  }

  TIoResult Write(const char* data, size_t size, size_t& count) override {
    count = 0;
    std::unique_lock lock(Script->Lock);
    if (Script->Stopped) return TIoResult::Stopped;
    TIoResult result = TIoResult::Done;
    if (Script->HoldWrites) {
      Script->Writing = true;
      Script->Changed.notify_all();
      Script->Changed.wait(lock, [&] { return Script->Purged || Script->Stopped; });
      Script->Writing = false;
      Script->HoldWrites = false;
      result = Script->Stopped ? TIoResult::Stopped : TIoResult::Aborted;
    } else if (!Script->Writes.empty()) {
      result = Script->Writes.front();
      if (Script->Writes.size() > 1 || !Script->RepeatLastWrite) Script->Writes.pop_front();
    }
    std::string text(data, size);
    Script->Record("write " + Name(result) + (result == TIoResult::Done ? " " + text : ""));
    if (result == TIoResult::Done) {
      count = size;
      Script->Written += text;
    }
    return result;
  }

  void Stop() override {
    std::lock_guard lock(Script->Lock);
    Script->Stopped = true;
    Script->Changed.notify_all();
  }

  bool Pause(uint32_t ms) override {
    std::lock_guard lock(Script->Lock);
    Script->Record("pause " + std::to_string(ms));
    return !Script->Stopped;
  }

 private:
  static std::string Name(TIoResult result) {
    switch (result) {
      case TIoResult::Done:
        return "done";
      case TIoResult::Stopped:
        return "stopped";
      case TIoResult::Lost:
        return "lost";
      case TIoResult::Aborted:
        return "aborted";
    }
    return "?";
  }

  std::shared_ptr<TScript> Script;
};

// Port 1 of the component is the scripted port for as long as this lives.
class ScriptedPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Previous = afcom::SetComDeviceOpener([script = Script](int, const afcom::TLineSettings&, uint32_t,
                                                           uint32_t) -> std::unique_ptr<afcom::TComDevice> {
      return std::make_unique<TScriptedPort>(script);
    });
    Port.SetComNumber(1);
  }
  void TearDown() override {
    Port.Close();
    afcom::SetComDeviceOpener(Previous);
  }

  // The same step Count times.
  static std::deque<TScriptedPort::TStep> Times(int count, TScriptedPort::TStep step) {
    return std::deque<TScriptedPort::TStep>(static_cast<size_t>(count), step);
  }
  // A call, then a pause before each of the next, Count calls in all.
  static std::vector<std::string> Alternating(const std::string& call, int count) {
    std::vector<std::string> calls;
    for (int i = 0; i < count; ++i) {
      if (i > 0) calls.push_back("pause " + std::to_string(afcom::IdlePauseMs));
      calls.push_back(call);
    }
    return calls;
  }

  std::shared_ptr<TScriptedPort::TScript> Script = std::make_shared<TScriptedPort::TScript>();
  TAfComPort Port;
  afcom::TComDeviceOpener Previous;
};

// A USB serial driver aborts every read once its adapter is gone. The program never aborts a read
// itself, so aborts that go on are a lost device, tried again only after a pause each time.
TEST_F(ScriptedPortTest, ReadsTheDriverKeepsAbortingAreALostDevice) {
  Script->Reads = {{TIoResult::Aborted, ""}};
  Script->RepeatLastRead = true;
  Port.Open();
  ASSERT_TRUE(WaitFor([&] { return Port.DeviceLost(); }, 3000)) << Script->Count() << " calls";
  EXPECT_EQ(Script->Log(), Alternating("read aborted", afcom::AbortsUntilLost));
  EXPECT_EQ(ErrorOf([&] { Port.WriteString("x"); }), "Write data error [requested: 1, free: 0]");
  Port.Close();
  EXPECT_FALSE(Port.DeviceLost());
}

TEST_F(ScriptedPortTest, AbortsBetweenArrivalsLoseNothing) {
  const int fewer = afcom::AbortsUntilLost - 1;
  for (int round = 0; round < 2; ++round) {
    for (const auto& step : Times(fewer, {TIoResult::Aborted, ""})) Script->Reads.push_back(step);
    Script->Reads.push_back({TIoResult::Done, round == 0 ? "+21." : "5C\r"});
  }
  Port.Open();
  std::string got;
  ASSERT_TRUE(WaitFor(
      [&] {
        got += Port.ReadString();
        return got == "+21.5C\r";
      },
      3000))
      << got;
  EXPECT_FALSE(Port.DeviceLost());
  std::vector<std::string> expected = Alternating("read aborted", fewer);
  expected.push_back("pause " + std::to_string(afcom::IdlePauseMs));
  expected.push_back("read done");
  std::vector<std::string> twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  EXPECT_EQ(Script->Log(), twice);
}

TEST_F(ScriptedPortTest, WritesTheDriverKeepsAbortingAreALostDeviceButAPurgeIsNot) {
  // The component's own purge aborts the write it meets: what was written since goes out.
  Script->HoldWrites = true;
  Port.Open();
  Port.WriteString("old");
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard lock(Script->Lock);
        return Script->Writing;
      },
      3000));
  Port.PurgeTX();
  Port.WriteString("new");
  ASSERT_TRUE(WaitFor([&] { return Port.OutQueCount() == 0; }, 3000));
  EXPECT_EQ(Script->Log(), (std::vector<std::string>{"write aborted", "write done new"}));
  EXPECT_FALSE(Port.DeviceLost());

  // The driver's own aborts, though, go on until the device counts as lost.
  {
    std::lock_guard lock(Script->Lock);
    Script->Writes = {TIoResult::Aborted};
    Script->RepeatLastWrite = true;
    Script->Calls.clear();
    Script->CallCount = 0;
  }
  Port.WriteString("x");
  ASSERT_TRUE(WaitFor([&] { return Port.DeviceLost(); }, 3000)) << Script->Count() << " calls";
  EXPECT_EQ(Script->Log(), Alternating("write aborted", afcom::AbortsUntilLost));
  EXPECT_EQ(Port.OutQueCount(), 0u);
}

#if ULVAR_POSIX

using thermosim::TPtyDevice;
using thermosim::TPtyDeviceConfig;
using thermosim::TPtyMode;

// Reads until Text has arrived or the time is up; returns everything read.
std::string ReadUntil(TAfComPort& port, const std::string& text, uint32_t timeoutMs = 3000) {
  std::string got;
  uint32_t deadline = GetTickCount() + timeoutMs;
  while (got.find(text) == std::string::npos && TickBefore(GetTickCount(), deadline)) {
    got += port.ReadString();
    Sleep(5);
  }
  return got;
}

uint64_t CpuMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Ports COMn are links in a directory of the test's own (ULVAR_COM_DIR) to simulated devices.
class AfComPortPty : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ULVAR_COM_DIR", Dir.Path().c_str(), 1); }
  void TearDown() override { unsetenv("ULVAR_COM_DIR"); }

  std::unique_ptr<TPtyDevice> Serve(int number, TPtyDeviceConfig config = {}) {
    config.LinkPath = Link(number);
    return std::make_unique<TPtyDevice>(config);
  }
  static TPtyDeviceConfig Every(uint32_t periodMs, TPtyMode mode = TPtyMode::Normal) {
    TPtyDeviceConfig config;
    config.PeriodMs = periodMs;
    config.Mode = mode;
    return config;
  }
  std::string Link(int number) const { return Dir.File("com" + std::to_string(number)); }

  test::TTempDir Dir;
};

TEST_F(AfComPortPty, OpensReadsWritesClosesTwiceAndReopens) {
  auto device = Serve(7, Every(100));
  TAfComPort port;
  TEventLog log;
  log.Attach(port);
  port.SetComNumber(7);
  port.Open();
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(log.Opened, 1);
  EXPECT_EQ(log.Sender, &port);

  EXPECT_NE(ReadUntil(port, "+023.5C\r").find("+023.5C\r"), std::string::npos);
  port.WriteString("hello\r");
  EXPECT_TRUE(device->WaitForReceived("hello\r", 3000)) << device->Received();

  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(log.Closed, 1);
  port.Close();
  EXPECT_EQ(log.Closed, 1);
  Sleep(250);  // lines arrive at the device while the port is closed
  EXPECT_EQ(port.InQueCount(), 0u);
  EXPECT_EQ(port.ReadString(), "");

  port.Open();
  EXPECT_EQ(log.Opened, 2);
  // What the port got while closed is gone: the first bytes read start a fresh line.
  std::string fresh = ReadUntil(port, "\r");
  EXPECT_EQ(fresh.rfind("+023.5C\r", 0), 0u) << fresh;
  port.Close();
  EXPECT_EQ(log.Closed, 2);
}

TEST_F(AfComPortPty, WhatIsWrittenJustBeforeCloseStillGoesOut) {
  auto device = Serve(7, Every(1000, TPtyMode::Silent));
  TAfComPort port;
  port.SetComNumber(7);
  port.Open();
  port.WriteString(std::string(1000, 'z') + "end");
  port.Close();
  EXPECT_TRUE(device->WaitForReceived("end", 3000));
  EXPECT_EQ(device->Received().size(), 1003u);
}

// A pseudo-terminal keeps the rate and the stop bits; it always frames 8 bits without parity.
TEST_F(AfComPortPty, LineSettingsReachTheTerminalAtOnceAndDtrRtsAreKept) {
  auto device = Serve(7, Every(1000, TPtyMode::Silent));
  TAfComPort port;
  port.SetComNumber(7);
  port.SetBaudRate(br19200);
  port.Open();
  thermosim::TPtyLine line = device->Line();
  EXPECT_EQ(line.BaudRate, 19200u);
  EXPECT_EQ(line.DataBits, 8);
  EXPECT_EQ(line.Parity, 'N');
  EXPECT_EQ(line.StopBits, 1);

  port.SetStopbits(sbTwo);
  port.SetBaudRate(br4800);
  line = device->Line();
  EXPECT_EQ(line.StopBits, 2);
  EXPECT_EQ(line.BaudRate, 4800u);

  // A pseudo-terminal has no modem lines: the settings stay, the inputs read as off.
  port.SetDTR(false);
  port.SetRTS(false);
  EXPECT_FALSE(port.GetDTR());
  EXPECT_FALSE(port.GetRTS());
  port.SetDTR(true);
  EXPECT_TRUE(port.GetDTR());
  EXPECT_FALSE(port.GetCTS());
  EXPECT_FALSE(port.GetDSR());

  // Rates without a B constant work too.
  port.SetBaudRate(brUser);
  port.SetUserBaudRate(14400);
  EXPECT_TRUE(port.IsOpen());

  // Four data bits are refused: the old setting stays.
  EXPECT_EQ(ErrorOf([&] { port.SetDatabits(db4); }), "Can't set up device COM7");
  EXPECT_EQ(port.GetDatabits(), db8);
  EXPECT_TRUE(port.IsOpen());
  port.Close();
  port.SetDatabits(db4);
  EXPECT_EQ(ErrorOf([&] { port.Open(); }), "Can't open device COM7");
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(AfComPortPty, ChangingTheNumberOfAnOpenPortReopensIt) {
  auto first = Serve(7, Every(100));
  TPtyDeviceConfig other = Every(100);
  other.Value = "-001.5";
  auto second = Serve(8, other);
  TAfComPort port;
  TEventLog log;
  log.Attach(port);
  port.SetComNumber(7);
  port.Open();
  port.SetComNumber(8);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(log.Opened, 2);
  EXPECT_EQ(log.Closed, 1);
  EXPECT_NE(ReadUntil(port, "-001.5C\r").find("-001.5C\r"), std::string::npos);

  // A number without a port: closed, and the failure reaches the caller.
  EXPECT_EQ(ErrorOf([&] { port.SetComNumber(9); }), "Invalid port number (COM9)");
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(log.Closed, 2);
  EXPECT_EQ(port.GetComNumber(), 9);
}

TEST_F(AfComPortPty, APortInUseIsRefusedUntilItIsClosed) {
  auto device = Serve(7, Every(100));
  TAfComPort first, second;
  first.SetComNumber(7);
  second.SetComNumber(7);
  first.Open();
  EXPECT_EQ(ErrorOf([&] { second.Open(); }), "Can't open device COM7");
  EXPECT_EQ(ReasonOf([&] { second.Open(); }).rfind(Link(7) + ": ", 0), 0u);
  EXPECT_NE(ReasonOf([&] { second.Open(); }).find("another program holds the port"), std::string::npos);
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  second.Open();  // the lock and the terminal's exclusive flag went with the first
  EXPECT_TRUE(second.IsOpen());
}

TEST_F(AfComPortPty, MissingDevicesAndFilesThatAreNoTerminalAreInvalidPortNumbers) {
  TAfComPort port;
  port.SetComNumber(5);
  EXPECT_EQ(ErrorOf([&] { port.Open(); }), "Invalid port number (COM5)");
  ASSERT_EQ(::symlink("/nonexistent/pts/77", Link(6).c_str()), 0);
  port.SetComNumber(6);
  EXPECT_EQ(ErrorOf([&] { port.Open(); }), "Invalid port number (COM6)");
  std::ofstream(Link(4)) << "not a terminal";
  port.SetComNumber(4);
  EXPECT_EQ(ErrorOf([&] { port.Open(); }), "Invalid port number (COM4)");
  EXPECT_EQ(ReasonOf([&] { port.Open(); }),
            Link(4) + ": " + SystemErrorText(ENOTTY) + "; that is no serial port");
  port.SetComNumber(5);
  EXPECT_EQ(ReasonOf([&] { port.Open(); }), Link(5) + ": No such file or directory");
  EXPECT_FALSE(port.IsOpen());
}

// What a refused open says beyond the system's words: tested by code, since this test runs as a
// user whom nothing may refuse.
TEST(AfComPortReason, SaysWhatToDoWhereThatHelps) {
  EXPECT_EQ(
      ComOpenFailureReason("/dev/ttyS2", EACCES),
      "/dev/ttyS2: Permission denied; to use serial ports the user must be in the 'dialout' group (then log "
      "in again)");
  EXPECT_EQ(ComOpenFailureReason("/dev/ttyUSB0", EMFILE), "/dev/ttyUSB0: Too many open files");
  EXPECT_EQ(ComOpenFailureReason("/dev/ttyS0", EBUSY),
            "/dev/ttyS0: Device or resource busy; another program holds the port");
}

TEST_F(AfComPortPty, OnlyPortsWithADeviceBehindThemAreListed) {
  auto second = Serve(2, Every(1000, TPtyMode::Silent));
  auto fifth = Serve(5, Every(1000, TPtyMode::Silent));
  std::ofstream(Link(4)) << "not a terminal";
  ASSERT_EQ(::symlink("/nonexistent/pts/77", Link(6).c_str()), 0);
  EXPECT_EQ(EnumComPorts(255), (std::vector<int>{2, 5}));
  EXPECT_EQ(EnumComPorts(4), (std::vector<int>{2}));
  // Listing opens nothing: the ports are still free to be had.
  TAfComPort port;
  port.SetComNumber(2);
  port.Open();
  EXPECT_TRUE(port.IsOpen());
}

TEST_F(AfComPortPty, QueueSizesChangeOnlyWhileClosedAndBoundWhatIsQueued) {
  auto device = Serve(7, Every(1000, TPtyMode::Silent));
  TAfComPort port;
  port.SetComNumber(7);
  port.SetOutBufSize(4);
  port.Open();
  EXPECT_EQ(ErrorOf([&] { port.SetInBufSize(5); }), "Port is not closed");
  EXPECT_EQ(ErrorOf([&] { port.SetOutBufSize(5); }), "Port is not closed");
  EXPECT_NO_THROW(port.SetOutBufSize(4));  // the same size is no change
  EXPECT_EQ(port.GetInBufSize(), 4096);
  EXPECT_EQ(ErrorOf([&] { port.WriteString("hello"); }), "Write data error [requested: 5, free: 4]");
  port.WriteString("abcd");
  EXPECT_TRUE(device->WaitForReceived("abcd", 3000));
  EXPECT_EQ(device->Received(), "abcd");  // the refused write left nothing behind
  port.Close();
  port.SetInBufSize(5);
  EXPECT_EQ(port.GetInBufSize(), 5);
}

TEST_F(AfComPortPty, ASlowCallerLosesNothingAndAFloodStopsAtTheQueueSize) {
  auto steady = Serve(7, Every(20));
  TAfComPort port;
  port.SetComNumber(7);
  port.Open();
  Sleep(600);  // nobody reads meanwhile; the reader thread keeps the queue filled
  std::string got = port.ReadString();
  EXPECT_GE(got.size(), 10 * 8u);
  EXPECT_EQ(got.size() % 8, 0u) << "only whole lines were sent";
  port.Close();

  auto flood = Serve(8, Every(0, TPtyMode::Flood));
  port.SetComNumber(8);
  port.SetInBufSize(100000);
  port.Open();
  EXPECT_TRUE(WaitFor([&] { return port.InQueCount() == 100000; }, 5000)) << port.InQueCount();
  Sleep(200);
  EXPECT_EQ(port.InQueCount(), 100000u);  // more arrives and is dropped, nothing blocks
  std::string all = port.ReadString();
  EXPECT_EQ(all.size(), 100000u);
  EXPECT_EQ(all.substr(0, 16), "+023.5C\r+023.5C\r");
  EXPECT_TRUE(WaitFor([&] { return port.InQueCount() > 0; }, 3000));  // reading goes on
  uint32_t started = GetTickCount();
  port.Close();
  EXPECT_LT(GetTickCount() - started, 2000u);
}

TEST_F(AfComPortPty, BytesOfEveryValuePassUnchanged) {
  auto device = Serve(7, Every(1000, TPtyMode::Silent));
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  TAfComPort port;
  port.SetComNumber(7);
  port.Open();
  device->Send(all);
  std::string got;
  WaitFor([&] { return (got += port.ReadString()).size() >= all.size(); }, 3000);
  EXPECT_EQ(got, all);
  port.WriteString(all);
  EXPECT_TRUE(device->WaitForReceived(all, 3000));
  EXPECT_EQ(device->Received(), all);
}

TEST_F(AfComPortPty, AVanishedDeviceStopsTheReadingButKeepsWhatArrived) {
  auto device = Serve(7, Every(50));
  TAfComPort port;
  port.SetComNumber(7);
  port.Open();
  ASSERT_TRUE(WaitFor([&] { return port.InQueCount() >= 8; }, 3000));
  device->Disconnect();
  ASSERT_TRUE(WaitFor([&] { return port.DeviceLost(); }, 3000));
  EXPECT_TRUE(port.IsOpen());
  size_t waiting = port.InQueCount();
  EXPECT_GE(waiting, 8u);

  // No thread may spin on the dead terminal.
  uint64_t cpu = CpuMicroseconds();
  Sleep(500);
  EXPECT_LT(CpuMicroseconds() - cpu, 150000u);

  EXPECT_EQ(port.ReadString().size(), waiting);
  EXPECT_EQ(ErrorOf([&] { port.WriteString("x"); }), "Write data error [requested: 1, free: 0]");
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.DeviceLost());
  EXPECT_EQ(ErrorOf([&] { port.Open(); }), "Invalid port number (COM7)");  // its link is gone too
}

TEST_F(AfComPortPty, ManyOpenPortsWithLargeQueuesCostLittleMemory) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's per-thread shadow memory swamps the measure";
#endif
  constexpr int Ports = 64;
  std::vector<std::unique_ptr<TPtyDevice>> devices;
  for (int n = 1; n <= Ports; ++n) devices.push_back(Serve(n, Every(200)));
  size_t before = ResidentBytes();
  std::vector<std::unique_ptr<TAfComPort>> ports;
  for (int n = 1; n <= Ports; ++n) {
    ports.push_back(std::make_unique<TAfComPort>());
    ports.back()->SetComNumber(n);
    ports.back()->SetInBufSize(10'000'000);
    ports.back()->SetOutBufSize(10'000'000);
    ports.back()->Open();
  }
  Sleep(500);
  for (auto& port : ports) EXPECT_GT(port->InQueCount(), 0u);
  // Reserving the queues up front would take 1.28 GB here.
  EXPECT_LT(ResidentBytes() - before, 64u * 1024 * 1024);
  for (auto& port : ports) port->Close();
}

// --- notifications ------------------------------------------------------------------------------

TEST_F(AfComPortPty, DataNotificationsRunOnlyWhileTheCreatingThreadProcessesMessages) {
  ProcessMessages();  // deliveries left over from ports of earlier tests (they do nothing now)
  auto device = Serve(7, Every(30));
  TEventLog log;
  TAfComPort port;  // the first component of this test process: made on this thread
  log.Attach(port);
  port.SetComNumber(7);
  port.Open();

  // Not processing: nothing is delivered, yet the port goes on being read meanwhile.
  ASSERT_TRUE(WaitFor([&] { return port.InQueCount() >= 8; }, 3000));
  size_t early = port.InQueCount();
  ASSERT_TRUE(WaitFor([&] { return port.InQueCount() >= early + 5 * 8; }, 3000));
  EXPECT_EQ(log.Data, 0);
  // Notifications do not pile up: at most one of a kind waits in the queue.
  EXPECT_LE(PendingMessages(CurrentMessageQueue()), 1u);

  EXPECT_TRUE(WaitFor([&] { return log.Data >= 3; }, 3000, true));
  EXPECT_FALSE(log.ForeignThread);
  port.Close();
}

// A quiet port goes on reading but announces nothing; its end announces what waits, once, and a
// new opening is loud again.
TEST_F(AfComPortPty, AQuietPortQueuesUnannouncedUntilTheQuietEnds) {
  ProcessMessages();
  auto device = Serve(7, Every(30));
  TEventLog log;
  TAfComPort port;
  log.Attach(port);
  port.SetComNumber(7);
  port.Open();
  ASSERT_TRUE(WaitFor([&] { return log.Data >= 1; }, 3000, true));
  port.SetDataQuiet(true);
  ProcessMessages();  // a notification already on its way
  const int announced = log.Data;
  const size_t queued = port.InQueCount();
  ASSERT_TRUE(WaitFor([&] { return port.InQueCount() >= queued + 5 * 8; }, 3000, true));
  EXPECT_EQ(log.Data, announced);

  port.SetDataQuiet(false);
  EXPECT_TRUE(WaitFor([&] { return log.Data > announced; }, 3000, true));
  EXPECT_EQ(port.ReadString().substr(0, 8), "+023.5C\r");

  port.SetDataQuiet(true);
  port.Close();
  port.Open();
  const int reopened = log.Data;
  EXPECT_TRUE(WaitFor([&] { return log.Data > reopened; }, 3000, true));
  port.Close();
}

TEST_F(AfComPortPty, AThreadThatProcessesNoMessagesGetsNoNotifications) {
  auto main = Serve(7, Every(30));
  auto other = Serve(8, Every(30));
  TEventLog mainLog;
  TAfComPort first;  // makes this thread the one notifications go to
  mainLog.Attach(first);
  first.SetComNumber(7);
  first.Open();

  TEventLog workerLog;
  std::atomic<bool> opened{false}, done{false};
  std::thread worker([&] {
    TAfComPort mine;
    workerLog.Attach(mine);
    workerLog.Expected = std::this_thread::get_id();
    mine.SetComNumber(8);
    mine.Open();
    opened = true;
    while (!done) Sleep(10);  // a console-style thread: it never processes messages
    mine.Close();
  });
  ASSERT_TRUE(WaitFor([&] { return opened.load(); }, 3000));
  EXPECT_TRUE(WaitFor([&] { return mainLog.Data >= 3 && workerLog.Data >= 3; }, 3000, true));
  done = true;
  worker.join();
  // The worker's component notified too, but on this thread, never on the worker.
  EXPECT_TRUE(workerLog.ForeignThread);
  EXPECT_FALSE(mainLog.ForeignThread);
}

struct TCloser {
  TAfComPort* Port = nullptr;
  std::unique_ptr<TAfComPort> Owned;
  std::atomic<int> Calls{0};
  void CloseIt(TAfComPort* sender) {
    ++Calls;
    sender->Close();
  }
  void DestroyIt(TAfComPort*) {
    ++Calls;
    Owned.reset();
  }
};

TEST_F(AfComPortPty, AHandlerMayCloseOrDestroyItsComponent) {
  auto device = Serve(7, Every(30));
  TCloser closer;
  TAfComPort port;
  port.SetComNumber(7);
  port.SetOnDataRecived(MakeMethod<&TCloser::CloseIt>(&closer));
  port.Open();
  uint32_t started = GetTickCount();
  EXPECT_TRUE(WaitFor([&] { return !port.IsOpen(); }, 3000, true));
  EXPECT_LT(GetTickCount() - started, 2500u);
  EXPECT_EQ(closer.Calls, 1);
  Sleep(100);
  ProcessMessages();
  EXPECT_EQ(closer.Calls, 1);  // nothing of the closed session arrives afterwards

  closer.Calls = 0;
  closer.Owned = std::make_unique<TAfComPort>();
  closer.Owned->SetComNumber(7);
  closer.Owned->SetOnDataRecived(MakeMethod<&TCloser::DestroyIt>(&closer));
  closer.Owned->Open();
  EXPECT_TRUE(WaitFor([&] { return closer.Owned == nullptr; }, 3000, true));
  Sleep(100);
  ProcessMessages();
  EXPECT_EQ(closer.Calls, 1);
}

TEST_F(AfComPortPty, ClosingWhileANotificationWaitsForDeliveryDoesNotWaitForIt) {
  auto device = Serve(7, Every(30));
  TEventLog log;
  TAfComPort port;
  log.Attach(port);
  port.SetComNumber(7);
  port.Open();
  ASSERT_TRUE(WaitFor([&] { return port.InQueCount() > 0; }, 3000));
  Sleep(50);  // the event thread now waits for this thread, which processes no messages
  uint32_t started = GetTickCount();
  port.Close();
  EXPECT_LT(GetTickCount() - started, 1000u);
  ProcessMessages();
  EXPECT_EQ(log.Data, 0);  // a delivery for a closed port is dropped
}

#endif

}  // namespace
}  // namespace ulvar
