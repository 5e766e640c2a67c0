#include "platform/ClientSocket.h"

#include <asio.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MessageIo.h"

namespace ulvar {

namespace {

using asio::ip::tcp;

const char* const ChangeWhileActive = "Can't change value while socket is active";

// A name lookup runs on a detached thread of its own: getaddrinfo cannot be cancelled, and a slow
// DNS server must hold up neither Close nor the component's destruction. The thread and the
// component share this record; whoever lets go last frees it.
struct TLookup {
  explicit TLookup(TMessageQueueRef owner) : Owner(std::move(owner)) {}

  const TMessageQueueRef Owner;  // woken when the lookup is done
  std::mutex Mutex;
  bool Done = false;
  TErrorEvent Kind = TErrorEvent::eeLookup;
  asio::error_code Error;
  const char* Api = "getaddrinfo";
  std::vector<tcp::endpoint> Endpoints;

  void Finish(asio::error_code error, std::vector<tcp::endpoint> endpoints = {},
              TErrorEvent kind = TErrorEvent::eeLookup, const char* api = "getaddrinfo") {
    std::lock_guard lock(Mutex);
    Error = error;
    Endpoints = std::move(endpoints);
    Kind = kind;
    Api = api;
    Done = true;
    WakeMessageQueue(Owner);
  }
  bool IsDone() {
    std::lock_guard lock(Mutex);
    return Done;
  }
};

void ResolveName(const std::shared_ptr<TLookup>& lookup, const std::string& host, uint16_t port) {
  asio::io_context io;
  tcp::resolver resolver(io);
  char service[8];
  auto [end, ec] = std::to_chars(service, service + sizeof service, port);
  (void)ec;
  asio::error_code error;
  auto results = resolver.resolve(host, std::string(service, end), tcp::resolver::numeric_service, error);
  std::vector<tcp::endpoint> endpoints;
  if (!error) {
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) error = asio::error::host_not_found;
  }
  lookup->Finish(error, std::move(endpoints));
}

bool IsTransient(const asio::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted;
}

std::string Describe(const asio::error_code& ec, int code, const char* api) {
  char digits[16];
  auto [end, err] = std::to_chars(digits, digits + sizeof digits, code);
  (void)err;
  return "Socket error: " + asio::error_code(code, ec.category()).message() + " (" +
         std::string(digits, end) + "), on API '" + api + "'";
}

}  // namespace

struct TClientConnection::TCore : std::enable_shared_from_this<TCore> {
  enum class TState { Closed, Resolving, Connecting, Connected };

  explicit TCore(TClientSocket* owner) : Owner(owner), Connection(this), Queue(CurrentMessageQueue()) {}

  // Null once the component is destroyed: from then on no handler is called.
  TClientSocket* Owner;
  TClientConnection Connection;
  std::string Host;
  int32_t Port = 0;

  TState State = TState::Closed;
  // Changes with every Open and every teardown, so completions of an earlier attempt are ignored.
  uint64_t Attempt = 0;
  std::shared_ptr<TLookup> Lookup;
  std::vector<tcp::endpoint> Endpoints;
  size_t NextEndpoint = 0;
  bool Polling = false;

  // A send or receive that failed; reported by the next HandleEvents.
  struct {
    bool Pending = false;
    TErrorEvent Kind = TErrorEvent::eeGeneral;
    asio::error_code Error;
    const char* Api = "";
  } Failure;

  // What SendText accepted and the system has not taken yet: Unsent from UnsentFrom on.
  std::string Unsent;
  size_t UnsentFrom = 0;

  // A connection attempt that has ended; HandleEvents delivers it.
  struct {
    bool Done = false;
    asio::error_code Error;
  } ConnectOutcome;
  size_t SeenWaiting = 0;  // of what Watch found waiting (and announced), what is still unread

  // The owning thread's queue, whose waits also end when the socket is ready (MessageIo.h).
  const TMessageQueueRef Queue;
  TSocketWatchId WatchId = 0;  // while the socket is open
  bool Resting = false;        // while connected: what arrives is left in the system's buffer
  tcp::socket Socket{SocketIo()};

  // A non-blocking socket, watched by the owning thread's waits.
  void OpenSocket(const tcp::endpoint& endpoint, asio::error_code& ec) {
    Socket.open(endpoint.protocol(), ec);
    if (!ec) Socket.non_blocking(true, ec);
    if (!ec) {
      try {
        WatchId = AddSocketWatch(Queue, static_cast<uint64_t>(Socket.native_handle()));
      } catch (const std::system_error& e) {
        ec = asio::error_code(e.code().value(), asio::error::get_system_category());
      }
    }
    if (ec) CloseSocket();
  }

