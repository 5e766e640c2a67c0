#include "platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ulvar {

void RaiseCurrentThreadPriority() {
  // Linux keeps a nice value per thread; two steps up, as Windows' highest is two above normal.
  // Without the privilege to raise it, the request is refused and nothing changes.
  const pid_t thread = ::gettid();
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (errno != 0) return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), std::max(nice - 2, -20));
}

}  // namespace ulvar
