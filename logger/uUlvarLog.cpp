#include "logger/uUlvarLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "comm/uCommunicationRegistry.h"
#include "comm/uci_FTDIdirect.h"
#include "comm/uci_ISerialPortInterface.h"
#include "comm/uci_ISockClientInterface.h"
#include "device/usKelvo.h"
#include "logger/outputs/uLogOutput.h"
#include "logger/uLogFunctions.h"
#include "platform/Config.h"
#include "platform/Console.h"
#include "platform/LocalTime.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace ulvar {

const char* const kDefaultLogRecord =
    "{UTC(yyyy-mm-dd\"T\"hh\":\"nn\":\"ss\"Z\")} {DEVICE} {VALUE}{CHR($0D)}{CHR($0A)}";

int64_t NextDueMs(int64_t unixMs, int32_t everySeconds) {
  const int64_t period = int64_t{everySeconds} * 1000;
  int64_t rounds = unixMs / period;
  if (unixMs % period < 0) --rounds;  // before 1970: still the multiple below
  return (rounds + 1) * period;
}

TScheduleStep NextScheduleStep(int64_t due, int64_t now, int32_t everySeconds) {
  const int64_t period = int64_t{everySeconds} * 1000;
  if (due - now > period) return {TScheduleStep::Restart, NextDueMs(now, everySeconds), 0};
  if (now < due) return {TScheduleStep::Wait, due, 0};
  if (now - due <= kLateRoundLimitMs) return {TScheduleStep::Log, due + period, 0};
  const int64_t next = NextDueMs(now - kLateRoundLimitMs, everySeconds);
  return {TScheduleStep::Skip, next, (next - due) / period};
}

std::string DefaultDeviceName(ICommunicationInterface* link) {
  if (IPtr<IFTDISerialPortInterface> usb = QueryAs<IFTDISerialPortInterface>(link))
    return usb->GetSerialNumber();
  if (QueryAs<ISockClientInterface>(link)) {
    // The port as stored, in full: what the user gave, not its low 16 bits.
    TConnectionItems items = SplitConnectionString(link->GetConnectionString());
    std::string host, port;
    FindConnectionValue(items, "host", host);
    FindConnectionValue(items, "port", port);
    return host + ":" + port;
  }
  return link->GetName();
}

bool ResolveLogDevices(TLogParams& params, std::string& error) {
  std::set<std::string> names;
  for (TLogDeviceArg& device : params.Devices) {
    IPtr<ICommunicationInterface> link;
    try {
      // The logger opens its links itself: an "active" key must not open one here.
      if (!CreateCommunicationInterface("active=0;" + device.ConnectionString, link) || !link) {
        error = "'" + ShownInLine(device.Argument) +
                "': no provider of that name (SERIAL_PORT, TCP_CLIENT or FTD_USB)";
        return false;
      }
    } catch (const std::exception& e) {
      error = "'" + ShownInLine(device.Argument) + "': " + ShownInLine(e.what());
      return false;
    }
    if (device.Name.empty()) {
      device.Name = DefaultDeviceName(link.Get());
      std::string fault = NameFault(device.Name);
      if (!fault.empty()) {
        error = "'" + ShownInLine(device.Argument) + "' would be named '" + ShownInLine(device.Name) +
                "', but " + fault + "; give it a name with /name=";
        return false;
      }
    }
    if (!names.insert(device.Name).second) {
      error = "two devices are named '" + device.Name + "'; give one of them another name with /name=";
      return false;
    }
  }
  return true;
}

