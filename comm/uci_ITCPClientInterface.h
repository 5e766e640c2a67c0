// The TCP client provider, registered as "TCP_CLIENT": a link to an Ethernet-attached device over
// the platform's non-blocking client socket. The provider has no thread of its own; the socket's
// notifications reach it on the thread that created it, while that thread processes its pending
// events (in the console: only during Open's wait).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "comm/uci_ISockClientInterface.h"
#include "platform/ClientSocket.h"

namespace ulvar {

struct ITCPClientInterface : virtual ISockClientInterface {
  using Parent = ISockClientInterface;
  static constexpr TGUID IID = TGUID::Of("{6B699CD5-BA76-420E-876E-C9F7B8903638}");

  // Why the last attempt failed, when that is worth telling a user over a plain "does not open"
  // ("too many open files"); empty otherwise. Cleared by the next connection.
  virtual std::string GetFailureReason() = 0;
};

// A link that one thread can serve among many without ever waiting for it: it opens in the
// background and can be left to rest. Its events reach it on the thread that made it, while that
// thread processes its messages.
struct ILinkPacing : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{3F0C6E55-2B7A-4E8D-9C14-7A5D2E91B6F0}");

  // Starts opening and returns at once: true when already open. The attempt's end is announced
  // (Opened, or Closed with the cause in GetLastFailure); one under way is left to go on.
  virtual bool StartOpen() = 0;
  // An attempt to open is under way.
  virtual bool GetOpening() = 0;
};

class TTCPClientInterface : public TSockClientCoreInterface,
                            public virtual ITCPClientInterface,
                            public virtual ILinkPacing,
                            public virtual ILinkRest {
  ULVAR_OBJECT(TTCPClientInterface, TSockClientCoreInterface, ITCPClientInterface, ILinkPacing, ILinkRest)

 public:
  // How long Open waits for the connection.
  static constexpr uint32_t OpenWaitMs = 1500;

  bool GetActive() override;
  // Starts connecting and waits, processing the thread's events, until connected, failed or
  // OpenWaitMs have passed (or the caller's TWaitLimit, when earlier); an attempt still under way
  // then is left running, and a later Open waits for it rather than starting another. Returns at
  // once when open, or when called from a handler during another Open's wait. Never raises.
  bool Open() override;
  // Force is ignored. Aborts an attempt under way too; true when closed afterwards.
  bool Close(bool force) override;
  // Returns the length of Data, whatever the socket took.
  int32_t Send(const std::string& data) override;
  std::string Receive() override;
  int32_t BytesAvailable() override;
  void SetLinkEnabled(bool value) override;
  // "TCPC <host>:<port>", the stored port in full.
  std::string GetName() override;
  bool ShowSetupDialog() override;
  bool HasSetupDialog() override;
  // "provider=TCP_CLIENT;host=<host>;port=<port>", the stored port in full.
  std::string GetConnectionString() override;
  // Closes, applies "host" and "port", then opens when "active" says so or, without that key,
  // when the link was open before. A "port" that is no integer raises EConvertError with the
  // link closed and any "host" already applied.
  void SetConnectionString(const std::string& text) override;

  std::string GetHost() override;
  // Both raise ESocketError "Can't change value while socket is active" for a different value
  // while open.
  void SetHost(const std::string& host) override;
  uint16_t GetPort() override;
  void SetPort(uint16_t port) override;
  // As the system reports it; -1 without a socket.
  int32_t GetLocalPort() override;
  std::string GetFailureReason() override;
  bool StartOpen() override;
  bool GetOpening() override;
  // What arrives waits in the system's buffer; the thread's waits do not end for it.
  void SetResting(bool value) override;

 protected:
  TTCPClientInterface() = default;
  ~TTCPClientInterface() override;

  using TSockClientCoreInterface::Create;
  // Makes the socket, then the base applies the connection string.
  void Create(const std::string& connectionString) override;
  // Closes an open connection (Closed still reaches the lists), then the base's teardown.
  void Destroy() override;

 private:
  void ClientConnecting(TClientSocket* sender, TClientConnection* socket);
  void ClientConnect(TClientSocket* sender, TClientConnection* socket);
  void ClientDisconnect(TClientSocket* sender, TClientConnection* socket);
  void ClientError(TClientSocket* sender, TClientConnection* socket, TErrorEvent errorEvent, int& errorCode);
  void ClientRead(TClientSocket* sender, TClientConnection* socket);

  // Freed in the C++ destructor, after the base's teardown, so that host and port stay readable
  // while the node saves itself.
  std::unique_ptr<TClientSocket> Client;
  // The socket object of the attempt or connection under way; none otherwise.
  TClientConnection* Connection = nullptr;
  // True only while Open waits for the attempt it started; an error or disconnect ends that.
  bool Connecting = false;
  // True for the whole of Open's wait, also once its attempt has failed: a handler run by the wait
  // cannot start another attempt, whose events that wait would never deliver.
  bool Waiting = false;
  std::string FailureReason;  // under CommLock
};

// Unit start: registers TTCPClientInterface as "TCP_CLIENT". Unit end: removes it again.
void InitTCPClientInterfaceUnit();
void FinalizeTCPClientInterfaceUnit();

}  // namespace ulvar
