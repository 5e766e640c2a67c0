/*
 * Base behaviour shared by the communication providers: the life cycle, the data-received, opened,
 * closed and line-changed handlers kept under HandlerLock, lazily made listener lists, and the
 * Fire methods that call them with every exception swallowed. Providers override Open, Close,
 * Send, Receive and BytesAvailable; SendAndReceive and the buffered reads build on those under
 * CommLock, and ReceiveBuffer gathers what the buffered reads pulled in. The connection string is
 * persisted as an XML attribute. A process argument "DST" routes traced sends and receives to the
 * terminal.
 */
#include "comm/uci_ICommunicationInterface.h"

#include <cmath>
#include <optional>

#include "platform/CommandLine.h"
#include "platform/SysUtils.h"
#include "platform/Tick.h"
#include "platform/TraceMirror.h"

namespace ulvar {

// --- life cycle

TCommunicationInterface::~TCommunicationInterface() {
  // Each list exists only once MakeList made it, so a slot may still be null here.
  delete OpenedListeners.load();
  delete ClosedListeners.load();
  delete DataReceivedListeners.load();
  delete LineChangedListeners.load();
  delete SettingsChangedListeners.load();
}

void TCommunicationInterface::Create(const std::string& connectionString) {
  TNodedInterface::Create(nullptr, nullptr);
  // An empty string leaves the provider's defaults untouched, without a settings-changed
  // notification.
  if (!connectionString.empty()) SetConnectionString(connectionString);
}

void TCommunicationInterface::Create(IXMLNode* xmlNode, IUnknown* owner) {
  Create(std::string());  // through the provider's override, which makes its transport
  // The element's connectionstring attribute, when present, is applied after the transport exists.
  LoadFromXml(xmlNode, true, true);
  SetOwner(owner);
}

template <class List>
List* TCommunicationInterface::MakeList(std::atomic<List*>& slot) {
  List* list = slot.load();
  if (list != nullptr) return list;
  auto* made = new List;
  // Lock-free creation: on failure compare_exchange_strong writes the winner's pointer into list,
  // so both threads end up with the same list.
  if (slot.compare_exchange_strong(list, made)) return made;
  delete made;  // another thread was first
  return list;
}

// --- handlers and listener lists

void TCommunicationInterface::SetOnDataReceived(const TCiNotifyEvent& handler) {
  std::lock_guard guard(HandlerLock);
  OnDataReceived = handler;
}

TCiNotifyEvent TCommunicationInterface::GetOnDataReceived() {
  std::lock_guard guard(HandlerLock);
  return OnDataReceived;
}

TCiNotifyEvent TCommunicationInterface::GetOnOpened() {
  std::lock_guard guard(HandlerLock);
  return OnOpened;
}

void TCommunicationInterface::SetOnOpened(const TCiNotifyEvent& handler) {
  std::lock_guard guard(HandlerLock);
  OnOpened = handler;
}

TCiNotifyEvent TCommunicationInterface::GetOnClosed() {
  std::lock_guard guard(HandlerLock);
  return OnClosed;
}

void TCommunicationInterface::SetOnClosed(const TCiNotifyEvent& handler) {
  std::lock_guard guard(HandlerLock);
  OnClosed = handler;
}

TCiNotifyChangeEvent TCommunicationInterface::GetOnLineChanged() {
  std::lock_guard guard(HandlerLock);
  return OnLineChanged;
}

void TCommunicationInterface::SetOnLineChanged(const TCiNotifyChangeEvent& handler) {
  std::lock_guard guard(HandlerLock);
  OnLineChanged = handler;
}

// Asking for a list creates it; the Fire methods only load the slot, so a list never asked for
// means nobody is told.
TeventerCiNotify* TCommunicationInterface::GetDataReceivedListeners() {
  return MakeList(DataReceivedListeners);
}
TeventerCiNotify* TCommunicationInterface::GetOpenedListeners() {
  return MakeList(OpenedListeners);
}
TeventerCiNotify* TCommunicationInterface::GetClosedListeners() {
  return MakeList(ClosedListeners);
}
TeventerCiNotify* TCommunicationInterface::GetSettingsChangedListeners() {
  return MakeList(SettingsChangedListeners);
}
TeventerCiNotifyChangeEvent* TCommunicationInterface::GetLineChangedListeners() {
  return MakeList(LineChangedListeners);
}

// --- notifications

void TCommunicationInterface::FireDataReceived(ICommunicationInterface* sender) {
  // A null sender stands for this object.
  if (sender == nullptr) sender = SelfLink();
  // Keeps the object alive while handlers run, since a handler may let go of its last owner.
  IPtr<ICommunicationInterface> hold(sender);
  try {
    {
      // The handler's object clears it under this lock before it goes, so a call under way ends
      // first and none starts afterwards. A failing single handler also keeps the listeners from
      // hearing of this arrival.
      TCommLock lock(SelfLink());
      if (TCiNotifyEvent handler = GetOnDataReceived()) handler(sender);
    }
    // Listeners are called after CommLock is released, unlike the single handler.
    if (TeventerCiNotify* list = DataReceivedListeners.load()) list->Fire(sender);
  } catch (...) {
  }
}

std::string TCommunicationInterface::GetLastFailure() {
  std::lock_guard lock(HandlerLock);
  return LastFailure;
}

void TCommunicationInterface::SetLastFailure(const std::string& text) {
  std::lock_guard lock(HandlerLock);
  LastFailure = text;
}

void TCommunicationInterface::FireOpened() {
  IPtr<ICommunicationInterface> hold(SelfLink());
  // A failure text left by an earlier failed open is cleared once an open succeeds.
  SetLastFailure({});
  try {
    // Listeners hear of the open before the single handler, and the same order holds for close and
    // line changes.
    if (TeventerCiNotify* list = OpenedListeners.load()) list->Fire(SelfLink());
    if (TCiNotifyEvent handler = GetOnOpened()) handler(SelfLink());
  } catch (...) {
  }
}

void TCommunicationInterface::FireClosed() {
  IPtr<ICommunicationInterface> hold(SelfLink());
  try {
    if (TeventerCiNotify* list = ClosedListeners.load()) list->Fire(SelfLink());
    if (TCiNotifyEvent handler = GetOnClosed()) handler(SelfLink());
  } catch (...) {
  }
}

void TCommunicationInterface::FireLineChanged(int32_t line, bool state) {
  IPtr<ICommunicationInterface> hold(SelfLink());
  try {
    if (TeventerCiNotifyChangeEvent* list = LineChangedListeners.load()) list->Fire(SelfLink(), line, state);
    if (TCiNotifyChangeEvent handler = GetOnLineChanged()) handler(SelfLink(), line, state);
  } catch (...) {
  }
}

void TCommunicationInterface::FireSettingsChanged() {
  // Only listeners: there is no single settings handler, and no reference is held meanwhile.
  try {
    if (TeventerCiNotify* list = SettingsChangedListeners.load()) list->Fire(SelfLink());
  } catch (...) {
  }
}

// --- operations with a base behaviour

void TCommunicationInterface::SetActive(bool value) {
  // Nothing happens when the state already matches; whether Open succeeded shows only in a later
  // GetActive.
  if (GetActive() == value) return;
  if (value) {
    Open();
  } else {
    Close(false);
  }
}

bool TCommunicationInterface::Open() {
  // Resets CharTime to 10.0 and reports no open; providers replace this.
  CharTime = 10.0;
  return false;
}

bool TCommunicationInterface::Close(bool) {
  return false;
}
std::string TCommunicationInterface::Receive() {
  return {};
}
bool TCommunicationInterface::GetLinkEnabled() {
  return LinkEnabled;
}
void TCommunicationInterface::SetLinkEnabled(bool value) {
  LinkEnabled = value;
}
std::string TCommunicationInterface::GetDescription() {
  return GetName();
}
bool TCommunicationInterface::ShowSetupDialog() {
  return false;
}
bool TCommunicationInterface::HasSetupDialog() {
  return false;
}
std::string TCommunicationInterface::GetConnectionString() {
  return {};
}
void TCommunicationInterface::SetConnectionString(const std::string&) {
  FireSettingsChanged();
}
double TCommunicationInterface::GetCharTime() {
  return CharTime;
}
void TCommunicationInterface::ClearInput() {}
void TCommunicationInterface::ClearOutput() {}

// Returns false at once when another thread holds CommLock, for callers that must not block on it.
bool TCommunicationInterface::TryLockComm() {
  return CommLock.try_lock();
}
void TCommunicationInterface::LockComm() {
  CommLock.lock();
}
void TCommunicationInterface::UnlockComm() {
  CommLock.unlock();
}

// --- request and reply

std::string TCommunicationInterface::SendAndReceive(const std::string& data, int32_t timeout,
                                                    TCiContinueFunc cont) {
  std::string reply;
  TCommLock lock(SelfLink());
  if (!GetActive()) return reply;
  TCommunicationInterface::ClearInput();  // the base's: the generic interface purges nothing
  TCommunicationInterface::ClearOutput();
  Sleep(1);
  Send(data);

  // Read once, so a rate change during the exchange does not move these deadlines.
  const double charTime = CharTime;
  // Deadlines are compared by signed distance, so the wrap of the 32-bit tick does not end the
  // exchange early or make it wait for 49 days.
  uint32_t deadline = GetTickCount() + static_cast<uint32_t>(timeout) +
                      static_cast<uint32_t>(std::ceil((static_cast<double>(data.size()) + 5) * charTime));
  // Example: 10 bytes sent at CharTime 10 give timeout plus ceil(15 × 10) = 150 ticks before a
  // first byte must arrive.
  for (;;) {
    Sleep(1);
    if (BytesAvailable() > 0) {
      reply += Receive();
      // Each arrival restarts the wait with ten character times plus 50: CharTime 10 gives 150
      // ticks of quiet before the reply counts as complete.
      deadline = GetTickCount() + static_cast<uint32_t>(std::ceil(charTime * 10)) + 50;
    }
    if (TickBefore(deadline, GetTickCount())) break;
    // The continue callback sees the reply gathered so far and may end the exchange early.
    if (cont != nullptr && !cont(reply)) break;
  }
  return reply;
}

// --- buffered reads

std::string TCommunicationInterface::ReadBuffered(int32_t count) {
  // A negative count or one at least the buffer's size takes everything; 0 returns empty and keeps
  // the buffer. Example: buffer "abcdef" with count 4 returns "abcd", leaving "ef".
  if (BytesAvailable() > 0) ReceiveBuffer += Receive();
  std::string data;
  if (count < 0 || static_cast<size_t>(count) >= ReceiveBuffer.size()) {
    data.swap(ReceiveBuffer);
  } else if (count > 0) {
    data = ReceiveBuffer.substr(0, static_cast<size_t>(count));
    ReceiveBuffer.erase(0, static_cast<size_t>(count));
  }
  return data;
}

std::string TCommunicationInterface::PeekBuffered(int32_t count) {
  if (BytesAvailable() > 0) ReceiveBuffer += Receive();
  // Like ReadBuffered, but the buffer keeps what is returned.
  if (count < 0 || static_cast<size_t>(count) >= ReceiveBuffer.size()) return ReceiveBuffer;
  return ReceiveBuffer.substr(0, static_cast<size_t>(count));
}

int32_t TCommunicationInterface::BufferedCount(bool refresh) {
  // Without refresh only bytes already pulled in are counted.
  if (refresh && BytesAvailable() > 0) ReceiveBuffer += Receive();
  return static_cast<int32_t>(ReceiveBuffer.size());
}

// --- XML persistence

// The element is read and written under the node's lock, as the node's own attributes are; the
// provider's parser and writer run outside it (they take CommLock).
void TCommunicationInterface::LoadFromXml(IXMLNode* element, bool assignElement, bool rereadGuid) {
  TNodedInterface::LoadFromXml(element, assignElement, rereadGuid);
  if (element == nullptr) return;
  // The optional tells a missing attribute from an empty one: an empty connectionstring is still
  // applied.
  std::optional<std::string> text;
  {
    TReadGuard guard(GetSynchronizer());
    if (element->HasAttribute("connectionstring")) text = element->GetAttribute("connectionstring").AsText();
  }
  if (text) SetConnectionString(*text);
}

void TCommunicationInterface::SaveToXml() {
  TNodedInterface::SaveToXml();
  IPtr<IXMLNode> element = GetXmlNode();
  if (!element) return;
  // Built before the write guard is taken, since the provider's writer takes CommLock.
  std::string text = GetConnectionString();
  TWriteGuard guard(GetSynchronizer());
  element->SetAttribute("connectionstring", text);
}

// --- tracing

TCiTraceEvent TraceHook;

namespace {

void TerminalTrace(ICommunicationInterface*, const std::string& data, uint8_t kind) {
  SendToTerminal(kind, data);
}

}  // namespace

TCiTraceEvent TerminalTraceHook() {
  return MakeFunction<&TerminalTrace>();
}

void TCommunicationInterface::TraceData(uint8_t kind, const std::string& data) {
  if (!TraceHook) return;
  // A failing hook is swallowed so tracing cannot break a send or receive.
  try {
    TraceHook(SelfLink(), data, kind);
  } catch (...) {
  }
}

void SendToTerminal(uint8_t kind, const std::string& data) {
  // Only acts while the terminal hook is installed, compared by its code pointer; empty data is
  // not sent.
  if (TraceHook.Code != TerminalTraceHook().Code || data.empty()) return;
  SendTraceToTerminal(kind, data);
}

bool IsTraceSwitch(const std::string& item) {
  std::string text = Trim(item);
  // One leading slash or dash is dropped after Trim, so "/DST", "-DST" and " DST " all match
  // through SameText.
  if (!text.empty() && (text[0] == '/' || text[0] == '-')) text.erase(0, 1);
  return SameText(text, "DST");
}

void CheckTraceSwitch(const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    if (IsTraceSwitch(item)) {
      // The first matching argument installs the hook; later ones are not looked at.
      TraceHook = TerminalTraceHook();
      return;
    }
  }
}

void InitCommunicationInterfaceUnit() {
  CheckTraceSwitch(GetProcessArguments());
}

void FinalizeCommunicationInterfaceUnit() {
  TraceHook = {};
}

}  // namespace ulvar
