#include "platform/FileAppend.h"

#include <windows.h>

#include <algorithm>

#include "platform/SystemError.h"
#include "platform/Tick.h"
#include "platform/win32/WidePath.h"

namespace ulvar {

namespace {

constexpr uint32_t RetryPauseMs = 50;

// Another program has the file open without sharing it for writing (an editor, a spreadsheet), or
// has locked the part to be written: both usually let go soon.
bool HeldByAnother(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Pauses before the next try; false, at once, when the deadline has passed or the wait is cancelled.
bool PauseUntilRetry(uint32_t deadline, const std::atomic<bool>* cancel) {
  uint32_t now = ulvar::GetTickCount();
  if (!TickBefore(now, deadline) || (cancel != nullptr && cancel->load())) return false;
  ulvar::Sleep(std::min(RetryPauseMs, TickRemaining(deadline, now)));
  return true;
}

HANDLE OpenForAppend(const std::wstring& name, uint32_t deadline, const std::atomic<bool>* cancel) {
  // No delete sharing: nobody removes the file under a writer.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  for (;;) {
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || !HeldByAnother(::GetLastError()) ||
        !PauseUntilRetry(deadline, cancel))
      return file;
  }
}

bool WriteAll(HANDLE file, const char* data, size_t size, uint32_t deadline,
              const std::atomic<bool>* cancel) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data, chunk, &written, nullptr)) {
      if (HeldByAnother(::GetLastError()) && PauseUntilRetry(deadline, cancel)) continue;
      return false;
    }
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// Cooperating writers lock one byte far beyond any end of file: it serialises their appends without
// locking the file's content against readers.
constexpr DWORD LockOffsetLow = 0xFFFFFFFEu;
constexpr DWORD LockOffsetHigh = 0x7FFFFFFFu;

}  // namespace

bool AppendWholeToFile(const std::string& path, const std::string& data, const std::string& header,
                       std::string* reason, TFileWait wait) {
  const uint32_t deadline = ulvar::GetTickCount() + wait.Ms;
  HANDLE file = OpenForAppend(WidePath(path), deadline, wait.Cancel);
  if (file == INVALID_HANDLE_VALUE) {
    if (reason != nullptr) *reason = SystemErrorText(LastSystemError());
    return false;
  }
  ProbeAppend(TAppendStep::Opened);

  const bool regular = ::GetFileType(file) == FILE_TYPE_DISK;
  OVERLAPPED lockAt{};
  lockAt.Offset = LockOffsetLow;
  lockAt.OffsetHigh = LockOffsetHigh;
  const bool locked = regular && ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt);

  // What the file held when the lock was taken: all of it is another writer's, or older.
  LARGE_INTEGER length{};
  bool ok = true;
  if (regular) {
    LARGE_INTEGER zero{};
    ok = ::GetFileSizeEx(file, &length) && ::SetFilePointerEx(file, zero, nullptr, FILE_END);
  }
  // A header goes only into a file that holds nothing yet, judged under the lock.
  const bool withHeader = ok && regular && length.QuadPart == 0 && !header.empty();
  const std::string whole = withHeader ? header + data : std::string();
  const std::string& out = withHeader ? whole : data;
  ok = ok && WriteAll(file, out.data(), out.size(), deadline, wait.Cancel);
  if (!ok && reason != nullptr) *reason = SystemErrorText(LastSystemError());
  if (ok && !ProbeAppend(TAppendStep::Written)) {
    ok = false;
    if (reason != nullptr) *reason = "the write failed";
  }
  // Only a file on disk can be cut back; a device (CON, NUL) keeps what it took.
  if (!ok && regular) {
    if (::SetFilePointerEx(file, length, nullptr, FILE_BEGIN)) ::SetEndOfFile(file);
  }
  if (locked) ::UnlockFileEx(file, 0, 1, 0, &lockAt);
  if (!::CloseHandle(file) && ok) {
    ok = false;
    if (reason != nullptr) *reason = SystemErrorText(LastSystemError());
  }
  ProbeAppend(TAppendStep::Closed);
  return ok;
}

}  // namespace ulvar
