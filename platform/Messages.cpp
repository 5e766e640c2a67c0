#include "platform/Messages.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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
}

size_t PendingMessages(const TMessageQueueRef& queue) {
  std::lock_guard lock(queue->Mutex);
  return queue->Waiting.size();
}

void ProcessMessages() {
  TMessageQueueRef queue = CurrentMessageQueue();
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
