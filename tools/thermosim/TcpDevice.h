// A fake thermometer on a loopback TCP port, for tests, the demo and anyone without a device.
//
// It listens on 127.0.0.1 (or the address its configuration names), serves any number of clients on
// a thread and io_context of its own, and keeps everything the clients send. What it sends, and how
// it ends a client, is set by a plain configuration record that a command line or a test fills in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ulvar {

struct TTcpDeviceConfig {
  enum class TOutput {
    Reading,    // Text every IntervalMs, the first at once
    ScanReply,  // "Kavrine " + Text every IntervalMs
    Silent,     // nothing
    Garbage,    // pseudo-random bytes (every value, CR and NUL among them) every IntervalMs
    Flood,      // Text over and over, as fast as the client takes it
  };

  TOutput Output = TOutput::Reading;
  std::string Text = "+023.5C\r";
  // When set, each interval's Text is asked for anew (a reading that changes over time); it is
  // called on the device's own thread.
  std::function<std::string()> TextSource;
  uint32_t IntervalMs = 500;
  // End a client once it has been sent this many bytes (the last send is cut to fit); 0: never.
  uint64_t CloseAfterBytes = 0;
  // End a client this long after it was accepted; 0: never.
  uint32_t CloseAfterMs = 0;
  // End clients with a reset (SO_LINGER 0) instead of a graceful close.
  bool Reset = false;
  // 0: a free port chosen by the system (see Port()).
  uint16_t Port = 0;
  // The IPv4 address it listens on. Another than the loopback address only in a network namespace
  // of the test's own, where nothing else can reach it.
  std::string Address = "127.0.0.1";
  // Of the garbage, the same for every client; 0: each client's own, from its port.
  uint32_t Seed = 0;
};

class TTcpDevice {
 public:
  explicit TTcpDevice(TTcpDeviceConfig config = {});
  ~TTcpDevice();  // stops
  TTcpDevice(const TTcpDevice&) = delete;
  TTcpDevice& operator=(const TTcpDevice&) = delete;

  // Starts listening and serving; returns the port. Throws std::system_error when it cannot
  // listen. Starting a running device only returns its port.
  uint16_t Start();
  // Ends every client (gracefully, or by reset when configured), stops listening and joins the
  // thread. Safe to call at any time, also repeatedly.
  void Stop();
  bool Running() const;

  const TTcpDeviceConfig& Config() const { return Settings; }
  uint16_t Port() const;

  // Everything clients sent, in arrival order (at most 1 MiB is kept).
  std::string Received() const;
  // Clients accepted so far; clients connected now; the remote ports of the clients accepted.
  size_t Accepted() const;
  size_t Connected() const;
  std::vector<uint16_t> ClientPorts() const;

  // Wait until the condition holds or the time is up; give whether it holds.
  bool WaitReceived(size_t bytes, uint32_t timeoutMs) const;
  bool WaitAccepted(size_t clients, uint32_t timeoutMs) const;
  bool WaitConnected(size_t clients, uint32_t timeoutMs) const;

 private:
  struct TImpl;
  TTcpDeviceConfig Settings;
  std::unique_ptr<TImpl> Impl;
};

}  // namespace ulvar
