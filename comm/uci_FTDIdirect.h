// The USB converter provider "FTD_USB": a serial-like link to a device behind a USB serial converter,
// driven through the converter maker's D2XX library (comm/uD2XX.h) instead of a COM port. The
// device is chosen by its USB serial number; a reader thread per open device waits for the
// library's arrival event (or polls every 100 ms) and announces arrivals.
//
// The reader holds a reference to its provider, so the provider outlives every announcement. That
// reference never keeps a device open that nobody else holds: the release that leaves it the only
// one closes the device and ends the reader, and the provider goes with the reader's reference.
// A release made on the reader thread itself (a handler letting go) is acted on by the reader
// right after its pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "comm/uD2XX.h"
#include "comm/uci_ISerialPortInterface.h"

namespace ulvar {

struct IFTDISerialPortInterface : virtual ISerialPortInterface {
  using Parent = ISerialPortInterface;
  static constexpr TGUID IID = TGUID::Of("{CBFAE6C0-8E72-4D7F-8C51-C36038E6F5F5}");

  virtual std::string GetSerialNumber() = 0;
  // Never filled by this provider: empty, empty and -1.
  virtual std::string GetDeviceDescription() = 0;
  virtual int32_t GetInfoNumber() = 0;
  virtual std::string GetInfoText() = 0;
  // The library's handle of the open device; nullptr when closed.
  virtual TFtHandle GetHandle() = 0;
  // Announces an arrival to the data-received handler and listeners (the reader thread's call).
  virtual void SignalDataReceived() = 0;
  // True when the library reports success.
  virtual bool ResetDevice() = 0;
  virtual bool EraseEeprom() = 0;
};

class TFTDIDevicecore;

class TFTDIDevice : public TSerialPortCoreInterface, public virtual IFTDISerialPortInterface {
  ULVAR_OBJECT(TFTDIDevice, TSerialPortCoreInterface, IFTDISerialPortInterface)

 public:
  static constexpr int32_t kDefaultBaudRate = 115200;

  bool GetActive() override;
  // Opens the device named by the serial number, resets it, starts (or reuses) the reader thread
  // and sends the stored baud rate. True when the device is open afterwards; false also on an
  // open provider or an empty serial number (then the library is not asked).
  bool Open() override;
  // True when the device closed (or was not open). A failed close without Force leaves the
  // provider closed but its reader thread running, for the next Open to take over.
  bool Close(bool force) override;
  // The number of bytes written; 0 when closed or on failure.
  int32_t Send(const std::string& data) override;
  // Everything waiting, in one read.
  std::string Receive() override;
  int32_t BytesAvailable() override;
  // The serial number.
  std::string GetName() override;
  // Never filled: empty.
  std::string GetDescription() override;
  // Stores the flag and closes, whatever the value.
  void SetLinkEnabled(bool value) override;
  bool ShowSetupDialog() override;
  bool HasSetupDialog() override;
  // "provider=FTD_USB;serial_number=" and the number, then ";" and the serial keys.
  std::string GetConnectionString() override;
  // "serial_number" (the device is closed for it and reopened if it was open), then the serial
  // keys; "active" opens after all of them.
  void SetConnectionString(const std::string& text) override;

  int32_t GetBaudRate() override;
  // Also sets CharTime; sent to the device when open. The rate is kept unless the device refused it.
  void SetBaudRate(int32_t value) override;
  bool GetRTS() override;
  void SetRTS(bool value) override;
  bool GetDTR() override;
  void SetDTR(bool value) override;
  // The converter's input lines are not read: always false.
  bool GetCTS() override;
  bool GetDSR() override;
  TStopBits GetStopBits() override;
  // The data characteristics take effect only while open: a closed device refuses them and the
  // old value stays.
  void SetStopBits(TStopBits value) override;
  TParity GetParity() override;
  void SetParity(TParity value) override;
  // Purge the library's receive or transmit buffer.
  void ClearInput() override;
  void ClearOutput() override;
  uint8_t GetDataBits() override;
  void SetDataBits(uint8_t value) override;
  // Queue sizes are the library's business: 0, and setting them does nothing.
  int32_t GetOutBufferSize() override;
  void SetOutBufferSize(int32_t value) override;
  int32_t GetInBufferSize() override;
  void SetInBufferSize(int32_t value) override;

  std::string GetSerialNumber() override;
  std::string GetDeviceDescription() override;
  int32_t GetInfoNumber() override;
  std::string GetInfoText() override;
  TFtHandle GetHandle() override;
  void SignalDataReceived() override;
  bool ResetDevice() override;
  bool EraseEeprom() override;

 protected:
  TFTDIDevice();
  ~TFTDIDevice() override;

  using TSerialPortCoreInterface::Create;
  void Create(const std::string& connectionString) override;
  // Closes the device, so the Closed notification reaches intact lists.
  void Destroy() override;
  // A release that leaves only the reader's reference closes the device and ends the reader.
  void ReferenceReleased(int32_t newCount) override;
  void Delivered() override;

 private:
  friend class TFTDIDevicecore;

  // FT_SetDataCharacteristics with the stored values; true on success.
  bool ApplyDataCharacteristics();
  // Status 4 (the library's I/O error, an unplugged device) closes; any other status does nothing.
  void HandleFtError(TFtStatus status);
  // Stops and frees the reader thread; from the reader thread itself, leaves it to free itself.
  void EndReader();
  // Sets or clears a modem line; the state is kept when the library accepts.
  void SetLine(std::atomic<bool>& line, bool value, TFtStatus (*set)(TFtHandle),
               TFtStatus (*clear)(TFtHandle));
  // Sets a data characteristic, restoring it when the device refuses it.
  void SetCharacteristic(std::atomic<uint8_t>& field, uint8_t value, uint8_t low, uint8_t high);
  // The owners' last release, on a thread other than the reader's: close and end the reader.
  void OwnersGone();
  // The reader thread's question after each pass, under CommLock: is its reference the only one
  // left, or is the unit ending? Then the device is closed and the reader ends.
  void EndReaderWhenDone(const TFTDIDevicecore* reader);
  // Under CommLock: closes the device if open and ends the reader, for good.
  void CloseForGood();

  std::atomic<TFtHandle> Handle{nullptr};
  std::shared_ptr<TFTDIDevicecore> Reader;  // guarded by CommLock
  std::atomic<bool> HasReader{false};       // Reader is set; read without the lock
  mutable std::mutex SerialNumberLock;
  std::string SerialNumber;
  std::atomic<int32_t> BaudRate{kDefaultBaudRate};
  std::atomic<uint8_t> DataBits{8};
  std::atomic<uint8_t> StopBits{0};
  std::atomic<uint8_t> Parity{0};
  std::atomic<bool> DTR{false};
  std::atomic<bool> RTS{false};
  // The factory's caller holds its reference: from now on the reader's reference alone means
  // that every owner has let go.
  std::atomic<bool> Handed{false};
};

// Waits until every reader thread has ended (a provider left to its reader is freed on that
// thread); false when some still run after TimeoutMs.
bool WaitForFTDIReaders(uint32_t timeoutMs);

void InitFTDIdirectUnit();  // registers "FTD_USB"
// Removes it, and ends every reader: each closes its device (announcing the close on its thread)
// and ends after its current pass. Waits a second at most for them, so a handler that never
// returns cannot hold up the program's end; the library then stays loaded under that reader.
void FinalizeFTDIdirectUnit();

}  // namespace ulvar
