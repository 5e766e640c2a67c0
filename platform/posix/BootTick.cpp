// The tick that counts a suspended machine's sleep, on Linux and the other POSIX systems.
#include <time.h>

#include <cstdint>

namespace ulvar {

uint32_t SystemBootMs() {
  timespec now{};
#ifdef CLOCK_BOOTTIME
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
#endif
    ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

}  // namespace ulvar
