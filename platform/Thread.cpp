/*
 * Counts running threads under a mutex; Ended wakes every waiter when the count reaches zero, and
 * WaitForNone sleeps on that condition.
 */
#include "platform/Thread.h"

#include <chrono>

namespace ulvar {

void TThreadCount::Started() {
  std::lock_guard guard(Lock);
  ++Count;
}

void TThreadCount::Ended() {
  std::lock_guard guard(Lock);
  if (--Count == 0) NoneLeft.notify_all();
}

bool TThreadCount::WaitForNone(uint32_t timeoutMs) {
  std::unique_lock guard(Lock);
  return NoneLeft.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return Count == 0; });
}

}  // namespace ulvar