namespace {

std::atomic<bool> stopRequested{false};

// The logger's wall clock. For tests only, ULVAR_CLOCK_SHIFT (whole seconds, may be negative) moves
// it, so that a test can log rounds across midnight without waiting for one; nothing else uses it.
int64_t LogClockMs() {
  static const int64_t shift = [] {
    int32_t seconds = 0;
    const char* text = std::getenv("ULVAR_CLOCK_SHIFT");
    return text != nullptr && TryStrToInt(text, seconds) ? int64_t{seconds} * 1000 : int64_t{0};
  }();
  return UnixTimeMs() + shift;
}

// Threads that serve devices; the program ends only once they have let go of their links.
TThreadCount deviceThreads;

// How long the ending waits for the devices' threads; a link that takes longer to close is left
// to the system.
constexpr uint32_t kStopWaitMs = 5000;
// A device's thread looks at a serial link this often for a device that went away, and at any
// link at least this often.
constexpr uint32_t kLossCheckMs = 1000;
constexpr uint32_t kIdleCheckMs = 5000;
// A network link whose thermometer holds a valid reading is left alone between rounds: what the
// device sends meanwhile waits in the system's buffer and is taken this long before each due time,
// in one go, so a round finds a reading at most this much older than the device's last line. A
// device that talks every 200 ms would otherwise wake its thread five times a second for readings
// that no round asks for.
constexpr int64_t kRestLeadMs = 150;
// How long the ending waits for the outputs to write what they hold.
constexpr uint32_t kOutputStopWaitMs = 3000;
// The main thread looks at the wall clock at least this often, so a step of it is seen in time.
constexpr uint32_t kClockCheckMs = 1000;

void Report(const std::string& subject, const std::string& message) {
  ReportLine(IsoUtc(LogClockMs()) + " " + subject + ": " + message);
}

// One device: its thermometer, and the thread that owns its link.
class TDeviceState {
 public:
  TDeviceState(std::string name, std::string connectionString, int32_t every, TMessageQueueRef mainQueue)
      : Name(std::move(name)),
        ConnectionString("active=0;" + connectionString),
        Every(every),
        MainQueue(std::move(mainQueue)),
        Thermometer(CreateObject<TKelvo>()) {
    Thermometer->SetOnReading(MakeMethod<&TDeviceState::ReadingArrived>(this));
  }
  ~TDeviceState() { Thermometer->SetOnReading({}); }

  const std::string Name;

  // The thread serving State; not joinable when none could be had.
  static std::thread Start(const std::shared_ptr<TDeviceState>& state) {
    deviceThreads.Started();
    try {
      return std::thread([state] {
        state->Run();
        deviceThreads.Ended();
      });
    } catch (...) {
      deviceThreads.Ended();
      Report(state->Name, "no thread to be had for it");
      return {};
    }
  }

  void RequestStop() {
    Stopping = true;
    WakeThread();
  }

  // The reading the main thread may log now: valid, and not from before a loss of the link.
  bool TakeValue(double& value) {
    if (Stale) return false;
    if (!Thermometer->GetValid()) return false;
    value = Thermometer->GetTemperature();
    return Thermometer->GetValid();
  }

  // The main thread wants to be woken by the next reading; or no longer.
  void Await(bool wanted) { Awaited = wanted; }
  // The main thread waits for this device: a resting thread takes what has come at once.
  void Hurry() { WakeThread(); }

 private:
  // On whichever thread delivers the link's data.
  void ReadingArrived(IKelvo*) {
    Stale = false;
    if (Awaited.exchange(false)) WakeMessageQueue(MainQueue);
  }
  void LinkClosed(ICommunicationInterface*) {
    // What the thermometer holds came over the link that has just ended.
    Stale = true;
    WakeThread();
  }

  void WakeThread() {
    {
      std::lock_guard lock(QueueLock);
      Woken = true;
      if (Queue) WakeMessageQueue(Queue);
    }
    RestEnd.notify_all();
  }

