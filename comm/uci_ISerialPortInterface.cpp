/*
 * Provides the COM port link: TSerialPortCoreInterface turns the serial settings into
 * connection-string keys and back, and TSerialPortInterface drives a TAfComPort component through
 * those settings. Create must build the component before the base applies the connection string,
 * because every getter and setter here goes through Port. The component's open, close, data and
 * line events are passed on as the base's notifications. Opening, closing, sending, receiving,
 * purging and the RTS/DTR setters hold CommLock, so they do not interleave with a SendAndReceive
 * on another thread.
 */
#include "comm/uci_ISerialPortInterface.h"

#include <limits>

#include "comm/uCommunicationRegistry.h"
#include "platform/AfComPort.h"
#include "platform/SysUtils.h"

namespace ulvar {

// Indexed by the enum's numeric value, so the order must match TStopBits and TParity;
// GetConnectionString and ParseParity both rely on it.
const char* const StopBitsNames[3] = {"One", "OneAndHalf", "Two"};
const char* const ParityNames[5] = {"None", "Odd", "Even", "Mark", "Space"};

namespace {

// An out-of-range value gives an empty word, so the key is still written, with no value.
const char* WordOf(const char* const* names, size_t count, size_t value) {
  return value < count ? names[value] : "";
}

}  // namespace

// --- TSerialPortCoreInterface

std::string TSerialPortCoreInterface::GetConnectionString() {
  // The separator is added only when the base gave text, so there is no leading ";". Example:
  // empty base, 9600 baud, 8 data bits, One, None, DTR on, RTS off gives
  // "baudrate=9600;databits=8;stopbits=One;parity=None;dtr=-1;rts=0".
  std::string text = TCommunicationInterface::GetConnectionString();
  if (!text.empty()) text += ";";
  text += "baudrate=" + std::to_string(GetBaudRate());
  text += ";databits=" + std::to_string(GetDataBits());
  text += ";stopbits=" + std::string(WordOf(StopBitsNames, 3, static_cast<size_t>(GetStopBits())));
  text += ";parity=" + std::string(WordOf(ParityNames, 5, static_cast<size_t>(GetParity())));
  text += ";dtr=" + std::string(GetDTR() ? "-1" : "0");
  text += ";rts=" + std::string(GetRTS() ? "-1" : "0");
  return text;
}

namespace {

// A value that does not fit its setting is refused rather than cut down to another, valid one.
uint8_t DataBitsValue(const std::string& text) {
  // Without this check, 264 would be cut to 8 by the cast and accepted; the setter then applies
  // its own narrower range (4 to 8 for the COM provider).
  int32_t value = StrToInt(text);
  if (value < 0 || value > std::numeric_limits<uint8_t>::max())
    throw EComPortError("Invalid data bits value " + std::to_string(value));
  return static_cast<uint8_t>(value);
}

}  // namespace

void TSerialPortCoreInterface::SetConnectionString(const std::string& text) {
  TConnectionItems items = SplitConnectionString(text);
  std::string value;
  // A value that does not convert throws here, so later keys are never reached.
  if (FindConnectionValue(items, "baudrate", value)) SetBaudRate(StrToInt(value));
  if (FindConnectionValue(items, "databits", value)) SetDataBits(DataBitsValue(value));
  if (FindConnectionValue(items, "stopbits", value)) SetStopBits(ParseStopBits(value));
  if (FindConnectionValue(items, "parity", value)) SetParity(ParseParity(value));
  if (FindConnectionValue(items, "dtr", value)) SetDTR(StrToBool(value));
  if (FindConnectionValue(items, "rts", value)) SetRTS(StrToBool(value));
  // "active" is read before the announcement, so listeners see the new settings before the port
  // opens.
  bool activate = FindConnectionValue(items, "active", value) && IsActiveValue(value);
  FireSettingsChanged();
  // The result is not checked; a failed open leaves its reason in LastFailure.
  if (activate) Open();
}

void TSerialPortCoreInterface::SetBaudRate(int32_t value) {
  // Ten bits per character; a rate of 0 or less has no character time to give.
  if (value > 0) CharTime = 10000.0 / value;
}

// Accepts a decimal point or a comma for one and a half. An unknown word returns the current
// setting, which the caller then sets again unchanged.
TStopBits TSerialPortCoreInterface::ParseStopBits(const std::string& text) {
  std::string word = UpperCase(text);
  if (word == "1" || word == "ONE") return TStopBits::One;
  if (word == "1.5" || word == "1,5" || word == "ONEANDHALF") return TStopBits::OneAndHalf;
  if (word == "2" || word == "TWO") return TStopBits::Two;
  return GetStopBits();
}

TParity TSerialPortCoreInterface::ParseParity(const std::string& text) {
  std::string word = UpperCase(text);
  for (size_t i = 0; i < 5; ++i)
    if (word == UpperCase(ParityNames[i])) return static_cast<TParity>(i);
  return GetParity();
}

// --- TSerialPortInterface

TSerialPortInterface::TSerialPortInterface() = default;

TSerialPortInterface::~TSerialPortInterface() = default;

void TSerialPortInterface::Create(const std::string& connectionString) {
  // Every later setter dereferences Port, including those the base's SetConnectionString calls.
  Port = std::make_unique<TAfComPort>();
  // Default before any connection string: user baud mode at 9600.
  Port->SetBaudRate(brUser);
  Port->SetUserBaudRate(9600);
  Port->SetOnPortOpen(MakeMethod<&TSerialPortInterface::PortOpened>(this));
  Port->SetOnPortClose(MakeMethod<&TSerialPortInterface::PortClosed>(this));
  Port->SetOnDataRecived(MakeMethod<&TSerialPortInterface::DataArrived>(this));
  Port->SetOnRLSDChanged(MakeMethod<&TSerialPortInterface::CarrierChanged>(this));
  Port->SetOnCTSChanged(MakeMethod<&TSerialPortInterface::CtsChanged>(this));
  Port->SetOnDSRChanged(MakeMethod<&TSerialPortInterface::DsrChanged>(this));
  Port->SetOnRINGDetected(MakeMethod<&TSerialPortInterface::RingDetected>(this));
  // Large queues, so that what arrives between two polls of a slow caller is never lost.
  Port->SetInBufSize(kQueueSize);
  Port->SetOutBufSize(kQueueSize);
  // The base applies the connection string only after the events and queues above are in place.
  TSerialPortCoreInterface::Create(connectionString);
}

void TSerialPortInterface::Destroy() {
  if (Port) {
    try {
      // A failing close must not stop destruction, so its exception is dropped.
      if (Port->IsOpen()) Close(false);
    } catch (...) {
    }
  }
  TSerialPortCoreInterface::Destroy();  // the node's final save may still read the settings
  // Done after the base's Destroy, so notifications raised during it still arrive; afterwards the
  // component's callbacks no longer reach this object.
  DisconnectPortEvents();
}

void TSerialPortInterface::DisconnectPortEvents() {
  if (!Port) return;
  Port->SetOnPortOpen({});
  Port->SetOnPortClose({});
  Port->SetOnDataRecived({});
  Port->SetOnRLSDChanged({});
  Port->SetOnCTSChanged({});
  Port->SetOnDSRChanged({});
  Port->SetOnRINGDetected({});
}

void TSerialPortInterface::PortOpened(TAfComPort*) {
  FireOpened();
}
void TSerialPortInterface::PortClosed(TAfComPort*) {
  FireClosed();
}
void TSerialPortInterface::DataArrived(TAfComPort*) {
  FireDataReceived();
}

void TSerialPortInterface::CarrierChanged(TAfComPort* sender) {
  // Line numbers used here: carrier 0, CTS 1, DSR 3, ring 4. A null sender is ignored.
  if (sender != nullptr) FireLineChanged(0, sender->GetRLSD());
}
void TSerialPortInterface::CtsChanged(TAfComPort* sender) {
  if (sender != nullptr) FireLineChanged(1, sender->GetCTS());
}
void TSerialPortInterface::DsrChanged(TAfComPort* sender) {
  if (sender != nullptr) FireLineChanged(3, sender->GetDSR());
}
void TSerialPortInterface::RingDetected(TAfComPort* sender) {
  if (sender != nullptr) FireLineChanged(4, sender->GetRING());
}

bool TSerialPortInterface::GetActive() {
  return Port->IsOpen();
}

bool TSerialPortInterface::Open() {
  // Held across the open, so no Send or Receive runs while the port is being opened.
  TCommLock lock(SelfLink());
  try {
    SetBaudRate(GetBaudRate());  // re-applied, which also announces the settings
    Port->Open();
  } catch (const EComPortError& e) {
    // A bad number, a missing or busy port, refused settings: the link simply is not open.
    SetLastFailure(e.Reason().empty() ? e.Message() : e.Message() + ": " + e.Reason());
  } catch (const std::exception& e) {
    SetLastFailure(e.what());
  } catch (...) {
  }
  // The result is the port's real state, so a swallowed failure still reports false.
  return Port->IsOpen();
}

bool TSerialPortInterface::Close(bool) {
  TCommLock lock(SelfLink());
  // Closing a closed port does nothing and reports false.
  if (!Port->IsOpen()) return false;
  Port->Close();
  return !Port->IsOpen();
}

int32_t TSerialPortInterface::Send(const std::string& data) {
  TCommLock lock(SelfLink());
  // Traced even when empty. The result is the length handed over, not a count confirmed by the
  // port.
  TraceData(1, data);
  if (!data.empty()) Port->WriteString(data);
  return static_cast<int32_t>(data.size());
}

void TSerialPortInterface::SetResting(bool value) {
  Port->SetDataQuiet(value);
}

std::string TSerialPortInterface::Receive() {
  TCommLock lock(SelfLink());
  std::string data = Port->ReadString();
  // Traced even when nothing was read.
  TraceData(2, data);
  return data;
}

int32_t TSerialPortInterface::BytesAvailable() {
  size_t count = Port->InQueCount();
  // Clamped, so a very large queue count never wraps to a negative number.
  return count > static_cast<size_t>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(count);
}

std::string TSerialPortInterface::GetName() {
  return PortName;
}

void TSerialPortInterface::SetLinkEnabled(bool value) {
  TSerialPortCoreInterface::SetLinkEnabled(value);
  // Disabling closes the port at once; enabling does not open it.
  if (!value) Close(true);
}

bool TSerialPortInterface::ShowSetupDialog() {
  // A cancelled dialog returns false without announcing anything.
  if (!Port->ExecuteConfigDialog()) return false;
  FireSettingsChanged();
  return true;
}

bool TSerialPortInterface::HasSetupDialog() {
  return true;
}

std::string TSerialPortInterface::GetConnectionString() {
  // Example: "...;rts=0;comport=3".
  return TSerialPortCoreInterface::GetConnectionString() + ";comport=" + std::to_string(GetComNumber());
}

void TSerialPortInterface::SetConnectionString(const std::string& text) {
  TConnectionItems items = SplitConnectionString(text);
  std::string value;
  if (FindConnectionValue(items, "comport", value)) {
    Port->SetComNumber(StrToInt(value));  // kept in full: one outside 1..65535 names no port
  } else if (UpperCase(text).rfind("COM", 0) == 0) {
    int32_t number = 0;
    if (TryStrToInt(std::string_view(text).substr(3), number)) Port->SetComNumber(number);
  }
  int32_t number = GetComNumber();
  // Any number of 0 or less gives "COM unknown".
  PortName = number > 0 ? "COM" + std::to_string(number) : "COM unknown";
  // Runs after the port is chosen, so an "active" key opens the chosen port.
  TSerialPortCoreInterface::SetConnectionString(text);
  FireSettingsChanged();
}

int32_t TSerialPortInterface::GetComNumber() {
  return Port->GetComNumber();
}

bool TSerialPortInterface::GetDeviceLost() {
  return Port->DeviceLost();
}

int32_t TSerialPortInterface::GetBaudRate() {
  return static_cast<int32_t>(Port->GetEffectiveBaudRate());
}

void TSerialPortInterface::SetBaudRate(int32_t value) {
  // Always user baud mode; Open calls this with the current rate to apply it again.
  Port->SetBaudRate(brUser);
  Port->SetUserBaudRate(static_cast<uint32_t>(value));
  FireSettingsChanged();
}

bool TSerialPortInterface::GetRTS() {
  return Port->GetRTS();
}

void TSerialPortInterface::SetRTS(bool value) {
  TCommLock lock(SelfLink());
  Port->SetRTS(value);
}

bool TSerialPortInterface::GetDTR() {
  return Port->GetDTR();
}

void TSerialPortInterface::SetDTR(bool value) {
  TCommLock lock(SelfLink());
  Port->SetDTR(value);
}

bool TSerialPortInterface::GetCTS() {
  return Port->GetCTS();
}
bool TSerialPortInterface::GetDSR() {
  return Port->GetDSR();
}

TStopBits TSerialPortInterface::GetStopBits() {
  return static_cast<TStopBits>(Port->GetStopbits());
}

void TSerialPortInterface::SetStopBits(TStopBits value) {
  // Rejects any value above Two before the cast to the component's type.
  if (static_cast<uint8_t>(value) > static_cast<uint8_t>(TStopBits::Two))
    throw EComPortError("Invalid stop bits value " + std::to_string(static_cast<int>(value)));
  Port->SetStopbits(static_cast<TAfStopbits>(value));
  FireSettingsChanged();
}

TParity TSerialPortInterface::GetParity() {
  return static_cast<TParity>(Port->GetParity());
}

void TSerialPortInterface::SetParity(TParity value) {
  if (static_cast<uint8_t>(value) > static_cast<uint8_t>(TParity::Space))
    throw EComPortError("Invalid parity value " + std::to_string(static_cast<int>(value)));
  Port->SetParity(static_cast<TAfParity>(value));
  FireSettingsChanged();
}

void TSerialPortInterface::ClearInput() {
  TCommLock lock(SelfLink());
  Port->PurgeRX();
}

void TSerialPortInterface::ClearOutput() {
  TCommLock lock(SelfLink());
  Port->PurgeTX();
}

uint8_t TSerialPortInterface::GetDataBits() {
  // The component stores the data bits less four: a stored 4 means 8 bits.
  return static_cast<uint8_t>(Port->GetDatabits() + 4);
}

void TSerialPortInterface::SetDataBits(uint8_t value) {
  // Checked before subtracting, so the stored value stays within 0 to 4.
  if (value < 4 || value > 8) throw EComPortError("Invalid data bits value " + std::to_string(value));
  Port->SetDatabits(static_cast<TAfDatabits>(value - 4));
  FireSettingsChanged();
}

int32_t TSerialPortInterface::GetOutBufferSize() {
  return Port->GetOutBufSize();
}
void TSerialPortInterface::SetOutBufferSize(int32_t value) {
  Port->SetOutBufSize(value);
}
int32_t TSerialPortInterface::GetInBufferSize() {
  return Port->GetInBufSize();
}
void TSerialPortInterface::SetInBufferSize(int32_t value) {
  Port->SetInBufSize(value);
}

void InitSerialPortInterfaceUnit() {
  // The registry builds this provider under the name "SERIAL_PORT".
  RegisterProvider(ProviderClass<TSerialPortInterface>(), "SERIAL_PORT");
}

void FinalizeSerialPortInterfaceUnit() {
  UnregisterProvider(ProviderClass<TSerialPortInterface>());
}

}  // namespace ulvar
