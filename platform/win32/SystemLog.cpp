/*
 * Reports lines to the Windows event log under one source. OpenSystemLog opens or reopens the
 * source and keeps a subject, and WriteSystemLog puts that subject and its line into the message's
 * two inserts. Both share one mutex over the handle and subject. RegisterSystemLogSource writes
 * the Application source key naming this program's file as the holder of the message texts, and
 * UnregisterSystemLogSource deletes that key.
 */
#include "platform/SystemLog.h"

#include <windows.h>

#include <mutex>

#include "platform/win32/SystemText.h"
#include "platform/win32/WidePath.h"

namespace ulvar {

namespace {

// The one message of the program's message table: "%1: %2", the subject and the line.
constexpr DWORD kLineMessage = 1;

// Guards eventSource and logSubject, which OpenSystemLog replaces while writers may be reading
// them.
std::mutex logLock;
HANDLE eventSource = nullptr;
std::wstring logSubject;

std::wstring SourceKey(const std::string& source) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + WideFromText(source);
}

}  // namespace

bool OpenSystemLog(const std::string& source, const std::string& subject) {
  std::lock_guard lock(logLock);
  // Closes the previous source so that reopening leaves no handle behind; the subject is replaced
  // even when the new registration fails.
  if (eventSource) ::DeregisterEventSource(eventSource);
  eventSource = ::RegisterEventSourceW(nullptr, WideFromText(source).c_str());
  logSubject = WideFromText(subject);
  return eventSource != nullptr;
}

void WriteSystemLog(TSystemLogLevel level, std::string_view text) {
  // The conversion happens before the lock is taken, keeping the lock's hold short.
  const std::wstring line = WideFromText(text);
  std::lock_guard lock(logLock);
  // Before any open, or after a failed one, lines are dropped without an error.
  if (!eventSource) return;
  const WORD type = level == TSystemLogLevel::Error     ? EVENTLOG_ERROR_TYPE
                    : level == TSystemLogLevel::Warning ? EVENTLOG_WARNING_TYPE
                                                        : EVENTLOG_INFORMATION_TYPE;
  // The order matches the message's %1 for the subject and %2 for the line.
  LPCWSTR strings[] = {logSubject.c_str(), line.c_str()};
  ::ReportEventW(eventSource, type, 0, kLineMessage, nullptr, 2, 0, strings, nullptr);
}

bool RegisterSystemLogSource(const std::string& source, std::string& error) {
  HKEY key = nullptr;
  LSTATUS result = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, SourceKey(source).c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    const std::wstring file = ProgramFileWide();
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The size is in bytes and includes the terminating zero.
    result = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                              reinterpret_cast<const BYTE*>(file.c_str()),
                              static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    // TypesSupported is written only when the message file value succeeded; the key is closed in
    // every case.
    if (result == ERROR_SUCCESS)
      result = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                                sizeof types);
    ::RegCloseKey(key);
  }
  if (result != ERROR_SUCCESS) {
    error =
        "cannot register the event source " + source + ": " + SystemErrorText(static_cast<uint32_t>(result));
    return false;
  }
  return true;
}

bool UnregisterSystemLogSource(const std::string& source, std::string& error) {
  const LSTATUS result = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, SourceKey(source).c_str());
  // A source that was never registered counts as removed.
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
    error =
        "cannot remove the event source " + source + ": " + SystemErrorText(static_cast<uint32_t>(result));
    return false;
  }
  return true;
}

}  // namespace ulvar
