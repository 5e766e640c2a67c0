#include "platform/D2XXEvent.h"

#include <cerrno>
#include <ctime>

#include "platform/posix/D2XXEventRecord.h"

namespace ulvar {

namespace {

TD2XXEventRecord* RecordOf(void* object) {
  return static_cast<TD2XXEventRecord*>(object);
}

}  // namespace

TD2XXEvent::TD2XXEvent() : Object(new TD2XXEventRecord) {
  TD2XXEventRecord* record = RecordOf(Object);
  // Deadlines on the monotonic clock: a change of the wall clock must not stretch a wait.
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&record->Cond, &attributes);
  pthread_condattr_destroy(&attributes);
  pthread_mutex_init(&record->Mutex, nullptr);
  record->Signalled = 0;
}

TD2XXEvent::~TD2XXEvent() {
  TD2XXEventRecord* record = RecordOf(Object);
  pthread_cond_destroy(&record->Cond);
  pthread_mutex_destroy(&record->Mutex);
  delete record;
}

void TD2XXEvent::Signal() {
  SignalD2XXEventRecord(RecordOf(Object));
}

bool TD2XXEvent::Wait(uint32_t ms) {
  TD2XXEventRecord* record = RecordOf(Object);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&record->Mutex);
  bool woken = false;
  while (record->Signalled == 0) {
    int result = pthread_cond_timedwait(&record->Cond, &record->Mutex, &deadline);
    if (result == ETIMEDOUT) break;
    // A wake-up counts even without the flag: a library that only signals the condition is heard,
    // and a spurious one costs no more than one early poll.
    if (result == 0) {
      woken = true;
      break;
    }
  }
  bool signalled = woken || record->Signalled != 0;
  record->Signalled = 0;
  pthread_mutex_unlock(&record->Mutex);
  return signalled;
}

}  // namespace ulvar
