/*
 * Holds one test probe shared by all threads in an atomic; ProbeAppend asks it, answering true
 * while none is set.
 */
#include "platform/FileAppend.h"

#include <atomic>

namespace ulvar {

namespace {
std::atomic<TAppendProbe> probe{nullptr};
}

void SetAppendProbe(TAppendProbe newProbe) {
  probe.store(newProbe);
}

bool ProbeAppend(TAppendStep step) {
  TAppendProbe current = probe.load();
  return current == nullptr || current(step);
}

}  // namespace ulvar
