// The outbox of a network output: each message is kept on the disk from the round that made it
// until its peer has acknowledged it, so that neither an outage of the peer nor a restart of the
// logger in the middle of one loses it. Messages go out in the order they came in; the disk it
// takes is bounded, and past the bound the oldest are dropped.
//
// On the disk: a folder of journal files named by the number of their first message (16 hex
// digits, ".box"), each a run of frames: "UOB1", the body's length, the message's number, its due
// time and a CRC-32 of the three and the body, then the body; numbers little-endian. The file
// "acknowledged" holds the number of the last message the peer took, up to which all are done.
// A frame cut off by a crash is cut off the file when it is opened again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/StoreFile.h"

namespace ulvar {

struct TOutboxMessage {
  uint64_t Number = 0;  // 1, 2, ... across restarts
  int64_t DueMs = 0;    // the due time of the round that made it
  std::string Body;
};

class TOutbox {
 public:
  static constexpr uint64_t kDefaultLimit = 100ull * 1024 * 1024;

  // Opens (making it when missing) the outbox in Folder, which keeps at most LimitBytes on the
  // disk, and reads what an earlier run left in it. False, with the reason, when it cannot be used.
  bool Open(const std::string& folder, uint64_t limitBytes, std::string& error);

  // Keeps the messages of a round; they reach the disk at the next Sync. False, with the reason,
  // when they could not be written (they are then dropped and counted; the outbox stays as it was).
  bool Append(const std::vector<std::pair<int64_t, std::string>>& messages, std::string& error);
  // What was appended and acknowledged since the last call reaches the disk.
  bool Sync(std::string& error);

  // Up to Max messages after those handed out since the last Rewind (or the start), in order.
  std::vector<TOutboxMessage> Next(size_t max);
  // The next Next starts again at the first message not yet acknowledged (after a lost link).
  void Rewind();
  // The peer took every message up to Number.
  void Acknowledge(uint64_t number);

  // Messages kept and not yet acknowledged; messages dropped by the bound or a failed write.
  // Read from any thread.
  uint64_t Pending() const { return PendingCount.load(); }
  uint64_t Dropped() const { return DroppedCount.load(); }
  uint64_t DiskBytes() const { return TotalBytes; }
  // Takes the number dropped by the bound since the last call, for a line that says so.
  uint64_t TakeNewlyDropped();

 private:
  struct TSegment {
    uint64_t First = 0;  // number of its first message
    uint64_t End = 0;    // one past its last
    uint64_t Bytes = 0;
    std::string Path;
  };

  std::string SegmentPath(uint64_t first) const;
  bool Load(std::string& error);
  // Reads the frames of a segment from Offset; stops at the end or at the first frame that is not
  // whole and sound, whose offset it gives.
  bool ReadFrames(TStoreFile& file, uint64_t offset, size_t max, uint64_t expectedNumber,
                  std::vector<TOutboxMessage>& out, uint64_t& endOffset);
  bool StartSegment(std::string& error);
  void DropOldest();
  void RemoveDone();
  void CountPending() { PendingCount = NextNumber - 1 - Acked; }

  std::string Folder;
  uint64_t Limit = kDefaultLimit;
  uint64_t SegmentLimit = 0;
  std::deque<TSegment> Segments;
  std::unique_ptr<TStoreFile> Tail;   // the last segment, appended to
  std::unique_ptr<TStoreFile> Owner;  // the folder's lock file, held while open
  uint64_t NextNumber = 1;
  uint64_t Acked = 0;        // every message up to this one is done
  uint64_t AckedOnDisk = 0;  // as "acknowledged" holds it
  uint64_t TotalBytes = 0;
  bool FolderChanged = false;  // a segment was made or removed since the last Sync
  // Where Next goes on: the number of the message and where it starts.
  uint64_t CursorNumber = 1;
  size_t CursorSegment = 0;
  uint64_t CursorOffset = 0;
  std::unique_ptr<TStoreFile> CursorFile;  // open segment the cursor reads, when not Tail
  uint64_t CursorFileFirst = 0;
  uint64_t NewlyDropped = 0;
  std::atomic<uint64_t> PendingCount{0};
  std::atomic<uint64_t> DroppedCount{0};
};

// The outbox's size limit as given: a whole number of bytes with an optional K, M or G (powers of
// 1024), at least 64K. False when it is not one.
bool ParseOutboxLimit(const std::string& text, uint64_t& bytes);

}  // namespace ulvar
