#include "platform/FileReplace.h"

#include <windows.h>

#include <algorithm>

#include "platform/Guid.h"
#include "platform/SystemError.h"
#include "platform/win32/WidePath.h"

namespace ulvar {

namespace {

// The system calls that take a file name, in one place.
// Names are in the program's form for file names, exact in any script and of any length.
HANDLE CreateNewFile(const std::string& path) {
  return ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}
bool MoveReplacing(const std::string& from, const std::string& to) {
  return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}
void RemoveFile(const std::string& path) {
  ::DeleteFileW(WidePath(path).c_str());
}
bool IsFolderOrDevice(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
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

// Short, so that it fits wherever Path's own name fits.
std::string TemporaryName(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string unique = GuidToString(CreateGuid());
  return folder + "~ulvar-" + unique.substr(1, 8) + ".tmp";
}

// A reader that has the file open without delete sharing holds the replacement off; readers that
// poll hold it only for a moment.
constexpr int kMoveTries = 10;
constexpr DWORD kMovePauseMs = 50;

}  // namespace

bool ReplaceWholeFile(const std::string& path, const std::string& data, std::string* reason) {
  if (IsFolderOrDevice(path)) {
    if (reason != nullptr) *reason = "a folder or device is in the way";
    return false;
  }
  const std::string temporary = TemporaryName(path);
  HANDLE file = CreateNewFile(temporary);
  if (file == INVALID_HANDLE_VALUE) {
    if (reason != nullptr) *reason = SystemErrorText(LastSystemError());
    return false;
  }
  DWORD error = ERROR_SUCCESS;
  bool ok = WriteAll(file, data.data(), data.size()) && ::FlushFileBuffers(file);
  if (!ok) error = ::GetLastError();
  if (!::CloseHandle(file) && ok) {
    ok = false;
    error = ::GetLastError();
  }
  for (int i = 0; ok; ++i) {
    if (MoveReplacing(temporary, path)) return true;
    error = ::GetLastError();
    bool held =
        error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    if (!held || i + 1 >= kMoveTries) break;
    ::Sleep(kMovePauseMs);
  }
  RemoveFile(temporary);
  if (reason != nullptr) *reason = SystemErrorText(static_cast<int>(error));
  return false;
}

}  // namespace ulvar
