#include "platform/Descriptors.h"

#include <errno.h>
#include <sys/resource.h>

namespace ulvar {

TDescriptorLimit RaiseDescriptorLimit() {
  TDescriptorLimit result;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.Unlimited = true;  // nothing known: nothing to refuse on
    return result;
  }
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Linux refuses RLIM_INFINITY above its nr_open: then keep what there is.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  result.Unlimited = limit.rlim_cur == RLIM_INFINITY;
  result.Soft = limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
  result.Hard = limit.rlim_max == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_max);
  return result;
}

bool IsOutOfDescriptors(int systemError) {
  return systemError == EMFILE || systemError == ENFILE;
}

}  // namespace ulvar
