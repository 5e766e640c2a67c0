// The event record through which the D2XX library reports arrivals on POSIX systems. Its layout is
// the library's: a condition variable, its mutex and an int. The caller owns it; the library
// signals it by setting the int to non-zero and signalling the condition, under the mutex.
#pragma once

#include <pthread.h>

namespace ulvar {

struct TD2XXEventRecord {
  pthread_cond_t Cond;
  pthread_mutex_t Mutex;
  int Signalled;
};

// The library's side: what a library (or a stand-in for one) does to report an event.
inline void SignalD2XXEventRecord(TD2XXEventRecord* record) {
  pthread_mutex_lock(&record->Mutex);
  record->Signalled = 1;
  pthread_cond_signal(&record->Cond);
  pthread_mutex_unlock(&record->Mutex);
}

}  // namespace ulvar
