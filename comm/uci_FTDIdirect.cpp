#include "comm/uci_FTDIdirect.h"

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include "comm/uCommunicationRegistry.h"
#include "comm/uDllErrorConsts.h"
#include "comm/uf_FTDISetup.h"
#include "platform/Console.h"
#include "platform/D2XXEvent.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace ulvar {

namespace {

constexpr TFtStatus kIoError = 4;      // the library's status for an unplugged device
constexpr uint32_t kOpenBySerial = 1;  // FT_OpenEx: the argument is a serial number
constexpr uint32_t kEventRxChar = 1;   // FT_SetEventNotification: a character arrived
constexpr uint32_t kEventModem = 2;    // and the modem lines changed
constexpr uint32_t kPurgeRx = 1;
constexpr uint32_t kPurgeTx = 2;
constexpr uint32_t kPendingWaitMs = 1;  // retry soon when an announced arrival met a busy lock
constexpr uint32_t kPollWaitMs = 100;   // otherwise look for arrivals at least this often

int32_t Clamped(uint32_t count) {
  return static_cast<int32_t>(std::min<uint32_t>(count, std::numeric_limits<int32_t>::max()));
}

// Reader threads still running, so that shut-down waits for a provider that its reader frees.
TThreadCount& ReaderThreads() {
  static TThreadCount count;
  return count;
}

// The reader objects whose threads run, for shut-down to end them. A thread takes its reader off
// the list before it lets go of it.
struct TReaderList {
  std::mutex Lock;
  std::vector<TFTDIDevicecore*> Readers;

  void Add(TFTDIDevicecore* reader) {
    std::lock_guard guard(Lock);
    Readers.push_back(reader);
  }
  void Remove(TFTDIDevicecore* reader) {
    std::lock_guard guard(Lock);
    std::erase(Readers, reader);
  }
};

TReaderList& RunningReaders() {
  static TReaderList list;
  return list;
}

}  // namespace

// --- the reader thread

class TFTDIDevicecore {
 public:
  explicit TFTDIDevicecore(TFTDIDevice* owner) : Device(owner), Owner(owner) {}
  ~TFTDIDevicecore() {
    // Only a thread that freed itself ends up here unjoined, and it is detached by then.
    if (Thread.joinable()) Thread.detach();
  }

  // On the opening thread: the library is told of the event, then the thread runs.
  static std::shared_ptr<TFTDIDevicecore> Start(TFTDIDevice* owner) {
    auto reader = std::make_shared<TFTDIDevicecore>(owner);
    reader->Notify(owner->GetHandle());
    BeginD2XXUse();
    ReaderThreads().Started();
    RunningReaders().Add(reader.get());
    try {
      reader->Thread = std::thread([self = reader]() mutable {
        self->Execute();
        RunningReaders().Remove(self.get());
        self.reset();  // the last holder frees the thread object, and with it its reference
        Ended();
      });
    } catch (...) {
      RunningReaders().Remove(reader.get());
      Ended();
      throw;
    }
    return reader;
  }

  // Has the library signal DataEvent for this handle's arrivals. A refusal is told on the error
  // stream, where it stops no unattended program, and polling still finds the arrivals.
  void Notify(TFtHandle handle) {
    TFtStatus status =
        FT_SetEventNotification(handle, kEventRxChar | kEventModem, DataEvent.NotificationObject());
    if (status != 0)
      ConsoleWriteErrorLine("FT_SetEventNotification failed with status " + std::to_string(status));
  }

  void Wake() { DataEvent.Signal(); }

  // The loop ends after its current wait, which this cuts short.
  void Terminate() {
    Terminated = true;
    DataEvent.Signal();
  }

  // The unit is ending: the reader closes its device and ends after its current pass.
  void Stop() {
    Stopping = true;
    DataEvent.Signal();
  }
  bool StopAsked() const { return Stopping; }

  // Asked under CommLock, which orders it after the thread was made.
  bool IsCurrentThread() const { return Thread.get_id() == std::this_thread::get_id(); }

  void WaitFor() {
    if (Thread.joinable()) Thread.join();
  }

  void FreeOnTerminate() {
    if (Thread.joinable()) Thread.detach();
  }

 private:
  // After the last step nothing of the library is called on this thread.
  static void Ended() {
    EndD2XXUse();
    ReaderThreads().Ended();
  }

