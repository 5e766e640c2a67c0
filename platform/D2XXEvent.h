// The event that the D2XX library signals when data arrive, in the form the library takes on each
// system: an auto-reset event handle on Windows; elsewhere the library's event record (a condition
// variable, its mutex and a flag; platform/posix/D2XXEventRecord.h), which the caller owns and the
// library signals.
#pragma once

#include <cstdint>

namespace ulvar {

class TD2XXEvent {
 public:
  TD2XXEvent();  // not signalled
  ~TD2XXEvent();
  TD2XXEvent(const TD2XXEvent&) = delete;
  TD2XXEvent& operator=(const TD2XXEvent&) = delete;

  // What FT_SetEventNotification is handed; valid as long as this object lives.
  void* NotificationObject() const { return Object; }
  // Sets the event as the library does; the next Wait takes it.
  void Signal();
  // Waits at most Ms milliseconds; true when the event was signalled, which resets it.
  bool Wait(uint32_t ms);

 private:
  void* Object;
};

}  // namespace ulvar
