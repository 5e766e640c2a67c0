// The portable half of the serial-port component: settings, queues, threads and notifications.
// The system calls live behind TComDevice (platform/AfComPortDevice.h).
#include "platform/AfComPort.h"

#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/AfCircularBuffer.h"
#include "platform/AfComPortDevice.h"
#include "platform/Messages.h"
#include "platform/Tick.h"

namespace ulvar {

namespace afcom {

// Notifications from the event thread first (their bit numbers), then the two raised in place.
enum TEventKind : uint8_t {
  evDataRecived,
  evCTSChanged,
  evDSRChanged,
  evRINGDetected,
  evRLSDChanged,
  evThreadKinds,
  evPortOpen = evThreadKinds,
  evPortClose,
  evKinds
};

std::string FormatComError(const char* pattern, int number) {
  std::string text = pattern;
  size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
  return text;
}

namespace {

std::string WriteDataError(size_t requested, size_t free) {
  return "Write data error [requested: " + std::to_string(requested) + ", free: " + std::to_string(free) +
         "]";
}

// Where notifications go: the program's main thread when it has named one, otherwise the thread
// that created the first component.
TMessageQueueRef& NotifyQueue() {
  static TMessageQueueRef queue;
  return queue;
}
std::once_flag notifyQueueOnce;

std::atomic<uint64_t> lastSessionId{0};

std::mutex openerLock;
TComDeviceOpener& Opener() {
  static TComDeviceOpener opener;
  return opener;
}

std::unique_ptr<TComDevice> OpenDevice(int number, const TLineSettings& settings, uint32_t inQueue,
                                       uint32_t outQueue) {
  TComDeviceOpener opener;
  {
    std::lock_guard lock(openerLock);
    opener = Opener();
  }
  return opener ? opener(number, settings, inQueue, outQueue)
                : OpenComDevice(number, settings, inQueue, outQueue);
}

constexpr size_t ReadChunk = 64 * 1024;
constexpr size_t WriteChunk = 64 * 1024;
// How often the input lines are looked at while the port is idle, where the port has them.
constexpr uint32_t ModemPollMs = 100;
// Between two reads while the receive queue is full; still far faster than any serial line.
constexpr uint32_t FullQueuePauseMs = 10;
// Close gives the writer this long to send what is still queued; a stalled port cannot hold it up.
constexpr uint32_t CloseDrainMs = 1000;

}  // namespace

TComDeviceOpener SetComDeviceOpener(TComDeviceOpener opener) {
  std::lock_guard lock(openerLock);
  return std::exchange(Opener(), std::move(opener));
}

// The component's handlers and what a notification in flight needs to know of it. The message queue
// may run a delivery long after the component closed the port or was destroyed; the anchor tells
// it whether to go ahead.
struct TAnchor {
  std::recursive_mutex DeliveryLock;   // held while a delivered handler runs; taken by the destructor
  TAfComPort* Port = nullptr;          // null once the component is destroyed
  std::atomic<uint64_t> SessionId{0};  // the open session whose notifications may still run

  TAfComPortEvent Handler(TEventKind kind) const {
    std::lock_guard lock(HandlersLock);
    return Handlers[kind];
  }
  void SetHandler(TEventKind kind, TAfComPortEvent handler) {
    std::lock_guard lock(HandlersLock);
    Handlers[kind] = handler;
  }

  void Deliver(uint64_t session, TEventKind kind) {
    std::lock_guard lock(DeliveryLock);
    if (Port == nullptr || SessionId.load() != session) return;
    TAfComPortEvent handler = Handler(kind);
    if (handler) handler(Port);
  }

 private:
  mutable std::mutex HandlersLock;
  TAfComPortEvent Handlers[evKinds];
};

// The event thread's share of a session. The thread is never joined: a delivery may wait up to
// NotifyTimeoutMs on a thread that is itself closing the port, so Close only tells it to end.
struct TEventChannel {
  std::mutex Lock;
  std::condition_variable Ready;
  uint32_t Pending = 0;  // one bit per TEventKind: at most one notification of a kind outstanding
  bool Stopping = false;

