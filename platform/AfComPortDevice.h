// The operating-system half of the serial-port component (private to it, and to tests that put a
// device of their own in its place): one open port and the few system calls the component's
// threads make on it. platform/posix/AfComPort.cpp and platform/win32/AfComPort.cpp implement it
// with identical behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/AfComPort.h"

namespace ulvar::afcom {

struct TLineSettings {
  uint32_t BaudRate = 9600;
  uint8_t DataBits = 8;  // 4..8
  TAfStopbits StopBits = sbOne;
  TAfParity Parity = paNone;
  bool DTR = true;
  bool RTS = true;
  TAfFlowControl Flow;
};

// The input lines, as ModemStatus reports them.
constexpr uint32_t ModemCTS = 1, ModemDSR = 2, ModemRING = 4, ModemRLSD = 8;

enum class TIoResult {
  Done,     // Count bytes moved (may be 0 for a read that timed out)
  Stopped,  // Stop() was called
  Lost,     // the device is gone; further calls are pointless
  Aborted,  // the system cancelled the call, nothing moved: a purge, or a driver ending it unasked
};

class TComDevice {
 public:
  virtual ~TComDevice() = default;  // closes the port and gives up exclusive use

  // Applies line settings; raises EComPortError "Can't set up device COM%d" when refused.
  virtual void Configure(const TLineSettings& settings) = 0;
  // Drives an output line; ports without modem lines ignore it.
  virtual void SetDTR(bool on) = 0;
  virtual void SetRTS(bool on) = 0;
  // The input lines as Modem* bits; false when the port has no modem lines.
  virtual bool ModemStatus(uint32_t& bits) = 0;
  virtual void PurgeInput() = 0;
  virtual void PurgeOutput() = 0;

  // Reader thread only: waits at most TimeoutMs (UINT32_MAX: no limit) for bytes and takes what
  // has arrived, up to Size.
  virtual TIoResult Read(char* buffer, size_t size, uint32_t timeoutMs, size_t& count) = 0;
  // Writer thread only: writes some of Data, waiting as long as the port takes no bytes.
  virtual TIoResult Write(const char* data, size_t size, size_t& count) = 0;
  // Any thread: makes the pending and all further Read and Write calls return Stopped.
  virtual void Stop() = 0;
  // The reader or writer thread: waits Ms milliseconds; false, at once, once Stop() was called.
  virtual bool Pause(uint32_t ms) = 0;
};

// How long a thread waits before it asks the port again when a call brought nothing.
constexpr uint32_t IdlePauseMs = 20;
// The component never aborts a read, and a write only when it purges its output; other aborts
// come from the driver (USB serial drivers abort every call once their adapter is gone). This
// many in a row, each after a pause, and the device counts as lost.
constexpr int AbortsUntilLost = 5;

// Opens port Number (1 or above) exclusively, applies Settings and the queue sizes, and discards
// what the port had received before. Raises EComPortError with the component's texts.
std::unique_ptr<TComDevice> OpenComDevice(int number, const TLineSettings& settings, uint32_t inQueue,
                                          uint32_t outQueue);

// What the component opens its ports with: OpenComDevice, unless a test has put a device of its
// own in its place. Returns the opener it replaces (empty for OpenComDevice); an empty opener
// restores OpenComDevice.
using TComDeviceOpener = std::function<std::unique_ptr<TComDevice>(int number, const TLineSettings& settings,
                                                                   uint32_t inQueue, uint32_t outQueue)>;
TComDeviceOpener SetComDeviceOpener(TComDeviceOpener opener);

// The system's port configuration dialog; true when confirmed (Settings then hold the choice).
bool ShowComConfigDialog(int number, TLineSettings& settings);

std::string FormatComError(const char* pattern, int number);

}  // namespace ulvar::afcom
