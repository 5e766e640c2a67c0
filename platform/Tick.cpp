#include "platform/Tick.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace ulvar {

namespace {
std::atomic<uint32_t> tickOffset{0};
}

uint32_t GetTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count()) + tickOffset.load(std::memory_order_relaxed);
}

void SetTickOffset(uint32_t offset) {
  tickOffset.store(offset, std::memory_order_relaxed);
}
uint32_t GetTickOffset() {
  return tickOffset.load(std::memory_order_relaxed);
}

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace ulvar
