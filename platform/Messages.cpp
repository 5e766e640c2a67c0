#include "platform/Messages.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MessageIo.h"
#include "platform/Tick.h"

namespace ulvar {

namespace {

enum class MessageState { Waiting, Running, Done, Withdrawn };

struct TMessage {
  std::function<void()> Work;
  MessageState State = MessageState::Waiting;
};

}  // namespace

class TMessageQueue {
 public:
  explicit TMessageQueue(uint64_t owner) : Owner(owner) {}

  const uint64_t Owner;  // the owning thread's number
  std::mutex Mutex;
  std::condition_variable Finished;
  std::deque<std::shared_ptr<TMessage>> Waiting;
  std::vector<std::pair<TPollerId, std::shared_ptr<std::function<void()>>>> Pollers;

  // Waking: without an io context a waiting owner sleeps on Arrived; with one it sleeps in the
  // context, which a posted wake-up handler ends. At most one such handler is outstanding.
  std::condition_variable Arrived;
  bool Woken = false;
  bool WakePosted = false;
  uint64_t WakeHandlersRun = 0;  // tells a spent wake-up from a socket's news in WaitForMessages
  std::unique_ptr<asio::io_context> Io;  // made by the owner on first use
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> Work;  // goes first

  // Under Mutex: a message or wake-up for the owner.
  void Notify() {
    Arrived.notify_all();
    if (!Io || WakePosted) return;
    WakePosted = true;
    asio::post(*Io, [this] {
      std::lock_guard lock(Mutex);
      WakePosted = false;
      ++WakeHandlersRun;
    });
  }
};

namespace {

std::atomic<TPollerId> nextPollerId{1};

void RunSwallowing(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    // A failing message must not take the processing thread down.
  }
}

}  // namespace

namespace {

// Threads are told apart by a number of our own: system thread ids are reused, and a queue must
// never take a later thread for its ended owner (which would run its messages on the wrong thread).
std::atomic<uint64_t> nextThreadNumber{1};

uint64_t CurrentThreadNumber() {
  thread_local const uint64_t number = nextThreadNumber.fetch_add(1);
  return number;
}

}  // namespace

TMessageQueueRef CurrentMessageQueue() {
  thread_local TMessageQueueRef queue = std::make_shared<TMessageQueue>(CurrentThreadNumber());
  return queue;
}

namespace {

std::mutex mainQueueLock;
TMessageQueueRef mainQueue;

}  // namespace

void MarkMainThread() {
  std::lock_guard lock(mainQueueLock);
  mainQueue = CurrentMessageQueue();
}

TMessageQueueRef MainMessageQueue() {
  std::lock_guard lock(mainQueueLock);
  return mainQueue;
}

bool DeliverMessage(const TMessageQueueRef& queue, std::function<void()> message, uint32_t timeoutMs) {
  if (!queue || !message) return false;
  if (queue->Owner == CurrentThreadNumber()) {
    RunSwallowing(message);
    return true;
  }
  auto entry = std::make_shared<TMessage>();
  entry->Work = std::move(message);
  std::unique_lock lock(queue->Mutex);
  queue->Waiting.push_back(entry);
  queue->Notify();
  bool finished = queue->Finished.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                           [&] { return entry->State == MessageState::Done; });
  if (!finished && entry->State == MessageState::Waiting) {
    entry->State = MessageState::Withdrawn;
    std::erase(queue->Waiting, entry);
  }
  return finished;
}

void QueueMessage(const TMessageQueueRef& queue, std::function<void()> message) {
  if (!queue || !message) return;
  auto entry = std::make_shared<TMessage>();
  entry->Work = std::move(message);
  std::lock_guard lock(queue->Mutex);
  queue->Waiting.push_back(std::move(entry));
  queue->Notify();
}

size_t PendingMessages(const TMessageQueueRef& queue) {
  std::lock_guard lock(queue->Mutex);
  return queue->Waiting.size();
}

