#include "logger/uUlvarLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "comm/uCommunicationRegistry.h"
#include "comm/uci_FTDIdirect.h"
#include "comm/uci_ISerialPortInterface.h"
#include "comm/uci_ISockClientInterface.h"
#include "comm/uci_ITCPClientInterface.h"
#include "device/usKelvo.h"
#include "logger/outputs/uHttpExporter.h"
#include "logger/outputs/uInfluxOutput.h"
#include "logger/outputs/uLogOutput.h"
#include "logger/outputs/uMqttOutput.h"
#include "logger/outputs/uNetworkOutput.h"
#include "logger/uAlarmProgram.h"
#include "logger/uDeviceStatus.h"
#include "logger/uDeviceWatch.h"
#include "logger/uLogBudget.h"
#include "logger/uLogFunctions.h"
#include "platform/Config.h"
#include "platform/Console.h"
#include "platform/Descriptors.h"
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
  if (due - now > period + std::max(period, kLongestClockBackWaitMs))
    return {TScheduleStep::Restart, NextDueMs(now, everySeconds), 0};
  if (due - now > period) return {TScheduleStep::Back, due, 0};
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
  for (size_t i = 0; i < params.Devices.size(); ++i) {
    TLogDeviceArg& device = params.Devices[i];
    const std::string origin = i < params.DeviceOrigins.size() ? params.DeviceOrigins[i] : std::string();
    IPtr<ICommunicationInterface> link;
    try {
      // The logger opens its links itself: an "active" key must not open one here.
      if (!CreateCommunicationInterface("active=0;" + device.ConnectionString, link) || !link) {
        error = origin + "'" + ShownInLine(device.Argument) +
                "': no provider of that name (SERIAL_PORT, TCP_CLIENT or FTD_USB)";
        return false;
      }
    } catch (const std::exception& e) {
      error = origin + "'" + ShownInLine(device.Argument) + "': " + ShownInLine(e.what());
      return false;
    }
    device.Paced = static_cast<bool>(QueryAs<ILinkPacing>(link));
    if (device.Name.empty()) {
      device.Name = DefaultDeviceName(link.Get());
      std::string fault = NameFault(device.Name);
      if (!fault.empty()) {
        error = origin + "'" + ShownInLine(device.Argument) + "' would be named '" +
                ShownInLine(device.Name) + "', but " + fault + "; give it a name with /name=";
        return false;
      }
    }
    if (!names.insert(device.Name).second) {
      error = origin + "two devices are named '" + ShownInLine(device.Name) +
              "'; give one of them another name with /name=";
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

// For tests only: ULVAR_TICK_WRAP_IN (milliseconds) brings the wrap of the 32-bit millisecond tick,
// which comes every 49.7 days, that close, so that a test can see the logger run across it.
void ShiftTickForTest() {
  int32_t ms = 0;
  const char* text = std::getenv("ULVAR_TICK_WRAP_IN");
  if (text == nullptr || !TryStrToInt(text, ms) || ms < 0) return;
  const uint32_t unshifted = GetTickCount() - GetTickOffset();
  SetTickOffset(0u - unshifted - static_cast<uint32_t>(ms));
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
// A link whose thermometer holds a valid reading is left alone between rounds: what the device
// sends meanwhile waits (in the system's buffer, or a serial port's queue) and is taken this long
// before each due time, in one go, so a round finds a reading at most this much older than the
// device's last line. A device that talks every 200 ms would otherwise wake its thread five times a
// second for readings that no round asks for.
constexpr int64_t kRestLeadMs = 150;
// How long the ending waits for the outputs to write what they hold.
constexpr uint32_t kOutputStopWaitMs = 3000;
// For a network output to send what it holds at a stop; the rest waits on the disk.
constexpr uint32_t kNetworkStopWaitMs = 2000;
// The main thread looks at the wall clock at least this often, so a step of it is seen in time.
constexpr uint32_t kClockCheckMs = 1000;
// A device without readings is said to be so again this often while it lasts.
constexpr uint32_t kFailingReportMs = 600000;

void Report(const std::string& subject, const std::string& message) {
  ReportLine(IsoUtc(LogClockMs()) + " " + subject + ": " + message);
}

// One device: its thermometer and its link, served by a thread of its own or, for a network link,
// by a thread shared with up to kNetworkDevicesPerThread - 1 others (TDeviceGroup). A step of the
// device does what is to be done now and says until when nothing else is; its link's events and a
// word from the main thread bring the next step forward.
class TDeviceState {
 public:
  TDeviceState(std::string name, std::string connectionString, int32_t every, TMessageQueueRef mainQueue,
               bool keepEveryReading, TDeviceStatus* status = nullptr, size_t index = 0,
               TCalibration correction = {})
      : Name(std::move(name)),
        Status(status),
        Index(index),
        Correction(correction),
        ConnectionString("active=0;" + connectionString),
        Every(every),
        MainQueue(std::move(mainQueue)),
        KeepEveryReading(keepEveryReading) {
    IPtr<TKelvo> thermometer = CreateObject<TKelvo>();
    if (KeepEveryReading) thermometer->SetOnEachValue(MakeMethod<&TReadingLog::Arrived>(&Readings));
    EachValueSource = thermometer.Get();
    Thermometer = thermometer;
    Thermometer->SetOnReading(MakeMethod<&TDeviceState::ReadingArrived>(this));
  }
  ~TDeviceState() {
    Thermometer->SetOnReading({});
    EachValueSource->SetOnEachValue({});
  }

  const std::string Name;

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
  // The main thread waits for this device: a resting link takes what has come at once.
  void Hurry() { WakeThread(); }
  // Its link was lost or does not open (and has not opened since).
  bool IsDown() const { return Down; }

  // Every reading, with its time of arrival, for the interval's figures and the alarms.
  TReadingLog Readings;

  // --- on the serving thread

  // Once, before the first step.
  void Begin() {
    NextMake = GetTickCount();
    std::lock_guard lock(QueueLock);
    Queue = CurrentMessageQueue();
  }
  // A step is due before its time: an event of the link, or a word from another thread.
  bool TakeWake() { return Woken.exchange(false); }
  // Does what is to be done now; returns the tick until which nothing else is, unless woken.
  // Once stopped, lets go of the link and is Ended.
  uint32_t Step() {
    const uint32_t now = GetTickCount();
    if (Stopping) {
      End();
      return now;
    }
    if (!Link) {
      if (TickBefore(now, NextMake)) return NextMake;
      if (!MakeLink()) {
        NextMake = now + MakeRetry;
        MakeRetry = std::min(MakeRetry * 2, kLastRetryMs);
        return NextMake;
      }
    }
    if (Resting) {
      // What came meanwhile is taken by the thread's next look at its sockets, and only then is
      // the next rest decided.
      Resting = false;
      Rest->SetResting(false);
      return now;
    }
    return Serve(now);
  }
  bool Ended() const { return Finished; }

 private:
  // On whichever thread delivers the link's data.
  void ReadingArrived(IKelvo*) {
    Stale = false;
    if (Status)
      Status->Reading(Index, Correction.Corrected(Thermometer->GetTemperature()), LogClockMs(),
                      GetTickCount());
    if (Awaited.exchange(false)) WakeMessageQueue(MainQueue);
  }
  void LinkClosed(ICommunicationInterface*) {
    // What the thermometer holds came over the link that has just ended.
    Stale = true;
    SetDown(true);
    if (Status) Status->LinkLost(Index, false);
    WakeThread();
  }
  // On the serving thread, inside its processing of messages: the loop looks at the device next.
  void LinkOpened(ICommunicationInterface*) { Woken = true; }
  void DataArrived(ICommunicationInterface*) {
    LastData = GetTickCount();
    Woken = true;
  }

  // Down: the link was lost or does not open, so no reading can come until it opens again. The
  // main thread, waiting for this device, hears of it at once.
  void SetDown(bool down) {
    if (Down.exchange(down) != down && down && Awaited.exchange(false)) WakeMessageQueue(MainQueue);
  }

  // The link's own account of its last failure, as " (...)"; nothing when it has none.
  static std::string Cause(ICommunicationInterface* link) {
    IPtr<ILinkFailure> failure = QueryAs<ILinkFailure>(link);
    const std::string text = failure ? failure->GetLastFailure() : std::string();
    return text.empty() ? std::string() : " (" + ShownInLine(text) + ")";
  }

  void WakeThread() {
    Woken = true;
    std::lock_guard lock(QueueLock);
    if (Queue) WakeMessageQueue(Queue);
  }

  // How long the link may rest now, having just taken what came: while its thermometer holds a
  // reading, until kRestLeadMs before the next due time; a link that can be lost is looked at
  // every kLossCheckMs all the same.
  uint32_t RestTime() {
    double value = 0;
    // Readings that rest in the system's buffer would arrive late, in the wrong interval.
    if (Every == 0 || KeepEveryReading || Awaited || !TakeValue(value)) return 0;
    const int64_t now = LogClockMs();
    const int64_t until = NextDueMs(now + kRestLeadMs, Every) - kRestLeadMs;
    return static_cast<uint32_t>(std::min<int64_t>(until - now, Loss ? kLossCheckMs : kIdleCheckMs));
  }

  // The link, made on the serving thread (a network link's events come to the thread that made
  // it); false, reported, when the system refuses what it needs (no descriptor to be had, say),
  // and the step is tried again after the same pauses as an open.
  bool MakeLink() {
    IPtr<ICommunicationInterface> link;
    std::string cause;
    try {
      CreateCommunicationInterface(ConnectionString, link);  // its text was checked before
    } catch (const std::exception& e) {
      cause = e.what();
    } catch (...) {
    }
    if (!link) {
      if (cause.empty()) cause = "the provider gave none";
      SetDown(true);
      if (cause != MakeSaid) Report(Name, "its link cannot be made (" + cause + "); trying again");
      MakeSaid = cause;
      return false;
    }
    Link = link;
    Troubled = !MakeSaid.empty();
    Loss = QueryAs<IDeviceLoss>(Link.Get());
    Pacing = QueryAs<ILinkPacing>(Link.Get());
    Rest = QueryAs<ILinkRest>(Link.Get());
    Network = static_cast<bool>(QueryAs<ISockClientInterface>(Link.Get()));
    Thermometer->SetCommunicationInterface(Link.Get());
    Link->GetClosedListeners()->Add(MakeMethod<&TDeviceState::LinkClosed>(this));
    Link->GetOpenedListeners()->Add(MakeMethod<&TDeviceState::LinkOpened>(this));
    Link->GetDataReceivedListeners()->Add(MakeMethod<&TDeviceState::DataArrived>(this));
    NextTry = GetTickCount();
    return true;
  }

  void End() {
    if (Link) {
      Link->GetClosedListeners()->Remove(MakeMethod<&TDeviceState::LinkClosed>(this));
      Link->GetOpenedListeners()->Remove(MakeMethod<&TDeviceState::LinkOpened>(this));
      Link->GetDataReceivedListeners()->Remove(MakeMethod<&TDeviceState::DataArrived>(this));
      Thermometer->SetCommunicationInterface(nullptr);  // which closes it
      Loss.Reset();
      Pacing.Reset();
      Rest.Reset();
      Link.Reset();
    }
    std::lock_guard lock(QueueLock);
    Queue.reset();
    Finished = true;
  }

  // The link could not be opened (Cause says why): said once, and again when the cause changes (a
  // port that was missing is now refused); tried again after a pause that grows from kFirstRetryMs
  // to kLastRetryMs.
  void OpenFailed(uint32_t now, const std::string& cause) {
    SetDown(true);
    if (!Troubled || cause != Said) Report(Name, "the link does not open" + cause + "; trying again");
    Troubled = true;
    Said = cause;
    NextTry = now + Retry;
    Retry = std::min(Retry * 2, kLastRetryMs);
  }

  // Holds the link open until the program ends: a link that is lost or does not open is opened
  // again. A paced link opens in the background; one that has not opened after as long as a wait
  // for it would take is said not to open, and its attempt goes on.
  uint32_t Serve(uint32_t now) {
    for (;;) {
      bool active = Link->GetActive();
      if (active && Loss && Loss->GetDeviceLost()) {
        Link->Close(false);
        active = false;
      }
      if (active && !Up) {
        Up = true;
        Opening = false;
        SetDown(false);
        Retry = kFirstRetryMs;
        LastData = GetTickCount();
        if (Troubled) Report(Name, "link open again");
        Troubled = false;
        Said.clear();
      }
      if (active && Network && !TickBefore(GetTickCount(), LastData + kSilentLinkMs)) {
        Report(Name, "nothing received for " + std::to_string(kSilentLinkMs / 1000) + " s; connecting again");
        Stale = true;
        if (Status) Status->LinkLost(Index, true);
        Up = false;
        Troubled = true;
        SetDown(true);
        Link->Close(false);
        active = false;
        NextTry = GetTickCount();
      }
      uint32_t wait = Loss ? kLossCheckMs : kIdleCheckMs;
      if (!active) {
        if (Up) {
          Up = false;
          Stale = true;
          Troubled = true;
          SetDown(true);
          Report(Name, "link lost" + Cause(Link.Get()) + "; opening it again");
          if (Status) Status->LinkLost(Index, true);
          NextTry = GetTickCount();
        }
        now = GetTickCount();
        if (Opening && Pacing->GetOpening()) {
          const uint32_t slow = OpenStarted + TTCPClientInterface::OpenWaitMs;
          if (!SlowSaid && !TickBefore(now, slow)) {
            SlowSaid = true;
            OpenFailed(
                now, " (no connection yet after " + std::to_string(TTCPClientInterface::OpenWaitMs) + " ms)");
          }
          if (!SlowSaid) wait = std::min(wait, TickRemaining(slow, now));
        } else if (Opening) {
          Opening = false;  // the attempt ended without a connection
          OpenFailed(now, Cause(Link.Get()));
        } else if (!TickBefore(now, NextTry)) {
          if (Pacing ? Pacing->StartOpen() : Link->Open()) continue;
          if (Pacing && Pacing->GetOpening()) {
            Opening = true;
            SlowSaid = false;
            OpenStarted = now;
            wait = std::min(wait, TTCPClientInterface::OpenWaitMs);
          } else {
            OpenFailed(now, Cause(Link.Get()));
          }
        }
        if (!Opening) wait = std::min(wait, TickRemaining(NextTry, GetTickCount()));
      }
      if (Stopping) return GetTickCount();
      if (uint32_t rest = active && Rest ? RestTime() : 0; rest > 0) {
        Resting = true;
        Rest->SetResting(true);
        wait = rest;
      }
      return GetTickCount() + wait;
    }
  }

  TDeviceStatus* const Status;  // the exporter's, if any
  const size_t Index;
  const TCalibration Correction;  // what the exporter gets is corrected, as records are
  const std::string ConnectionString;
  const int32_t Every;
  const TMessageQueueRef MainQueue;
  const bool KeepEveryReading;
  IPtr<IKelvo> Thermometer;
  TKelvo* EachValueSource = nullptr;  // Thermometer's object
  std::atomic<bool> Stopping{false};
  std::atomic<bool> Stale{false};
  std::atomic<bool> Awaited{false};
  std::atomic<bool> Down{false};
  std::atomic<bool> Woken{false};  // a step is due now
  std::atomic<uint32_t> LastData{0};
  std::mutex QueueLock;
  TMessageQueueRef Queue;  // under QueueLock: the serving thread's, while it serves

  // Of the serving thread only.
  IPtr<ICommunicationInterface> Link;
  IPtr<IDeviceLoss> Loss;
  IPtr<ILinkPacing> Pacing;
  IPtr<ILinkRest> Rest;
  bool Network = false;
  uint32_t NextMake = 0;               // when the link is to be made (again)
  uint32_t MakeRetry = kFirstRetryMs;  // the pause after the next failure to make it
  std::string MakeSaid;                // the cause last reported of a failure to make it
  bool Up = false;                     // open when last looked at
  bool Troubled = false;               // a trouble was reported and the link has not been open since
  std::string Said;                    // the cause of the failure to open last reported
  uint32_t Retry = kFirstRetryMs;
  uint32_t NextTry = 0;
  bool Opening = false;   // a paced link's attempt to open is under way
  bool SlowSaid = false;  // and it was said not to open in time
  uint32_t OpenStarted = 0;
  bool Resting = false;  // the link is left to rest until the step's time
  bool Finished = false;
};

// Serves devices on one thread: a serial or USB device alone (its link waits in its own calls), up
// to kNetworkDevicesPerThread network devices together, each stepped when its time comes or an
// event brings it forward. Sockets that rest until a round wake their shared thread once, where a
// thread for each would wake as many times.
class TDeviceGroup {
 public:
  // The thread serving Devices; not joinable when none could be had.
  static std::thread Start(std::vector<std::shared_ptr<TDeviceState>> devices) {
    deviceThreads.Started();
    try {
      return std::thread([devices] {
        Run(devices);
        deviceThreads.Ended();
      });
    } catch (...) {
      deviceThreads.Ended();
      for (const auto& device : devices) Report(device->Name, "no thread to be had for it");
      return {};
    }
  }

 private:
  static void Run(const std::vector<std::shared_ptr<TDeviceState>>& devices) {
    TakeNotificationsOnThisThread();  // the main thread is woken only for the readings it waits for
    for (const auto& device : devices) device->Begin();
    std::vector<uint32_t> due(devices.size(), GetTickCount());
    for (;;) {
      const uint32_t now = GetTickCount();
      uint32_t deadline = now + kIdleCheckMs;
      bool serving = false;
      for (size_t i = 0; i < devices.size(); ++i) {
        TDeviceState& device = *devices[i];
        if (device.Ended()) continue;
        if (device.TakeWake() || !TickBefore(now, due[i])) due[i] = device.Step();
        if (device.Ended()) continue;
        serving = true;
        if (TickBefore(due[i], deadline)) deadline = due[i];
      }
      if (!serving) return;
      WaitForMessages(deadline);
      ProcessMessages();
    }
  }
};

class TUlvarLog {
 public:
  TUlvarLog(const TLogParams& params, TDeviceStatus* status, std::vector<TLogOutput*> network)
      : Params(params),
        Convertor(params.ErrorText, params.RegionalDecimal),
        Network(std::move(network)),
        Status(status) {
    Output = MakeLogOutput(Params.HasFile, Params.Replace);
    if (!Params.OnAlarm.empty()) AlarmProgram = std::make_unique<TAlarmProgram>(Params.OnAlarm);
    const bool keepEvery = UsesEveryReading(Params);
    for (const TLogDeviceArg& device : Params.Devices) {
      const size_t index = Slots.size();
      Slots.emplace_back().Device = std::make_shared<TDeviceState>(
          device.Name, device.ConnectionString, Params.Every, MainMessageQueue(), keepEvery, status, index,
          device.Calibration.value_or(TCalibration{}));
      Watches.emplace_back(device.Name, device.Calibration.value_or(TCalibration{}),
                           MergeAlarmOptions(Params.Alarm, device.Alarm), LogClockMs());
    }
  }

  int Run() {
    StartDevices();
    const bool serving = !Params.Listen.empty();
    if (Params.Every == 0) {
      // Serving alone logs no round; with /file= it logs one, and serves on until stopped.
      if (!serving || Params.HasFile) StartRound(LogClockMs());
      while (!stopRequested && !Output->Closed() && Waiting > 0) Wait(RoundDeadline);
      while (serving && !stopRequested) Wait(GetTickCount() + kClockCheckMs);
    } else {
      Schedule();
    }
    ReportUnsettled();
    for (TSlot& slot : Slots) slot.Device->RequestStop();
    const bool stopped = deviceThreads.WaitForNone(kStopWaitMs);
    // Joined, not left to end by themselves: a thread still ending while the process exits can
    // dead-lock the exit of a MinGW program (its thread-local clean-up against the run time's).
    if (stopped)
      for (std::thread& thread : Threads)
        if (thread.joinable()) thread.join();
    const TOutputLoss loss = Output->Finish(kOutputStopWaitMs);
    // What the network outputs cannot send now stays in their outboxes for the next start.
    bool abandoned = loss.Abandoned;
    for (TLogOutput* network : Network)
      abandoned = network->Finish(kNetworkStopWaitMs).Abandoned || abandoned;
    int status = 0;
    if (Params.Every == 0 && (FailedReadings || Waiting > 0)) status = 1;
    if (loss.Unwritten > 0 || Output->Closed() || SkippedRecords) status = 1;
    if (abandoned) std::_Exit(status);  // a thread is still in a call that does not return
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
    bool Waiting = false;
    size_t FailedRounds = 0;      // in a row, up to the last one settled
    int64_t FailingSince = 0;     // the due time of the first of them
    uint32_t LastFailReport = 0;  // a tick
  };

  // A thread for each serial or USB device, one for each kNetworkDevicesPerThread network devices.
  void StartDevices() {
    std::vector<std::shared_ptr<TDeviceState>> group;
    for (size_t i = 0; i < Slots.size(); ++i) {
      if (!Params.Devices[i].Paced) {
        Threads.push_back(TDeviceGroup::Start({Slots[i].Device}));
        continue;
      }
      group.push_back(Slots[i].Device);
      if (group.size() == kNetworkDevicesPerThread) {
        Threads.push_back(TDeviceGroup::Start(std::move(group)));
        group.clear();
      }
    }
    if (!group.empty()) Threads.push_back(TDeviceGroup::Start(std::move(group)));
  }

  // Rounds on the due times until stopped.
  void Schedule() {
    int64_t due = NextDueMs(LogClockMs(), Params.Every);
    bool clockBack = false;  // and said so
    while (!stopRequested && !Output->Closed()) {
      const int64_t now = LogClockMs();
      const TScheduleStep step = NextScheduleStep(due, now, Params.Every);
      switch (step.Action) {
        case TScheduleStep::Log:
          clockBack = false;
          StartRound(due);
          break;
        case TScheduleStep::Skip:
          ReportLine(IsoUtc(now) + " the clock jumped or the machine slept: " + std::to_string(step.Skipped) +
                     " round(s) from " + IsoUtc(due) + " skipped");
          break;
        case TScheduleStep::Restart:
          ReportLine(IsoUtc(now) + " the clock went back further than the logger waits for; rounds from " +
                     IsoUtc(step.NextDue) + " on are logged again, also those logged before");
          clockBack = false;
          break;
        case TScheduleStep::Back:
          if (!clockBack)
            ReportLine(IsoUtc(now) +
                       " the clock went back; rounds already logged are not logged again: next round at " +
                       IsoUtc(due));
          clockBack = true;
          [[fallthrough]];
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
    Watch();
    SettleWaiting(false);
  }

  // The readings that came, into the interval's figures and the alarms; alarm programs that ended.
  void Watch(std::optional<int64_t> intervalEnd = std::nullopt) {
    for (size_t i = 0; i < Slots.size(); ++i)
      for (const TAlarmEvent& event : Watches[i].Take(Slots[i].Device->Readings, LogClockMs(), intervalEnd)) {
        Report(Slots[i].Device->Name, DescribeAlarmEvent(event));
        if (AlarmProgram)
          AlarmProgram->Hand(Slots[i].Device->Name, AlarmVariables(Slots[i].Device->Name, event));
      }
    if (AlarmProgram) AlarmProgram->Poll();
    if (Status)
      for (size_t i = 0; i < Slots.size(); ++i)
        if (Watches[i].Watched()) Status->SetAlarm(i, AlarmName(Watches[i].State()));
  }

  void StartRound(int64_t due) {
    SettleWaiting(true);  // what the last round still waits for is due no more
    RoundDue = due;
    const int64_t wait =
        Params.Every == 0 ? kReadingWaitMs : std::min<int64_t>(kReadingWaitMs, Params.Every * int64_t{1000});
    const int64_t left = std::max<int64_t>(0, due + wait - LogClockMs());
    RoundDeadline = GetTickCount() + static_cast<uint32_t>(left);
    // The interval ends at the due time, whenever each device's record is made.
    Watch(due);
    if (Params.Every != 0)
      for (TDeviceWatch& watch : Watches) watch.EndInterval();
    for (size_t i = 0; i < Slots.size(); ++i) {
      TSlot& slot = Slots[i];
      // Asked for first, so a reading that comes meanwhile is not missed.
      slot.Device->Await(true);
      double value = 0;
      if (slot.Device->TakeValue(value)) {
        slot.Device->Await(false);
        Settle(i, true, value);
      } else if (WaitsInVain(slot)) {
        slot.Device->Await(false);
        Settle(i, false, 0);
      } else {
        slot.Waiting = true;
        ++Waiting;
        slot.Device->Hurry();
      }
    }
    Flush();
  }

  // A replaced file is held back only for a device that may still answer: one whose link is down
  // cannot, and would hold back every round's file for the whole wait.
  bool WaitsInVain(const TSlot& slot) const {
    return Params.Replace && Params.Every > 0 && slot.Device->IsDown();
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
      } else if (late || WaitsInVain(slot)) {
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

  // A device without readings is reported when that starts, now and then while it lasts, and when
  // it ends; not in every round.
  void NoteReading(TSlot& slot, bool valid) {
    const std::string& name = slot.Device->Name;
    if (valid) {
      if (slot.FailedRounds > 0)
        Report(name, "reading again, after " + std::to_string(slot.FailedRounds) +
                         " round(s) without one since " + IsoUtc(slot.FailingSince));
      slot.FailedRounds = 0;
      return;
    }
    ++FailedReadings;
    if (slot.FailedRounds++ == 0) {
      slot.FailingSince = RoundDue;
      slot.LastFailReport = GetTickCount();
      Report(name, "no reading" + OfRound() + (slot.Device->IsDown() ? ", its link is down" : "") +
                       (Params.Every > 0 ? "; said again every " + std::to_string(kFailingReportMs / 60000) +
                                               " min while it lasts"
                                         : ""));
    } else if (!TickBefore(GetTickCount(), slot.LastFailReport + kFailingReportMs)) {
      slot.LastFailReport = GetTickCount();
      Report(name, "still no reading" + OfRound() + ": " + std::to_string(slot.FailedRounds) +
                       " round(s) without one since " + IsoUtc(slot.FailingSince) +
                       (slot.Device->IsDown() ? ", its link is down" : ""));
    }
  }

  // " for the round of T" when that round's due time is not the second the line is written in.
  std::string OfRound() const {
    const std::string due = IsoUtc(RoundDue);
    return due == IsoUtc(LogClockMs()) ? std::string() : " for the round of " + due;
  }

  // The stop came while the round still waited for these devices: they get no record.
  void ReportUnsettled() {
    if (Waiting == 0) return;
    std::string names;
    for (const TSlot& slot : Slots)
      if (slot.Waiting) names += (names.empty() ? "" : ", ") + slot.Device->Name;
    ReportLine(IsoUtc(LogClockMs()) + " stopped while the round of " + IsoUtc(RoundDue) +
               " still waited for " + names + ": no record of " + (Waiting == 1 ? "it" : "them"));
  }

  void Settle(size_t index, bool valid, double value) {
    NoteReading(Slots[index], valid);
    TRecordContext record;
    record.DueMs = RoundDue;
    record.Device = Slots[index].Device->Name;
    record.Valid = valid;
    Watches[index].Fill(record, value);
    if (!Network.empty()) MadeValues.push_back({index, valid, record.Value});
    try {
      TLogRecord made;
      made.Device = index;
      made.Text =
          Convertor.Expand(Params.RecordFormat.empty() ? kDefaultLogRecord : Params.RecordFormat, record);
      if (Params.HasFile) made.File = Convertor.ExpandFileName(Params.FileName, record);
      if (!Params.Header.empty()) made.Header = Convertor.Expand(Params.Header, record);
      Made.push_back(std::move(made));
    } catch (const std::exception& e) {
      ++SkippedRecords;
      Report(record.Device, "no record" + OfRound() + " (" + e.what() + ")");
    }
  }

  // Hands what was settled since the last call to the output, which never makes the round wait.
  void Flush() {
    if (!MadeValues.empty()) {
      for (TLogOutput* network : Network) network->Write({RoundDue, {}, MadeValues, Waiting == 0});
      MadeValues.clear();
    }
    if (Made.empty()) return;
    Output->Write({RoundDue, std::move(Made), {}, Waiting == 0});
    Made.clear();
  }

  const TLogParams& Params;
  TLogConvertor Convertor;
  std::vector<TSlot> Slots;
  std::vector<std::thread> Threads;        // serving the devices
  std::unique_ptr<TLogOutput> Output;      // the records
  const std::vector<TLogOutput*> Network;  // the values, to a broker or database
  TDeviceStatus* const Status;             // the exporter's, if any
  std::vector<TDeviceWatch> Watches;       // one per slot
  std::unique_ptr<TAlarmProgram> AlarmProgram;
  int64_t RoundDue = 0;
  uint32_t RoundDeadline = 0;
  size_t Waiting = 0;
  std::vector<TLogRecord> Made;
  std::vector<TLogValue> MadeValues;
  size_t FailedReadings = 0;
  size_t SkippedRecords = 0;
};

// A template that cannot be expanded at all (a number mask that is too long) is a wrong argument.
bool CheckTemplates(const TLogParams& params, std::string& error) {
  TLogConvertor convertor(params.ErrorText, params.RegionalDecimal);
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

void RequestLogStop(uint32_t event) {
  if (event == kConsoleHangUpEvent) {
    // A service manager's reload or a log rotation: the logger goes on as it is. Its record files
    // are opened for every write, so a rotated file is followed without being told.
    ReportLine(
        IsoUtc(LogClockMs()) +
        " hang-up signal: going on with the options given at the start (a changed options file takes a "
        "restart)");
    return;
  }
  stopRequested = true;
  WakeMessageQueue(MainMessageQueue());
}

bool PrepareLog(TLogParams& params, std::string& error) {
  return ResolveLogDevices(params, error) && CheckTemplates(params, error);
}

namespace {

// Where the outboxes lie when /outbox= does not say: a service manager's state folder, else
// beside the record files (when their folder is no template), else the working folder.
std::string OutboxFolder(const TLogParams& params) {
  if (!params.Outbox.empty()) return params.Outbox;
#ifdef _WIN32
  const char separator = '\\';
  if (!params.ServiceName.empty()) {
    if (const char* data = std::getenv("ProgramData"); data != nullptr && *data != '\0')
      return std::string(data) + "\\Ulvarlog\\" + params.ServiceName + "\\outbox";
  }
#else
  const char separator = '/';
  if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && *state != '\0') {
    const std::string first = std::string(state).substr(0, std::string(state).find(':'));
    return first + "/outbox";
  }
#endif
  if (params.HasFile) {
    const size_t slash = params.FileName.find_last_of(separator == '/' ? "/" : "\\/");
    const std::string folder =
        slash == std::string::npos ? std::string() : params.FileName.substr(0, slash + 1);
    if (folder.find('{') == std::string::npos) return folder + "ulvar-outbox";
  }
  return "ulvar-outbox";
}

bool OpenOutbox(const TLogParams& params, const char* output, std::unique_ptr<TOutbox>& outbox,
                std::string& error) {
  const std::string root = OutboxFolder(params);
#ifdef _WIN32
  const std::string folder = root + "\\" + output;
#else
  const std::string folder = root + "/" + output;
#endif
  outbox = std::make_unique<TOutbox>();
  return outbox->Open(folder, params.OutboxLimit, error);
}

// The MQTT and line-protocol outputs that the options ask for. False, with the reason, when one
// cannot be had (a secret that cannot be read, an outbox that cannot be used); then none has started.
bool MakeNetworkOutputs(const TLogParams& params, std::vector<std::unique_ptr<TNetworkOutput>>& outputs,
                        std::string& error) {
  std::vector<std::pair<std::unique_ptr<TNetworkPeer>, std::unique_ptr<TOutbox>>> parts;
  if (!params.Mqtt.empty()) {
    TMqttOptions options;
    if (!ParseMqttUrl(params.Mqtt, options.Target, error)) return false;
    if (!params.MqttPasswordFile.empty() &&
        !ReadSecretFile(params.MqttPasswordFile, "MQTT password", options.Password, error))
      return false;
    options.CaFile = params.MqttCa;
    options.Discovery = params.MqttDiscovery;
    for (const TLogDeviceArg& device : params.Devices)
      options.Devices.push_back({device.Name, device.ConnectionString});
    std::unique_ptr<TOutbox> outbox;
    if (!OpenOutbox(params, "mqtt", outbox, error)) return false;
    parts.emplace_back(MakeMqttPeer(std::move(options)), std::move(outbox));
  }
  if (!params.Influx.empty()) {
    TInfluxTarget target;
    std::string token;
    if (!ParseInfluxUrl(params.Influx, target, error)) return false;
    if (!params.InfluxTokenFile.empty() && !ReadSecretFile(params.InfluxTokenFile, "token", token, error))
      return false;
    std::vector<std::string> names;
    for (const TLogDeviceArg& device : params.Devices) names.push_back(device.Name);
    std::unique_ptr<TOutbox> outbox;
    if (!OpenOutbox(params, "influx", outbox, error)) return false;
    parts.emplace_back(MakeInfluxPeer(std::move(target), std::move(token), std::move(names)),
                       std::move(outbox));
  }
  // Their threads start only once every one of them could be had.
  for (auto& [peer, outbox] : parts)
    outputs.push_back(std::make_unique<TNetworkOutput>(std::move(peer), std::move(outbox)));
  return true;
}

}  // namespace

int RunLog(const TLogParams& params) {
  ShiftTickForTest();
  std::shared_ptr<TDeviceStatus> status;
  std::unique_ptr<THttpExporter> exporter;
  if (!params.Listen.empty()) {
    std::vector<std::string> names;
    for (const TLogDeviceArg& device : params.Devices) names.push_back(device.Name);
    status = std::make_shared<TDeviceStatus>(std::move(names), TKelvo::kDefaultValidTime);
    exporter = std::make_unique<THttpExporter>(status, LogClockMs);
    std::string error;
    // Before any link or file is opened: an address that cannot be had is a wrong argument.
    if (!exporter->Listen(params.Listen, error)) {
      ReportLine("Ulvarlog: " + error);
      return 2;
    }
  }
  std::vector<std::unique_ptr<TNetworkOutput>> network;
  std::string error;
  if (!MakeNetworkOutputs(params, network, error)) {
    ReportLine("Ulvarlog: " + error);
    return 2;
  }
  std::vector<TLogOutput*> outputs;
  for (const auto& output : network) outputs.push_back(output.get());
  if (exporter && !network.empty()) {
    exporter->SetOutboxFigures([&network] {
      std::vector<TOutboxFigures> figures;
      for (const auto& output : network) figures.push_back(output->Figures());
      return figures;
    });
  }
  TUlvarLog logger(params, status.get(), outputs);
  const int result = logger.Run();
  if (exporter) exporter->Stop();
  return result;
}

}  // namespace ulvar