  // Sleeps up to Ms without taking the link's notifications; a stop or a wish of the main thread
  // ends it.
  void Rest(uint32_t ms) {
    std::unique_lock lock(QueueLock);
    RestEnd.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Woken || Stopping; });
    Woken = false;
  }

  // How long a network link may rest now, having just taken what came: while its thermometer holds
  // a reading, until kRestLeadMs before the next due time.
  uint32_t RestTime() {
    double value = 0;
    if (Every == 0 || Awaited || !TakeValue(value)) return 0;
    const int64_t now = LogClockMs();
    const int64_t until = NextDueMs(now + kRestLeadMs, Every) - kRestLeadMs;
    return static_cast<uint32_t>(std::min<int64_t>(until - now, kIdleCheckMs));
  }
  void DataArrived(ICommunicationInterface*) { LastData = GetTickCount(); }

  void Run() {
    {
      std::lock_guard lock(QueueLock);
      Queue = CurrentMessageQueue();
    }
    IPtr<ICommunicationInterface> link;
    try {
      CreateCommunicationInterface(ConnectionString, link);  // checked before: it does not fail
    } catch (...) {
    }
    if (!link) {
      Report(Name, "its link cannot be made");
      return;
    }
    Thermometer->SetCommunicationInterface(link.Get());
    const TCiNotifyEvent closed = MakeMethod<&TDeviceState::LinkClosed>(this);
    const TCiNotifyEvent data = MakeMethod<&TDeviceState::DataArrived>(this);
    link->GetClosedListeners()->Add(closed);
    link->GetDataReceivedListeners()->Add(data);
    Serve(link.Get());
    link->GetClosedListeners()->Remove(closed);
    link->GetDataReceivedListeners()->Remove(data);
    Thermometer->SetCommunicationInterface(nullptr);  // which closes it
    link.Reset();
    std::lock_guard lock(QueueLock);
    Queue.reset();
  }

  // Holds the link open until the program ends: a link that is lost or does not open is opened
  // again after a pause that grows from kFirstRetryMs to kLastRetryMs.
  void Serve(ICommunicationInterface* link) {
    IPtr<IDeviceLoss> loss = QueryAs<IDeviceLoss>(link);
    const bool network = static_cast<bool>(QueryAs<ISockClientInterface>(link));
    bool up = false;        // open when last looked at
    bool troubled = false;  // a trouble was reported and the link has not been open since
    uint32_t retry = kFirstRetryMs;
    uint32_t nextTry = GetTickCount();
    while (!Stopping) {
      bool active = link->GetActive();
      if (active && loss && loss->GetDeviceLost()) {
        link->Close(false);
        active = false;
      }
      if (active && !up) {
        up = true;
        retry = kFirstRetryMs;
        LastData = GetTickCount();
        if (troubled) Report(Name, "link open again");
        troubled = false;
      }
      if (active && network && !TickBefore(GetTickCount(), LastData + kSilentLinkMs)) {
        Report(Name, "nothing received for " + std::to_string(kSilentLinkMs / 1000) + " s; connecting again");
        Stale = true;
        up = false;
        troubled = true;
        link->Close(false);
        active = false;
        nextTry = GetTickCount();
      }
      if (!active) {
        if (up) {
          up = false;
          Stale = true;
          troubled = true;
          Report(Name, "link lost; opening it again");
          nextTry = GetTickCount();
        }
        if (!TickBefore(GetTickCount(), nextTry)) {
          if (link->Open()) continue;
          if (!troubled) {
            Report(Name, "the link does not open; trying again");
            troubled = true;
          }
          nextTry = GetTickCount() + retry;
          retry = std::min(retry * 2, kLastRetryMs);
        }
      }
      if (Stopping) break;
      if (uint32_t rest = active && network ? RestTime() : 0; rest > 0) {
        Rest(rest);
      } else {
        uint32_t wait = loss ? kLossCheckMs : kIdleCheckMs;
        if (!active) wait = std::min(wait, TickRemaining(nextTry, GetTickCount()));
        WaitForMessages(GetTickCount() + wait);
      }
      ProcessMessages();
    }
  }

  const std::string ConnectionString;
  const int32_t Every;
  const TMessageQueueRef MainQueue;
  IPtr<IKelvo> Thermometer;
  std::atomic<bool> Stopping{false};
  std::atomic<bool> Stale{false};
  std::atomic<bool> Awaited{false};
  std::atomic<uint32_t> LastData{0};
  std::mutex QueueLock;
  std::condition_variable RestEnd;
  bool Woken = false;      // under QueueLock: a rest is to end
  TMessageQueueRef Queue;  // the device thread's, while it runs
};

