/*
 * Keeps a disk journal of numbered messages for a network output until a peer acknowledges them.
 * Open takes the folder's lock file, then Load rebuilds the deque of segments from the journal
 * files and the acknowledged number, cutting damaged tails off. Append writes frames to the last
 * segment, Next reads them back in order through a cursor, and Acknowledge moves the done mark and
 * removes finished segments. The acknowledged number and changed folder entries reach the disk
 * only in Sync. Past the byte bound, DropOldest removes whole segments and counts their
 * unacknowledged messages as dropped.
 */
#include "logger/outputs/uOutbox.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/FileReplace.h"
#include "platform/Folders.h"

namespace ulvar {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

constexpr char kMagic[4] = {'U', 'O', 'B', '1'};
// 4 magic + 4 length + 8 number + 8 due time + 4 CRC = 28 bytes before each body.
constexpr size_t kFrameHead = 28;                    // magic, length, number, due time, CRC
constexpr uint32_t kLargestBody = 64 * 1024 * 1024;  // anything longer is damage, not a message
// The starting read buffer; ReadFrames grows it when a single frame is longer.
constexpr size_t kReadChunk = 256 * 1024;
constexpr const char* kAcknowledgedName = "acknowledged";

uint32_t Crc32(const unsigned char* data, size_t size, uint32_t crc = 0) {
  // Built once, on the first call, as a static local; it is the standard reflected CRC-32 table.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Inverting on the way in and out lets an earlier result be passed back as crc to continue over
  // more bytes, which FrameCrc relies on.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void Put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Little-endian, the inverse of Put: the bytes 0x34 0x12 with bytes = 2 give 0x1234.
uint64_t Get(const unsigned char* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// The CRC of a frame covers its number, due time and body.
uint32_t FrameCrc(const unsigned char* numberAndDue, const unsigned char* body, size_t size) {
  // Continuing the CRC of the 16 number and due bytes over the body gives the same value as one
  // CRC over both runs laid end to end.
  return Crc32(body, size, Crc32(numberAndDue, 16));
}

void AppendFrame(std::string& out, uint64_t number, int64_t dueMs, std::string_view body) {
  out.append(kMagic, sizeof kMagic);
  Put(out, body.size(), 4);
  // Number and due time are written next to each other, so their 16 bytes can be taken straight
  // from out for the CRC.
  const size_t numberAt = out.size();
  Put(out, number, 8);
  // A negative due time is kept as its two's complement and cast back to int64_t when read.
  Put(out, static_cast<uint64_t>(dueMs), 8);
  const uint32_t crc = FrameCrc(reinterpret_cast<const unsigned char*>(out.data() + numberAt),
                                reinterpret_cast<const unsigned char*>(body.data()), body.size());
  Put(out, crc, 4);
  out.append(body);
}

bool ParseSegmentName(const std::string& name, uint64_t& first) {
  // Only 16 lowercase hex digits then ".box" match; "00000000000000ff.box" gives 255, while
  // uppercase digits or an all-zero name are rejected.
  if (name.size() != 20 || name.compare(16, 4, ".box") != 0) return false;
  first = 0;
  for (size_t i = 0; i < 16; ++i) {
    const char c = name[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    first = (first << 4) | static_cast<uint64_t>(digit);
  }
  return first > 0;
}

}  // namespace

std::string TOutbox::SegmentPath(uint64_t first) const {
  static const char* const hex = "0123456789abcdef";
  std::string name(16, '0');
  for (int i = 15; i >= 0; --i, first >>= 4) name[static_cast<size_t>(i)] = hex[first & 0xF];
  // The inverse of ParseSegmentName: first = 255 gives "00000000000000ff.box" in the folder.
  return Folder + kSeparator + name + ".box";
}

bool TOutbox::Open(const std::string& folder, uint64_t limitBytes, std::string& error) {
  Folder = folder;
  while (Folder.size() > 1 && (Folder.back() == '/' || Folder.back() == kSeparator)) Folder.pop_back();
  Limit = limitBytes;
  // Sixteen journal files to the bound: the oldest go a sixteenth at a time.
  SegmentLimit = std::clamp<uint64_t>(Limit / 16, 16 * 1024, 8 * 1024 * 1024);
  // Naming a file inside the folder makes the folder itself, and any missing parents.
  MakeParentFolders(Folder + kSeparator + kAcknowledgedName);
  // Two loggers in one outbox would send each other's messages and remove them.
  std::string reason;
  // The lock is taken before Load, which may truncate and remove journal files.
  Owner = TStoreFile::Open(Folder + kSeparator + "lock", true, &reason);
  if (!Owner) {
    error = "cannot use the outbox " + Folder + ": " + reason;
    return false;
  }
  if (!Owner->TryLock()) {
    error =
        "the outbox " + Folder + " is in use by another running logger; give this one its own with /outbox=";
    return false;
  }
  return Load(error);
}

bool TOutbox::ReadFrames(TStoreFile& file, uint64_t offset, size_t max, uint64_t expectedNumber,
                         std::vector<TOutboxMessage>& out, uint64_t& endOffset) {
  // Returns false only when a read fails; every damaged, cut-off or out-of-order frame ends the
  // run with true and its offset in endOffset.
  std::vector<unsigned char> buffer(kReadChunk);
  endOffset = offset;
  size_t taken = 0;
  while (taken < max) {
    size_t got = 0;
    if (!file.Read(endOffset, buffer.data(), buffer.size(), got)) return false;
    size_t at = 0, need = 0;
    while (taken < max && got - at >= kFrameHead) {
      const unsigned char* head = buffer.data() + at;
      const uint32_t length = static_cast<uint32_t>(Get(head + 4, 4));
      if (std::memcmp(head, kMagic, sizeof kMagic) != 0 || length > kLargestBody) return true;
      // A frame whose number does not follow the one before ends the run, so a segment's numbers
      // stay contiguous from its First.
      if (Get(head + 8, 8) != expectedNumber) return true;
      need = kFrameHead + length;
      // The frame runs past what was read; the outer loop reads again from its start.
      if (got - at < need) break;
      const unsigned char* body = head + kFrameHead;
      if (static_cast<uint32_t>(Get(head + 24, 4)) != FrameCrc(head + 8, body, length)) return true;
      TOutboxMessage message;
      message.Number = expectedNumber++;
      message.DueMs = static_cast<int64_t>(Get(head + 16, 8));
      message.Body.assign(reinterpret_cast<const char*>(body), length);
      out.push_back(std::move(message));
      ++taken;
      at += need;
      endOffset += need;
      need = 0;
    }
    if (taken >= max || got < kFrameHead) return true;
    if (at == 0) {
      // The frame here did not fit: cut off at the end of the file, or longer than the buffer.
      if (got < buffer.size() || need == 0) return true;
      // A frame longer than the buffer grows the buffer to exactly that frame, which is then read
      // again from its offset.
      buffer.resize(need);
    } else if (got < buffer.size() && got - at < kFrameHead) {
      return true;  // the end of the file, give or take a head cut off
    }
  }
  return true;
}

bool TOutbox::Load(std::string& error) {
  std::vector<uint64_t> firsts;
  for (const std::string& name : FilesInFolder(Folder)) {
    uint64_t first = 0;
    if (ParseSegmentName(name, first)) firsts.push_back(first);
  }
  std::sort(firsts.begin(), firsts.end());

  // A missing "acknowledged" file leaves Acked at 0; digits are read up to the first non-digit,
  // such as the newline Sync writes.
  if (std::unique_ptr<TStoreFile> file =
          TStoreFile::Open(Folder + kSeparator + kAcknowledgedName, false, nullptr)) {
    char text[32] = {};
    size_t got = 0;
    if (file->Read(0, text, sizeof text - 1, got)) {
      uint64_t number = 0;
      for (size_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
        number = number * 10 + static_cast<uint64_t>(text[i] - '0');
      Acked = number;
    }
  }

  for (size_t i = 0; i < firsts.size(); ++i) {
    TSegment segment;
    segment.First = firsts[i];
    segment.End = firsts[i];
    segment.Path = SegmentPath(firsts[i]);
    std::string reason;
    std::unique_ptr<TStoreFile> file = TStoreFile::Open(segment.Path, false, &reason);
    if (!file) {
      error = "cannot read " + segment.Path + ": " + reason;
      return false;
    }
    uint64_t offset = 0;
    for (;;) {
      std::vector<TOutboxMessage> frames;
      uint64_t end = 0;
      // Frames are read in batches of 4096 only to count them; fewer than a full batch means the
      // sound part of the file has ended.
      if (!ReadFrames(*file, offset, 4096, segment.End, frames, end)) {
        error = "cannot read " + segment.Path;
        return false;
      }
      segment.End += frames.size();
      offset = end;
      if (frames.size() < 4096) break;
    }
    const uint64_t size = file->Size();
    if (offset < size) {
      // What follows the last sound frame was cut off by a crash (or damaged): it goes, so that
      // appends continue from a sound end.
      file->Truncate(offset);
      FolderChanged = true;
    }
    segment.Bytes = offset;
    if (!Segments.empty() && segment.First < Segments.back().End) {
      error = segment.Path + " overlaps the journal file before it";
      return false;
    }
    const bool last = i + 1 == firsts.size();
    // The last segment is kept even when empty or done, so that appends continue in it.
    if (!last && (segment.End == segment.First || segment.End - 1 <= Acked)) {
      RemoveStoreFile(segment.Path);  // done, or empty
      FolderChanged = true;
      continue;
    }
    TotalBytes += segment.Bytes;
    Segments.push_back(segment);
    if (last) Tail = std::move(file);
  }
  if (!Segments.empty()) {
    NextNumber = Segments.back().End;
    // Keeps Acked inside what is on the disk: with segments holding 101 to 250, a stored 40
    // becomes 100 and a stored 300 becomes 250.
    Acked = std::clamp(Acked, Segments.front().First - 1, NextNumber - 1);
  } else {
    NextNumber = Acked + 1;
  }
  AckedOnDisk = Acked;
  CountPending();
  Rewind();
  return true;
}

bool TOutbox::StartSegment(std::string& error) {
  // A last journal file that holds only acknowledged messages goes with the new one.
  if (Tail && !Segments.empty() && Segments.back().End - 1 <= Acked && Segments.size() == 1) {
    Tail.reset();
    CursorFile.reset();
    RemoveStoreFile(Segments.back().Path);
    TotalBytes -= Segments.back().Bytes;
    Segments.pop_back();
  }
  TSegment segment;
  segment.First = segment.End = NextNumber;
  segment.Path = SegmentPath(NextNumber);
  std::string reason;
  std::unique_ptr<TStoreFile> file = TStoreFile::Open(segment.Path, true, &reason);
  if (!file) {
    error = "cannot make " + segment.Path + ": " + reason;
    return false;
  }
  // Clears whatever an earlier file of the same name held, so the new segment starts with no
  // frames.
  file->Truncate(0);
  Tail = std::move(file);
  Segments.push_back(segment);
  FolderChanged = true;
  // A cursor that had reached the end of the journal moves into the new segment at its first
  // message.
  if (CursorSegment >= Segments.size() - 1 && CursorNumber >= segment.First) {
    CursorSegment = Segments.size() - 1;
    CursorOffset = 0;
  }
  return true;
}

bool TOutbox::Append(const std::vector<std::pair<int64_t, std::string>>& messages, std::string& error) {
  if (messages.empty()) return true;
  // The size is checked before writing, so a segment can pass SegmentLimit by one batch.
  if (!Tail || Segments.back().Bytes >= SegmentLimit) {
    if (!StartSegment(error)) {
      DroppedCount += messages.size();
      return false;
    }
  }
  std::string frames;
  // Numbers are taken from NextNumber but it moves only after a successful write, so a failed
  // batch uses no numbers.
  uint64_t number = NextNumber;
  for (const auto& [due, body] : messages) AppendFrame(frames, number++, due, body);
  std::string reason;
  // All frames of the batch go in one append.
  if (!Tail->Append(frames.data(), frames.size(), &reason)) {
    DroppedCount += messages.size();
    error = "cannot keep " + std::to_string(messages.size()) + " message(s) in " + Folder + ": " + reason;
    return false;
  }
  TSegment& tail = Segments.back();
  tail.End += messages.size();
  tail.Bytes += frames.size();
  TotalBytes += frames.size();
  NextNumber = number;
  while (TotalBytes > Limit && Segments.size() > 1) DropOldest();
  CountPending();
  return true;
}

void TOutbox::DropOldest() {
  const TSegment oldest = Segments.front();
  const uint64_t from = std::max(oldest.First, Acked + 1);
  // Only the unacknowledged part counts as lost: messages 1 to 100 with Acked 40 lose 60.
  const uint64_t lost = oldest.End > from ? oldest.End - from : 0;
  DroppedCount += lost;
  NewlyDropped += lost;
  Acked = std::max(Acked, oldest.End - 1);
  if (CursorFile && CursorFileFirst == oldest.First) CursorFile.reset();
  RemoveStoreFile(oldest.Path);
  TotalBytes -= oldest.Bytes;
  Segments.pop_front();
  FolderChanged = true;
  // A cursor in the dropped segment restarts at the new first segment; one further on keeps its
  // place, one index lower.
  if (CursorSegment == 0) {
    CursorOffset = 0;
    CursorNumber = Segments.front().First;
  } else {
    --CursorSegment;
  }
  CountPending();
}

void TOutbox::RemoveDone() {
  // At least one segment, the tail, is kept.
  while (Segments.size() > 1 && Segments.front().End - 1 <= Acked) {
    if (CursorFile && CursorFileFirst == Segments.front().First) CursorFile.reset();
    RemoveStoreFile(Segments.front().Path);
    TotalBytes -= Segments.front().Bytes;
    Segments.pop_front();
    FolderChanged = true;
    if (CursorSegment > 0) {
      --CursorSegment;
    } else {
      CursorOffset = 0;
      CursorNumber = Segments.front().First;
    }
  }
}

bool TOutbox::Sync(std::string& error) {
  std::string reason;
  // The tail is synced first; Acked is written only when it changed.
  if (Tail && !Tail->Sync(&reason)) {
    error = "cannot write " + Folder + " to the disk: " + reason;
    return false;
  }
  if (Acked != AckedOnDisk) {
    if (!ReplaceWholeFile(Folder + kSeparator + kAcknowledgedName, std::to_string(Acked) + "\n", &reason)) {
      error = "cannot note what was sent in " + Folder + ": " + reason;
      return false;
    }
    // Set only after a successful write, so a failed Sync retries the note next time;
    // FolderChanged behaves the same way.
    AckedOnDisk = Acked;
  }
  if (FolderChanged) {
    SyncFolder(Folder);
    FolderChanged = false;
  }
  return true;
}

std::vector<TOutboxMessage> TOutbox::Next(size_t max) {
  std::vector<TOutboxMessage> out;
  while (out.size() < max && CursorSegment < Segments.size()) {
    const TSegment& segment = Segments[CursorSegment];
    if (CursorNumber >= segment.End) {
      // The cursor stays at the end of the last segment, so messages appended later are read from
      // there.
      if (CursorSegment + 1 >= Segments.size()) break;
      ++CursorSegment;
      CursorOffset = 0;
      CursorNumber = Segments[CursorSegment].First;
      continue;
    }
    TStoreFile* file = nullptr;
    if (CursorSegment + 1 == Segments.size()) {
      file = Tail.get();
    } else {
      // Segments before the tail are opened once and cached by their First until the cursor leaves
      // them.
      if (!CursorFile || CursorFileFirst != segment.First) {
        CursorFile = TStoreFile::Open(segment.Path, false, nullptr);
        CursorFileFirst = segment.First;
      }
      file = CursorFile.get();
    }
    std::vector<TOutboxMessage> read;
    uint64_t end = CursorOffset;
    if (file == nullptr || !ReadFrames(*file, CursorOffset, max - out.size(), CursorNumber, read, end) ||
        read.empty()) {
      // Unreadable now: what is left of this file is skipped rather than sent out of order later.
      CursorNumber = segment.End;
      continue;
    }
    CursorOffset = end;
    CursorNumber += read.size();
    for (TOutboxMessage& message : read)
      if (message.Number > Acked) out.push_back(std::move(message));
  }
  return out;
}

void TOutbox::Rewind() {
  CursorSegment = 0;
  CursorOffset = 0;
  CursorNumber = Segments.empty() ? NextNumber : Segments.front().First;
  for (size_t i = 0; i < Segments.size(); ++i) {
    // Stops at the first segment that still holds an unacknowledged message, or at the last: with
    // segments from 1 and from 101 and Acked 150, the cursor starts at 101 and Next skips 101 to
    // 150.
    if (Acked + 1 < Segments[i].End || i + 1 == Segments.size()) {
      CursorSegment = i;
      CursorNumber = Segments[i].First;
      break;
    }
  }
}

void TOutbox::Acknowledge(uint64_t number) {
  // Stale or repeated acknowledgements change nothing.
  if (number <= Acked) return;
  // Capped at the last number appended, so a larger number cannot mark messages that do not exist;
  // the disk learns it at Sync.
  Acked = std::min(number, NextNumber - 1);
  RemoveDone();
  CountPending();
}

uint64_t TOutbox::TakeNewlyDropped() {
  const uint64_t dropped = NewlyDropped;
  NewlyDropped = 0;
  return dropped;
}

bool ParseOutboxLimit(const std::string& text, uint64_t& bytes) {
  if (text.empty()) return false;
  uint64_t unit = 1;
  std::string digits = text;
  switch (digits.back()) {
    case 'k':
    case 'K':
      unit = 1024;
      break;
    case 'm':
    case 'M':
      unit = 1024 * 1024;
      break;
    case 'g':
    case 'G':
      unit = 1024ull * 1024 * 1024;
      break;
    default:
      break;
  }
  if (unit != 1) digits.pop_back();
  // A suffix alone leaves no digits and is rejected.
  if (digits.empty() || digits.size() > 12) return false;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // "512K" gives 524288 and "1G" gives 1073741824; "1000" is below 64K and gives false.
  bytes = value * unit;
  return bytes >= 64 * 1024;
}

}  // namespace ulvar
