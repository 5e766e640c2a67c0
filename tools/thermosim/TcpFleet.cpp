/*
 * Runs many simulated thermometers on one io_context and one thread. Add creates a loopback
 * listener per device, Start queues an accept on each accepting listener and starts the loop, and
 * Stop tears everything down on the loop and joins it. Each accepted connection becomes a TClient
 * shared by the Clients set and its pending handlers, and its listener's kind decides whether it
 * is only read, sent the line each period, or trickled a byte a second. Listeners are held by
 * unique_ptr so the references that handlers capture stay valid as the vector grows.
 */
#include "tools/thermosim/TcpFleet.h"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace ulvar::thermosim {

namespace {

using asio::ip::tcp;

}  // namespace

struct TTcpFleet::TImpl {
  struct TClient {
    TClient(tcp::socket socket, TFleetKind kind)
        : Socket(std::move(socket)), Ticker(Socket.get_executor()), Kind(kind) {}
    tcp::socket Socket;
    asio::steady_timer Ticker;
    TFleetKind Kind;
    bool Writing = false;  // at most one send in flight: a client that does not read costs nothing more
    bool Ended = false;
    // Taken modulo the line's size, so the trickle cycles through the line.
    size_t Next = 0;  // a trickle's next byte
    std::string Out;
    // Reads land here and are overwritten; nothing is kept.
    char In[512];
  };
  using TClientRef = std::shared_ptr<TClient>;

  struct TListener {
    TListener(asio::io_context& io, TFleetKind kind) : Acceptor(io), Retry(io), Kind(kind) {}
    tcp::acceptor Acceptor;
    asio::steady_timer Retry;
    TFleetKind Kind;
    // Connected once by Add on a NoAccept listener and never used again; it only occupies the
    // queued slot.
    tcp::socket Filler{Acceptor.get_executor()};  // fills a never-accepting queue
  };

  TImpl(std::string line, uint32_t periodMs)
      : Line(std::move(line)), PeriodMs(std::max<uint32_t>(periodMs, 1)) {}

  const std::string Line;
  const uint32_t PeriodMs;
  // Concurrency hint 1: the single Thread runs the loop.
  asio::io_context Io{1};
  std::vector<std::unique_ptr<TListener>> Listeners;
  std::vector<uint16_t> Ports;
  std::set<TClientRef> Clients;  // the loop's
  std::thread Thread;
  // Atomic because Accepted reads it from other threads without a lock.
  std::atomic<size_t> AcceptedCount{0};

  void Accept(TListener& listener) {
    listener.Acceptor.async_accept([this, &listener](const asio::error_code& ec, tcp::socket socket) {
      // After Stop closes the acceptor, the pending accept completes with an error and this
      // listener's chain ends here.
      if (!listener.Acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly rather than spin.
        listener.Retry.expires_after(std::chrono::milliseconds(10));
        listener.Retry.async_wait([this, &listener](const asio::error_code& e) {
          if (!e && listener.Acceptor.is_open()) Accept(listener);
        });
        return;
      }
      ++AcceptedCount;
      auto client = std::make_shared<TClient>(std::move(socket), listener.Kind);
      Clients.insert(client);
      Read(client);
      // Silent clients are only read; NoAccept listeners never reach this handler.
      if (client->Kind == TFleetKind::Talking || client->Kind == TFleetKind::Trickle) Tick(client);
      Accept(listener);
    });
  }

  void Read(const TClientRef& client) {
    client->Socket.async_read_some(asio::buffer(client->In),
                                   [this, client](const asio::error_code& ec, size_t) {
                                     if (ec) {
                                       End(client);
                                       return;
                                     }
                                     if (!client->Ended) Read(client);
                                   });
  }

  // Trickle sends one byte every 1000 ms whatever PeriodMs is, so an 8-byte line takes 8 s a
  // round; Talking sends the whole line every PeriodMs. A tick that finds a send in flight skips
  // it, and for Trickle Next then stays put.
  void Tick(const TClientRef& client) {
    if (client->Ended) return;
    uint32_t wait = PeriodMs;
    if (client->Kind == TFleetKind::Trickle) {
      wait = 1000;
      if (!client->Writing) Write(client, std::string(1, Line[client->Next++ % Line.size()]));
    } else if (!client->Writing) {
      Write(client, Line);
    }
    client->Ticker.expires_after(std::chrono::milliseconds(wait));
    client->Ticker.async_wait([this, client](const asio::error_code& ec) {
      if (!ec) Tick(client);
    });
  }

  // There is no byte limit here, and the next send is left to Tick.
  void Write(const TClientRef& client, std::string data) {
    client->Out = std::move(data);
    client->Writing = true;
    asio::async_write(client->Socket, asio::buffer(client->Out),
                      [this, client](const asio::error_code& ec, size_t) {
                        client->Writing = false;
                        if (ec) End(client);
                      });
  }

  void End(const TClientRef& client) {
    if (client->Ended) return;
    client->Ended = true;
    client->Ticker.cancel();
    asio::error_code ignored;
    // A plain close: no shutdown first and no reset option.
    client->Socket.close(ignored);
    Clients.erase(client);
  }
};

TTcpFleet::TTcpFleet(std::string line, uint32_t periodMs)
    : Impl(std::make_unique<TImpl>(std::move(line), periodMs)) {}

TTcpFleet::~TTcpFleet() {
  Stop();
}

uint16_t TTcpFleet::Add(TFleetKind kind) {
  auto listener = std::make_unique<TImpl::TListener>(Impl->Io, kind);
  tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
  listener->Acceptor.open(local.protocol());
  listener->Acceptor.bind(local);
  // One that never accepts keeps the smallest queue, so that further connections are left hanging.
  listener->Acceptor.listen(kind == TFleetKind::NoAccept ? 0 : asio::socket_base::max_listen_connections);
  const uint16_t port = listener->Acceptor.local_endpoint().port();
  // The system still completes a connection or so that nobody accepts; one of our own takes that
  // room, so a client's connection is left hanging as with a device server that has stopped.
  if (kind == TFleetKind::NoAccept) listener->Filler.connect(listener->Acceptor.local_endpoint());
  Impl->Listeners.push_back(std::move(listener));
  Impl->Ports.push_back(port);
  return port;
}

void TTcpFleet::Start() {
  if (Impl->Thread.joinable()) return;
  for (auto& listener : Impl->Listeners)
    if (listener->Kind != TFleetKind::NoAccept) Impl->Accept(*listener);
  Impl->Thread = std::thread([impl = Impl.get()] {
    auto work = asio::make_work_guard(impl->Io);
    impl->Io.run();
  });
}

void TTcpFleet::Stop() {
  if (!Impl->Thread.joinable()) return;
  TImpl* impl = Impl.get();
  // Teardown runs on the loop, which owns clients and listeners.
  asio::post(impl->Io, [impl] {
    asio::error_code ignored;
    for (auto& listener : impl->Listeners) {
      listener->Acceptor.close(ignored);
      listener->Retry.cancel();
    }
    // Copied because End erases from Clients during the walk.
    auto clients = impl->Clients;
    for (const auto& client : clients) impl->End(client);
    impl->Io.stop();
  });
  impl->Thread.join();
  // Listeners and Io are kept until TImpl is destroyed.
  impl->Clients.clear();
}

size_t TTcpFleet::Accepted() const {
  return Impl->AcceptedCount;
}

std::vector<uint16_t> TTcpFleet::Ports() const {
  // Ports in the order Add returned them, NoAccept ones included.
  return Impl->Ports;
}

}  // namespace ulvar::thermosim
