#include "platform/D2XXEvent.h"

#include <windows.h>

namespace ulvar {

// Auto-reset: a wait that takes the signal resets the event.
TD2XXEvent::TD2XXEvent() : Object(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

TD2XXEvent::~TD2XXEvent() {
  if (Object != nullptr) ::CloseHandle(static_cast<HANDLE>(Object));
}

void TD2XXEvent::Signal() {
  if (Object != nullptr) ::SetEvent(static_cast<HANDLE>(Object));
}

bool TD2XXEvent::Wait(uint32_t ms) {
  if (Object == nullptr) {
    // No event could be made: the wait still paces the caller.
    ::Sleep(ms);
    return false;
  }
  return ::WaitForSingleObject(static_cast<HANDLE>(Object), ms) == WAIT_OBJECT_0;
}

}  // namespace ulvar
