// Where the logger's records go when they go to files: appended whole, or with /replace swapped in
// whole. Files are written on a thread of their own, so that a slow disk or a file that another
// program holds never holds up a round. A record that cannot be appended is reported and kept,
// with the later records for the same file behind it, until an append succeeds; what is kept is
// bounded (kKeptLimit), and past the bound the oldest kept records are dropped, with a line that
// says how many.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ulvar {

// One line on standard error (CR LF on Windows; LF on POSIX, where a journal shows a CR as binary).
void ReportLine(std::string_view text);

// A record for a file, with the header that goes before it should it open a new or empty file.
struct TFileRecord {
  std::string File;
  std::string Text;
  std::string Header;
  int64_t DueMs = 0;  // of its round, for reports
};

class TRecordFiles {
 public:
  // Kept records, counted by their text and a share for bookkeeping, are held up to this many bytes.
  static constexpr size_t kKeptLimit = 16 * 1024 * 1024;
  static constexpr size_t kRecordOverhead = 64;

  TRecordFiles();
  // Finishes, if Finish was not called.
  ~TRecordFiles();
  TRecordFiles(const TRecordFiles&) = delete;
  TRecordFiles& operator=(const TRecordFiles&) = delete;

  // Appends Records to their files, in order, after anything still kept for those files; every
  // call also tries the kept records of all other files again.
  void Append(std::vector<TFileRecord> records);
  // Makes Content the whole of File; a newer content for a file not yet written replaces an older.
  void Replace(const std::string& file, std::string content);
  // Writes what is queued, one more try for whatever is kept, and ends the thread. Returns how many
  // records (or replacements) could not be written; each such file is reported.
  size_t Finish();

  // For tests: the records and bytes kept now.
  size_t KeptRecords();
  size_t KeptBytes();

 private:
  struct TKept {
    uint64_t Sequence = 0;
    TFileRecord Record;
  };
  struct TFileState {
    std::deque<TKept> Kept;
    bool Failing = false;  // the last try failed (and was reported)
  };

  void Run();
  // On the thread: one try for every file with work. Returns the records still unwritten.
  size_t WritePending(bool last);
  void DropOldest();  // under Lock

  std::mutex Lock;
  std::condition_variable Work;
  bool HasWork = false;
  bool Stopping = false;
  bool Finished = false;
  std::map<std::string, TFileState> Files;
  std::map<std::string, std::string> Replacements;
  std::map<std::string, bool> ReplaceFailing;
  uint64_t NextSequence = 0;
  size_t Bytes = 0;
  size_t Records = 0;
  size_t Dropped = 0;  // not yet reported
  size_t Unwritten = 0;
  std::thread Writer;
};

}  // namespace ulvar
