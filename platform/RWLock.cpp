/*
 * Implements TRWLock by keeping, under one mutex, the writer's thread and depth, a per-thread list
 * of read depths, and counts of waiting writers and of reading threads other than the writer.
 * Every change wakes all waiters on Changed, and each rechecks its own condition. WriteSequence
 * lets an upgrading reader tell whether another writer got in while it waited.
 */
#include "platform/RWLock.h"

#include <algorithm>
#include <cassert>

namespace ulvar {

TRWLock::TReader* TRWLock::FindReader(std::thread::id thread) {
  for (TReader& r : Readers)
    if (r.Thread == thread) return &r;
  return nullptr;
}

void TRWLock::DropReader(std::thread::id thread) {
  std::erase_if(Readers, [&](const TReader& r) { return r.Thread == thread; });
}

void TRWLock::BeginRead() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock guard(Mutex);
  if (TReader* reader = FindReader(me)) {
    ++reader->Depth;  // already reading (or writing): never wait, or a waiting writer deadlocks us
    return;
  }
  // The writer's own reads skip the wait and are not counted in ActiveReaders.
  if (Writer != me) {
    // New readers also yield to writers that are only waiting, so a stream of readers cannot
    // starve them.
    Changed.wait(guard, [&] { return Writer == std::thread::id() && WritersWaiting == 0; });
    ++ActiveReaders;
  }
  Readers.push_back({me, 1});
}

void TRWLock::EndRead() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard guard(Mutex);
  TReader* reader = FindReader(me);
  assert(reader && "EndRead without BeginRead");
  if (!reader || --reader->Depth > 0) return;
  DropReader(me);
  if (Writer != me && --ActiveReaders == 0) Changed.notify_all();
}

bool TRWLock::BeginWrite() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock guard(Mutex);
  if (Writer == me) {
    ++WriteDepth;
    return true;
  }
  const bool upgrading = FindReader(me) != nullptr;
  // The upgrading thread gives up its count but keeps its Readers entry, so its depth returns with
  // the write.
  if (upgrading && --ActiveReaders == 0) Changed.notify_all();
  const uint32_t sequence = WriteSequence;
  ++WritersWaiting;
  Changed.wait(guard, [&] { return Writer == std::thread::id() && ActiveReaders == 0; });
  --WritersWaiting;
  Writer = me;
  WriteDepth = 1;
  const bool intact = WriteSequence++ == sequence;
  // A thread that was not reading always gets true.
  return intact || !upgrading;
}

void TRWLock::EndWrite() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard guard(Mutex);
  assert(Writer == me && "EndWrite without BeginWrite");
  if (Writer != me || --WriteDepth > 0) return;
  Writer = std::thread::id();
  if (FindReader(me)) ++ActiveReaders;  // nested reads outlast the write
  Changed.notify_all();
}

bool TRWLock::IsWriting() {
  std::lock_guard guard(Mutex);
  return Writer == std::this_thread::get_id();
}

bool TRWLock::IsReading() {
  std::lock_guard guard(Mutex);
  return FindReader(std::this_thread::get_id()) != nullptr;
}

}  // namespace ulvar