  void Signal(TEventKind kind) {
    {
      std::lock_guard lock(Lock);
      Pending |= 1u << kind;
    }
    Ready.notify_one();
  }
  void Stop() {
    {
      std::lock_guard lock(Lock);
      Stopping = true;
    }
    Ready.notify_one();
  }
};

class TSession {
 public:
  TSession(std::unique_ptr<TComDevice> device, size_t inQueue, size_t outQueue)
      : Device(std::move(device)), Rx(inQueue), Tx(outQueue), Events(std::make_shared<TEventChannel>()) {}
  ~TSession() { Stop(); }

  void Start(const std::shared_ptr<TAnchor>& anchor, const TMessageQueueRef& queue, uint64_t id) {
    Reader = std::thread([this] { ReadLoop(); });
    try {
      Writer = std::thread([this] { WriteLoop(); });
      std::thread(EventLoop, Events, anchor, queue, id).detach();
    } catch (...) {
      Stop();
      throw;
    }
  }

  void SetDataQuiet(bool quiet) {
    DataQuiet = quiet;
    if (quiet) return;
    bool waiting = false;
    {
      std::lock_guard lock(RxLock);
      waiting = Rx.Size() > 0;  // after the flag: a byte that the reader queued unannounced is seen
    }
    if (waiting) Events->Signal(evDataRecived);
  }

  // Waits at most TimeoutMs until everything queued has been handed to the system.
  void Drain(uint32_t timeoutMs) {
    std::unique_lock lock(TxLock);
    TxDrained.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Tx.Size() == 0 || Lost; });
  }

  // Ends the threads and closes the port; unread and unsent bytes go with it.
  void Stop() {
    if (!Device) return;
    Stopping = true;
    Device->Stop();
    { std::lock_guard lock(TxLock); }
    TxReady.notify_all();
    if (Reader.joinable()) Reader.join();
    if (Writer.joinable()) Writer.join();
    Events->Stop();
    Device.reset();
    std::scoped_lock lock(RxLock, TxLock);
    Rx.Clear();
    Tx.Clear();
  }

  std::unique_ptr<TComDevice> Device;  // used by other threads only under the component's PortLock

  mutable std::mutex RxLock;
  TAfCircularBuffer Rx;
  mutable std::mutex TxLock;
  std::condition_variable TxReady;
  std::condition_variable TxDrained;
  TAfCircularBuffer Tx;
  uint64_t TxPurges = 0;  // tells the writer that what it is writing was purged meanwhile

  std::atomic<bool> Lost{false};
  std::atomic<bool> DataQuiet{false};

 private:
  // An abort that no purge of ours explains: true when the device now counts as lost; otherwise
  // the calling thread has paused, or found the stop, which its next call then meets.
  bool DriverAborted(int& aborts) {
    if (++aborts >= AbortsUntilLost) return true;
    Device->Pause(IdlePauseMs);
    return false;
  }

  void ReadLoop() {
    std::vector<char> buffer(ReadChunk);
    uint32_t lines = 0;
    bool hasLines = Device->ModemStatus(lines);
    uint32_t nextModemPoll = GetTickCount() + ModemPollMs;
    int aborts = 0;  // in a row
    for (;;) {
      size_t count = 0;
      TIoResult result =
          Device->Read(buffer.data(), buffer.size(), hasLines ? ModemPollMs : UINT32_MAX, count);
      if (result == TIoResult::Stopped) return;
      if (result == TIoResult::Aborted) {
        // Reads are never aborted by the component itself.
        if (!DriverAborted(aborts)) continue;
        result = TIoResult::Lost;
      }
      if (result == TIoResult::Lost) {
        // Stop here rather than spin on a port that reports its end again and again.
        Lost = true;
        return;
      }
      aborts = 0;
      if (count > 0) {
        bool full = false;
        {
          std::lock_guard lock(RxLock);
          Rx.Write({buffer.data(), count});  // beyond the queue's size bytes are dropped
          full = Rx.Free() == 0;
        }
        if (!DataQuiet) Events->Signal(evDataRecived);
        // Nobody is reading: go on dropping what comes, but at a pace that leaves the machine alone.
        if (full) Sleep(FullQueuePauseMs);
      }
      if (hasLines && !TickBefore(GetTickCount(), nextModemPoll)) {
        nextModemPoll = GetTickCount() + ModemPollMs;
        uint32_t now = 0;
        if (!Device->ModemStatus(now)) {
          hasLines = false;
          continue;
        }
        uint32_t changed = now ^ lines;
        if (changed & ModemCTS) Events->Signal(evCTSChanged);
        if (changed & ModemDSR) Events->Signal(evDSRChanged);
        if ((changed & ModemRING) && (now & ModemRING)) Events->Signal(evRINGDetected);
        if (changed & ModemRLSD) Events->Signal(evRLSDChanged);
        lines = now;
      }
    }
  }

