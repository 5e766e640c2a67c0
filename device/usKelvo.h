// The thermometer driver: a node attached to a link, which takes over the link's data-received
// notification, collects the text the device sends, and turns it into a temperature that stays
// valid for ValidTime milliseconds after it arrived. It never sends anything. A line left unfinished
// when the link reopens is dropped, so it cannot run into the first line of the new connection.
//
// Lock order: a link's CommLock before the thermometer's own lock, on every path. DataReceived
// takes the sender's CommLock first (a link that announces arrivals on its own thread already holds
// it), and the thermometer never calls into its link while holding its own lock, except Receive
// inside DataReceived, which re-enters the CommLock it already holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "comm/uci_ICommunicationInterface.h"
#include "core/uiNodedInterface.h"

namespace ulvar {

struct IKelvo;
// Called after each parsed reading, with the thermometer as sender.
using TKelvoNotifyEvent = TMethod<void(IKelvo* sender)>;

// Called for every value parsed, each line of a batch that came in one go included, before the
// reading notification; Value is the thermometer's own.
using TKelvoValueEvent = TMethod<void(IKelvo* sender, double value)>;

struct IKelvo : virtual INodedInterface {
  using Parent = INodedInterface;
  static constexpr TGUID IID = TGUID::Of("{713F7C6A-9185-4A94-B1E5-2614FC24AA2C}");

  // Active := false, then the link's SetActive(Value) and Active := its GetActive.
  virtual void SetActive(bool value) = 0;
  // Detaches the old link (handler and opened listener removed, deactivated, released) and
  // attaches Value (counted; its data-received handler becomes this thermometer's, which also
  // listens for its openings). Nothing when Value is already attached.
  virtual void SetCommunicationInterface(ICommunicationInterface* value) = 0;
  // For readings parsed from now on.
  virtual void SetValidTime(uint16_t value) = 0;
  virtual void SetOnReading(const TKelvoNotifyEvent& handler) = 0;
  virtual bool GetActive() = 0;
  virtual IPtr<ICommunicationInterface> GetCommunicationInterface() = 0;
  // The last reading while it is valid, else 0.
  virtual double GetTemperature() = 0;
  virtual bool GetValid() = 0;
  virtual uint16_t GetValidTime() = 0;
  virtual TKelvoNotifyEvent GetOnReading() = 0;
};

class TKelvo : public TNodedInterface, public IKelvo {
  ULVAR_OBJECT(TKelvo, TNodedInterface, IKelvo)

 public:
  void SetActive(bool value) override;
  void SetCommunicationInterface(ICommunicationInterface* value) override;
  void SetValidTime(uint16_t value) override;
  void SetOnReading(const TKelvoNotifyEvent& handler) override;
  bool GetActive() override;
  IPtr<ICommunicationInterface> GetCommunicationInterface() override;
  double GetTemperature() override;
  bool GetValid() override;
  uint16_t GetValidTime() override;
  TKelvoNotifyEvent GetOnReading() override;
  // Not part of the interface: a host that needs every reading, not only the last one held.
  void SetOnEachValue(const TKelvoValueEvent& handler);

  // After the node's owner change: an owner must be a link, which is then attached. Throws
  // Exception "IKelvo Owner can be only ICommunicationInterface" (the owner is already changed).
  void SetOwner(IUnknown* owner) override;

  // The link's data-received handler: takes what Sender received and parses complete lines.
  void DataReceived(ICommunicationInterface* sender);

  static constexpr uint16_t kDefaultValidTime = 30000;
  static constexpr size_t kMaxLineBuffer = 1000;

 protected:
  TKelvo() = default;

  void Create() override;
  void Create(IXMLNode* xmlNode, IUnknown* owner) override;
  void Destroy() override;

  // Called after each parsed reading, outside the lock; nothing here, a hook for derived drivers.
  virtual void ReadingParsed();

 private:
  void ResetReadingState();  // under the write lock
  TCiNotifyEvent Handler() { return MakeMethod<&TKelvo::DataReceived>(this); }
  // The attached link's opened listener: what is left of a line belongs to the connection before.
  void LinkOpened(ICommunicationInterface*) { LinkReopened = true; }
  TCiNotifyEvent OpenedHandler() { return MakeMethod<&TKelvo::LinkOpened>(this); }

  std::string LineBuffer;
  std::atomic<bool> LinkReopened{false};  // LineBuffer is dropped before the next text is added
  double Temperature = 0;
  uint16_t ValidTime = kDefaultValidTime;
  IPtr<ICommunicationInterface> CommunicationInterface;
  bool Active = false;
  // Validity by elapsed time since the reading, which stays right across the tick's wrap.
  bool HasReading = false;
  uint32_t ReadingTick = 0;
  uint16_t ReadingValidTime = 0;
  TKelvoNotifyEvent OnReading;
  TKelvoValueEvent OnEachValue;
};

}  // namespace ulvar
