/*
 * Both ticks come from system clocks plus the test shifts. GetTickCount truncates steady_clock
 * milliseconds to 32 bits, while GetBootTickCount starts from the platform's boot milliseconds;
 * each adds the offset and wraps modulo 2^32. The shifts are relaxed atomics, so a test may set
 * them from any thread, though that orders no other data.
 */
#include "platform/Tick.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace ulvar {

namespace {
std::atomic<uint32_t> tickOffset{0};
std::atomic<uint32_t> suspendedForTest{0};
}  // namespace

// In platform/posix or platform/win32: the system's milliseconds since it started, the time it
// was suspended included.
uint32_t SystemBootMs();

uint32_t GetTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Truncation and then unsigned addition wrap: with offset 0xFFFFFF00, a reading of 0x200 becomes
  // 0x100.
  return static_cast<uint32_t>(ms.count()) + tickOffset.load(std::memory_order_relaxed);
}

uint32_t GetBootTickCount() {
  return SystemBootMs() + tickOffset.load(std::memory_order_relaxed) +
         suspendedForTest.load(std::memory_order_relaxed);
}

void SetSuspendedForTest(uint32_t ms) {
  suspendedForTest.store(ms, std::memory_order_relaxed);
}

void SetTickOffset(uint32_t offset) {
  tickOffset.store(offset, std::memory_order_relaxed);
}
uint32_t GetTickOffset() {
  return tickOffset.load(std::memory_order_relaxed);
}

void Sleep(uint32_t milliseconds) {
  // Zero gives up the time slice rather than calling sleep_for with nothing to wait.
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace ulvar