  void Execute() {
    RaiseCurrentThreadPriority();
    bool pending = false;
    do {
      // Only ever tried: a Close that holds the lock while it waits for this thread cannot deadlock.
      if (Device->TryLockComm()) {
        try {
          // A provider that nobody else holds any more announces nothing: it closes.
          Owner->EndReaderWhenDone(this);
          if (!Terminated && (pending || Device->BytesAvailable() > 0)) {
            pending = false;
            Device->SignalDataReceived();
          }
          // A handler may have let go of the provider's last owner.
          if (!Terminated) Owner->EndReaderWhenDone(this);
        } catch (...) {
        }
        Device->UnlockComm();
      } else {
        Sleep(0);
      }
      if (Terminated) break;
      if (DataEvent.Wait(pending ? kPendingWaitMs : kPollWaitMs)) pending = true;
    } while (!Terminated);
  }

  TD2XXEvent DataEvent;
  IPtr<IFTDISerialPortInterface> Device;  // keeps the provider alive while the thread runs
  TFTDIDevice* Owner;                     // the same object, for what only the class offers
  std::atomic<bool> Terminated{false};
  std::atomic<bool> Stopping{false};
  std::thread Thread;
};

// --- life cycle

TFTDIDevice::TFTDIDevice() = default;
TFTDIDevice::~TFTDIDevice() = default;

void TFTDIDevice::Create(const std::string& connectionString) {
  TSerialPortCoreInterface::Create(connectionString);
}

void TFTDIDevice::Destroy() {
  LockComm();
  try {
    Close(false);
    // Nothing should be left by now, but a reader must never outlive its provider.
    EndReader();
  } catch (...) {
  }
  Sleep(10);
  UnlockComm();
  TSerialPortCoreInterface::Destroy();
}

void TFTDIDevice::ReferenceReleased(int32_t newCount) {
  // Called before the count falls: 1 is the count this release leaves. With a reader running,
  // that one is the reader's, so this is the last owner letting go. Two owners letting go at
  // once may both see the other's reference; the reader then finds itself alone after its pass.
  if (newCount == 1 && HasReader && !IsDestroying()) OwnersGone();
  TSerialPortCoreInterface::ReferenceReleased(newCount);
}

void TFTDIDevice::Delivered() {
  Handed = true;
  TSerialPortCoreInterface::Delivered();
}

void TFTDIDevice::OwnersGone() {
  TCommLock lock(SelfLink());
  // On the reader thread the release may be one of its own passing references, also one taken
  // before the factory's caller had its reference; the reader decides after its pass.
  if (!Reader || Reader->IsCurrentThread()) return;
  CloseForGood();
}

void TFTDIDevice::EndReaderWhenDone(const TFTDIDevicecore* reader) {
  if (Reader.get() != reader) return;
  const bool alone = Handed && GetRefCount() == 1;
  if (alone || reader->StopAsked()) CloseForGood();
}

void TFTDIDevice::CloseForGood() {
  if (Handle.load() != nullptr) Close(true);
  EndReader();  // after a failed close the device is closed already, but its reader still runs
}

void TFTDIDevice::EndReader() {
  std::shared_ptr<TFTDIDevicecore> reader = std::move(Reader);
  HasReader = false;
  if (!reader) return;
  reader->Terminate();
  if (reader->IsCurrentThread()) {
    // Closed from a handler on the reader thread: it cannot wait for itself.
    reader->FreeOnTerminate();
    Sleep(1);
  } else {
    reader->WaitFor();
  }
}

// --- open and close

bool TFTDIDevice::GetActive() {
  return Handle.load() != nullptr;
}

namespace {

// The library's word for a failed open, in the layer's own messages where it has one.
std::string OpenFailureText(TFtStatus status) {
  if (status == NotLoaded)
    return std::string("the USB converter's library ") + D2XXLibraryName +
           " is not loaded (no driver installed)";
  const int32_t code = static_cast<int32_t>(0x20000064 + status);
  for (const TResultCode& entry : ResultCodes)
    if (entry.Code == code) return "FT_OpenEx: " + std::string(entry.Message);
  return "FT_OpenEx: status " + std::to_string(status);
}

}  // namespace

bool TFTDIDevice::Open() {
  TCommLock lock(SelfLink());
  try {
    const std::string serial = GetSerialNumber();
    if (Handle.load() != nullptr || serial.empty()) return false;
    TFtHandle opened = nullptr;
    TFtStatus status = FT_OpenEx(serial.c_str(), kOpenBySerial, &opened);
    if (status != 0) {
      SetLastFailure(OpenFailureText(status));
      HandleFtError(status);
      return false;
    }
    if (opened == nullptr) return false;  // success without a device is none
    Handle = opened;
    FT_ResetDevice(opened);
    if (!Reader) {
      try {
        Reader = TFTDIDevicecore::Start(this);
        HasReader = true;
      } catch (...) {
        // No thread to be had: arrivals are still found by callers that poll.
      }
    } else {
      // The reader left by a failed close: the new handle must signal it too.
      Reader->Notify(opened);
    }
    SetBaudRate(BaudRate);  // status 4 here closes the device again
    if (Handle.load() == nullptr) return false;
    FireOpened();
    return true;
  } catch (...) {
    return GetActive();
  }
}

