/*
 * A byte ring inside a vector that grows on demand up to Limit and is freed once empty above
 * IdleCapacity. Write grows it through Reserve, which unwraps the ring to index 0, and Front and
 * Consume read it back in contiguous pieces.
 */
#include "platform/AfCircularBuffer.h"

#include <algorithm>
#include <cstring>

namespace ulvar {

namespace {
constexpr size_t InitialCapacity = 4096;
// An emptied queue keeps at most this much memory; a burst does not pin its peak for good.
constexpr size_t IdleCapacity = 64 * 1024;
}  // namespace

void TAfCircularBuffer::SetLimit(size_t limit) {
  Limit = limit;
  // Keeps Count within Limit so Free cannot underflow; the newest bytes are the ones dropped.
  if (Count > Limit) Count = Limit;
  ReleaseIfIdle();
}

void TAfCircularBuffer::Reserve(size_t needed) {
  if (needed <= Data.size()) return;
  size_t capacity = std::max(Data.size(), InitialCapacity);
  while (capacity < needed) capacity = capacity > Limit / 2 ? Limit : capacity * 2;
  capacity = std::min(std::max(capacity, needed), Limit);
  std::vector<char> grown(capacity);
  // Unwrap into the new block so the ring starts at index 0 again.
  size_t first = std::min(Count, Data.size() - Head);
  if (first) std::memcpy(grown.data(), Data.data() + Head, first);
  if (Count > first) std::memcpy(grown.data() + first, Data.data(), Count - first);
  Data.swap(grown);
  Head = 0;
}

size_t TAfCircularBuffer::Write(std::string_view bytes) {
  size_t n = std::min(bytes.size(), Free());
  if (n == 0) return 0;
  // Reserve may reset Head to 0, so the tail is computed only afterwards.
  Reserve(Count + n);
  size_t tail = (Head + Count) % Data.size();
  size_t first = std::min(n, Data.size() - tail);
  std::memcpy(Data.data() + tail, bytes.data(), first);
  if (n > first) std::memcpy(Data.data(), bytes.data() + first, n - first);
  Count += n;
  return n;
}

std::string TAfCircularBuffer::ReadAll() {
  std::string out;
  out.reserve(Count);
  // Front yields only the contiguous part, so a wrapped ring takes two passes.
  while (Count) {
    std::string_view piece = Front();
    out.append(piece);
    Consume(piece.size());
  }
  return out;
}

std::string_view TAfCircularBuffer::Front() const {
  if (Count == 0) return {};
  return {Data.data() + Head, std::min(Count, Data.size() - Head)};
}

void TAfCircularBuffer::Consume(size_t n) {
  n = std::min(n, Count);
  if (n == 0) return;
  Head = (Head + n) % Data.size();
  Count -= n;
  if (Count == 0) {
    // An empty ring restarts at 0 so the next write lies in one piece.
    Head = 0;
    ReleaseIfIdle();
  }
}

void TAfCircularBuffer::Clear() {
  Count = 0;
  Head = 0;
  ReleaseIfIdle();
}

void TAfCircularBuffer::ReleaseIfIdle() {
  if (Count == 0 && Data.size() > IdleCapacity) std::vector<char>().swap(Data);
}

}  // namespace ulvar
