// Thread services beyond std::thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ulvar {

// Raises the calling thread to the highest priority below time-critical, where the system allows
// it; when it refuses (no privilege), the thread keeps its priority.
void RaiseCurrentThreadPriority();

// Counts threads that nobody joins (they free themselves), so that what they use is taken down
// only after they have ended.
class TThreadCount {
 public:
  void Started();
  void Ended();
  // True once none runs; false when some still do after TimeoutMs.
  bool WaitForNone(uint32_t timeoutMs);

 private:
  std::mutex Lock;
  std::condition_variable NoneLeft;
  int Count = 0;
};

}  // namespace ulvar
