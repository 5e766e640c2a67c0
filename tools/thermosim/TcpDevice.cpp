/*
 * Runs one simulated TCP thermometer. Start binds and listens, then a thread of its own runs an
 * io_context in which Accept, Read, Tick, Write and End drive every client asynchronously. Each
 * accepted client is a TClient kept alive by the Clients set and by the shared_ptr that every
 * pending handler captures. Only the io thread touches clients and the acceptor. The received
 * bytes and the counters sit under Mutex, and every change to them is announced on Changed so the
 * Wait methods can block on it.
 */
#include "tools/thermosim/TcpDevice.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/Config.h"

namespace ulvar {

namespace {

using asio::ip::tcp;
using TOutput = TTcpDeviceConfig::TOutput;

// Cap on kept received bytes: 1 << 20 is 1048576, and bytes arriving after that are dropped.
constexpr size_t ReceivedLimit = 1 << 20;
// FloodBlock grows by whole copies of its unit until it reaches this size, so it can end a little
// longer: a 7-byte text gives 9363 copies, 65541 bytes.
constexpr size_t FloodBlockSize = 64 * 1024;
constexpr size_t GarbageSize = 16;

}  // namespace

// Config refers to the owning TTcpDevice's Settings, so it stays valid exactly as long as that
// object.
struct TTcpDevice::TImpl {
  // Per-connection state. The Clients set holds one reference and each pending handler holds
  // another, so a client outlives its removal from the set until its last handler has run.
  struct TClient {
    TClient(tcp::socket socket, uint32_t seed)
        : Socket(std::move(socket)),
          Ticker(Socket.get_executor()),
          Lifetime(Socket.get_executor()),
          Seed(seed) {}
    tcp::socket Socket;
    asio::steady_timer Ticker;
    asio::steady_timer Lifetime;
    // Bytes the peer has taken, summed from write completions and compared against
    // CloseAfterBytes.
    uint64_t Sent = 0;
    bool Writing = false;  // at most one send in flight: a client that does not read costs nothing more
    // Set once by End; handlers check it so nothing is restarted on a closed socket.
    bool Ended = false;
    // Buffer of the send in flight; it must stay untouched until async_write completes, which
    // Writing guards.
    std::string Out;
    std::array<char, 4096> In;
    // xorshift32 state for Garbage; a state of 0 would stay 0.
    uint32_t Seed;
  };
  using TClientRef = std::shared_ptr<TClient>;

  explicit TImpl(const TTcpDeviceConfig& config) : Config(config) {
    // An empty Text could never fill the block, so the character '0' is flooded instead.
    std::string unit = Config.Text.empty() ? std::string("0") : Config.Text;
    while (FloodBlock.size() < FloodBlockSize) FloodBlock += unit;
  }

  const TTcpDeviceConfig& Config;
  std::string FloodBlock;

  std::mutex StartStop;
  std::thread Thread;
  std::unique_ptr<asio::io_context> Io;
  std::unique_ptr<tcp::acceptor> Acceptor;
  std::unique_ptr<asio::steady_timer> Retry;
  std::set<TClientRef> Clients;  // the io thread's, once it runs
  uint16_t ListenPort = 0;       // under StartStop

  // Guards Received, the counters and Ports, which the io thread writes and callers read; Changed
  // is notified after each change.
  mutable std::mutex Mutex;
  mutable std::condition_variable Changed;
  std::string Received;
  size_t AcceptedCount = 0;
  size_t ConnectedCount = 0;
  std::vector<uint16_t> Ports;

  template <class Pred>
  bool Wait(uint32_t timeoutMs, Pred pred) const {
    // wait_for with a predicate rechecks it after each notification and once at the deadline, so
    // it returns true as soon as the condition holds and false on timeout.
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
  }

