// Message delivery to a thread: the stand-in for a window's message queue.
//
// Every thread has one queue. Other threads send or post work to it; the work runs only when the
// owning thread calls ProcessMessages(). A thread that never processes messages (a console main
// thread) therefore never runs anything sent to it, and senders give up after their time-out.
// A queue whose thread has ended is like one that is never processed: nothing sent to it runs, on
// that thread or any other.
// Pollers let something that makes progress only on its owning thread (an Asio io_context) be
// driven by the same ProcessMessages() call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ulvar {

class TMessageQueue;
using TMessageQueueRef = std::shared_ptr<TMessageQueue>;

// The calling thread's queue, made on first use; it outlives the thread as long as referenced.
TMessageQueueRef CurrentMessageQueue();

// Runs Message on the queue's thread the next time that thread processes messages and waits at
// most TimeoutMs for it to finish. A message that has not started by then is withdrawn and never
// runs. Returns true when the message ran to its end in time. Sending to the calling thread's own
// queue runs the message at once.
bool DeliverMessage(const TMessageQueueRef& queue, std::function<void()> message, uint32_t timeoutMs);

// Queues Message for the queue's thread without waiting.
void QueueMessage(const TMessageQueueRef& queue, std::function<void()> message);

// Number of messages waiting in the queue (not yet started).
size_t PendingMessages(const TMessageQueueRef& queue);

// Runs the messages waiting in the calling thread's queue (also those that arrive meanwhile), then
// polls the thread's pollers once. Exceptions of a message or poller are swallowed.
void ProcessMessages();

using TPollerId = uint64_t;
// Registers Poll with the calling thread's queue; it runs inside that thread's ProcessMessages().
TPollerId AddPoller(std::function<void()> poll);
// Removes a poller of the calling thread's queue; safe from inside a poll.
void RemovePoller(TPollerId id);

}  // namespace ulvar
