// Where the logger's records go. Each output (record files, standard output) is a unit of its own
// behind TLogOutput: the schedule hands it what each round settled and never waits for it, since
// every output writes on a thread of its own and holds what it cannot write yet, within a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ulvar {

// One line on standard error (CR LF on Windows; LF on POSIX, where a journal shows a CR as binary).
void ReportLine(std::string_view text);
// Where ReportLine's lines go instead (a service's Event Log, /log=); nullptr: standard error. Set
// before the logger's threads start; the sink may be called from any thread.
using TReportSink = void (*)(std::string_view text);
void SetReportSink(TReportSink sink);

// "1 record", "2 records".
std::string RecordCount(size_t count);

// One device's record of a round, with the file it goes to (for file outputs) and the header that
// goes before it should it start a new or empty file (or standard output).
struct TLogRecord {
  size_t Device = 0;  // in the order the devices were given
  std::string Text;
  std::string File;
  std::string Header;
};

// One device's value in a round (corrected), for outputs that send values rather than records.
struct TLogValue {
  size_t Device = 0;
  bool Valid = false;  // false: no value this round
  double Celsius = 0;
};

// What a round settled since its last hand-off.
struct TLogBatch {
  int64_t DueMs = 0;
  std::vector<TLogRecord> Records;
  std::vector<TLogValue> Values;  // every device settled, with a record or without one
  bool RoundComplete = false;     // every device of the round is settled now
};

// What the exporter shows of a network output's outbox.
struct TOutboxFigures {
  std::string Output;     // the peer's kind: mqtt, influx
  uint64_t Messages = 0;  // kept, not yet acknowledged
  uint64_t Dropped = 0;   // past the bound, not writable, or refused by the peer
};

// What an output could not write by its end.
struct TOutputLoss {
  size_t Unwritten = 0;    // records (or replacements), each reported
  bool Abandoned = false;  // its thread was still busy (a write that does not return): leave it
};

class TLogOutput {
 public:
  // Up to this many bytes of records, counted as they are held in memory, wait for an output that
  // cannot write them yet; past that the oldest are dropped, with a line that says how many.
  static constexpr size_t kKeptLimit = 16 * 1024 * 1024;

  virtual ~TLogOutput() = default;
  virtual void Write(TLogBatch batch) = 0;
  // Can take nothing more (standard output's reader has gone): the program ends.
  virtual bool Closed() const { return false; }
  // One more try for what is held, taking at most about WaitMs, then the end of the output's
  // thread. What was not written is reported.
  virtual TOutputLoss Finish(uint32_t waitMs) = 0;
};

// The memory that holding Text takes: its heap block, if any, with the allocator's share.
size_t HeldBytes(const std::string& text);

// The output that the options ask for: files appended to (or replaced), or standard output.
std::unique_ptr<TLogOutput> MakeLogOutput(bool toFiles, bool replace);

}  // namespace ulvar
