#include "platform/FileAppend.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/WidePath.h"

namespace ulvar {

namespace {

bool WriteAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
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

bool AppendWholeToFile(const std::string& path, const std::string& data) {
  // No delete sharing: nobody removes the file under a writer.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE file = ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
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
  ok = ok && WriteAll(file, data.data(), data.size()) && ProbeAppend(TAppendStep::Written);
  // Only a file on disk can be cut back; a device (CON, NUL) keeps what it took.
  if (!ok && regular) {
    if (::SetFilePointerEx(file, length, nullptr, FILE_BEGIN)) ::SetEndOfFile(file);
  }
  if (locked) ::UnlockFileEx(file, 0, 1, 0, &lockAt);
  if (!::CloseHandle(file)) ok = false;
  ProbeAppend(TAppendStep::Closed);
  return ok;
}

}  // namespace ulvar
