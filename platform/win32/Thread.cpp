/*
 * Lifts the calling thread to the highest normal priority, ignoring failure.
 */
#include "platform/Thread.h"

#include <windows.h>

namespace ulvar {

void RaiseCurrentThreadPriority() {
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

}  // namespace ulvar
