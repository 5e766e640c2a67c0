#include "platform/Descriptors.h"

#include <winsock2.h>

namespace ulvar {

// Windows has no per-process count of open files to raise: kernel handles (files, sockets, serial
// ports, events, threads) are bounded at about 16 million per process and, in practice, by memory;
// Winsock sets no socket limit of its own. The C run time's 512 stdio streams are not used here.
TDescriptorLimit RaiseDescriptorLimit() {
  TDescriptorLimit result;
  result.Unlimited = true;
  result.Soft = result.Hard = 16u * 1024 * 1024;
  return result;
}

bool IsOutOfDescriptors(int systemError) {
  return systemError == WSAEMFILE || systemError == ERROR_TOO_MANY_OPEN_FILES;
}

}  // namespace ulvar
