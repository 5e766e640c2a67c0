#include "logger/outputs/uRecordFiles.h"

#include <algorithm>
#include <chrono>

#include "logger/uLogFunctions.h"
#include "platform/FileAppend.h"
#include "platform/FileReplace.h"
#include "platform/Folders.h"
#include "platform/LocalTime.h"
#include "platform/Tick.h"

namespace ulvar {

namespace {

std::string Now() {
  return IsoUtc(UnixTimeMs());
}

}  // namespace

TRecordFiles::TRecordFiles(bool replace) : ReplaceMode(replace), Writer([this] { Run(); }) {}

TRecordFiles::~TRecordFiles() {
  Finish(kFinishWaitMs);
}

size_t TRecordFiles::KeptSize(const std::string& text) {
  return sizeof(TKept) + HeldBytes(text);
}

void TRecordFiles::Write(TLogBatch batch) {
  if (!ReplaceMode) {
    std::vector<TFileRecord> records;
    records.reserve(batch.Records.size());
    for (TLogRecord& record : batch.Records)
      records.push_back(
          {std::move(record.File), std::move(record.Text), std::move(record.Header), batch.DueMs});
    Append(std::move(records));
    return;
  }
  if (batch.DueMs != RoundDue) Round.clear();  // what an earlier round left unfinished is due no more
  RoundDue = batch.DueMs;
  for (TLogRecord& record : batch.Records) {
    const std::string file = record.File;
    Round[file][record.Device] = std::move(record);
  }
  // A reader sees whole rounds only: the file changes once every device of the round is settled,
  // with all of them in the order given.
  if (!batch.RoundComplete) return;
  for (auto& [file, records] : Round) {
    std::string content = records.begin()->second.Header;
    for (const auto& [device, record] : records) content += record.Text;
    Replace(file, std::move(content));
  }
  Round.clear();
}

void TRecordFiles::Append(std::vector<TFileRecord> records) {
  if (records.empty()) return;
  {
    std::lock_guard lock(Lock);
    for (TFileRecord& record : records) {
      TFileState& file = Files[record.File];
      if (file.Kept.empty()) file.Header = std::move(record.Header);
      Bytes += KeptSize(record.Text);
      ++Records;
      file.Kept.push_back({NextSequence++, record.DueMs, std::move(record.Text)});
    }
    while (Bytes > kKeptLimit && Records > 0) DropOldest();
    HasWork = true;
  }
  Work.notify_one();
}

void TRecordFiles::Replace(const std::string& file, std::string content) {
  {
    std::lock_guard lock(Lock);
    Replacements[file] = std::move(content);
    HasWork = true;
  }
  Work.notify_one();
}

TOutputLoss TRecordFiles::Finish(uint32_t waitMs) {
  {
    std::lock_guard lock(Lock);
    if (Finished) return Loss;
    Finished = true;
    Stopping = true;
    LastTryUntil = GetTickCount() + waitMs * 3 / 4;
  }
  Interrupt = true;
  Work.notify_one();
  std::unique_lock lock(Lock);
  if (Ended.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return Done; })) {
    Loss.Unwritten = Unwritten;
    lock.unlock();
    Writer.join();
    return Loss;
  }
  // A write that does not come back (a file system that does not answer): the thread is left to
  // the end of the process, which the caller brings about at once.
  Loss.Abandoned = true;
  Loss.Unwritten = std::max<size_t>(1, Records + Replacements.size());
  lock.unlock();
  Writer.detach();
  ReportLine(Now() + " a record file did not answer in time: " + "at least " + RecordCount(Loss.Unwritten) +
             " lost, as the program ends");
  return Loss;
}

size_t TRecordFiles::KeptRecords() {
  std::lock_guard lock(Lock);
  return Records;
}

size_t TRecordFiles::KeptBytes() {
  std::lock_guard lock(Lock);
  return Bytes;
}

void TRecordFiles::DropOldest() {
  // The oldest record of all: files are few, so a look at each file's first one is enough.
  TFileState* oldest = nullptr;
  for (auto& [name, file] : Files)
    if (!file.Kept.empty() &&
        (oldest == nullptr || file.Kept.front().Sequence < oldest->Kept.front().Sequence))
      oldest = &file;
  if (oldest == nullptr) return;
  Bytes -= KeptSize(oldest->Kept.front().Text);
  --Records;
  ++Dropped;
  oldest->Kept.pop_front();
}

void TRecordFiles::Run() {
  for (;;) {
    bool last = false;
    {
      std::unique_lock lock(Lock);
      Work.wait(lock, [this] { return HasWork || Stopping; });
      HasWork = false;
      last = Stopping;
    }
    size_t left = WritePending(last);
    if (last) {
      {
        std::lock_guard lock(Lock);
        Unwritten = left;
        Done = true;
      }
      Ended.notify_all();
      return;
    }
  }
}