bool TFTDIDevice::Close(bool force) {
  TCommLock lock(SelfLink());
  TFtHandle taken = Handle.exchange(nullptr);
  if (taken == nullptr) return true;
  TFtStatus status = FT_Close(taken);
  const bool closed = status == 0;
  if (force || closed) {
    EndReader();
    FireClosed();
  } else {
    HandleFtError(status);
  }
  return closed;
}

void TFTDIDevice::HandleFtError(TFtStatus status) {
  if (status == kIoError) Close(false);
}

// --- data

int32_t TFTDIDevice::Send(const std::string& data) {
  TCommLock lock(SelfLink());
  TFtHandle handle = Handle;
  if (handle == nullptr) return 0;
  TraceData(1, data);
  const auto size = static_cast<uint32_t>(std::min<size_t>(data.size(), std::numeric_limits<int32_t>::max()));
  uint32_t written = 0;
  TFtStatus status = FT_Write(handle, data.data(), size, &written);
  if (status != 0) {
    HandleFtError(status);
    return 0;
  }
  return Clamped(written);
}

std::string TFTDIDevice::Receive() {
  std::string data;
  TCommLock lock(SelfLink());
  TFtHandle handle = Handle;
  if (handle == nullptr) return data;
  uint32_t waiting = 0;
  TFtStatus status = FT_GetQueueStatus(handle, &waiting);
  if (status != 0) {
    HandleFtError(status);
  } else if (waiting > 0) {
    data.resize(waiting);
    uint32_t read = 0;
    status = FT_Read(handle, data.data(), waiting, &read);
    data.resize(std::min(read, waiting));
    if (status != 0) HandleFtError(status);
    // What came during the read is announced again.
    uint32_t more = 0;
    if (TFtHandle still = Handle;
        still != nullptr && FT_GetQueueStatus(still, &more) == 0 && more > 0 && Reader)
      Reader->Wake();
  }
  TraceData(2, data);
  return data;
}

int32_t TFTDIDevice::BytesAvailable() {
  TCommLock lock(SelfLink());
  TFtHandle handle = Handle;
  if (handle == nullptr) return 0;
  uint32_t waiting = 0;
  TFtStatus status = FT_GetQueueStatus(handle, &waiting);
  if (status != 0) {
    HandleFtError(status);
    return 0;
  }
  return Clamped(waiting);
}

void TFTDIDevice::SignalDataReceived() {
  FireDataReceived();
}

// --- names, settings, connection string

std::string TFTDIDevice::GetName() {
  return GetSerialNumber();
}

std::string TFTDIDevice::GetDescription() {
  return GetDeviceDescription();
}

void TFTDIDevice::SetLinkEnabled(bool value) {
  TSerialPortCoreInterface::SetLinkEnabled(value);
  Close(true);
}

bool TFTDIDevice::ShowSetupDialog() {
  bool confirmed = false;
  {
    TfFTDIdialog dialog;
    ShowBaudRate(dialog, this);
    confirmed = ShowFormModal(dialog) == TModalResult::OK;
    if (confirmed) ShowBaudRate(dialog, this);
  }
  // Listeners may show dialogs of their own: this one is gone by then.
  if (confirmed) FireSettingsChanged();
  return confirmed;
}

bool TFTDIDevice::HasSetupDialog() {
  return true;
}

std::string TFTDIDevice::GetConnectionString() {
  std::string text = "provider=FTD_USB;serial_number=" + GetSerialNumber();
  std::string serial = TSerialPortCoreInterface::GetConnectionString();
  if (!serial.empty()) text += ";" + serial;
  return text;
}

void TFTDIDevice::SetConnectionString(const std::string& text) {
  TConnectionItems items = SplitConnectionString(text);
  const bool wasActive = GetActive();
  SetActive(false);
  std::string value;
  if (FindConnectionValue(items, "serial_number", value)) {
    std::lock_guard guard(SerialNumberLock);
    SerialNumber = value;
  }
  SetActive(wasActive);  // an open device is reopened, now with the new serial number
  TSerialPortCoreInterface::SetConnectionString(text);
  FireSettingsChanged();
}

int32_t TFTDIDevice::GetBaudRate() {
  return BaudRate;
}

void TFTDIDevice::SetBaudRate(int32_t value) {
  TSerialPortCoreInterface::SetBaudRate(value);
  {
    TCommLock lock(SelfLink());
    bool accepted = true;
    if (TFtHandle handle = Handle; handle != nullptr) {
      TFtStatus status = FT_SetBaudRate(handle, static_cast<uint32_t>(value));
      if (status != 0) {
        accepted = false;
        HandleFtError(status);
      }
    }
    if (accepted) BaudRate = value;
  }
  FireSettingsChanged();
}

