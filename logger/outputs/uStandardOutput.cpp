/*
 * Write turns each batch into one chunk on a bounded queue. A writer thread, started in the
 * constructor, takes one chunk at a time and passes it to Out with the lock released, so Write
 * never waits on the reader. Past Limit the oldest chunks go and their header moves onto the next
 * chunk; Run reports the count before its next write. A failed write marks the reader gone and
 * ends the thread. Finish lets Run drain the queue, then joins it, or detaches it once the wait
 * runs out.
 */
#include "logger/outputs/uStandardOutput.h"

#include <chrono>
#include <utility>

#include "logger/uLogFunctions.h"

#include "platform/Console.h"
#include "platform/LocalTime.h"

namespace ulvar {

namespace {

std::string Now() {
  return IsoUtc(UnixTimeMs());
}

}  // namespace

// Writer is declared last, so Run starts only once every other member is set up.
TStandardOutput::TStandardOutput(std::function<bool(std::string_view)> write, size_t limit)
    : Out(write ? std::move(write) : [](std::string_view text) { return ConsoleWriteChecked(text); }),
      Limit(limit),
      Writer([this] { Run(); }) {}

TStandardOutput::~TStandardOutput() {
  Finish(3000);
}

size_t TStandardOutput::Size(const TChunk& chunk) const {
  return sizeof(TChunk) + HeldBytes(chunk.Text);
}

void TStandardOutput::Write(TLogBatch batch) {
  if (batch.Records.empty()) return;
  TChunk chunk;
  // Only the first non-empty batch carries the header; HeaderBytes marks where it ends, so a drop
  // can carry it to the next chunk.
  if (!HeaderDone) chunk.Text = batch.Records.front().Header;
  chunk.HeaderBytes = chunk.Text.size();
  HeaderDone = true;
  for (const TLogRecord& record : batch.Records) chunk.Text += record.Text;
  chunk.Records = batch.Records.size();
  bool nowSlow = false;
  {
    std::lock_guard lock(Lock);
    if (ReaderGone || Stopping) {
      Lost += chunk.Records;
      return;
    }
    Bytes += Size(chunk);
    Records += chunk.Records;
    Queue.push_back(std::move(chunk));
    // The newest records stay: they are what a reader that catches up wants.
    while (Bytes > Limit && Queue.size() > 1) {
      TChunk& oldest = Queue.front();
      Bytes -= Size(oldest);
      Records -= oldest.Records;
      Dropped += oldest.Records;
      // The header still goes before the first record that is written.
      const std::string header = oldest.Text.substr(0, oldest.HeaderBytes);
      Queue.pop_front();
      if (!header.empty()) {
        TChunk& next = Queue.front();
        Bytes -= Size(next);
        next.Text.insert(0, header);
        next.HeaderBytes = header.size();
        Bytes += Size(next);
      }
      // Reported once for each slow spell: Run clears Slow when the queue empties.
      if (!Slow) nowSlow = Slow = true;
    }
  }
  Work.notify_one();
  if (nowSlow)
    ReportLine(Now() +
               " standard output is not read as fast as records come: its oldest records are dropped");
}

bool TStandardOutput::Closed() const {
  std::lock_guard lock(Lock);
  return ReaderGone;
}

size_t TStandardOutput::QueuedRecords() {
  std::lock_guard lock(Lock);
  return Records + InFlight;
}

void TStandardOutput::Run() {
  std::unique_lock lock(Lock);
  for (;;) {
    Work.wait(lock, [this] { return !Queue.empty() || Stopping; });
    if (Queue.empty()) break;
    TChunk chunk = std::move(Queue.front());
    Queue.pop_front();
    Bytes -= Size(chunk);
    Records -= chunk.Records;
    InFlight = chunk.Records;
    // Dropped is taken and zeroed under the lock, and reported outside it before the chunk is
    // written.
    const size_t dropped = std::exchange(Dropped, 0);
    if (Queue.empty()) Slow = false;
    lock.unlock();
    if (dropped > 0)
      ReportLine(Now() + " standard output: the oldest " + RecordCount(dropped) +
                 (dropped == 1 ? " was" : " were") + " dropped, as it was not read in time");
    const bool ok = Out(chunk.Text);
    lock.lock();
    InFlight = 0;
    if (!ok) {
      ReaderGone = true;
      const size_t lost = chunk.Records + Records;
      Lost += lost;
      Queue.clear();
      Records = Bytes = 0;
      lock.unlock();
      ReportLine(Now() + " standard output is closed (its reader has gone): " + RecordCount(lost) +
                 " not written; ending");
      lock.lock();
      break;
    }
  }
  // Done is set under the lock so that Finish's wait predicate sees it.
  Done = true;
  lock.unlock();
  Ended.notify_all();
}

TOutputLoss TStandardOutput::Finish(uint32_t waitMs) {
  std::unique_lock lock(Lock);
  if (Finished) return Loss;
  Finished = true;
  Stopping = true;
  Work.notify_one();
  if (Ended.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return Done; })) {
    Loss.Unwritten = Lost;
    lock.unlock();
    Writer.join();
    return Loss;
  }
  // The reader takes nothing (a program that stalls): what it has not taken is lost, and the
  // thread, still in its write, is left to the end of the process, which the caller brings about.
  Loss.Abandoned = true;
  Loss.Unwritten = Records + InFlight;
  lock.unlock();
  Writer.detach();
  ReportLine(Now() + " standard output was not read in time: " + RecordCount(Loss.Unwritten) +
             " not written, as the program ends");
  return Loss;
}

}  // namespace ulvar