  void CloseSocket() {
    if (WatchId != 0) RemoveSocketWatch(Queue, WatchId);
    WatchId = 0;
    Resting = false;
    asio::error_code ignored;
    if (Socket.is_open()) Socket.close(ignored);
  }

  void Notify(TSocketNotifyEvent TClientSocket::*event) {
    if (!Owner) return;
    TSocketNotifyEvent handler = Owner->*event;
    if (handler) handler(Owner, &Connection);
  }

  void Open() {
    if (State != TState::Closed) return;
    ++Attempt;
    Failure.Pending = false;
    auto lookup = std::make_shared<TLookup>(Queue);
    Lookup = lookup;
    State = TState::Resolving;
    if (Port < 0 || Port > 65535) {
      // Truncating the port would connect somewhere the caller never asked for.
      lookup->Finish(asio::error::invalid_argument, {}, TErrorEvent::eeConnect, "connect");
      return;
    }
    if (Host.empty()) {
      lookup->Finish(asio::error::host_not_found);
      return;
    }
    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(Host, ec);
    if (!ec) {
      lookup->Finish({}, {tcp::endpoint(address, static_cast<uint16_t>(Port))});
      return;
    }
    try {
      std::thread(ResolveName, lookup, Host, static_cast<uint16_t>(Port)).detach();
    } catch (const std::system_error& e) {
      lookup->Finish(e.code());
    }
  }

  // Closes the socket and ends the attempt; fires disconnected when asked to.
  void Teardown(bool fire) {
    ++Attempt;
    Lookup.reset();
    Endpoints.clear();
    Failure.Pending = false;
    ConnectOutcome.Done = false;
    Unsent.clear();
    UnsentFrom = 0;
    CloseSocket();
    State = TState::Closed;
    if (fire) Notify(&TClientSocket::OnDisconnect);
  }

  void Close() {
    if (State == TState::Closed) return;
    auto keep = shared_from_this();  // a disconnected handler may destroy the component
    Teardown(Socket.is_open());
  }

  // The error event, then (unless its handler closed the socket itself) the teardown and the
  // disconnected event, then whatever is to be raised.
  void Fail(TErrorEvent kind, const asio::error_code& error, const char* api) {
    uint64_t attempt = Attempt;
    int code = error.value();
    if (Owner) Owner->LastErrorText = std::string(api) + ": " + error.message();
    std::exception_ptr raised;
    try {
      if (Owner && Owner->OnError) {
        TSocketErrorEvent handler = Owner->OnError;
        handler(Owner, &Connection, kind, code);
      }
    } catch (...) {
      raised = std::current_exception();
    }
    if (Attempt == attempt) {
      try {
        Teardown(true);
      } catch (...) {
        if (!raised) raised = std::current_exception();
      }
    }
    if (raised) std::rethrow_exception(raised);
    if (code != 0 && Owner) throw ESocketError(Describe(error, code, api));
  }

  void Resolved(TLookup& lookup) {
    if (lookup.Error) {
      Fail(lookup.Kind, lookup.Error, lookup.Api);
      return;
    }
    Endpoints = std::move(lookup.Endpoints);
    NextEndpoint = 0;
    State = TState::Connecting;
    asio::error_code ec;
    OpenSocket(Endpoints[0], ec);
    if (ec) {
      Fail(TErrorEvent::eeConnect, ec, "socket");
      return;
    }
    uint64_t attempt = Attempt;
    Notify(&TClientSocket::OnConnecting);
    if (Attempt != attempt || !Owner) return;
    StartConnect();
  }

  // Starts connecting without waiting: the outcome is found by HandleEvents once the owning thread's
  // wait sees the socket writable.
  void StartConnect() {
    ConnectOutcome.Done = false;
    const tcp::endpoint& endpoint = Endpoints[NextEndpoint];
    asio::error_code ec;
    asio::detail::socket_ops::connect(Socket.native_handle(), endpoint.data(), endpoint.size(), ec);
    if (ec == asio::error::in_progress || ec == asio::error::would_block) {
      SetSocketWatch(Queue, WatchId, false, true);
      return;
    }
    ConnectOutcome.Done = true;
    ConnectOutcome.Error = ec;
  }

  // A connection under way that has ended, one way or the other: looked at by every HandleEvents,
  // as an owner may process its messages without waiting.
  void CheckConnect() {
    asio::error_code ec;
    if (asio::detail::socket_ops::non_blocking_connect(Socket.native_handle(), ec)) {
      ConnectOutcome.Done = true;
      ConnectOutcome.Error = ec;
    } else {
      SetSocketWatch(Queue, WatchId, false, true);
    }
  }