bool TFTDIDevice::ApplyDataCharacteristics() {
  TFtStatus status = FT_SetDataCharacteristics(Handle, DataBits, StopBits, Parity);
  if (status != 0) HandleFtError(status);
  return status == 0;
}

void TFTDIDevice::SetCharacteristic(std::atomic<uint8_t>& field, uint8_t value, uint8_t low, uint8_t high) {
  // Outside the setting's range the library is not asked: refused like a value it refuses.
  if (value >= low && value <= high) {
    uint8_t old = field.exchange(value);
    if (!ApplyDataCharacteristics()) field = old;
  }
  FireSettingsChanged();
}

uint8_t TFTDIDevice::GetDataBits() {
  return DataBits;
}
void TFTDIDevice::SetDataBits(uint8_t value) {
  SetCharacteristic(DataBits, value, 4, 8);
}

TStopBits TFTDIDevice::GetStopBits() {
  return static_cast<TStopBits>(StopBits.load());
}
void TFTDIDevice::SetStopBits(TStopBits value) {
  SetCharacteristic(StopBits, static_cast<uint8_t>(value), 0, static_cast<uint8_t>(TStopBits::Two));
}

TParity TFTDIDevice::GetParity() {
  return static_cast<TParity>(Parity.load());
}
void TFTDIDevice::SetParity(TParity value) {
  SetCharacteristic(Parity, static_cast<uint8_t>(value), 0, static_cast<uint8_t>(TParity::Space));
}

bool TFTDIDevice::GetDTR() {
  return DTR;
}

void TFTDIDevice::SetDTR(bool value) {
  SetLine(DTR, value, FT_SetDtr, FT_ClrDtr);
}

void TFTDIDevice::SetLine(std::atomic<bool>& line, bool value, TFtStatus (*set)(TFtHandle),
                          TFtStatus (*clear)(TFtHandle)) {
  TFtHandle handle = Handle;
  TFtStatus status = value ? set(handle) : clear(handle);
  if (status == 0) {
    line = value;
  } else {
    HandleFtError(status);
  }
}

bool TFTDIDevice::GetRTS() {
  return RTS;
}

void TFTDIDevice::SetRTS(bool value) {
  TCommLock lock(SelfLink());
  SetLine(RTS, value, FT_SetRts, FT_ClrRts);
}

bool TFTDIDevice::GetCTS() {
  return false;
}
bool TFTDIDevice::GetDSR() {
  return false;
}

void TFTDIDevice::ClearInput() {
  if (TFtStatus status = FT_Purge(Handle, kPurgeRx); status != 0) HandleFtError(status);
}

void TFTDIDevice::ClearOutput() {
  if (TFtStatus status = FT_Purge(Handle, kPurgeTx); status != 0) HandleFtError(status);
}

int32_t TFTDIDevice::GetOutBufferSize() {
  return 0;
}
void TFTDIDevice::SetOutBufferSize(int32_t) {}
int32_t TFTDIDevice::GetInBufferSize() {
  return 0;
}
void TFTDIDevice::SetInBufferSize(int32_t) {}

// --- the converter's own operations

std::string TFTDIDevice::GetSerialNumber() {
  std::lock_guard guard(SerialNumberLock);
  return SerialNumber;
}

std::string TFTDIDevice::GetDeviceDescription() {
  return {};
}

int32_t TFTDIDevice::GetInfoNumber() {
  return -1;
}

std::string TFTDIDevice::GetInfoText() {
  return {};
}

TFtHandle TFTDIDevice::GetHandle() {
  return Handle;
}

bool TFTDIDevice::ResetDevice() {
  return FT_ResetDevice(Handle) == 0;
}

bool TFTDIDevice::EraseEeprom() {
  return FT_EraseEE(Handle) == 0;
}

// --- unit

bool WaitForFTDIReaders(uint32_t timeoutMs) {
  return ReaderThreads().WaitForNone(timeoutMs);
}

void InitFTDIdirectUnit() {
  RegisterProvider(ProviderClass<TFTDIDevice>(), "FTD_USB");
}

void FinalizeFTDIdirectUnit() {
  UnregisterProvider(ProviderClass<TFTDIDevice>());
  {
    TReaderList& running = RunningReaders();
    std::lock_guard guard(running.Lock);
    for (TFTDIDevicecore* reader : running.Readers) reader->Stop();
  }
  // A provider left to its reader is freed on that thread; it needs the units below this one.
  WaitForFTDIReaders(1000);
}

}  // namespace ulvar
