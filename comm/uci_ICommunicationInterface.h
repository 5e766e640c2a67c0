// The communication interface: what every link (serial port, TCP client, USB converter) offers,
// and TCommunicationInterface, the base that supplies everything not tied to a transport —
// notifications (a single handler and a listener list per event), the link lock CommLock, buffered
// reads, request and reply with time-outs, the "connectionstring" XML attribute, and the trace
// mirror that the "DST" switch turns on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/uEventer.h"
#include "core/uiNodedInterface.h"
#include "platform/Method.h"

namespace ulvar {

struct ICommunicationInterface;

// Handlers: data received, opened, closed (Sender); line changed (Sender, Line, State); trace
// (Sender, Data, Kind: 1 about to be sent, 2 just received).
using TCiNotifyEvent = TMethod<void(ICommunicationInterface* sender)>;
using TCiNotifyChangeEvent = TMethod<void(ICommunicationInterface* sender, int32_t line, bool state)>;
using TCiTraceEvent = TMethod<void(ICommunicationInterface* sender, const std::string& data, uint8_t kind)>;
// Asked after every poll of SendAndReceive; true means go on waiting.
using TCiContinueFunc = bool (*)(const std::string& reply);

class TeventerCiNotify : public TEventerOf<void(ICommunicationInterface*)> {};
class TeventerCiNotifyChangeEvent : public TEventerOf<void(ICommunicationInterface*, int32_t, bool)> {};

struct ICommunicationInterfaceCore : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{76A7FD53-30E9-4F5A-9B92-90AC61E19EA0}");

  // The single data-received handler: a plain method reference, no count on its object.
  virtual void SetOnDataReceived(const TCiNotifyEvent& handler) = 0;
  virtual TCiNotifyEvent GetOnDataReceived() = 0;
  // Made on first request, owned by the link.
  virtual TeventerCiNotify* GetDataReceivedListeners() = 0;
  // Opens or closes when the state differs; nothing otherwise.
  virtual void SetActive(bool value) = 0;
};

struct ICommunicationInterface : virtual ICommunicationInterfaceCore {
  using Parent = ICommunicationInterfaceCore;
  static constexpr TGUID IID = TGUID::Of("{A08B3416-51DC-4315-940D-D6110F114164}");

  virtual bool GetActive() = 0;
  // True when the link is open afterwards; failures are never raised.
  virtual bool Open() = 0;
  virtual bool Close(bool force) = 0;
  // The number of bytes handed to the transport.
  virtual int32_t Send(const std::string& data) = 0;
  // Every byte waiting now (nothing when closed).
  virtual std::string Receive() = 0;
  virtual int32_t BytesAvailable() = 0;
  virtual bool GetLinkEnabled() = 0;
  virtual void SetLinkEnabled(bool value) = 0;
  virtual std::string GetName() = 0;
  virtual std::string GetDescription() = 0;
  virtual bool ShowSetupDialog() = 0;
  virtual bool HasSetupDialog() = 0;
  virtual std::string GetConnectionString() = 0;
  // Throws EConvertError for a value that does not convert; keys applied before it stay applied.
  virtual void SetConnectionString(const std::string& text) = 0;
  virtual TCiNotifyEvent GetOnOpened() = 0;
  virtual void SetOnOpened(const TCiNotifyEvent& handler) = 0;
  virtual TeventerCiNotify* GetOpenedListeners() = 0;
  virtual TCiNotifyEvent GetOnClosed() = 0;
  virtual void SetOnClosed(const TCiNotifyEvent& handler) = 0;
  virtual TeventerCiNotify* GetClosedListeners() = 0;
  virtual TCiNotifyChangeEvent GetOnLineChanged() = 0;
  virtual void SetOnLineChanged(const TCiNotifyChangeEvent& handler) = 0;
  virtual TeventerCiNotify* GetSettingsChangedListeners() = 0;
  virtual TeventerCiNotifyChangeEvent* GetLineChangedListeners() = 0;
  // Sends Data and collects the reply under CommLock: at most Timeout ms plus the characters'
  // time, and after each arrival at least 50 ms plus ten characters' time for the next one.
  virtual std::string SendAndReceive(const std::string& data, int32_t timeout,
                                     TCiContinueFunc cont = nullptr) = 0;
  // Buffered reads: Count < 0 (or not below the buffer's length) takes everything; 0 takes nothing
  // but still pulls waiting bytes into the buffer.
  virtual std::string ReadBuffered(int32_t count) = 0;
  virtual int32_t BufferedCount(bool refresh) = 0;
  virtual std::string PeekBuffered(int32_t count) = 0;
  virtual double GetCharTime() = 0;
  virtual void ClearInput() = 0;
  virtual void ClearOutput() = 0;
  virtual bool TryLockComm() = 0;
  virtual void LockComm() = 0;
  virtual void UnlockComm() = 0;
};

