// Message delivery to a thread: the stand-in for a window's message queue.
//
// Every thread has one queue. Other threads send or post work to it; the work runs only when the
// owning thread calls ProcessMessages(). A thread that never processes messages (a console main
// thread) therefore never runs anything sent to it, and senders give up after their time-out.
// A queue whose thread has ended is like one that is never processed: nothing sent to it runs, on
// that thread or any other.
// Pollers let something that makes progress only on its owning thread (an Asio io_context) be
// driven by the same ProcessMessages() call.
//
// A thread that wants to react at once, rather than at its next poll, waits with WaitForMessages:
// it returns when a message arrives, when one of the thread's sockets has news, or when another
// thread wakes it, and the caller then processes messages. Waiting is how a thread takes part in
// event delivery without spinning.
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

// The program's main thread, named once at start-up: notifications that a window program would get
// on its main thread go to this queue. Null until named.
void MarkMainThread();
TMessageQueueRef MainMessageQueue();

// Components whose notifications go to the main thread (serial ports) send them instead to the
// thread that opens them, once that thread has called this: a thread that serves a device of its
// own then handles its data without waking the main thread for every line.
void TakeNotificationsOnThisThread();
// The queue for notifications of a component opened now, on the calling thread: its own when it
// asked for them, else Fallback.
TMessageQueueRef NotificationQueue(const TMessageQueueRef& fallback);

// Number of messages waiting in the queue (not yet started).
size_t PendingMessages(const TMessageQueueRef& queue);

// Runs the messages waiting in the calling thread's queue (also those that arrive meanwhile), then
// polls the thread's pollers once. Exceptions of a message or poller are swallowed.
void ProcessMessages();

// Blocks the calling thread until ProcessMessages may have something to do (a message waits, a
// socket made on this thread has news, or WakeMessageQueue was called for it since it last
// processed messages)
// or until the tick Deadline has come. Returns at once when a message already waits. It runs no
// message itself; callers loop: wait, process, check their condition.
void WaitForMessages(uint32_t deadline);

// Ends the queue's thread's current or next WaitForMessages; from any thread.
void WakeMessageQueue(const TMessageQueueRef& queue);

// A caller that keeps a schedule bounds the waits that code it calls makes on this thread: while a
// TWaitLimit lives, LimitWaitDeadline gives no deadline later than the limit's. Limits nest; the
// earliest counts.
class TWaitLimit {
 public:
  explicit TWaitLimit(uint32_t deadline);
  ~TWaitLimit();
  TWaitLimit(const TWaitLimit&) = delete;
  TWaitLimit& operator=(const TWaitLimit&) = delete;

 private:
  bool HadLimit;
  uint32_t PreviousDeadline;
};
// The earlier of Deadline and the calling thread's current wait limit.
uint32_t LimitWaitDeadline(uint32_t deadline);

using TPollerId = uint64_t;
// Registers Poll with the calling thread's queue; it runs inside that thread's ProcessMessages().
TPollerId AddPoller(std::function<void()> poll);
// Removes a poller of the calling thread's queue; safe from inside a poll.
void RemovePoller(TPollerId id);

}  // namespace ulvar