  void WriteLoop() {
    std::string chunk;
    int aborts = 0;  // in a row, not explained by a purge
    for (;;) {
      uint64_t purges = 0;
      {
        std::unique_lock lock(TxLock);
        TxReady.wait(lock, [&] { return Stopping || Tx.Size() > 0; });
        if (Stopping) return;
        std::string_view front = Tx.Front();
        chunk.assign(front.data(), std::min(front.size(), WriteChunk));
        purges = TxPurges;
      }
      size_t written = 0;
      TIoResult result = Device->Write(chunk.data(), chunk.size(), written);
      if (result == TIoResult::Aborted) {
        bool purged = false;
        {
          std::lock_guard lock(TxLock);
          purged = purges != TxPurges;
        }
        if (purged) {
          result = TIoResult::Done;  // the chunk went with the purge
        } else if (DriverAborted(aborts)) {
          result = TIoResult::Lost;
        } else {
          continue;
        }
      }
      if (result == TIoResult::Done) aborts = 0;
      std::lock_guard lock(TxLock);
      if (result == TIoResult::Stopped) return;
      if (result == TIoResult::Lost) {
        Lost = true;
        Tx.Clear();
        TxDrained.notify_all();
        return;
      }
      if (purges == TxPurges) Tx.Consume(written);
      if (Tx.Size() == 0) TxDrained.notify_all();
    }
  }

  static void EventLoop(std::shared_ptr<TEventChannel> events, std::shared_ptr<TAnchor> anchor,
                        TMessageQueueRef queue, uint64_t id) {
    for (;;) {
      uint32_t pending = 0;
      {
        std::unique_lock lock(events->Lock);
        events->Ready.wait(lock, [&] { return events->Stopping || events->Pending != 0; });
        if (events->Stopping) return;
        pending = std::exchange(events->Pending, 0);
      }
      for (uint8_t kind = 0; kind < evThreadKinds; ++kind) {
        if ((pending & (1u << kind)) == 0 || !anchor->Handler(static_cast<TEventKind>(kind))) continue;
        {
          std::lock_guard lock(events->Lock);
          if (events->Stopping) return;
        }
        // Only the reader fills Pending meanwhile, so the port goes on being read while this waits.
        DeliverMessage(
            queue, [anchor, id, kind] { anchor->Deliver(id, static_cast<TEventKind>(kind)); },
            TAfComPort::NotifyTimeoutMs);
      }
    }
  }

  std::thread Reader, Writer;
  std::atomic<bool> Stopping{false};
  std::shared_ptr<TEventChannel> Events;
};

}  // namespace afcom

using namespace afcom;

namespace {

constexpr uint32_t StandardRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                      19200, 38400, 56000, 57600, 115200, 128000, 256000};

// OnPortOpen and OnPortClose run on the caller's thread, inside Open and Close.
void RaiseInPlace(TAnchor& anchor, TEventKind kind) {
  TAfComPortEvent handler = anchor.Handler(kind);
  if (handler) handler(anchor.Port);
}

}  // namespace

TAfComPort::TAfComPort() : Anchor(std::make_shared<TAnchor>()) {
  Anchor->Port = this;
  std::call_once(notifyQueueOnce, [] {
    TMessageQueueRef main = MainMessageQueue();
    NotifyQueue() = main ? main : CurrentMessageQueue();
  });
}

TAfComPort::~TAfComPort() {
  try {
    Close();
  } catch (...) {
    // A failing close handler must not escape a destructor.
  }
  std::lock_guard lock(Anchor->DeliveryLock);  // waits for a handler running on another thread
  Anchor->Port = nullptr;
}

