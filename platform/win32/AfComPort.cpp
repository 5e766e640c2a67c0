// The serial-port component on Windows: an overlapped handle on "\\.\COMn", so the reader's pending
// read never holds up the writer, and a stop event that ends both threads' waits.
//
// Reads use the "return at once" time-outs (interval MAXDWORD, totals 0). Windows then completes a
// read immediately with what is there, and the reader sleeps a short while when that was nothing;
// wine keeps such a read pending until bytes arrive. WaitCommEvent would be the usual way to wait,
// but wine does not support it on a pseudo-terminal behind dosdevices (ERROR_NOT_SUPPORTED), nor
// does it complete "wait for the first byte" reads (MAXDWORD/MAXDWORD/n) in time.
#include "platform/AfComPortDevice.h"

#include <windows.h>

#include "platform/SystemError.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ulvar::afcom {

namespace {

constexpr size_t ReadBufferSize = 64 * 1024;

std::string PortName(int number) {
  return "COM" + std::to_string(number);
}
std::string DeviceName(int number) {
  return "\\\\.\\COM" + std::to_string(number);
}

// Handshaking and the DTR and RTS lines, as the settings ask.
void ApplyLines(DCB& dcb, const TLineSettings& s) {
  dcb.fOutxCtsFlow = s.Flow.OutxCts;
  dcb.fOutxDsrFlow = s.Flow.OutxDsr;
  dcb.fDsrSensitivity = FALSE;
  dcb.fDtrControl = s.Flow.DtrHandshake ? DTR_CONTROL_HANDSHAKE
                    : s.DTR             ? DTR_CONTROL_ENABLE
                                        : DTR_CONTROL_DISABLE;
  dcb.fRtsControl = s.Flow.RtsHandshake ? RTS_CONTROL_HANDSHAKE
                    : s.RTS             ? RTS_CONTROL_ENABLE
                                        : RTS_CONTROL_DISABLE;
  dcb.fOutX = s.Flow.OutX;
  dcb.fInX = s.Flow.InX;
}

class TWinComDevice final : public TComDevice {
 public:
  TWinComDevice(int number, HANDLE port) : Number(number), Port(port), ReadBuffer(ReadBufferSize) {
    StopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ReadOv.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WriteOv.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }

  ~TWinComDevice() override {
    ::CloseHandle(Port);  // cancels whatever might still be pending
    for (HANDLE h : {StopEvent, ReadOv.hEvent, WriteOv.hEvent})
      if (h) ::CloseHandle(h);
  }

  bool Usable() const { return StopEvent && ReadOv.hEvent && WriteOv.hEvent; }

