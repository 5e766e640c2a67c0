// How a thread that owns sockets sleeps: until one of them is ready for what it waits for, another
// thread wakes it, or a time-out. One per message queue, made with the queue's first watched socket;
// it costs one descriptor (an eventfd on Linux, a loopback socket on Windows).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ulvar {

struct TSocketWaitItem {
  uint64_t Handle = 0;  // the native socket
  bool Read = false;    // wait for data, the peer's end, or an error
  bool Write = false;   // wait for room to send, a connection made or refused
  bool Fired = false;   // out: ready for one of them (or failed)
};

class TSocketWaiter {
 public:
  virtual ~TSocketWaiter() = default;
  // Raises std::system_error when the descriptor cannot be had.
  static std::unique_ptr<TSocketWaiter> Make();
  // Sleeps until an item is ready, Wake is called, or TimeoutMs have passed; marks the items that
  // are ready. A Wake that came before the call ends it at once. False when the wait was cut short
  // before it looked at the items (a signal): unmarked ones may be ready too.
  virtual bool Wait(std::vector<TSocketWaitItem>& items, uint32_t timeoutMs) = 0;
  // From any thread.
  virtual void Wake() = 0;
};

}  // namespace ulvar
