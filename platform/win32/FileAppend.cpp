#include "platform/FileAppend.h"

#include <windows.h>

#include <algorithm>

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

bool AppendWholeToFile(const std::string& path, const std::string& data, const std::string& header) {
  // No delete sharing: a writer that made the file and failed cannot remove it under another one.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  bool created = true;
  HANDLE file =
      ::CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) {
    created = false;
    file = ::CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return false;

  const bool regular = ::GetFileType(file) == FILE_TYPE_DISK;
  OVERLAPPED lockAt{};
  lockAt.Offset = LockOffsetLow;
  lockAt.OffsetHigh = LockOffsetHigh;
  const bool locked = regular && ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt);

  LARGE_INTEGER length{};
  bool ok = true;
  if (regular) {
    LARGE_INTEGER zero{};
    ok = ::GetFileSizeEx(file, &length) && ::SetFilePointerEx(file, zero, nullptr, FILE_END);
  }
  if (ok && regular && length.QuadPart == 0 && !header.empty()) {
    const std::string whole = header + data;
    ok = WriteAll(file, whole.data(), whole.size());
  } else {
    ok = ok && WriteAll(file, data.data(), data.size());
  }
  // Only a file on disk can be cut back; a device (CON, NUL) keeps what it took.
  if (!ok && regular) {
    if (::SetFilePointerEx(file, length, nullptr, FILE_BEGIN)) ::SetEndOfFile(file);
  }
  if (locked) ::UnlockFileEx(file, 0, 1, 0, &lockAt);
  if (!::CloseHandle(file)) ok = false;
  if (!ok && regular && created) ::DeleteFileA(path.c_str());
  return ok;
}

}  // namespace ulvar
