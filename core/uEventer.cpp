/*
 * Out-of-line list operations of TEventer; each takes the re-entrant section, so a handler running
 * inside a firing pass on that thread may call them without deadlocking.
 */
#include "core/uEventer.h"

#include <algorithm>

namespace ulvar {

void TEventer::Add(const TEventHandlerEntry& handler) {
  std::lock_guard guard(Section);
  Handlers.push_back(handler);
}

void TEventer::Remove(const TEventHandlerEntry& handler) {
  std::lock_guard guard(Section);
  auto found = std::find(Handlers.begin(), Handlers.end(), handler);
  if (found != Handlers.end()) Handlers.erase(found);
}

int32_t TEventer::GetCount() {
  std::lock_guard guard(Section);
  return static_cast<int32_t>(Handlers.size());
}

}  // namespace ulvar