  void Configure(const TLineSettings& s) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(Port, &dcb)) Refuse();
    dcb.BaudRate = s.BaudRate;
    dcb.ByteSize = s.DataBits;
    dcb.Parity = static_cast<BYTE>(s.Parity);      // NOPARITY .. SPACEPARITY in our order
    dcb.StopBits = static_cast<BYTE>(s.StopBits);  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    dcb.fBinary = TRUE;
    dcb.fParity = s.Parity != paNone;
    ApplyLines(dcb, s);
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (s.BaudRate == 0 || !::SetCommState(Port, &dcb)) Refuse();
  }

  // Ports without modem lines (wine's pseudo-terminals) refuse; the setting is kept all the same.
  void SetDTR(bool on) override { ::EscapeCommFunction(Port, on ? SETDTR : CLRDTR); }
  void SetRTS(bool on) override { ::EscapeCommFunction(Port, on ? SETRTS : CLRRTS); }

  bool ModemStatus(uint32_t& bits) override {
    DWORD status = 0;
    if (!::GetCommModemStatus(Port, &status)) return false;
    bits = ((status & MS_CTS_ON) ? ModemCTS : 0u) | ((status & MS_DSR_ON) ? ModemDSR : 0u) |
           ((status & MS_RING_ON) ? ModemRING : 0u) | ((status & MS_RLSD_ON) ? ModemRLSD : 0u);
    return true;
  }

  void PurgeInput() override { ::PurgeComm(Port, PURGE_RXCLEAR); }
  // Also aborts the writer's pending write; it sees that as nothing written.
  void PurgeOutput() override { ::PurgeComm(Port, PURGE_TXABORT | PURGE_TXCLEAR); }

  TIoResult Read(char* buffer, size_t size, uint32_t timeoutMs, size_t& count) override {
    count = 0;
    // A port that always has bytes completes every read at once and never reaches a wait below.
    if (::WaitForSingleObject(StopEvent, 0) == WAIT_OBJECT_0) return Cancel(ReadOv, ReadPending);
    if (!ReadPending) {
      ::ResetEvent(ReadOv.hEvent);
      DWORD got = 0;
      DWORD want = static_cast<DWORD>(std::min(size, ReadBuffer.size()));
      if (::ReadFile(Port, ReadBuffer.data(), want, &got, &ReadOv)) {
        if (got > 0) return Take(buffer, got, count);
        return Idle(timeoutMs);
      }
      DWORD error = ::GetLastError();
      if (error == ERROR_OPERATION_ABORTED) return TIoResult::Aborted;
      if (error != ERROR_IO_PENDING) return TIoResult::Lost;
      ReadPending = true;
    }
    HANDLE waits[2] = {ReadOv.hEvent, StopEvent};
    DWORD waited = ::WaitForMultipleObjects(2, waits, FALSE, timeoutMs == UINT32_MAX ? INFINITE : timeoutMs);
    if (waited == WAIT_TIMEOUT) return TIoResult::Done;  // the read stays pending for the next call
    if (waited != WAIT_OBJECT_0) return Cancel(ReadOv, ReadPending);
    DWORD got = 0;
    ReadPending = false;
    if (!::GetOverlappedResult(Port, &ReadOv, &got, FALSE)) return Failed();
    if (got > 0) return Take(buffer, got, count);
    return Idle(timeoutMs);
  }

  TIoResult Write(const char* data, size_t size, size_t& count) override {
    count = 0;
    ::ResetEvent(WriteOv.hEvent);
    DWORD written = 0;
    DWORD length = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    if (!::WriteFile(Port, data, length, &written, &WriteOv)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_OPERATION_ABORTED) return TIoResult::Aborted;
      if (error != ERROR_IO_PENDING) return TIoResult::Lost;
      HANDLE waits[2] = {WriteOv.hEvent, StopEvent};
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        bool pending = true;
        return Cancel(WriteOv, pending);
      }
      if (!::GetOverlappedResult(Port, &WriteOv, &written, FALSE)) return Failed();
    }
    count = written;
    return TIoResult::Done;
  }

  void Stop() override { ::SetEvent(StopEvent); }

  bool Pause(uint32_t ms) override { return ::WaitForSingleObject(StopEvent, ms) != WAIT_OBJECT_0; }

 private:
  [[noreturn]] void Refuse() const {
    throw EComPortError(FormatComError("Can't set up device COM%d", Number));
  }

  // Ends a pending operation of the calling thread once the component stops.
  TIoResult Cancel(OVERLAPPED& ov, bool& pending) {
    if (pending) {
      DWORD ignored = 0;
      ::CancelIo(Port);
      ::GetOverlappedResult(Port, &ov, &ignored, TRUE);
      pending = false;
    }
    return TIoResult::Stopped;
  }

  // What a failed call's error means.
  static TIoResult Failed() {
    return ::GetLastError() == ERROR_OPERATION_ABORTED ? TIoResult::Aborted : TIoResult::Lost;
  }

  TIoResult Take(char* buffer, DWORD got, size_t& count) {
    std::memcpy(buffer, ReadBuffer.data(), got);
    count = got;
    return TIoResult::Done;
  }

  // Nothing was there: wait a little (or for the stop) before the next read. Windows completes
  // such reads at once; wine waits inside the read.
  TIoResult Idle(uint32_t timeoutMs) {
    return Pause(std::min(IdlePauseMs, timeoutMs)) ? TIoResult::Done : TIoResult::Stopped;
  }

  int Number;
  HANDLE Port;
  HANDLE StopEvent = nullptr;
  OVERLAPPED ReadOv{};
  OVERLAPPED WriteOv{};
  // A read may stay pending from one Read call to the next, so it fills a buffer of its own.
  std::vector<char> ReadBuffer;
  bool ReadPending = false;
};

}  // namespace