  // The owning thread's waits end when the socket is ready; what is ready is found out by
  // HandleEvents. Reading is watched while nothing waits unread, so a handler that leaves data
  // unread is not woken for it over and over; and when more waits than was announced and left
  // unread (it came after Watch looked), so the wait ends at once and the owner comes back for it.
  void WatchReadiness() {
    if (State != TState::Connected || Failure.Pending) return;
    const TSocketWatchState watch = GetSocketWatch(Queue, WatchId);
    bool read = watch.Read, write = watch.Write;
    const bool wasRead = read, wasWrite = write;
    if (!read && SeenWaiting == 0) {
      read = true;  // everything announced was taken: whatever waits now is news
    } else if (!read) {
      asio::error_code ec;
      const size_t waiting = Socket.available(ec);
      read = !ec && waiting > SeenWaiting;
    }
    if (!write) write = UnsentFrom < Unsent.size();
    if (read != wasRead || write != wasWrite) SetSocketWatch(Queue, WatchId, read, write);
  }

  void ConnectDone(const asio::error_code& error) {
    ConnectOutcome.Done = false;
    if (error) {
      if (++NextEndpoint < Endpoints.size()) {
        asio::error_code ec;
        CloseSocket();
        OpenSocket(Endpoints[NextEndpoint], ec);
        if (!ec) {
          StartConnect();
          return;
        }
      }
      Fail(TErrorEvent::eeConnect, error, "connect");
      return;
    }
    State = TState::Connected;
    Notify(&TClientSocket::OnConnect);
  }

  // Readable when data waits; otherwise a peek tells a quiet peer from one that has gone.
  void Watch() {
    asio::error_code ec;
    size_t waiting = Socket.available(ec);
    SeenWaiting = ec ? 0 : waiting;
    if (ec) {
      Fail(TErrorEvent::eeReceive, ec, "ioctl");
      return;
    }
    if (waiting == 0) {
      char probe;
      Socket.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, ec);
      if (IsTransient(ec)) return;
      if (ec == asio::error::eof) {
        Teardown(true);
        return;
      }
      if (ec) {
        Fail(TErrorEvent::eeDisconnect, ec, "recv");
        return;
      }
    }
    Notify(&TClientSocket::OnRead);
  }

  void HandleEvents() {
    if (Polling || !Owner) return;
    auto keep = shared_from_this();  // a handler may destroy the component
    Polling = true;
    struct TReset {
      bool& Flag;
      ~TReset() { Flag = false; }
    } reset{Polling};

    if (State == TState::Resolving && Lookup && Lookup->IsDone()) {
      std::shared_ptr<TLookup> lookup = std::move(Lookup);
      uint64_t attempt = Attempt;
      Resolved(*lookup);  // the thread wrote its results before Done, under the lock IsDone took
      if (Attempt != attempt || !Owner) return;
    }
    if (State == TState::Connecting && !ConnectOutcome.Done) CheckConnect();
    if (State == TState::Connecting && ConnectOutcome.Done) {
      uint64_t attempt = Attempt;
      ConnectDone(ConnectOutcome.Error);
      if (Attempt != attempt || !Owner) return;
    }
    if (!Owner || State != TState::Connected) return;
    Flush();
    if (Failure.Pending) {
      auto failure = Failure;
      Fail(failure.Kind, failure.Error, failure.Api);
      return;
    }
    // A socket left to rest, or one that the thread's last wait found with nothing new, costs no
    // call of the system: a thread that owns a thousand of them processes its messages often.
    if (Resting) return;
    if (SeenWaiting == 0 && UnsentFrom == Unsent.size() && GetSocketWatch(Queue, WatchId).Quiet) return;
    uint64_t attempt = Attempt;
    Watch();
    if (Attempt == attempt && Owner) WatchReadiness();
  }

  void SetResting(bool resting) {
    if (State != TState::Connected) resting = false;
    if (resting == Resting) return;
    Resting = resting;
    SetSocketWatchResting(Queue, WatchId, resting);
  }

  void Record(TErrorEvent kind, const asio::error_code& error, const char* api) {
    if (Failure.Pending) return;
    Failure.Pending = true;
    Failure.Kind = kind;
    Failure.Error = error;
    Failure.Api = api;
    WakeMessageQueue(Queue);  // reported by the next HandleEvents: let a waiting owner get there
  }

  bool Usable() const { return State == TState::Connected && !Failure.Pending; }

  // Hands the system as much of the unsent text as it takes now.
  void Flush() {
    while (UnsentFrom < Unsent.size() && Usable()) {
      asio::error_code ec;
      size_t sent = Socket.send(asio::buffer(Unsent.data() + UnsentFrom, Unsent.size() - UnsentFrom), 0, ec);
      if (ec) {
        if (!IsTransient(ec)) Record(TErrorEvent::eeSend, ec, "send");
        return;
      }
      UnsentFrom += sent;
    }
    if (UnsentFrom == Unsent.size()) {
      Unsent = std::string();  // a large send does not keep its memory for the connection's life
      UnsentFrom = 0;
    } else if (UnsentFrom > Unsent.size() / 2) {
      Unsent.erase(0, UnsentFrom);  // what was taken goes, so the text stays bounded
      UnsentFrom = 0;
    }
  }
};

