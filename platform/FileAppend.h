// Appending a record to a text file as one whole: afterwards the file holds either all of it or
// exactly what it held before, and never less than another writer put there.
#pragma once

#include <atomic>
#include <string>

namespace ulvar {

// Appends Data to the file Path, creating the file when it is missing (through a symbolic link
// that points nowhere yet, its target, as a shell's ">>" does) and never truncating what it held.
// Appends of cooperating writers that take the same lock (every program built on this) do not
// interleave. When any part of the write fails (a full disk, a size limit, an I/O error), the
// file is cut back to the length it had when this call took the lock, so that no half record is
// left for the next append to run into; nothing another writer wrote is ever cut or removed, and
// a file that the failed call made stays, empty. Windows waits up to AppendRetryMs for a file
// that another program holds open without sharing it for writing, or has locked, before it gives
// up; POSIX waits as long for another writer's lock and for a pipe or device that takes no more,
// and opens without blocking (a pipe that nobody reads fails at once). Path is in the program's form for file
// names (TArgumentForm::Path of platform/CommandLine.h). Header, when given, goes in front of Data in the
// same write when the file is a regular file that is new or empty at that moment (column names before the
// first record); the length is taken under the lock, so two writers cannot both find the file empty. Returns
// whether Data was written whole; on failure Reason, when given, gets the system's words for it.
constexpr unsigned AppendRetryMs = 5000;

// How long one append may wait for a file that is held, and what ends the wait sooner.
struct TFileWait {
  unsigned Ms = AppendRetryMs;
  const std::atomic<bool>* Cancel = nullptr;  // once true, no more waiting: the append fails
};

bool AppendWholeToFile(const std::string& path, const std::string& data, const std::string& header = {},
                       std::string* reason = nullptr, TFileWait wait = {});

// A seam for tests: a probe that sees each step of every append and can fail its write.
enum class TAppendStep {
  Opened,   // the file is open, its lock not taken yet
  Written,  // the record went out whole; false fails the append here, as a disk that fills up would
  Closed,   // the file is closed and its lock released; the answer is ignored
};
using TAppendProbe = bool (*)(TAppendStep step);
// For every thread; nullptr removes it. Tests only.
void SetAppendProbe(TAppendProbe probe);
// The probe's answer, or true when none is set.
bool ProbeAppend(TAppendStep step);

}  // namespace ulvar