// Why a link last failed to open or was lost, for a host that reports it: the provider's words, the
// system's reason and, for a port, its device path. Empty when nothing failed since it last opened.
struct ILinkFailure : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{A97AC242-FEF3-4D81-9F3E-6D7C0BAFEDC8}");

  virtual std::string GetLastFailure() = 0;
};

// A link that can be left to rest: what arrives meanwhile is kept (in the system's buffer or the
// link's queue) without being announced, and comes with the first announcement after the rest. For
// a reader that takes what came at times of its own; a rest ends with the connection.
struct ILinkRest : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{7C2D9A41-5E3B-4F60-A8D2-19B4E6C07F35}");

  virtual void SetResting(bool value) = 0;
};

// ICommunicationInterface is a virtual base so that a provider's own interface (deriving it
// virtually, too) shares this one implementation instead of needing a second copy.
class TCommunicationInterface : public TNodedInterface,
                                public virtual ICommunicationInterface,
                                public virtual ILinkFailure {
  ULVAR_OBJECT(TCommunicationInterface, TNodedInterface, ICommunicationInterface, ILinkFailure)

 public:
  void SetOnDataReceived(const TCiNotifyEvent& handler) override;
  TCiNotifyEvent GetOnDataReceived() override;
  TeventerCiNotify* GetDataReceivedListeners() override;
  void SetActive(bool value) override;

  // Providers replace these; the base's Open only sets CharTime to 10.
  bool Open() override;
  bool Close(bool force) override;
  std::string Receive() override;
  bool GetLinkEnabled() override;
  void SetLinkEnabled(bool value) override;
  std::string GetDescription() override;
  bool ShowSetupDialog() override;
  bool HasSetupDialog() override;
  std::string GetConnectionString() override;
  void SetConnectionString(const std::string& text) override;
  TCiNotifyEvent GetOnOpened() override;
  void SetOnOpened(const TCiNotifyEvent& handler) override;
  TeventerCiNotify* GetOpenedListeners() override;
  TCiNotifyEvent GetOnClosed() override;
  void SetOnClosed(const TCiNotifyEvent& handler) override;
  TeventerCiNotify* GetClosedListeners() override;
  TCiNotifyChangeEvent GetOnLineChanged() override;
  void SetOnLineChanged(const TCiNotifyChangeEvent& handler) override;
  TeventerCiNotify* GetSettingsChangedListeners() override;
  TeventerCiNotifyChangeEvent* GetLineChangedListeners() override;
  std::string SendAndReceive(const std::string& data, int32_t timeout,
                             TCiContinueFunc cont = nullptr) override;
  std::string ReadBuffered(int32_t count) override;
  int32_t BufferedCount(bool refresh) override;
  std::string PeekBuffered(int32_t count) override;
  double GetCharTime() override;
  void ClearInput() override;
  void ClearOutput() override;
  bool TryLockComm() override;
  void LockComm() override;
  void UnlockComm() override;

  std::string GetLastFailure() override;

  // The node's loading and saving, then the attribute "connectionstring".
  void LoadFromXml(IXMLNode* element, bool assignElement, bool rereadGuid) override;
  void SaveToXml() override;

 protected:
  TCommunicationInterface() = default;
  ~TCommunicationInterface() override;

  using TNodedInterface::Create;
  // The virtual constructor through which the registry builds providers: no element, no owner,
  // then SetConnectionString when the text is not empty. A provider makes its transport before
  // it calls this, so that its parser can configure it.
  virtual void Create(const std::string& connectionString);
  // Create("") through the provider's override, then LoadFromXml(element, true, true), SetOwner.
  void Create(IXMLNode* xmlNode, IUnknown* owner) override;

  // Notifications, Sender being this link (or, for data received, the given one). Every failure
  // of a handler or listener is swallowed.
  void FireDataReceived(ICommunicationInterface* sender = nullptr);
  void FireOpened();
  void FireClosed();
  void FireLineChanged(int32_t line, bool state);
  void FireSettingsChanged();

  // Hands Data to the trace hook when one is set: Kind 1 before sending, 2 after receiving.
  virtual void TraceData(uint8_t kind, const std::string& data);

  ICommunicationInterface* SelfLink() { return static_cast<ICommunicationInterface*>(this); }

  // What GetLastFailure gives until the link next opens (FireOpened clears it).
  void SetLastFailure(const std::string& text);

  // Milliseconds one character takes on the wire (0: none allowed for in SendAndReceive).
  std::atomic<double> CharTime{0.0};

 private:
  template <class List>
  List* MakeList(std::atomic<List*>& slot);

  std::mutex HandlerLock;  // the single handlers are set on one thread and read on others
  TCiNotifyEvent OnDataReceived;
  TCiNotifyEvent OnOpened;
  TCiNotifyEvent OnClosed;
  TCiNotifyChangeEvent OnLineChanged;
  std::atomic<TeventerCiNotify*> OpenedListeners{nullptr};
  std::atomic<TeventerCiNotify*> ClosedListeners{nullptr};
  std::atomic<TeventerCiNotify*> DataReceivedListeners{nullptr};
  std::atomic<TeventerCiNotifyChangeEvent*> LineChangedListeners{nullptr};
  std::atomic<TeventerCiNotify*> SettingsChangedListeners{nullptr};
  std::recursive_mutex CommLock;
  std::string ReceiveBuffer;
  std::string LastFailure;  // under HandlerLock
  std::atomic<bool> LinkEnabled{false};
};

