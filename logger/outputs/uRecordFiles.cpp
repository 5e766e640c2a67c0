#include "logger/outputs/uLogOutput.h"

#include "logger/uLogFunctions.h"
#include "platform/Config.h"
#include "platform/Console.h"
#include "platform/FileAppend.h"
#include "platform/FileReplace.h"
#include "platform/LocalTime.h"

namespace ulvar {

void ReportLine(std::string_view text) {
  std::string line(text);
  line += ULVAR_WINDOWS ? "\r\n" : "\n";
  ConsoleWriteErrorRaw(line.data(), line.size());
}

namespace {

std::string RecordCount(size_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

std::string Now() {
  return IsoUtc(UnixTimeMs());
}

}  // namespace

TRecordFiles::TRecordFiles() : Writer([this] { Run(); }) {}

TRecordFiles::~TRecordFiles() {
  Finish();
}

void TRecordFiles::Append(std::vector<TFileRecord> records) {
  if (records.empty()) return;
  {
    std::lock_guard lock(Lock);
    for (TFileRecord& record : records) {
      TFileState& file = Files[record.File];
      Bytes += record.Text.size() + record.Header.size() + kRecordOverhead;
      ++Records;
      file.Kept.push_back({NextSequence++, std::move(record)});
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

size_t TRecordFiles::Finish() {
  {
    std::lock_guard lock(Lock);
    if (Finished) return Unwritten;
    Stopping = true;
  }
  Work.notify_one();
  if (Writer.joinable()) Writer.join();
  std::lock_guard lock(Lock);
  Finished = true;
  return Unwritten;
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
  const TFileRecord& record = oldest->Kept.front().Record;
  Bytes -= record.Text.size() + record.Header.size() + kRecordOverhead;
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
      std::lock_guard lock(Lock);
      Unwritten = left;
      return;
    }
  }
}

size_t TRecordFiles::WritePending(bool last) {
  std::vector<std::string> names;
  std::map<std::string, std::string> replacements;
  size_t dropped = 0;
  {
    std::lock_guard lock(Lock);
    for (auto& [name, file] : Files)
      if (!file.Kept.empty()) names.push_back(name);
    replacements.swap(Replacements);
    dropped = std::exchange(Dropped, 0);
  }
  if (dropped > 0)
    ReportLine(Now() + " " + RecordCount(dropped) + " dropped, the oldest kept: more than " +
               std::to_string(kKeptLimit / (1024 * 1024)) + " MiB of records could not be written");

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
      header = file.Kept.front().Record.Header;
      oldestDue = file.Kept.front().Record.DueMs;
      for (const TKept& kept : file.Kept) data += kept.Record.Text;
      lastSequence = file.Kept.back().Sequence;
      failing = file.Failing;
    }
    const bool ok = AppendWholeToFile(name, data, header);
    {
      std::lock_guard lock(Lock);
      TFileState& file = Files[name];
      if (ok) {
        // What was written goes; the bound may have taken some of it from the front meanwhile.
        while (!file.Kept.empty() && file.Kept.front().Sequence <= lastSequence) {
          const TFileRecord& record = file.Kept.front().Record;
          Bytes -= record.Text.size() + record.Header.size() + kRecordOverhead;
          --Records;
          file.Kept.pop_front();
        }
        file.Failing = false;
        if (file.Kept.empty()) Files.erase(name);
      } else {
        file.Failing = true;
      }
    }
    if (ok && failing)
      ReportLine(Now() + " " + ShownInLine(name) + ": written again, with " + RecordCount(count) + " kept");
    if (!ok)
      ReportLine(Now() + " cannot write to " + ShownInLine(name) + ": " + RecordCount(count) +
                 " kept, from " + IsoUtc(oldestDue) +
                 (last ? "; lost, as the program ends" : "; trying again with the next round"));
  }

  size_t replacementsLeft = 0;
  for (auto& [name, content] : replacements) {
    const bool ok = ReplaceWholeFile(name, content);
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
          Now() + " cannot replace " + ShownInLine(name) +
          (last ? ": its new content is lost, as the program ends" : ": trying again with the next round"));
    }
  }

  std::lock_guard lock(Lock);
  return Records + replacementsLeft;
}

}  // namespace ulvar