std::shared_ptr<TSession> TAfComPort::CurrentSession() const {
  std::lock_guard lock(SessionLock);
  return Session;
}

// --- settings ---------------------------------------------------------------------------------

int32_t TAfComPort::GetComNumber() const {
  std::lock_guard lock(PortLock);
  return Settings.ComNumber;
}

void TAfComPort::SetComNumber(int32_t value) {
  bool wasOpen = false;
  {
    std::lock_guard lock(PortLock);
    if (value == Settings.ComNumber) return;
    Settings.ComNumber = value;
    wasOpen = CloseLocked();
  }
  if (!wasOpen) return;
  RaiseInPlace(*Anchor, evPortClose);
  Open();
}

TLineSettings TAfComPort::LineSettings() const {
  const TSettings& s = Settings;
  TLineSettings line;
  line.BaudRate = s.BaudRate == brUser ? s.UserBaudRate : StandardRates[s.BaudRate];
  line.DataBits = static_cast<uint8_t>(4 + s.Databits);
  line.StopBits = s.Stopbits;
  line.Parity = s.Parity;
  line.DTR = s.DTR;
  line.RTS = s.RTS;
  line.Flow = s.Flow;
  return line;
}

template <class Change>
void TAfComPort::ChangeSetting(Change change) {
  std::lock_guard lock(PortLock);
  TSettings old = Settings;
  change(Settings);
  if (!Session) return;
  try {
    Session->Device->Configure(LineSettings());
  } catch (...) {
    Settings = old;
    throw;
  }
}

TAfBaudrate TAfComPort::GetBaudRate() const {
  std::lock_guard lock(PortLock);
  return Settings.BaudRate;
}

void TAfComPort::SetBaudRate(TAfBaudrate value) {
  if (value > brUser) throw EComPortError("Invalid baud rate setting");
  ChangeSetting([value](TSettings& s) { s.BaudRate = value; });
}

uint32_t TAfComPort::GetUserBaudRate() const {
  std::lock_guard lock(PortLock);
  return Settings.UserBaudRate;
}

void TAfComPort::SetUserBaudRate(uint32_t value) {
  ChangeSetting([value](TSettings& s) { s.UserBaudRate = value; });
}

uint32_t TAfComPort::GetEffectiveBaudRate() const {
  std::lock_guard lock(PortLock);
  return Settings.BaudRate == brUser ? Settings.UserBaudRate : StandardRates[Settings.BaudRate];
}

TAfDatabits TAfComPort::GetDatabits() const {
  std::lock_guard lock(PortLock);
  return Settings.Databits;
}

void TAfComPort::SetDatabits(TAfDatabits value) {
  if (value > db8) throw EComPortError("Invalid data bits setting");
  ChangeSetting([value](TSettings& s) { s.Databits = value; });
}

TAfStopbits TAfComPort::GetStopbits() const {
  std::lock_guard lock(PortLock);
  return Settings.Stopbits;
}

void TAfComPort::SetStopbits(TAfStopbits value) {
  if (value > sbTwo) throw EComPortError("Invalid stop bits setting");
  ChangeSetting([value](TSettings& s) { s.Stopbits = value; });
}

TAfParity TAfComPort::GetParity() const {
  std::lock_guard lock(PortLock);
  return Settings.Parity;
}

void TAfComPort::SetParity(TAfParity value) {
  if (value > paSpace) throw EComPortError("Invalid parity setting");
  ChangeSetting([value](TSettings& s) { s.Parity = value; });
}

bool TAfComPort::GetDTR() const {
  std::lock_guard lock(PortLock);
  return Settings.DTR;
}

void TAfComPort::SetDTR(bool value) {
  std::lock_guard lock(PortLock);
  Settings.DTR = value;
  if (Session) Session->Device->SetDTR(value);
}

bool TAfComPort::GetRTS() const {
  std::lock_guard lock(PortLock);
  return Settings.RTS;
}

void TAfComPort::SetRTS(bool value) {
  std::lock_guard lock(PortLock);
  Settings.RTS = value;
  if (Session) Session->Device->SetRTS(value);
}

int32_t TAfComPort::GetInBufSize() const {
  std::lock_guard lock(PortLock);
  return Settings.InBufSize;
}

