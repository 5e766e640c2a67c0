#include "platform/Messages.h"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/MessageIo.h"
#include "platform/SocketWaiter.h"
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
  struct TPoller {
    TPoller(TPollerId id, std::function<void()> poll) : Id(id), Poll(std::move(poll)) {}
    const TPollerId Id;
    const std::function<void()> Poll;
    bool Removed = false;  // under Mutex: a pass that copied it before skips it
  };
  std::vector<std::shared_ptr<TPoller>> Pollers;  // in the order added

  // A waiting owner sleeps on Arrived, or in its socket waiter while it has sockets to watch.
  std::condition_variable Arrived;
  bool Woken = false;
  struct TWatch {
    uint64_t Handle;
    bool Read = false, Write = false;
    bool Resting = false;  // left out of the waits
    bool Quiet = false;    // a wait since the interest was last set found the socket not ready
  };
  // A thread may own a thousand sockets: each looked up by its id at once.
  std::unordered_map<TSocketWatchId, TWatch> Watches;
  std::unique_ptr<TSocketWaiter> Waiter;  // made with the first watch
  bool InWaiter = false;
  // What a wait found holds for the processing that follows it, and no longer: an owner that then
  // processes again without waiting finds its sockets by asking the system.
  bool LookedSinceProcess = false;
  bool FreshPass = false;

  // Under Mutex: a message or wake-up for the owner.
  void Notify() {
    Arrived.notify_all();
    if (InWaiter) Waiter->Wake();
  }

  TWatch* FindWatch(TSocketWatchId id) {
    auto found = Watches.find(id);
    return found == Watches.end() ? nullptr : &found->second;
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

namespace {

thread_local bool notificationsHere = false;

}  // namespace

void TakeNotificationsOnThisThread() {
  notificationsHere = true;
}

TMessageQueueRef NotificationQueue(const TMessageQueueRef& fallback) {
  return notificationsHere ? CurrentMessageQueue() : fallback;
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
    queue->FreshPass = std::exchange(queue->LookedSinceProcess, false);
  }
  struct TPassEnd {
    TMessageQueue& Queue;
    ~TPassEnd() {
      std::lock_guard lock(Queue.Mutex);
      Queue.FreshPass = false;
    }
  } passEnd{*queue};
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
  for (const auto& poller : pollers) {
    bool removed = false;
    {
      std::lock_guard lock(queue->Mutex);
      removed = poller->Removed;  // by an earlier poll of this pass
    }
    if (!removed) RunSwallowing(poller->Poll);
  }
}

void WaitForMessages(uint32_t deadline) {
  TMessageQueueRef queue = CurrentMessageQueue();
  std::unique_lock lock(queue->Mutex);
  auto ready = [&] { return !queue->Waiting.empty() || queue->Woken; };
  const uint32_t remaining = ready() ? 0 : TickRemaining(deadline, GetTickCount());
  thread_local std::vector<TSocketWaitItem> items;
  thread_local std::vector<TSocketWatchId> ids;
  items.clear();
  ids.clear();
  for (const auto& [id, watch] : queue->Watches) {
    if ((!watch.Read && !watch.Write) || watch.Resting) continue;
    items.push_back({watch.Handle, watch.Read, watch.Write, false});
    ids.push_back(id);
  }
  queue->LookedSinceProcess = false;
  if (items.empty()) {
    if (remaining > 0) queue->Arrived.wait_for(lock, std::chrono::milliseconds(remaining), ready);
  } else {
    // Also without a wait, when a message is already there: one look at every socket spares the
    // processing that follows a call of the system for each.
    queue->InWaiter = true;
    lock.unlock();
    const bool looked = queue->Waiter->Wait(items, remaining);
    lock.lock();
    queue->InWaiter = false;
    for (size_t i = 0; i < items.size(); ++i) {
      auto* watch = queue->FindWatch(ids[i]);
      if (!watch || watch->Read != items[i].Read || watch->Write != items[i].Write) continue;
      if (items[i].Fired) {
        watch->Read = watch->Write = false;
        watch->Quiet = false;
      } else {
        watch->Quiet = looked;
      }
    }
    queue->LookedSinceProcess = looked;
  }
  queue->Woken = false;
}

void WakeMessageQueue(const TMessageQueueRef& queue) {
  if (!queue) return;
  std::lock_guard lock(queue->Mutex);
  queue->Woken = true;
  queue->Notify();
}

asio::io_context& SocketIo() {
  // Left to the system at the end: sockets of threads still ending may hold it.
  static asio::io_context* io = new asio::io_context(1);
  return *io;
}

namespace {

std::atomic<TSocketWatchId> nextWatchId{1};

}  // namespace

TSocketWatchId AddSocketWatch(const TMessageQueueRef& queue, uint64_t handle) {
  std::lock_guard lock(queue->Mutex);
  if (!queue->Waiter) queue->Waiter = TSocketWaiter::Make();
  const TSocketWatchId id = nextWatchId.fetch_add(1);
  queue->Watches.emplace(id, TMessageQueue::TWatch{handle});
  return id;
}

void RemoveSocketWatch(const TMessageQueueRef& queue, TSocketWatchId id) {
  std::lock_guard lock(queue->Mutex);
  queue->Watches.erase(id);
}

void SetSocketWatch(const TMessageQueueRef& queue, TSocketWatchId id, bool read, bool write) {
  std::lock_guard lock(queue->Mutex);
  if (auto* watch = queue->FindWatch(id)) {
    if (watch->Read != read || watch->Write != write) watch->Quiet = false;
    watch->Read = read;
    watch->Write = write;
  }
}

TSocketWatchState GetSocketWatch(const TMessageQueueRef& queue, TSocketWatchId id) {
  std::lock_guard lock(queue->Mutex);
  auto* watch = queue->FindWatch(id);
  if (watch == nullptr) return {};
  return {watch->Read, watch->Write, watch->Quiet && !watch->Resting && queue->FreshPass};
}

void SetSocketWatchResting(const TMessageQueueRef& queue, TSocketWatchId id, bool resting) {
  std::lock_guard lock(queue->Mutex);
  if (auto* watch = queue->FindWatch(id)) {
    if (resting != watch->Resting) watch->Quiet = false;  // what came meanwhile is not yet looked at
    watch->Resting = resting;
  }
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
  auto poller = std::make_shared<TMessageQueue::TPoller>(id, std::move(poll));
  std::lock_guard lock(queue->Mutex);
  queue->Pollers.push_back(std::move(poller));
  return id;
}

void RemovePoller(TPollerId id) {
  TMessageQueueRef queue = CurrentMessageQueue();
  std::lock_guard lock(queue->Mutex);
  auto found = std::find_if(queue->Pollers.begin(), queue->Pollers.end(),
                            [id](const auto& poller) { return poller->Id == id; });
  if (found == queue->Pollers.end()) return;
  (*found)->Removed = true;
  queue->Pollers.erase(found);
}

}  // namespace ulvar
