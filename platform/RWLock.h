// A re-entrant multi-reader/single-writer lock.
//
// Re-entrancy: a thread that reads may read again; the thread that writes may read and write
// again, and may end its write before its nested reads (it is then an ordinary reader). A thread
// that only reads and asks to write lets go of its reads while it waits, so two readers that
// both ask to write cannot deadlock; its read depth comes back with the write (and outlasts it).
// BeginWrite then returns false when another writer had the lock in between, i.e. what the thread
// read before may have changed. Waiting writers go before readers that do not read yet; a thread
// already reading never waits for them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace ulvar {

class TRWLock {
 public:
  TRWLock() = default;
  TRWLock(const TRWLock&) = delete;
  TRWLock& operator=(const TRWLock&) = delete;

  void BeginRead();
  void EndRead();
  // True unless this thread was reading and another writer came first (see above).
  bool BeginWrite();
  void EndWrite();

  // Does the calling thread hold the lock for writing / for reading (nested reads of a writer too)?
  bool IsWriting();
  bool IsReading();

 private:
  struct TReader {
    std::thread::id Thread;
    int32_t Depth;
  };
  TReader* FindReader(std::thread::id thread);
  void DropReader(std::thread::id thread);

  std::mutex Mutex;
  std::condition_variable Changed;
  std::thread::id Writer;  // no thread when nobody writes
  int32_t WriteDepth = 0;
  int32_t WritersWaiting = 0;
  // Threads that hold reads, the writer not counted; Readers also lists the writer's nested reads.
  int32_t ActiveReaders = 0;
  std::vector<TReader> Readers;
  uint32_t WriteSequence = 0;  // counts write acquisitions
};

class TReadGuard {
 public:
  explicit TReadGuard(TRWLock& lock) : Lock(lock) { Lock.BeginRead(); }
  ~TReadGuard() { Lock.EndRead(); }
  TReadGuard(const TReadGuard&) = delete;
  TReadGuard& operator=(const TReadGuard&) = delete;

 private:
  TRWLock& Lock;
};

class TWriteGuard {
 public:
  explicit TWriteGuard(TRWLock& lock) : Lock(lock) { Lock.BeginWrite(); }
  ~TWriteGuard() { Lock.EndWrite(); }
  TWriteGuard(const TWriteGuard&) = delete;
  TWriteGuard& operator=(const TWriteGuard&) = delete;

 private:
  TRWLock& Lock;
};

}  // namespace ulvar
