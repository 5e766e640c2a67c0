// Serial-like links: TSerialPortCoreInterface, the base that reads and writes the serial keys of a
// connection string, and TSerialPortInterface, the COM port provider "SERIAL_PORT" built on the
// serial-port component.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "comm/uci_ICommunicationInterface.h"

namespace ulvar {

class TAfComPort;

enum class TStopBits : uint8_t { One = 0, OneAndHalf = 1, Two = 2 };
enum class TParity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

// The words written for each value, indexed by it.
extern const char* const StopBitsNames[3];
extern const char* const ParityNames[5];

struct ISerialPortInterface : virtual ICommunicationInterface {
  using Parent = ICommunicationInterface;
  static constexpr TGUID IID = TGUID::Of("{783E5941-B8D8-4FB6-B8B5-F43D41E6DB42}");

  virtual int32_t GetBaudRate() = 0;
  virtual void SetBaudRate(int32_t value) = 0;
  virtual bool GetRTS() = 0;
  virtual void SetRTS(bool value) = 0;
  virtual bool GetDTR() = 0;
  virtual void SetDTR(bool value) = 0;
  // Input lines now; false when closed.
  virtual bool GetCTS() = 0;
  virtual bool GetDSR() = 0;
  virtual TStopBits GetStopBits() = 0;
  virtual void SetStopBits(TStopBits value) = 0;
  virtual TParity GetParity() = 0;
  virtual void SetParity(TParity value) = 0;
  // ClearInput and ClearOutput (discard received / queued bytes) are the inherited operations:
  // in C++ one name is one operation, so a serial link purges through either interface.
  virtual uint8_t GetDataBits() = 0;
  virtual void SetDataBits(uint8_t value) = 0;
  virtual int32_t GetOutBufferSize() = 0;
  // Used from the next open; fails while the port is open.
  virtual void SetOutBufferSize(int32_t value) = 0;
  virtual int32_t GetInBufferSize() = 0;
  virtual void SetInBufferSize(int32_t value) = 0;
};

// A link whose device can go away while the link itself stays open (a serial port whose USB adapter
// was unplugged or whose pseudo-terminal was closed): nothing arrives any more and nothing can be
// sent. A host that keeps links open asks, closes such a link and opens it again.
struct IDeviceLoss : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{E5CDB084-05C3-4025-8EA3-4F6D21E7E8C4}");

  // True once the open link's device has gone; false again after Close.
  virtual bool GetDeviceLost() = 0;
};

class TSerialPortCoreInterface : public TCommunicationInterface, public virtual ISerialPortInterface {
  ULVAR_OBJECT(TSerialPortCoreInterface, TCommunicationInterface, ISerialPortInterface)

 public:
  // The base's text, then baudrate, databits, stopbits, parity, dtr and rts.
  std::string GetConnectionString() override;
  // Applies baudrate, databits, stopbits, parity, dtr and rts (in this order, first occurrence of a
  // key counting), announces the change, and opens when "active" is true. A value that does not
  // convert stops it there; keys applied before stay applied.
  void SetConnectionString(const std::string& text) override;
  // Sets CharTime from the rate: ten bits per character.
  void SetBaudRate(int32_t value) override;

  // A stop-bits or parity word (any case); anything else gives the current setting.
  TStopBits ParseStopBits(const std::string& text);
  TParity ParseParity(const std::string& text);

 protected:
  TSerialPortCoreInterface() = default;
};

class TSerialPortInterface : public TSerialPortCoreInterface,
                             public virtual IDeviceLoss,
                             public virtual ILinkRest {
  ULVAR_OBJECT(TSerialPortInterface, TSerialPortCoreInterface, IDeviceLoss, ILinkRest)

 public:
  static constexpr int32_t kQueueSize = 10000000;

  bool GetActive() override;
  // Re-applies the baud rate and opens the port; failures give false, never an exception.
  bool Open() override;
  // False when the port was not open; Force makes no difference here.
  bool Close(bool force) override;
  // Queues Data for the port's write thread; "Write data error [requested: %d, free: %d]" passes on.
  int32_t Send(const std::string& data) override;
  std::string Receive() override;
  int32_t BytesAvailable() override;
  // What arrives waits in the port's queue, unannounced (the port's threads still read it).
  void SetResting(bool value) override;
  // "COM" and the number, "COM unknown" for 0, empty until a connection string was applied.
  std::string GetName() override;
  void SetLinkEnabled(bool value) override;
  bool ShowSetupDialog() override;
  bool HasSetupDialog() override;
  // The serial keys, then ";comport=" and the number.
  std::string GetConnectionString() override;
  // "comport" (or a text that is "COM" followed by the number) chooses the port, then the serial
  // keys; a new number for an open port closes it and opens the new one.
  void SetConnectionString(const std::string& text) override;

  int32_t GetBaudRate() override;
  // The component's rate only: CharTime stays 0 for a COM port.
  void SetBaudRate(int32_t value) override;
  bool GetRTS() override;
  void SetRTS(bool value) override;
  bool GetDTR() override;
  void SetDTR(bool value) override;
  bool GetCTS() override;
  bool GetDSR() override;
  TStopBits GetStopBits() override;
  void SetStopBits(TStopBits value) override;
  TParity GetParity() override;
  void SetParity(TParity value) override;
  void ClearInput() override;
  void ClearOutput() override;
  uint8_t GetDataBits() override;
  void SetDataBits(uint8_t value) override;
  int32_t GetOutBufferSize() override;
  void SetOutBufferSize(int32_t value) override;
  int32_t GetInBufferSize() override;
  void SetInBufferSize(int32_t value) override;

  int32_t GetComNumber();

  bool GetDeviceLost() override;

 protected:
  TSerialPortInterface();
  ~TSerialPortInterface() override;

  using TSerialPortCoreInterface::Create;
  // Makes the component (user baud mode 9600, events connected, queues of 10,000,000 bytes), then
  // the base applies the connection string.
  void Create(const std::string& connectionString) override;
  // Closes an open port first, so the Closed notification reaches intact lists.
  void Destroy() override;

 private:
  void PortOpened(TAfComPort* sender);
  void PortClosed(TAfComPort* sender);
  void DataArrived(TAfComPort* sender);
  void CarrierChanged(TAfComPort* sender);
  void CtsChanged(TAfComPort* sender);
  void DsrChanged(TAfComPort* sender);
  void RingDetected(TAfComPort* sender);
  void DisconnectPortEvents();

  std::string PortName;
  std::unique_ptr<TAfComPort> Port;
};

void InitSerialPortInterfaceUnit();      // registers "SERIAL_PORT"
void FinalizeSerialPortInterfaceUnit();  // and removes it

}  // namespace ulvar
