#include "comm/uci_ITCPClientInterface.h"

#include "comm/uCommunicationRegistry.h"
#include "comm/uf_TCPSetup.h"
#include "platform/Descriptors.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"
#include "platform/Tick.h"

namespace ulvar {

// --- life cycle

void TTCPClientInterface::Create(const std::string& connectionString) {
  Client = std::make_unique<TClientSocket>();
  Client->OnConnecting = MakeMethod<&TTCPClientInterface::ClientConnecting>(this);
  Client->OnConnect = MakeMethod<&TTCPClientInterface::ClientConnect>(this);
  Client->OnDisconnect = MakeMethod<&TTCPClientInterface::ClientDisconnect>(this);
  Client->OnError = MakeMethod<&TTCPClientInterface::ClientError>(this);
  TSockClientCoreInterface::Create(connectionString);
}

void TTCPClientInterface::Destroy() {
  if (Client) {
    if (Client->GetActive()) {
      try {
        Client->Close();
      } catch (...) {
        // Destruction goes on whatever a Closed handler did.
      }
    }
    // The link is being torn down: no later event may reach it.
    Client->OnConnecting = Client->OnConnect = Client->OnDisconnect = Client->OnRead = {};
    Client->OnError = {};
  }
  TSockClientCoreInterface::Destroy();
}

TTCPClientInterface::~TTCPClientInterface() = default;

// --- opening and closing

bool TTCPClientInterface::GetActive() {
  return Client->GetActive();
}

bool TTCPClientInterface::Open() {
  // A handler run by the wait may drop the last reference to this link.
  IPtr<ICommunicationInterface> hold(SelfLink());
  if (Client->GetActive() || Waiting) return Client->GetActive();
  bool result = false;
  Waiting = true;
  SetLastFailure({});  // what ended the last connection was told before this attempt
  try {
    Connecting = true;
    // A caller on a schedule of its own may want its time back sooner; an attempt that is still
    // under way then goes on, and a later Open or ProcessMessages sees it through.
    const uint32_t deadline = LimitWaitDeadline(GetTickCount() + OpenWaitMs);
    Client->Open();  // nothing new while an earlier attempt is still under way
    while (Connecting && !Client->GetActive() && TickBefore(GetTickCount(), deadline)) {
      WaitForMessages(deadline);
      ProcessMessages();
    }
    result = Client->GetActive();
    if (!result && GetLastFailure().empty())
      SetLastFailure(Connecting ? "no connection yet after " + std::to_string(OpenWaitMs) + " ms"
                                : "the connection ended as it was made");
  } catch (const std::exception& e) {
    SetLastFailure(e.what());
    result = false;
  } catch (...) {
    result = false;
  }
  Connecting = false;
  Waiting = false;
  return result;
}

bool TTCPClientInterface::StartOpen() {
  if (Client->GetActive() || Waiting) return Client->GetActive();
  if (Client->GetOpening()) return false;
  SetLastFailure({});
  try {
    Client->Open();
  } catch (const std::exception& e) {
    SetLastFailure(e.what());
  } catch (...) {
  }
  return Client->GetActive();
}

bool TTCPClientInterface::GetOpening() {
  return Client->GetOpening();
}

void TTCPClientInterface::SetResting(bool value) {
  Client->SetResting(value);
}

bool TTCPClientInterface::Close(bool) {
  IPtr<ICommunicationInterface> hold(SelfLink());  // a Closed handler may drop the last reference
  if (Connection != nullptr) Connection->Close();
  Client->Close();
  return !Client->GetActive();
}

void TTCPClientInterface::SetLinkEnabled(bool value) {
  TSockClientCoreInterface::SetLinkEnabled(value);
  if (!value) Close(true);
}

// --- data

int32_t TTCPClientInterface::Send(const std::string& data) {
  TraceData(1, data);
  Client->GetSocket()->SendText(data);
  return static_cast<int32_t>(data.size());
}

std::string TTCPClientInterface::Receive() {
  TCommLock lock(SelfLink());
  std::string data;
  if (Connection != nullptr) data = Connection->ReceiveText();
  TraceData(2, data);
  return data;
}

int32_t TTCPClientInterface::BytesAvailable() {
  return Client->GetSocket()->ReceiveLength();
}

// --- settings

std::string TTCPClientInterface::GetName() {
  return "TCPC " + Client->GetHost() + ":" + std::to_string(Client->GetPort());
}

std::string TTCPClientInterface::GetConnectionString() {
  return "provider=TCP_CLIENT;host=" + Client->GetHost() + ";port=" + std::to_string(Client->GetPort());
}

void TTCPClientInterface::SetConnectionString(const std::string& text) {
  IPtr<ICommunicationInterface> hold(SelfLink());  // handlers of Closed and Opened run in here
  TSockClientCoreInterface::SetConnectionString(text);
  // Values are taken as they stand, blanks included.
  const TConnectionItems items = SplitConnectionString(text);
  const bool wasActive = GetActive();
  SetActive(false);
  // An attempt that outlived an earlier Open's wait is still heading for the old peer; left
  // running, it would connect there after the new host and port are in place.
  if (!wasActive) Close(false);
  std::string value;
  if (FindConnectionValue(items, "host", value)) Client->SetHost(value);
  if (FindConnectionValue(items, "port", value)) Client->SetPort(StrToInt(value));
  const bool wanted = FindConnectionValue(items, "active", value) ? IsActiveValue(value) : wasActive;
  SetActive(wanted);
  FireSettingsChanged();
}

// The host may already be changed when the port is refused (a different value while connected).
bool TTCPClientInterface::ShowSetupDialog() {
  std::string host = Client->GetHost();
  uint16_t port = GetPort();
  if (!ExecuteTcpDialog("Nastavení TCP", host, port)) return false;
  Client->SetHost(host);
  Client->SetPort(port);
  FireSettingsChanged();
  return true;
}

bool TTCPClientInterface::HasSetupDialog() {
  return true;
}

std::string TTCPClientInterface::GetHost() {
  return Client->GetHost();
}

void TTCPClientInterface::SetHost(const std::string& host) {
  Client->SetHost(host);
  FireSettingsChanged();
}

uint16_t TTCPClientInterface::GetPort() {
  return static_cast<uint16_t>(Client->GetPort());
}

void TTCPClientInterface::SetPort(uint16_t port) {
  Client->SetPort(port);
  FireSettingsChanged();
}

std::string TTCPClientInterface::GetFailureReason() {
  TCommLock lock(SelfLink());
  return FailureReason;
}

int32_t TTCPClientInterface::GetLocalPort() {
  return Client->GetSocket()->LocalPort();
}

// --- socket events; each fires last, as its listeners may free this link

void TTCPClientInterface::ClientConnecting(TClientSocket*, TClientConnection* socket) {
  Connection = socket;
}

void TTCPClientInterface::ClientConnect(TClientSocket*, TClientConnection*) {
  {
    TCommLock lock(SelfLink());
    FailureReason.clear();
  }
  Client->OnRead = MakeMethod<&TTCPClientInterface::ClientRead>(this);
  Connecting = false;
  FireOpened();
}

void TTCPClientInterface::ClientDisconnect(TClientSocket*, TClientConnection*) {
  Connection = nullptr;
  Connecting = false;
  FireClosed();
}

void TTCPClientInterface::ClientError(TClientSocket*, TClientConnection*, TErrorEvent, int& errorCode) {
  // Failures are reported by the link's state, never raised; the socket follows with disconnected.
  SetLastFailure(Client->GetLastErrorText());
  // A want of descriptors is told apart: it is the user's limit to raise, not the device's fault.
  {
    TCommLock lock(SelfLink());
    FailureReason = IsOutOfDescriptors(errorCode) ? "too many open files" : "";
  }
  errorCode = 0;
  Connecting = false;
}

void TTCPClientInterface::ClientRead(TClientSocket*, TClientConnection*) {
  FireDataReceived();
}

// --- unit

void InitTCPClientInterfaceUnit() {
  RegisterProvider(ProviderClass<TTCPClientInterface>(), "TCP_CLIENT");
}

void FinalizeTCPClientInterfaceUnit() {
  UnregisterProvider(ProviderClass<TTCPClientInterface>());
}

}  // namespace ulvar