// Holds a link's CommLock for a scope.
class TCommLock {
 public:
  explicit TCommLock(ICommunicationInterface* link) : Link(link) { Link->LockComm(); }
  ~TCommLock() { Link->UnlockComm(); }
  TCommLock(const TCommLock&) = delete;
  TCommLock& operator=(const TCommLock&) = delete;

 private:
  ICommunicationInterface* Link;
};

// --- the trace mirror

// Set only at start-up (CheckTraceSwitch), read without a lock afterwards.
extern TCiTraceEvent TraceHook;
// The hook whose code is the terminal mirror (SendToTerminal) and whose context is empty.
TCiTraceEvent TerminalTraceHook();
// Sends Kind and Data to the terminal program while the trace hook is the terminal hook.
void SendToTerminal(uint8_t kind, const std::string& data);
// Is this command-line item the switch: "DST" after trimming and one leading "/" or "-", any case?
bool IsTraceSwitch(const std::string& item);
// Turns the terminal trace on when any item (the program's own path included) is the switch.
void CheckTraceSwitch(const std::vector<std::string>& items);
// Unit start: CheckTraceSwitch on the process command line. Unit end: the hook is cleared.
void InitCommunicationInterfaceUnit();
void FinalizeCommunicationInterfaceUnit();

}  // namespace ulvar