  void Accept() {
    Acceptor->async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      // Stop closes the acceptor, which completes this handler with an error; this check ends the
      // accept chain instead of retrying.
      if (!Acceptor->is_open()) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly rather than spin.
        Retry->expires_after(std::chrono::milliseconds(10));
        Retry->async_wait([this](const asio::error_code& e) {
          if (!e && Acceptor->is_open()) Accept();
        });
        return;
      }
      asio::error_code ignored;
      // On failure the ignored error leaves a default endpoint, whose port is 0.
      uint16_t port = socket.remote_endpoint(ignored).port();
      // Without a configured seed, each client's stream derives from its remote port; the
      // constant's high 16 bits are nonzero, so xor with a 16-bit port never yields the stuck
      // state 0.
      auto client =
          std::make_shared<TClient>(std::move(socket), Config.Seed ? Config.Seed : 0x9E3779B9u ^ port);
      {
        std::lock_guard lock(Mutex);
        ++AcceptedCount;
        ++ConnectedCount;
        Ports.push_back(port);
      }
      Changed.notify_all();
      // Clients is used only on the io thread, so it takes no lock.
      Clients.insert(client);
      Begin(client);
      // Re-arms for the next connection; one accept is pending at a time.
      Accept();
    });
  }

  // Every mode reads from the start; the lifetime timer runs only when CloseAfterMs is set; then
  // Flood sends its first block, or the first Tick sends at once.
  void Begin(const TClientRef& client) {
    Read(client);
    if (Config.CloseAfterMs) {
      client->Lifetime.expires_after(std::chrono::milliseconds(Config.CloseAfterMs));
      client->Lifetime.async_wait([this, client](const asio::error_code& ec) {
        // A timer cancelled by End completes with an error and is ignored; expiry counts as a
        // local close, so Reset applies.
        if (!ec) End(client, false);
      });
    }
    switch (Config.Output) {
      case TOutput::Silent:
        break;
      case TOutput::Flood:
        Write(client, FloodBlock);
        break;
      default:
        Tick(client);
    }
  }

  void Read(const TClientRef& client) {
    client->Socket.async_read_some(
        asio::buffer(client->In), [this, client](const asio::error_code& ec, size_t n) {
          // Bytes are kept even when the same completion also reports an error such as end of
          // file.
          if (n) {
            {
              std::lock_guard lock(Mutex);
              // Example: with 1048000 bytes kept and n = 4096, room is 576 and only 576 bytes are
              // appended.
              size_t room = ReceivedLimit - std::min(ReceivedLimit, Received.size());
              Received.append(client->In.data(), std::min(n, room));
            }
            Changed.notify_all();
          }
          if (ec) {
            // Any error, end of file included, means the peer is gone, so End skips the reset.
            End(client, true);
            return;
          }
          if (!client->Ended) Read(client);
        });
  }

  std::string Payload(TClient& client) {
    switch (Config.Output) {
      case TOutput::ScanReply:
        return "Kavrine " + Text();
      case TOutput::Garbage: {
        std::string bytes(GarbageSize, '\0');
        for (char& c : bytes) {
          client.Seed ^= client.Seed << 13;  // xorshift32
          client.Seed ^= client.Seed >> 17;
          client.Seed ^= client.Seed << 5;
          c = static_cast<char>(client.Seed & 0xFF);
        }
        return bytes;
      }
      default:
        return Text();
    }
  }

  std::string Text() const { return Config.TextSource ? Config.TextSource() : Config.Text; }

  // If the previous send is still in flight, this tick's payload is dropped rather than queued, so
  // a peer that stops reading builds no backlog. The interval is at least 1 ms, so 0 does not
  // spin.
  void Tick(const TClientRef& client) {
    if (client->Ended) return;
    if (!client->Writing) Write(client, Payload(*client));
    // Write may have ended the client when the byte limit was already used up; then no timer is
    // armed.
    if (client->Ended) return;
    client->Ticker.expires_after(std::chrono::milliseconds(std::max<uint32_t>(Config.IntervalMs, 1)));
    client->Ticker.async_wait([this, client](const asio::error_code& ec) {
      if (!ec) Tick(client);
    });
  }

  // The payload is cut to what CloseAfterBytes still allows. Example: with a limit of 20 and Sent
  // 16, an 8-byte line shrinks to 4 bytes; the next call finds room 0 and ends the client.
  void Write(const TClientRef& client, std::string data) {
    if (Config.CloseAfterBytes) {
      uint64_t room = Config.CloseAfterBytes - std::min(Config.CloseAfterBytes, client->Sent);
      if (data.size() > room) data.resize(room);
      if (data.empty()) {
        End(client, false);
        return;
      }
    }
    if (data.empty()) return;
    client->Out = std::move(data);
    client->Writing = true;
    asio::async_write(client->Socket, asio::buffer(client->Out),
                      [this, client](const asio::error_code& ec, size_t n) {
                        client->Writing = false;
                        // n counts the bytes written even when the write failed part way.
                        client->Sent += n;
                        if (client->Ended) return;
                        // Reaching the limit ends the client right after the send that reached it,
                        // not on the next tick.
                        if (ec || (Config.CloseAfterBytes && client->Sent >= Config.CloseAfterBytes)) {
                          End(client, bool(ec));
                          return;
                        }
                        // Flood keeps exactly one block in flight and sends the next as the
                        // previous one completes.
                        if (Config.Output == TOutput::Flood) Write(client, FloodBlock);
                      });
  }

  // Ends a client: by reset when configured, unless the peer has already gone.
  void End(const TClientRef& client, bool peerGone) {
    // Repeat calls do nothing, so read, write, timers and Stop may each end the same client.
    if (client->Ended) return;
    client->Ended = true;
    client->Ticker.cancel();
    client->Lifetime.cancel();
    asio::error_code ignored;
    if (Config.Reset && !peerGone) {
      // Linger on with a zero timeout makes the close below send a reset instead of a FIN.
      client->Socket.set_option(asio::socket_base::linger(true, 0), ignored);
    } else {
      client->Socket.shutdown(tcp::socket::shutdown_send, ignored);
    }
    client->Socket.close(ignored);
    // Drops the set's reference; pending handlers keep the client until they complete with errors.
    Clients.erase(client);
    {
      std::lock_guard lock(Mutex);
      --ConnectedCount;
    }
    Changed.notify_all();
  }
};

