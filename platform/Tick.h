// The system's 32-bit millisecond tick and sleeping.
//
// The tick wraps around after about 49.7 days, so deadlines are never compared with "<" on raw
// values: TickBefore compares by signed distance and stays right across the wrap. Tests shift the
// tick's origin (SetTickOffset) to run time-outs across the wrap.
#pragma once

#include <cstdint>

namespace ulvar {

uint32_t GetTickCount();

// A tick that goes on while the machine is suspended, where the plain tick may stop (Linux), for
// how old a reading is: a value read before an hour asleep is an hour old. Same wrap rules.
uint32_t GetBootTickCount();

// Adds Offset to every tick, both kinds, from now on (tests only).
void SetTickOffset(uint32_t offset);
uint32_t GetTickOffset();
// As if the machine had been suspended for Ms: GetBootTickCount moves on, GetTickCount does not
// (tests only; 0 puts it back).
void SetSuspendedForTest(uint32_t ms);

// Is tick a before tick b (by less than half the tick range)?
inline bool TickBefore(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}
// Milliseconds from now until deadline; 0 when it has passed.
inline uint32_t TickRemaining(uint32_t deadline, uint32_t now) {
  return TickBefore(now, deadline) ? deadline - now : 0;
}

void Sleep(uint32_t milliseconds);

}  // namespace ulvar
