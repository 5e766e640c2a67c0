// Waiting in tests for things that only happen while this thread processes its messages.
#pragma once

#include <cstdint>

#include "platform/Messages.h"
#include "platform/Tick.h"

namespace ulvar::test {

// Processes messages until Done() holds or TimeoutMs pass; gives whether it holds.
template <class Pred>
bool PumpUntil(Pred done, uint32_t timeoutMs = 5000) {
  uint32_t deadline = GetTickCount() + timeoutMs;
  while (!done()) {
    if (!TickBefore(GetTickCount(), deadline)) return false;
    ProcessMessages();
    Sleep(1);
  }
  return true;
}

inline void PumpFor(uint32_t ms) {
  PumpUntil([] { return false; }, ms);
}

}  // namespace ulvar::test
