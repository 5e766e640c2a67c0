#include "device/usKelvo.h"

#include "device/uKelvo.h"
#include "platform/FormatSettings.h"
#include "platform/Tick.h"

namespace ulvar {

void TKelvo::Create() {
  Create(nullptr, nullptr);
}

void TKelvo::Create(IXMLNode* xmlNode, IUnknown* owner) {
  TNodedInterface::Create(xmlNode, owner);  // an owning link is attached here, and stays
  TWriteGuard guard(GetSynchronizer());
  Active = false;
  ValidTime = kDefaultValidTime;
  ResetReadingState();
}

void TKelvo::ResetReadingState() {
  LineBuffer.clear();
  Temperature = 0;
  HasReading = false;
  ReadingTick = 0;
  ReadingValidTime = 0;
}

void TKelvo::Destroy() {
  SetCommunicationInterface(nullptr);
  TNodedInterface::Destroy();
}

void TKelvo::SetActive(bool value) {
  IPtr<ICommunicationInterface> link;
  {
    TWriteGuard guard(GetSynchronizer());
    Active = false;
    link = CommunicationInterface;
  }
  if (!link) return;
  link->SetActive(value);  // outside our lock: opening and closing take the link's CommLock
  bool active = link->GetActive();
  TWriteGuard guard(GetSynchronizer());
  if (SameObject(link.Get(), CommunicationInterface.Get())) Active = active;
}

void TKelvo::SetCommunicationInterface(ICommunicationInterface* value) {
  IPtr<ICommunicationInterface> old;
  {
    TWriteGuard guard(GetSynchronizer());
    if (SameObject(value, CommunicationInterface.Get())) return;
    old = std::move(CommunicationInterface);
    CommunicationInterface = value;
  }
  if (old) {
    // The link keeps only a plain reference to our handler: clear it before letting go, under
    // the link's lock, which its announcements hold while they call the handler.
    {
      TCommLock lock(old.Get());
      old->SetOnDataReceived({});
      old->GetOpenedListeners()->Remove(OpenedHandler());
    }
    old->SetActive(false);
  }
  if (value != nullptr) {
    value->SetOnDataReceived(Handler());
    value->GetOpenedListeners()->Add(OpenedHandler());
  }
}

void TKelvo::SetOwner(IUnknown* owner) {
  TNodedInterface::SetOwner(owner);
  if (owner == nullptr) return;  // no owner: the link stays attached
  IPtr<ICommunicationInterface> link = QueryAs<ICommunicationInterface>(owner);
  if (!link) throw Exception("IKelvo Owner can be only ICommunicationInterface");
  SetCommunicationInterface(link.Get());
}

void TKelvo::SetValidTime(uint16_t value) {
  TWriteGuard guard(GetSynchronizer());
  ValidTime = value;
}

void TKelvo::SetOnReading(const TKelvoNotifyEvent& handler) {
  TWriteGuard guard(GetSynchronizer());
  OnReading = handler;
}

void TKelvo::SetOnEachValue(const TKelvoValueEvent& handler) {
  TWriteGuard guard(GetSynchronizer());
  OnEachValue = handler;
}

bool TKelvo::GetActive() {
  TReadGuard guard(GetSynchronizer());
  return Active;
}

IPtr<ICommunicationInterface> TKelvo::GetCommunicationInterface() {
  TReadGuard guard(GetSynchronizer());
  return CommunicationInterface;
}

double TKelvo::GetTemperature() {
  TReadGuard guard(GetSynchronizer());
  return GetValid() ? Temperature : 0;
}

bool TKelvo::GetValid() {
  TReadGuard guard(GetSynchronizer());
  return HasReading && GetBootTickCount() - ReadingTick < ReadingValidTime;
}

uint16_t TKelvo::GetValidTime() {
  TReadGuard guard(GetSynchronizer());
  return ValidTime;
}

TKelvoNotifyEvent TKelvo::GetOnReading() {
  TReadGuard guard(GetSynchronizer());
  return OnReading;
}

void TKelvo::ReadingParsed() {}

void TKelvo::DataReceived(ICommunicationInterface* sender) {
  if (sender == nullptr) return;
  bool parsed = false;
  std::vector<double> values;
  TKelvoValueEvent each;
  {
    TCommLock commLock(sender);
    TWriteGuard guard(GetSynchronizer());
    // Half a line from a connection that has ended would run into the first line of the next one.
    if (LinkReopened.exchange(false)) LineBuffer.clear();
    LineBuffer += sender->Receive();
    double value = 0;
    each = OnEachValue;
    if (ParseReading(LineBuffer, value, FormatSettings().DecimalSeparator, each ? &values : nullptr)) {
      Temperature = value;
      HasReading = true;
      ReadingTick = GetBootTickCount();  // a suspended machine's sleep counts
      ReadingValidTime = ValidTime;
      parsed = true;
    }
    // A device that never ends its lines must not grow the buffer without bound.
    if (LineBuffer.size() > kMaxLineBuffer) LineBuffer.clear();
  }
  if (!parsed) return;
  if (each)
    for (double v : values) each(static_cast<IKelvo*>(this), v);
  ReadingParsed();
  if (TKelvoNotifyEvent handler = GetOnReading()) handler(static_cast<IKelvo*>(this));
}

}  // namespace ulvar
