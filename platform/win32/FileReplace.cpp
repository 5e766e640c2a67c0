#include "platform/FileReplace.h"

#include <windows.h>

#include <algorithm>

#include "platform/Guid.h"

namespace ulvar {

namespace {

// The system calls that take a file name, in one place.
HANDLE CreateNewFile(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}
bool MoveReplacing(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}
void RemoveFile(const std::string& path) {
  ::DeleteFileA(path.c_str());
}
bool IsFolderOrDevice(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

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

std::string TemporaryName(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string unique = GuidToString(CreateGuid());
  return folder + "~" + base + "." + unique.substr(1, 8) + ".tmp";
}

// A reader that has the file open without delete sharing holds the replacement off; readers that
// poll hold it only for a moment.
constexpr int kMoveTries = 10;
constexpr DWORD kMovePauseMs = 50;

}  // namespace

bool ReplaceWholeFile(const std::string& path, const std::string& data) {
  if (IsFolderOrDevice(path)) return false;
  const std::string temporary = TemporaryName(path);
  HANDLE file = CreateNewFile(temporary);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(file, data.data(), data.size()) && ::FlushFileBuffers(file);
  if (!::CloseHandle(file)) ok = false;
  for (int i = 0; ok; ++i) {
    if (MoveReplacing(temporary, path)) return true;
    DWORD error = ::GetLastError();
    bool held =
        error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    if (!held || i + 1 >= kMoveTries) break;
    ::Sleep(kMovePauseMs);
  }
  RemoveFile(temporary);
  return false;
}

}  // namespace ulvar
