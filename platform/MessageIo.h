// What the platform's sockets need of a thread's message queue: an Asio io_context to make their
// socket objects with, and a thread's WaitForMessages that also ends when one of its sockets is
// ready. A socket costs its own descriptor, and its thread one more (see SocketWaiter.h), however
// many sockets the thread owns; the context is one for the process, and is never run: sockets are
// used only by non-blocking calls of their own thread.
#pragma once

#include <cstdint>

#include "platform/Messages.h"

namespace asio {
class io_context;
}

namespace ulvar {

asio::io_context& SocketIo();

using TSocketWatchId = uint64_t;
// Watches a socket of the queue's thread, with no interest yet. Raises std::system_error when the
// thread's waiter cannot be made (out of descriptors).
TSocketWatchId AddSocketWatch(const TMessageQueueRef& queue, uint64_t handle);
void RemoveSocketWatch(const TMessageQueueRef& queue, TSocketWatchId id);
// What ends the thread's WaitForMessages: the socket readable, writable, or either. Once the socket
// is found ready for it, the interest is cleared, so a thread that does not take what is ready is
// not woken for it over and over; it sets it again when it wants to hear of more.
void SetSocketWatch(const TMessageQueueRef& queue, TSocketWatchId id, bool read, bool write);
struct TSocketWatchState {
  bool Read = false, Write = false;
  // The thread's last wait, whose messages are being processed now, looked at the socket and found
  // it not ready for what it was watched for: the owner need not ask the system in this pass.
  bool Quiet = false;
};
TSocketWatchState GetSocketWatch(const TMessageQueueRef& queue, TSocketWatchId id);
// A resting socket is left out of the thread's waits: what it receives waits in the system's buffer
// without waking the thread, which serves its other sockets meanwhile.
void SetSocketWatchResting(const TMessageQueueRef& queue, TSocketWatchId id, bool resting);

}  // namespace ulvar
