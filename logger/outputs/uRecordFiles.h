// The record files: records appended whole, or with /replace each round swapped in whole. Files are
// written on a thread of their own, so that a slow disk or a file that another program holds never
// holds up a round. A record that cannot be appended is reported and kept, with the later records
// for the same file behind it, until an append succeeds; what is kept is bounded (kKeptLimit), and
// past the bound the oldest kept records are dropped, with a line that says how many. No write
// waits long: a held lock or file is given up after a few seconds and tried again with the next
// round, and a stop ends every wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger/outputs/uLogOutput.h"

namespace ulvar {

// A record for a file, with the header that goes before it should it open a new or empty file.
struct TFileRecord {
  std::string File;
  std::string Text;
  std::string Header;
  int64_t DueMs = 0;  // of its round, for reports
};

class TRecordFiles : public TLogOutput {
 public:
  // Replace: each round's records make the whole of their file; else they are appended.
  explicit TRecordFiles(bool replace = false);
  // Finishes, if Finish was not called.
  ~TRecordFiles() override;
  TRecordFiles(const TRecordFiles&) = delete;
  TRecordFiles& operator=(const TRecordFiles&) = delete;

  void Write(TLogBatch batch) override;
  // Writes what is queued, one more try for whatever is kept, and ends the thread.
  TOutputLoss Finish(uint32_t waitMs) override;
  size_t Finish() { return Finish(kFinishWaitMs).Unwritten; }

  // Appends Records to their files, in order, after anything still kept for those files; every
  // call also tries the kept records of all other files again.
  void Append(std::vector<TFileRecord> records);
  // Makes Content the whole of File; a newer content for a file not yet written replaces an older.
  void Replace(const std::string& file, std::string content);

  // What holding a record costs, as counted against kKeptLimit.
  static size_t KeptSize(const std::string& text);

  // For tests: the records and bytes kept now.
  size_t KeptRecords();
  size_t KeptBytes();

 private:
  static constexpr uint32_t kFinishWaitMs = 3000;
  // A last try waits this long at most for each file that another program holds.
  static constexpr uint32_t kLastTryWaitMs = 500;

  // Only what differs from record to record is held for each one: the name and header once per file.
  struct TKept {
    uint64_t Sequence = 0;
    int64_t DueMs = 0;
    std::string Text;
  };
  struct TFileState {
    std::deque<TKept> Kept;
    std::string Header;    // of the oldest kept record
    bool Failing = false;  // the last try failed (and was reported)
  };

  void Run();
  // On the thread: one try for every file with work. Returns the records still unwritten.
  size_t WritePending(bool last);
  void DropOldest();  // under Lock
  void MakeFolders(const std::string& file);

  const bool ReplaceMode;
  std::mutex Lock;
  std::condition_variable Work;
  std::condition_variable Ended;
  bool HasWork = false;
  bool Stopping = false;
  bool Done = false;  // the thread has returned
  bool Finished = false;
  std::atomic<bool> Interrupt{false};  // ends a wait of the try under way
  uint32_t LastTryUntil = 0;           // tick count: the last try takes no file after this
  std::map<std::string, TFileState> Files;
  std::map<std::string, std::string> Replacements;
  std::map<std::string, bool> ReplaceFailing;
  uint64_t NextSequence = 0;
  size_t Bytes = 0;
  size_t Records = 0;
  size_t Dropped = 0;  // not yet reported
  size_t Unwritten = 0;
  TOutputLoss Loss;
  // /replace: the round under way, by file and then device, until every device is settled.
  int64_t RoundDue = 0;
  std::map<std::string, std::map<size_t, TLogRecord>> Round;
  std::thread Writer;
};

}  // namespace ulvar