class TUlvarLog {
 public:
  explicit TUlvarLog(const TLogParams& params) : Params(params), Convertor(params.ErrorText) {
    Output = MakeLogOutput(Params.HasFile, Params.Replace);
    for (const TLogDeviceArg& device : Params.Devices)
      Slots.push_back({std::make_shared<TDeviceState>(device.Name, device.ConnectionString, Params.Every,
                                                      MainMessageQueue()),
                       {},
                       false});
  }

  int Run() {
    for (TSlot& slot : Slots) slot.Thread = TDeviceState::Start(slot.Device);
    if (Params.Every == 0) {
      StartRound(LogClockMs());
      while (!stopRequested && !Output->Closed() && Waiting > 0) Wait(RoundDeadline);
    } else {
      Schedule();
    }
    for (TSlot& slot : Slots) slot.Device->RequestStop();
    const bool stopped = deviceThreads.WaitForNone(kStopWaitMs);
    // Joined, not left to end by themselves: a thread still ending while the process exits can
    // dead-lock the exit of a MinGW program (its thread-local clean-up against the run time's).
    if (stopped)
      for (TSlot& slot : Slots)
        if (slot.Thread.joinable()) slot.Thread.join();
    const TOutputLoss loss = Output->Finish(kOutputStopWaitMs);
    int status = 0;
    if (Params.Every == 0 && (FailedReadings || Waiting > 0)) status = 1;
    if (loss.Unwritten > 0 || Output->Closed() || SkippedRecords) status = 1;
    if (loss.Abandoned) std::_Exit(status);  // its thread is still in a write that does not return
    if (!stopped) {
      // A link that does not let go must not keep the program: its thread may still use what the
      // shut-down would free.
      ReportLine(IsoUtc(LogClockMs()) + " a link did not close in time; ending without it");
      std::_Exit(status);
    }
    return status;
  }

 private:
  struct TSlot {
    std::shared_ptr<TDeviceState> Device;
    std::thread Thread;
    bool Waiting = false;
  };

  // Rounds on the due times until stopped.
  void Schedule() {
    int64_t due = NextDueMs(LogClockMs(), Params.Every);
    while (!stopRequested && !Output->Closed()) {
      const int64_t now = LogClockMs();
      const TScheduleStep step = NextScheduleStep(due, now, Params.Every);
      switch (step.Action) {
        case TScheduleStep::Log:
          StartRound(due);
          break;
        case TScheduleStep::Skip:
          ReportLine(IsoUtc(now) + " the clock jumped or the machine slept: " + std::to_string(step.Skipped) +
                     " round(s) from " + IsoUtc(due) + " skipped");
          break;
        case TScheduleStep::Restart:
          ReportLine(IsoUtc(now) + " the clock went back; next round at " + IsoUtc(step.NextDue));
          break;
        case TScheduleStep::Wait: {
          const uint32_t untilDue = static_cast<uint32_t>(std::min<int64_t>(due - now, kClockCheckMs));
          uint32_t deadline = GetTickCount() + untilDue;
          if (Waiting > 0 && TickBefore(RoundDeadline, deadline)) deadline = RoundDeadline;
          Wait(deadline);
          break;
        }
      }
      due = step.NextDue;
    }
  }

  // Waits for a reading, a message or Deadline, then settles whoever can be settled.
  void Wait(uint32_t deadline) {
    WaitForMessages(deadline);
    ProcessMessages();
    SettleWaiting(false);
  }

