// The byte queues of the serial-port component: a ring buffer with a fixed limit that reserves
// memory only as it fills, so a port opened with 10,000,000-byte queues costs little until a
// device actually sends that much. Not thread-safe; the component guards each queue.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ulvar {

class TAfCircularBuffer {
 public:
  explicit TAfCircularBuffer(size_t limit = 0) : Limit(limit) {}

  size_t Size() const { return Count; }
  size_t GetLimit() const { return Limit; }
  size_t Free() const { return Limit - Count; }
  // Memory reserved now, for tests and the memory bound.
  size_t Capacity() const { return Data.size(); }

  // Changes the limit; what is stored beyond a smaller limit is dropped from the end.
  void SetLimit(size_t limit);

  // Appends what fits below the limit and returns how much that was; the rest is dropped.
  size_t Write(std::string_view bytes);
  // Takes everything stored.
  std::string ReadAll();
  // The oldest stored bytes that lie in one piece (empty when nothing is stored).
  std::string_view Front() const;
  // Drops N bytes from the front (at most what is stored).
  void Consume(size_t n);
  void Clear();

 private:
  void Reserve(size_t needed);
  void ReleaseIfIdle();

  size_t Limit;
  std::vector<char> Data;
  size_t Head = 0;  // index of the oldest byte
  size_t Count = 0;
};

}  // namespace ulvar