std::unique_ptr<TComDevice> OpenComDevice(int number, const TLineSettings& settings, uint32_t inQueue,
                                          uint32_t outQueue) {
  HANDLE port = ::CreateFileA(DeviceName(number).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    bool noPort = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                  error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME;
    throw EComPortError(
        FormatComError(noPort ? "Invalid port number (COM%d)" : "Can't open device COM%d", number),
        ComOpenFailureReason(DeviceName(number), static_cast<int>(error)));
  }
  auto device = std::make_unique<TWinComDevice>(number, port);
  auto refuse = [number](const char* pattern) {
    const int error = static_cast<int>(::GetLastError());
    throw EComPortError(FormatComError(pattern, number), ComOpenFailureReason(DeviceName(number), error));
  };
  DCB probe{};
  probe.DCBlength = sizeof probe;
  if (!::GetCommState(port, &probe)) refuse("Invalid port number (COM%d)");  // not a serial port
  if (!device->Usable()) refuse("Can't open device COM%d");
  // A wish to the driver, which may keep smaller buffers; the component's own queues hold the rest.
  ::SetupComm(port, inQueue, outQueue);
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
  if (!::SetCommTimeouts(port, &timeouts)) refuse("Can't open device COM%d");
  try {
    device->Configure(settings);
  } catch (const EComPortError&) {
    refuse("Can't open device COM%d");
  }
  // What arrived while the port was closed is stale; output is left alone.
  ::PurgeComm(port, PURGE_RXCLEAR);
  return device;
}

namespace {

// A COMMCONFIG followed by the data of the port's provider, as large as the system asks.
struct TCommConfig {
  std::vector<uint64_t> Storage;
  COMMCONFIG& Config() { return *reinterpret_cast<COMMCONFIG*>(Storage.data()); }
};

// The system's configuration of port Number; false when it has none (an absent port).
bool DefaultCommConfig(int number, TCommConfig& config) {
  const std::string name = PortName(number);
  DWORD size = sizeof(COMMCONFIG);
  // The provider's data may make it larger than COMMCONFIG: the call then says how large.
  for (int attempt = 0; attempt < 3; ++attempt) {
    config.Storage.assign((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    config.Config().dwSize = sizeof(COMMCONFIG);
    const DWORD offered = size;
    if (::GetDefaultCommConfigA(name.c_str(), &config.Config(), &size)) return true;
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= offered) return false;
  }
  return false;
}

}  // namespace

bool ShowComConfigDialog(int number, TLineSettings& settings) {
  std::string name = PortName(number);
  TCommConfig held;
  if (!DefaultCommConfig(number, held)) return false;
  COMMCONFIG& config = held.Config();
  config.dcb.BaudRate = settings.BaudRate;
  config.dcb.ByteSize = settings.DataBits;
  config.dcb.Parity = static_cast<BYTE>(settings.Parity);
  config.dcb.StopBits = static_cast<BYTE>(settings.StopBits);
  ApplyLines(config.dcb, settings);
  if (!::CommConfigDialogA(name.c_str(), nullptr, &config)) return false;
  settings.BaudRate = config.dcb.BaudRate;
  settings.DataBits = config.dcb.ByteSize;
  if (config.dcb.Parity <= SPACEPARITY) settings.Parity = static_cast<TAfParity>(config.dcb.Parity);
  if (config.dcb.StopBits <= TWOSTOPBITS) settings.StopBits = static_cast<TAfStopbits>(config.dcb.StopBits);
  // Handshaking and the modem lines: a line under handshake keeps its manual state for later.
  const DCB& dcb = config.dcb;
  settings.Flow.OutxCts = dcb.fOutxCtsFlow;
  settings.Flow.OutxDsr = dcb.fOutxDsrFlow;
  settings.Flow.DtrHandshake = dcb.fDtrControl == DTR_CONTROL_HANDSHAKE;
  settings.Flow.RtsHandshake = dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
  settings.Flow.OutX = dcb.fOutX;
  settings.Flow.InX = dcb.fInX;
  if (dcb.fDtrControl != DTR_CONTROL_HANDSHAKE) settings.DTR = dcb.fDtrControl != DTR_CONTROL_DISABLE;
  if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE) settings.RTS = dcb.fRtsControl != RTS_CONTROL_DISABLE;
  return true;
}

}  // namespace ulvar::afcom

namespace ulvar {

std::string ComOpenFailureReason(const std::string& path, int error) {
  std::string reason = path + ": " + SystemErrorText(error);
  // A port that another program holds is refused with "access denied".
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
    reason += "; another program may hold the port";
  return reason;
}

std::string ComConfigDialogUnavailable(int number) {
  afcom::TCommConfig config;
  if (afcom::DefaultCommConfig(number, config)) return {};
  return "the system has no configuration for " + afcom::PortName(number);
}

std::vector<int> EnumComPorts(int maxNumber) {
  std::vector<int> numbers;
  for (int number = 1; number <= maxNumber; ++number) {
    char target[1024];
    if (::QueryDosDeviceA(afcom::PortName(number).c_str(), target, sizeof target) != 0 ||
        ::GetLastError() == ERROR_INSUFFICIENT_BUFFER)
      numbers.push_back(number);
  }
  return numbers;
}

}  // namespace ulvar
