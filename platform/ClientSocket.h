// The non-blocking TCP client socket component: the host is resolved and connected
// asynchronously, and the component's notifications reach their handlers only on the thread that
// created it, while that thread processes its pending events (ProcessMessages, Messages.h).
//
// All calls belong on the owning thread. Nothing blocks: Open starts the attempt and returns,
// SendText hands over what the system takes now and keeps the rest for it (handed over by later
// SendText calls and by ProcessMessages), ReceiveText reads what has arrived.
//
// Events and their order:
//   Open() with a host that resolves:  connecting -> connected -> readable ...
//   failed lookup, empty host, a port outside 0..65535:
//                                      error(eeLookup, or eeConnect for the port) -> disconnected
//   refused or unreachable peer:       connecting -> error(eeConnect) -> disconnected
//   peer closes gracefully:            disconnected, once everything it sent has been read
//   peer resets, or the connection fails while idle:
//                                      error(eeDisconnect) -> disconnected
//   a SendText / ReceiveText that failed:
//                                      error(eeSend / eeReceive) -> disconnected, delivered by the
//                                      next ProcessMessages (the call itself returns 0 / "")
//   Close() (or Connection.Close()) once a socket exists (from the connecting event on):
//                                      disconnected, fired before Close returns
//   Close() during the lookup:         nothing
// Every connecting event is followed by exactly one disconnected event; every error event by one
// disconnected event. Apart from Close, events are fired only by ProcessMessages (HandleEvents).
//
// The error handler may set the code to 0. If it leaves the code non-zero, the component finishes
// the sequence (closes, fires disconnected) and then raises ESocketError naming the error and the
// code; ProcessMessages swallows it, HandleEvents passes it on. Exceptions of handlers propagate
// the same way, after the disconnect sequence has completed.
//
// Readable is edge-like: it is announced at most once per ProcessMessages, and again at the next
// one while data waits, so a handler that does not read cannot make ProcessMessages spin. The
// component buffers nothing it receives: unread data stays in the system's socket buffer, which also
// throttles a peer that floods.
//
// Handlers may call Close, Open and the socket operations; Open from an error handler does nothing
// (the failing attempt is still under way), so reopen from the disconnected handler. The component
// may be destroyed from inside its own handler (no further event follows); destruction closes
// silently, without events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Messages.h"
#include "platform/Method.h"
#include "platform/SysUtils.h"

namespace ulvar {

// The component's exception: a refused property change, or an error left unhandled.
class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeLookup };

class TClientSocket;

// The socket object of the component's current connection (there is one per component, valid for
// the component's life). Without a connection its operations do nothing and return 0, "" or -1.
class TClientConnection {
 public:
  TClientConnection(const TClientConnection&) = delete;
  TClientConnection& operator=(const TClientConnection&) = delete;

  // What the connection keeps for a peer that does not read, beyond what the system buffers.
  static constexpr size_t kMaxUnsent = 10000000;

  // Hands Text to the system, keeping what it does not take yet; returns the length of Text, or 0
  // when not connected or on failure (also when more than kMaxUnsent bytes would wait: a send
  // error, so the connection ends). Never blocks.
  int SendText(const std::string& text);
  // The bytes waiting: those the readable event announced while they are unread, else those
  // waiting now; one read of that count. Never blocks.
  std::string ReceiveText();
  // The count of bytes waiting to be read.
  int ReceiveLength();
  // The local port as the system reports it; -1 when there is no socket.
  int LocalPort();
  bool Connected();
  // As TClientSocket::Close.
  void Close();

 private:
  friend class TClientSocket;
  struct TCore;
  explicit TClientConnection(TCore* core) : Core(core) {}
  TCore* Core;
};

using TSocketNotifyEvent = TMethod<void(TClientSocket* sender, TClientConnection* socket)>;
// ErrorCode is the system's code; set it to 0 to keep the component from raising.
using TSocketErrorEvent =
    TMethod<void(TClientSocket* sender, TClientConnection* socket, TErrorEvent errorEvent, int& errorCode)>;

class TClientSocket {
 public:
  // Registers the component with the calling thread's event processing.
  TClientSocket();
  ~TClientSocket();
  TClientSocket(const TClientSocket&) = delete;
  TClientSocket& operator=(const TClientSocket&) = delete;

  // Host name or dotted address. A different value while active raises ESocketError
  // "Can't change value while socket is active"; an equal one (any letter case) changes nothing.
  std::string GetHost() const;
  void SetHost(const std::string& host);
  int32_t GetPort() const;
  void SetPort(int32_t port);

  // True from the connected event until the connection ends.
  bool GetActive() const;
  // Starts resolving and connecting, and returns at once. Does nothing while active or while an
  // attempt is under way.
  void Open();
  // Ends the connection or aborts the attempt under way (see the event table above).
  void Close();
  void SetActive(bool value);
  // An attempt to connect is under way (the name lookup included).
  bool GetOpening() const;
  // While connected, a resting socket is neither read nor watched: what arrives waits in the
  // system's buffer, no readable event is fired, and the thread's waits do not end for it. Ending
  // the rest makes the next ProcessMessages look at it again. A new connection starts awake.
  void SetResting(bool value);

  TClientConnection* GetSocket();

  // Delivers what has happened since the last call; ProcessMessages calls it. Raises what the
  // handlers raise and ESocketError for an error left unhandled. Does nothing when called from
  // inside this component's own handler.
  void HandleEvents();

  TSocketNotifyEvent OnConnecting;  // a socket exists and is about to connect
  TSocketNotifyEvent OnConnect;
  TSocketNotifyEvent OnDisconnect;
  TSocketErrorEvent OnError;
  TSocketNotifyEvent OnRead;

  // The last failure in the system's words, with the call that failed ("connect: Connection
  // refused"); kept until the next failure, empty before the first.
  std::string GetLastErrorText() const;

 private:
  using TCore = TClientConnection::TCore;
  friend struct TClientConnection::TCore;
  std::string LastErrorText;
  std::shared_ptr<TCore> Core;
  TPollerId Poller = 0;
};

}  // namespace ulvar
