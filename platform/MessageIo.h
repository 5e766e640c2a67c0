// The Asio io_context of a thread's message queue, for the platform's sockets: their completions
// run on the queue's thread while it processes messages, and they end its WaitForMessages. The
// context lives as long as the queue; hold the queue reference while the context is in use.
#pragma once

#include "platform/Messages.h"

namespace asio {
class io_context;
}

namespace ulvar {

// Made on first use; call it on the queue's own thread.
asio::io_context& MessageQueueIo(const TMessageQueueRef& queue);

}  // namespace ulvar