// TClientConnection

int TClientConnection::SendText(const std::string& text) {
  if (!Core->Usable() || text.empty()) return 0;
  if (Core->Unsent.size() - Core->UnsentFrom + text.size() > kMaxUnsent) {
    // A peer that takes nothing for this long has stopped reading: the connection fails rather
    // than losing bytes from the middle of the stream or growing without end.
    Core->Record(TErrorEvent::eeSend, asio::error::no_buffer_space, "send");
    return 0;
  }
  Core->Unsent += text;
  Core->Flush();
  return Core->Usable() ? static_cast<int>(std::min<size_t>(text.size(), INT_MAX)) : 0;
}

std::string TClientConnection::ReceiveText() {
  if (!Core->Usable()) return {};
  asio::error_code ec;
  // What the readable event announced is there to be read: no need to ask the system again.
  size_t waiting = Core->SeenWaiting > 0 ? Core->SeenWaiting : Core->Socket.available(ec);
  if (ec) {
    Core->Record(TErrorEvent::eeReceive, ec, "ioctl");
    return {};
  }
  if (waiting == 0) return {};
  std::string data(waiting, '\0');
  size_t got = Core->Socket.receive(asio::buffer(data), 0, ec);
  if (ec) {
    // The end of the stream is reported by the next HandleEvents, as a disconnect.
    if (!IsTransient(ec) && ec != asio::error::eof) Core->Record(TErrorEvent::eeReceive, ec, "recv");
    return {};
  }
  data.resize(got);
  Core->SeenWaiting -= std::min(got, Core->SeenWaiting);
  return data;
}

int TClientConnection::ReceiveLength() {
  if (!Core->Usable()) return 0;
  asio::error_code ec;
  size_t waiting = Core->Socket.available(ec);
  return ec ? 0 : static_cast<int>(std::min<size_t>(waiting, INT_MAX));
}

int TClientConnection::LocalPort() {
  if (!Core->Socket.is_open()) return -1;
  asio::error_code ec;
  tcp::endpoint local = Core->Socket.local_endpoint(ec);
  return ec ? -1 : local.port();
}

bool TClientConnection::Connected() {
  return Core->State == TCore::TState::Connected;
}

void TClientConnection::Close() {
  Core->Close();
}

// TClientSocket

TClientSocket::TClientSocket() : Core(std::make_shared<TCore>(this)) {
  std::weak_ptr<TCore> core = Core;
  Poller = AddPoller([core] {
    if (auto alive = core.lock()) alive->HandleEvents();
  });
}

TClientSocket::~TClientSocket() {
  RemovePoller(Poller);
  Core->Owner = nullptr;
  Core->Teardown(false);
}

std::string TClientSocket::GetHost() const {
  return Core->Host;
}

void TClientSocket::SetHost(const std::string& host) {
  if (SameText(host, Core->Host)) return;
  if (GetActive()) throw ESocketError(ChangeWhileActive);
  Core->Host = host;
}

int32_t TClientSocket::GetPort() const {
  return Core->Port;
}

void TClientSocket::SetPort(int32_t port) {
  if (port == Core->Port) return;
  if (GetActive()) throw ESocketError(ChangeWhileActive);
  Core->Port = port;
}

bool TClientSocket::GetActive() const {
  return Core->State == TCore::TState::Connected;
}

void TClientSocket::Open() {
  Core->Open();
}

void TClientSocket::Close() {
  Core->Close();
}

void TClientSocket::SetActive(bool value) {
  if (value)
    Open();
  else
    Close();
}

bool TClientSocket::GetOpening() const {
  return Core->State == TCore::TState::Resolving || Core->State == TCore::TState::Connecting;
}

void TClientSocket::SetResting(bool value) {
  Core->SetResting(value);
}

TClientConnection* TClientSocket::GetSocket() {
  return &Core->Connection;
}

std::string TClientSocket::GetLastErrorText() const {
  return LastErrorText;
}

void TClientSocket::HandleEvents() {
  Core->HandleEvents();
}

}  // namespace ulvar
