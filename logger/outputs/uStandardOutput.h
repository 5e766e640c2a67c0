// Records to standard output, written on a thread of their own, so that a reader that is slow or
// stalls (a pipe to a program that waits for its network) never holds up a round. What the reader
// has not taken yet waits in a bounded queue; past the bound the oldest queued records are dropped
// and counted, and a reader that has gone ends the program.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "logger/outputs/uLogOutput.h"

namespace ulvar {

class TStandardOutput : public TLogOutput {
 public:
  // Write: gives text to the reader, false once it cannot take it (standard output, unless a test
  // gives another); Limit: the bound of the queue, counted as kept records are.
  explicit TStandardOutput(std::function<bool(std::string_view)> write = {}, size_t limit = kKeptLimit);
  ~TStandardOutput() override;
  TStandardOutput(const TStandardOutput&) = delete;
  TStandardOutput& operator=(const TStandardOutput&) = delete;

  void Write(TLogBatch batch) override;
  bool Closed() const override;
  TOutputLoss Finish(uint32_t waitMs) override;

  // For tests: what the queue holds now.
  size_t QueuedRecords();

 private:
  struct TChunk {
    std::string Text;
    size_t Records = 0;
    size_t HeaderBytes = 0;  // the header at the start of Text
  };
  void Run();
  size_t Size(const TChunk& chunk) const;

  const std::function<bool(std::string_view)> Out;
  const size_t Limit;
  bool HeaderDone = false;  // on the caller's side
  mutable std::mutex Lock;
  std::condition_variable Work;
  std::condition_variable Ended;
  std::deque<TChunk> Queue;
  size_t Bytes = 0;
  size_t Records = 0;   // queued
  size_t InFlight = 0;  // records being written now
  size_t Dropped = 0;   // since the last report
  bool Slow = false;    // records were dropped and the reader has not caught up since
  bool ReaderGone = false;
  size_t Lost = 0;  // records that a gone reader did not take
  bool Stopping = false;
  bool Done = false;
  bool Finished = false;
  TOutputLoss Loss;
  std::thread Writer;
};

}  // namespace ulvar