void TAfComPort::SetInBufSize(int32_t value) {
  std::lock_guard lock(PortLock);
  if (value == Settings.InBufSize) return;
  if (Session) throw EComPortError("Port is not closed");
  if (value < 1) throw EComPortError("Invalid buffer size");
  Settings.InBufSize = value;
}

int32_t TAfComPort::GetOutBufSize() const {
  std::lock_guard lock(PortLock);
  return Settings.OutBufSize;
}

void TAfComPort::SetOutBufSize(int32_t value) {
  std::lock_guard lock(PortLock);
  if (value == Settings.OutBufSize) return;
  if (Session) throw EComPortError("Port is not closed");
  if (value < 1) throw EComPortError("Invalid buffer size");
  Settings.OutBufSize = value;
}

// --- open and close ---------------------------------------------------------------------------

bool TAfComPort::OpenLocked() {
  if (Session) return false;
  const TSettings& s = Settings;
  if (s.ComNumber <= 0 || s.ComNumber > MaxComNumber)
    throw EComPortError(FormatComError("Invalid port number (COM%d)", s.ComNumber));
  auto device = OpenDevice(s.ComNumber, LineSettings(), static_cast<uint32_t>(s.InBufSize),
                           static_cast<uint32_t>(s.OutBufSize));
  auto session = std::make_shared<TSession>(std::move(device), static_cast<size_t>(s.InBufSize),
                                            static_cast<size_t>(s.OutBufSize));
  uint64_t id = ++lastSessionId;
  session->Start(Anchor, NotificationQueue(NotifyQueue()), id);
  Anchor->SessionId = id;
  std::lock_guard lock(SessionLock);
  Session = std::move(session);
  return true;
}

bool TAfComPort::CloseLocked() {
  std::shared_ptr<TSession> session;
  {
    std::lock_guard lock(SessionLock);
    session = std::move(Session);
  }
  if (!session) return false;
  Anchor->SessionId = 0;  // notifications still queued for this session are dropped
  session->Drain(CloseDrainMs);
  session->Stop();
  return true;
}

void TAfComPort::Open() {
  bool opened = false;
  {
    std::lock_guard lock(PortLock);
    opened = OpenLocked();
  }
  if (opened) RaiseInPlace(*Anchor, evPortOpen);
}

void TAfComPort::Close() {
  bool closed = false;
  {
    std::lock_guard lock(PortLock);
    closed = CloseLocked();
  }
  if (closed) RaiseInPlace(*Anchor, evPortClose);
}

bool TAfComPort::IsOpen() const {
  return CurrentSession() != nullptr;
}

bool TAfComPort::DeviceLost() const {
  auto session = CurrentSession();
  return session && session->Lost;
}

void TAfComPort::SetDataQuiet(bool quiet) {
  if (auto session = CurrentSession()) session->SetDataQuiet(quiet);
}

// --- data -------------------------------------------------------------------------------------

void TAfComPort::WriteString(const std::string& data) {
  if (data.empty()) return;
  auto session = CurrentSession();
  if (!session || session->Lost) throw EComPortError(WriteDataError(data.size(), 0));
  {
    std::lock_guard lock(session->TxLock);
    if (data.size() > session->Tx.Free())
      throw EComPortError(WriteDataError(data.size(), session->Tx.Free()));
    session->Tx.Write(data);
  }
  session->TxReady.notify_all();
}

std::string TAfComPort::ReadString() {
  auto session = CurrentSession();
  if (!session) return {};
  std::lock_guard lock(session->RxLock);
  return session->Rx.ReadAll();
}

size_t TAfComPort::InQueCount() const {
  auto session = CurrentSession();
  if (!session) return 0;
  std::lock_guard lock(session->RxLock);
  return session->Rx.Size();
}

size_t TAfComPort::OutQueCount() const {
  auto session = CurrentSession();
  if (!session) return 0;
  std::lock_guard lock(session->TxLock);
  return session->Tx.Size();
}

void TAfComPort::PurgeRX() {
  std::lock_guard portLock(PortLock);
  if (!Session) return;
  Session->Device->PurgeInput();
  std::lock_guard lock(Session->RxLock);
  Session->Rx.Clear();
}

