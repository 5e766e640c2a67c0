/*
 * Gives file storage on Windows through one handle opened for reading and writing with full
 * sharing. Every read and append goes to an explicit offset through an OVERLAPPED position, so no
 * shared file pointer is involved. Append writes at the size found before it starts and cuts the
 * file back to that size when a write fails, so no partial record stays. TryLock takes a one-byte
 * exclusive lock without waiting.
 */
#include "platform/StoreFile.h"

#include <windows.h>

#include <algorithm>

#include "platform/SystemError.h"
#include "platform/win32/WidePath.h"

namespace ulvar {

namespace {

// Where a positioned read or write starts.
OVERLAPPED At(uint64_t offset) {
  // Splits the 64-bit offset into its low and high 32 bits; the handle is not opened for
  // overlapped I/O, so each call still finishes before it returns.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

class TWindowsStoreFile : public TStoreFile {
 public:
  explicit TWindowsStoreFile(HANDLE file) : File(file) {}
  ~TWindowsStoreFile() override { CloseHandle(File); }

  uint64_t Size() const override {
    LARGE_INTEGER size{};
    // A size that cannot be queried reads as 0.
    return GetFileSizeEx(File, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  }

  bool Read(uint64_t offset, void* data, size_t size, size_t& got) override {
    got = 0;
    while (got < size) {
      OVERLAPPED at = At(offset + got);
      DWORD n = 0;
      // Chunks of at most 1 GiB keep each request within a DWORD; a larger size loops.
      const DWORD want = static_cast<DWORD>(std::min<size_t>(size - got, 1u << 30));
      // Reading past the end fails with ERROR_HANDLE_EOF, which counts as success with fewer bytes
      // in got.
      if (!ReadFile(File, static_cast<char*>(data) + got, want, &n, &at))
        return GetLastError() == ERROR_HANDLE_EOF;
      if (n == 0) break;
      got += n;
    }
    return true;
  }

  bool Append(const void* data, size_t size, std::string* reason) override {
    // Each chunk's offset is this starting size plus what is already written, so chunks follow one
    // another.
    const uint64_t before = Size();
    size_t done = 0;
    while (done < size) {
      OVERLAPPED at = At(before + done);
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
      if (!WriteFile(File, static_cast<const char*>(data) + done, want, &n, &at) || n == 0) {
        if (reason != nullptr) *reason = SystemErrorText(static_cast<int>(GetLastError()));
        // Cuts the file back to its size before this append, discarding any chunks already
        // written.
        Truncate(before);
        return false;
      }
      done += n;
    }
    return true;
  }

  bool TryLock() override {
    OVERLAPPED at{};
    // Locks byte 0 only, one byte long; with LOCKFILE_FAIL_IMMEDIATELY it returns false at once
    // when another handle holds that byte.
    return LockFileEx(File, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
  }

  bool Truncate(uint64_t size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    // Sets the end of file directly, so it can shrink the file or grow it.
    return SetFileInformationByHandle(File, FileEndOfFileInfo, &end, sizeof end) != 0;
  }

  bool Sync(std::string* reason) override {
    if (FlushFileBuffers(File)) return true;
    if (reason != nullptr) *reason = SystemErrorText(static_cast<int>(GetLastError()));
    return false;
  }

 private:
  const HANDLE File;
};

}  // namespace

std::unique_ptr<TStoreFile> TStoreFile::Open(const std::string& path, bool create, std::string* reason) {
  const HANDLE file =
      // Shared as POSIX files are: two programs on one outbox are kept apart by its lock, not here.
      CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (reason != nullptr) *reason = SystemErrorText(static_cast<int>(GetLastError()));
    return nullptr;
  }
  return std::make_unique<TWindowsStoreFile>(file);
}

std::vector<std::string> FilesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(WidePath(folder + "\\*").c_str(), &found);
  // A folder that cannot be searched gives an empty list, the same as an empty folder.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(PathFromWide(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

bool RemoveStoreFile(const std::string& path) {
  // A file that is already gone counts as removed.
  return DeleteFileW(WidePath(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void SyncFolder(const std::string&) {}

}  // namespace ulvar