// Settings is declared before Impl, so it exists before TImpl takes a reference to it.
TTcpDevice::TTcpDevice(TTcpDeviceConfig config)
    : Settings(std::move(config)), Impl(std::make_unique<TImpl>(Settings)) {}

TTcpDevice::~TTcpDevice() {
  Stop();
}

uint16_t TTcpDevice::Start() {
  std::lock_guard lock(Impl->StartStop);
  if (Impl->Thread.joinable()) return Impl->ListenPort;
  auto io = std::make_unique<asio::io_context>();
  auto acceptor = std::make_unique<tcp::acceptor>(*io);
  // The throwing open, bind and listen raise std::system_error on a bad address or a taken port,
  // and nothing is stored in Impl before listen succeeds.
  tcp::endpoint local(asio::ip::make_address_v4(Settings.Address), Settings.Port);
  acceptor->open(local.protocol());
#if ULVAR_POSIX
  // Lets a restarted simulator take its fixed port again at once. (On Windows this option would
  // let two listeners share the port, so it stays off there.)
  acceptor->set_option(tcp::acceptor::reuse_address(true));
#endif
  acceptor->bind(local);
  acceptor->listen();
  Impl->ListenPort = acceptor->local_endpoint().port();
  Impl->Retry = std::make_unique<asio::steady_timer>(*io);
  Impl->Acceptor = std::move(acceptor);
  Impl->Io = std::move(io);
  // The first accept is queued before the thread exists; run picks it up.
  Impl->Accept();
  Impl->Thread = std::thread([io = Impl->Io.get()] {
    // The work guard keeps run going while nothing is pending; only Io->stop from Stop ends it.
    auto work = asio::make_work_guard(*io);
    for (;;) {
      try {
        io->run();
        return;
      } catch (...) {
        // A failing handler must not end the device; the rest go on.
      }
    }
  });
  return Impl->ListenPort;
}

void TTcpDevice::Stop() {
  std::lock_guard lock(Impl->StartStop);
  if (!Impl->Thread.joinable()) return;
  TImpl* impl = Impl.get();
  // Clients and the acceptor belong to the io thread, so teardown is posted there.
  asio::post(*impl->Io, [impl] {
    asio::error_code ignored;
    impl->Acceptor->close(ignored);
    impl->Retry->cancel();
    // Copied because End erases from Clients during the walk.
    auto clients = impl->Clients;
    for (const auto& client : clients) impl->End(client, false);
    impl->Io->stop();
  });
  impl->Thread.join();
  // Handlers still queued hold clients; destroying the io_context lets go of them.
  impl->Clients.clear();
  // The timer and acceptor are released before the io_context they were made on.
  impl->Retry.reset();
  impl->Acceptor.reset();
  impl->Io.reset();
}

bool TTcpDevice::Running() const {
  std::lock_guard lock(Impl->StartStop);
  return Impl->Thread.joinable();
}

uint16_t TTcpDevice::Port() const {
  std::lock_guard lock(Impl->StartStop);
  return Impl->ListenPort;
}

std::string TTcpDevice::Received() const {
  std::lock_guard lock(Impl->Mutex);
  return Impl->Received;
}

size_t TTcpDevice::Accepted() const {
  std::lock_guard lock(Impl->Mutex);
  return Impl->AcceptedCount;
}

size_t TTcpDevice::Connected() const {
  std::lock_guard lock(Impl->Mutex);
  return Impl->ConnectedCount;
}

std::vector<uint16_t> TTcpDevice::ClientPorts() const {
  std::lock_guard lock(Impl->Mutex);
  return Impl->Ports;
}

bool TTcpDevice::WaitReceived(size_t bytes, uint32_t timeoutMs) const {
  return Impl->Wait(timeoutMs, [&] { return Impl->Received.size() >= bytes; });
}

bool TTcpDevice::WaitAccepted(size_t clients, uint32_t timeoutMs) const {
  return Impl->Wait(timeoutMs, [&] { return Impl->AcceptedCount >= clients; });
}

bool TTcpDevice::WaitConnected(size_t clients, uint32_t timeoutMs) const {
  // Needs an exact count, so it can also wait for clients to leave, e.g. WaitConnected(0, ms).
  return Impl->Wait(timeoutMs, [&] { return Impl->ConnectedCount == clients; });
}

}  // namespace ulvar