size_t TRecordFiles::WritePending(bool last) {
  std::vector<std::string> names;
  std::map<std::string, std::string> replacements;
  size_t dropped = 0;
  uint32_t lastTryUntil = 0;
  {
    std::lock_guard lock(Lock);
    for (auto& [name, file] : Files)
      if (!file.Kept.empty()) names.push_back(name);
    replacements.swap(Replacements);
    dropped = std::exchange(Dropped, 0);
    lastTryUntil = LastTryUntil;
  }
  if (dropped > 0)
    ReportLine(Now() + " the oldest " + RecordCount(dropped) + (dropped == 1 ? " was" : " were") +
               " dropped: more than " + std::to_string(kKeptLimit / (1024 * 1024)) +
               " MiB of records could not be written");

  // How long a try may wait for a held file: in the last one, only what the stop leaves; before,
  // until a stop comes.
  auto wait = [&]() -> TFileWait {
    if (!last) return {AppendRetryMs, &Interrupt};
    const uint32_t now = GetTickCount();
    return {TickBefore(now, lastTryUntil) ? std::min(kLastTryWaitMs, TickRemaining(lastTryUntil, now)) : 0,
            nullptr};
  };
  // A try cut short by the stop is not reported: the last try follows at once.
  auto interrupted = [&] { return !last && Interrupt.load(); };
  auto write = [&](const std::string& name, auto&& once) {
    std::string reason;
    if (once(reason)) return std::string();
    // A folder of the name that is not there yet is made, once the name needs it.
    if (MakeParentFolders(name) > 0 && once(reason)) return std::string();
    return reason.empty() ? std::string("failed") : reason;
  };

  for (const std::string& name : names) {
    // Everything kept for the file goes in one append: all of it arrives, in order, or none.
    std::string data, header;
    size_t count = 0;
    uint64_t lastSequence = 0;
    int64_t oldestDue = 0;
    bool failing = false;
    {
      std::lock_guard lock(Lock);
      TFileState& file = Files[name];
      count = file.Kept.size();
      if (count == 0) continue;
      header = file.Header;
      oldestDue = file.Kept.front().DueMs;
      for (const TKept& kept : file.Kept) data += kept.Text;
      lastSequence = file.Kept.back().Sequence;
      failing = file.Failing;
    }
    const std::string failure = write(
        name, [&](std::string& reason) { return AppendWholeToFile(name, data, header, &reason, wait()); });
    const bool ok = failure.empty();
    {
      std::lock_guard lock(Lock);
      TFileState& file = Files[name];
      if (ok) {
        // What was written goes; the bound may have taken some of it from the front meanwhile.
        while (!file.Kept.empty() && file.Kept.front().Sequence <= lastSequence) {
          Bytes -= KeptSize(file.Kept.front().Text);
          --Records;
          file.Kept.pop_front();
        }
        file.Failing = false;
        if (file.Kept.empty()) Files.erase(name);
      } else if (!interrupted()) {
        file.Failing = true;
      }
    }
    if (ok && failing)
      ReportLine(Now() + " " + ShownInLine(name) + ": written again, with " + RecordCount(count) + " kept");
    if (!ok && !interrupted())
      ReportLine(Now() + " cannot write to " + ShownInLine(name) + ": " + ShownInLine(failure) + "; " +
                 RecordCount(count) + " kept, from " + IsoUtc(oldestDue) +
                 (last ? "; lost, as the program ends" : "; trying again with the next round"));
  }

  size_t replacementsLeft = 0;
  for (auto& replacement : replacements) {
    // Named, not bound: a lambda may not capture a structured binding (clang before 16).
    const std::string& name = replacement.first;
    const std::string& content = replacement.second;
    const std::string failure =
        write(name, [&](std::string& reason) { return ReplaceWholeFile(name, content, &reason); });
    const bool ok = failure.empty();
    bool wasFailing = false;
    {
      std::lock_guard lock(Lock);
      wasFailing = ReplaceFailing[name];
      ReplaceFailing[name] = !ok;
      // A newer content replaces this one anyway; else it is tried again.
      if (!ok && !Replacements.contains(name)) Replacements[name] = std::move(content);
    }
    if (ok && wasFailing) ReportLine(Now() + " " + ShownInLine(name) + ": replaced again");
    if (!ok) {
      ++replacementsLeft;
      ReportLine(
          Now() + " cannot replace " + ShownInLine(name) + ": " + ShownInLine(failure) +
          (last ? "; its new content is lost, as the program ends" : "; trying again with the next round"));
    }
  }

  std::lock_guard lock(Lock);
  return Records + replacementsLeft;
}

}  // namespace ulvar