void ProcessMessages() {
  TMessageQueueRef queue = CurrentMessageQueue();
  {
    std::lock_guard lock(queue->Mutex);
    queue->Woken = false;  // whoever woke this thread is looked after from here on
  }
  for (;;) {
    std::shared_ptr<TMessage> entry;
    {
      std::lock_guard lock(queue->Mutex);
      if (queue->Waiting.empty()) break;
      entry = queue->Waiting.front();
      queue->Waiting.pop_front();
      entry->State = MessageState::Running;
    }
    RunSwallowing(entry->Work);
    std::function<void()> spent;  // destroyed outside the lock: it may own anything
    {
      std::lock_guard lock(queue->Mutex);
      entry->State = MessageState::Done;
      spent.swap(entry->Work);
    }
    queue->Finished.notify_all();
  }

  // The io context's completions only record what happened; the pollers deliver it.
  if (queue->Io) queue->Io->poll();

  decltype(queue->Pollers) pollers;
  {
    std::lock_guard lock(queue->Mutex);
    pollers = queue->Pollers;
  }
  for (auto& [id, poll] : pollers) {
    bool stillRegistered = false;
    {
      std::lock_guard lock(queue->Mutex);
      for (auto& p : queue->Pollers) stillRegistered = stillRegistered || p.first == id;
    }
    if (stillRegistered) RunSwallowing(*poll);
  }
}

void WaitForMessages(uint32_t deadline) {
  TMessageQueueRef queue = CurrentMessageQueue();
  std::unique_lock lock(queue->Mutex);
  auto ready = [&] { return !queue->Waiting.empty() || queue->Woken; };
  while (!ready()) {
    uint32_t remaining = TickRemaining(deadline, GetTickCount());
    if (remaining == 0) break;
    asio::io_context* io = queue->Io.get();
    if (!io) {
      queue->Arrived.wait_for(lock, std::chrono::milliseconds(remaining), ready);
      break;
    }
    const uint64_t wakes = queue->WakeHandlersRun;
    lock.unlock();
    const size_t ran = io->run_one_for(std::chrono::milliseconds(remaining));
    lock.lock();
    // Anything but a wake-up handler that a message or WakeMessageQueue already accounted for is
    // a socket's news for ProcessMessages.
    if (ran == 0 || queue->WakeHandlersRun == wakes) break;
  }
  queue->Woken = false;
}

void WakeMessageQueue(const TMessageQueueRef& queue) {
  if (!queue) return;
  std::lock_guard lock(queue->Mutex);
  queue->Woken = true;
  queue->Notify();
}

asio::io_context& MessageQueueIo(const TMessageQueueRef& queue) {
  std::lock_guard lock(queue->Mutex);
  if (!queue->Io) {
    queue->Io = std::make_unique<asio::io_context>(1);
    queue->Work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        asio::make_work_guard(*queue->Io));
  }
  return *queue->Io;
}

namespace {

thread_local bool waitLimitSet = false;
thread_local uint32_t waitLimit = 0;

}  // namespace

TWaitLimit::TWaitLimit(uint32_t deadline) : HadLimit(waitLimitSet), PreviousDeadline(waitLimit) {
  waitLimit = LimitWaitDeadline(deadline);
  waitLimitSet = true;
}

TWaitLimit::~TWaitLimit() {
  waitLimitSet = HadLimit;
  waitLimit = PreviousDeadline;
}

uint32_t LimitWaitDeadline(uint32_t deadline) {
  return waitLimitSet && TickBefore(waitLimit, deadline) ? waitLimit : deadline;
}

TPollerId AddPoller(std::function<void()> poll) {
  TMessageQueueRef queue = CurrentMessageQueue();
  TPollerId id = nextPollerId.fetch_add(1);
  std::lock_guard lock(queue->Mutex);
  queue->Pollers.emplace_back(id, std::make_shared<std::function<void()>>(std::move(poll)));
  return id;
}

void RemovePoller(TPollerId id) {
  TMessageQueueRef queue = CurrentMessageQueue();
  std::lock_guard lock(queue->Mutex);
  std::erase_if(queue->Pollers, [id](const auto& p) { return p.first == id; });
}

}  // namespace ulvar