void TAfComPort::PurgeTX() {
  std::lock_guard portLock(PortLock);
  if (!Session) return;
  {
    std::lock_guard lock(Session->TxLock);
    Session->Tx.Clear();
    ++Session->TxPurges;
  }
  Session->Device->PurgeOutput();
}

// --- input lines ------------------------------------------------------------------------------

namespace {

bool LineState(const std::shared_ptr<TSession>& session, uint32_t bit) {
  uint32_t bits = 0;
  return session && session->Device->ModemStatus(bits) && (bits & bit) != 0;
}

}  // namespace

bool TAfComPort::GetCTS() const {
  std::lock_guard lock(PortLock);
  return LineState(Session, ModemCTS);
}

bool TAfComPort::GetDSR() const {
  std::lock_guard lock(PortLock);
  return LineState(Session, ModemDSR);
}

bool TAfComPort::GetRING() const {
  std::lock_guard lock(PortLock);
  return LineState(Session, ModemRING);
}

bool TAfComPort::GetRLSD() const {
  std::lock_guard lock(PortLock);
  return LineState(Session, ModemRLSD);
}

// --- dialog -----------------------------------------------------------------------------------

bool TAfComPort::ExecuteConfigDialog() {
  TLineSettings chosen;
  int32_t number = 0;
  {
    std::lock_guard lock(PortLock);
    chosen = LineSettings();
    number = Settings.ComNumber;
  }
  // The dialog is modal; the lock is not held while the user decides.
  if (!ShowComConfigDialog(number, chosen)) return false;
  ChangeSetting([&chosen](TSettings& s) {
    s.BaudRate = brUser;
    for (uint8_t i = 0; i < brUser; ++i)
      if (StandardRates[i] == chosen.BaudRate) s.BaudRate = static_cast<TAfBaudrate>(i);
    s.UserBaudRate = chosen.BaudRate;
    if (chosen.DataBits >= 4 && chosen.DataBits <= 8)
      s.Databits = static_cast<TAfDatabits>(chosen.DataBits - 4);
    s.Stopbits = chosen.StopBits;
    s.Parity = chosen.Parity;
    s.DTR = chosen.DTR;
    s.RTS = chosen.RTS;
    s.Flow = chosen.Flow;
  });
  return true;
}

// --- events -----------------------------------------------------------------------------------

void TAfComPort::SetOnPortOpen(TAfComPortEvent handler) {
  Anchor->SetHandler(evPortOpen, handler);
}
TAfComPortEvent TAfComPort::GetOnPortOpen() const {
  return Anchor->Handler(evPortOpen);
}
void TAfComPort::SetOnPortClose(TAfComPortEvent handler) {
  Anchor->SetHandler(evPortClose, handler);
}
TAfComPortEvent TAfComPort::GetOnPortClose() const {
  return Anchor->Handler(evPortClose);
}
void TAfComPort::SetOnDataRecived(TAfComPortEvent handler) {
  Anchor->SetHandler(evDataRecived, handler);
}
TAfComPortEvent TAfComPort::GetOnDataRecived() const {
  return Anchor->Handler(evDataRecived);
}
void TAfComPort::SetOnCTSChanged(TAfComPortEvent handler) {
  Anchor->SetHandler(evCTSChanged, handler);
}
TAfComPortEvent TAfComPort::GetOnCTSChanged() const {
  return Anchor->Handler(evCTSChanged);
}
void TAfComPort::SetOnDSRChanged(TAfComPortEvent handler) {
  Anchor->SetHandler(evDSRChanged, handler);
}
TAfComPortEvent TAfComPort::GetOnDSRChanged() const {
  return Anchor->Handler(evDSRChanged);
}
void TAfComPort::SetOnRINGDetected(TAfComPortEvent handler) {
  Anchor->SetHandler(evRINGDetected, handler);
}
TAfComPortEvent TAfComPort::GetOnRINGDetected() const {
  return Anchor->Handler(evRINGDetected);
}
void TAfComPort::SetOnRLSDChanged(TAfComPortEvent handler) {
  Anchor->SetHandler(evRLSDChanged, handler);
}
TAfComPortEvent TAfComPort::GetOnRLSDChanged() const {
  return Anchor->Handler(evRLSDChanged);
}

}  // namespace ulvar