  void StartRound(int64_t due) {
    SettleWaiting(true);  // what the last round still waits for is due no more
    RoundDue = due;
    const int64_t wait =
        Params.Every == 0 ? kReadingWaitMs : std::min<int64_t>(kReadingWaitMs, Params.Every * int64_t{1000});
    const int64_t left = std::max<int64_t>(0, due + wait - LogClockMs());
    RoundDeadline = GetTickCount() + static_cast<uint32_t>(left);
    for (size_t i = 0; i < Slots.size(); ++i) {
      TSlot& slot = Slots[i];
      // Asked for first, so a reading that comes meanwhile is not missed.
      slot.Device->Await(true);
      double value = 0;
      if (slot.Device->TakeValue(value)) {
        slot.Device->Await(false);
        Settle(i, true, value);
      } else {
        slot.Waiting = true;
        ++Waiting;
        slot.Device->Hurry();
      }
    }
    Flush();
  }

  // Devices that were waited for: a reading now, or none by the deadline (Force: none now).
  void SettleWaiting(bool force) {
    if (Waiting == 0) return;
    const bool late = force || !TickBefore(GetTickCount(), RoundDeadline);
    for (size_t i = 0; i < Slots.size(); ++i) {
      TSlot& slot = Slots[i];
      if (!slot.Waiting) continue;
      double value = 0;
      if (slot.Device->TakeValue(value)) {
        Settle(i, true, value);
      } else if (late) {
        ReportLine(IsoUtc(RoundDue) + " " + slot.Device->Name + ": no reading");
        ++FailedReadings;
        Settle(i, false, 0);
      } else {
        slot.Device->Await(true);
        continue;
      }
      slot.Device->Await(false);
      slot.Waiting = false;
      --Waiting;
    }
    Flush();
  }

  void Settle(size_t index, bool valid, double value) {
    TRecordContext record;
    record.DueMs = RoundDue;
    record.Device = Slots[index].Device->Name;
    record.Valid = valid;
    record.Value = value;
    try {
      TLogRecord made;
      made.Device = index;
      made.Text =
          Convertor.Expand(Params.RecordFormat.empty() ? kDefaultLogRecord : Params.RecordFormat, record);
      if (Params.HasFile) made.File = Convertor.Expand(Params.FileName, record);
      if (!Params.Header.empty()) made.Header = Convertor.Expand(Params.Header, record);
      Made.push_back(std::move(made));
    } catch (const std::exception& e) {
      ++SkippedRecords;
      ReportLine(IsoUtc(RoundDue) + " " + record.Device + ": no record (" + e.what() + ")");
    }
  }

  // Hands what was settled since the last call to the output, which never makes the round wait.
  void Flush() {
    if (Made.empty()) return;
    Output->Write({RoundDue, std::move(Made), Waiting == 0});
    Made.clear();
  }

  const TLogParams& Params;
  TLogConvertor Convertor;
  std::vector<TSlot> Slots;
  std::unique_ptr<TLogOutput> Output;
  int64_t RoundDue = 0;
  uint32_t RoundDeadline = 0;
  size_t Waiting = 0;
  std::vector<TLogRecord> Made;
  size_t FailedReadings = 0;
  size_t SkippedRecords = 0;
};

// A template that cannot be expanded at all (a number mask that is too long) is a wrong argument.
bool CheckTemplates(const TLogParams& params, std::string& error) {
  TLogConvertor convertor(params.ErrorText);
  TRecordContext sample;
  sample.DueMs = LogClockMs();
  sample.Device = params.Devices.front().Name;
  sample.Valid = true;
  const std::pair<const char*, const std::string*> templates[] = {
      {"/format=", &params.RecordFormat}, {"/file=", &params.FileName}, {"/header=", &params.Header}};
  for (const auto& [option, text] : templates) {
    try {
      convertor.Expand(*text, sample);
    } catch (const std::exception& e) {
      error = "'" + ShownInLine(std::string(option) + *text) + "': " + e.what();
      return false;
    }
  }
  return true;
}

}  // namespace

void RequestLogStop(uint32_t) {
  stopRequested = true;
  WakeMessageQueue(MainMessageQueue());
}

bool PrepareLog(TLogParams& params, std::string& error) {
  return ResolveLogDevices(params, error) && CheckTemplates(params, error);
}

int RunLog(const TLogParams& params) {
  TUlvarLog logger(params);
  return logger.Run();
}

}  // namespace ulvar
