// The tick that counts a suspended machine's sleep on Windows: the system's tick count goes on
// while it sleeps.
#include <windows.h>

#include <cstdint>

namespace ulvar {

uint32_t SystemBootMs() {
  return static_cast<uint32_t>(::GetTickCount64());
}

}  // namespace ulvar
