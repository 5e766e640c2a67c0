/*
 * Writes raw bytes to the standard output or error handle, sets console colours, and passes
 * console control events to handlers the program installs. Writes go in pieces of at most 64 KiB
 * and stop at the first failed or empty write. Each handler pointer sits in a file-level variable
 * that the system's callback reads. The event callback is registered once; later calls only swap
 * the pointer.
 */
#include "platform/Console.h"

#include <windows.h>

namespace ulvar {

namespace {

bool WriteAll(DWORD stdHandle, const char* data, size_t size) noexcept {
  HANDLE out = ::GetStdHandle(stdHandle);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (size > 0) {
    DWORD written = 0;
    // Pieces of at most 0x10000 bytes keep each count within a DWORD.
    DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    if (!::WriteFile(out, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

void ConsoleWriteRaw(const char* data, size_t size) noexcept {
  WriteAll(STD_OUTPUT_HANDLE, data, size);
}

void ConsoleWriteErrorRaw(const char* data, size_t size) noexcept {
  WriteAll(STD_ERROR_HANDLE, data, size);
}

bool ConsoleWriteChecked(std::string_view text) noexcept {
  return WriteAll(STD_OUTPUT_HANDLE, text.data(), text.size());
}

void ConsoleSetTextAttribute(uint16_t attribute) {
  // Fails harmlessly when output is redirected: no console, no attribute, no bytes.
  ::SetConsoleTextAttribute(::GetStdHandle(STD_OUTPUT_HANDLE), attribute);
}

namespace {

TConsoleCtrlHandler ctrlHandler = nullptr;
bool installed = false;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // FALSE passes the event on to the next handler; the default one ends the process.
  return (ctrlHandler != nullptr && ctrlHandler(event)) ? TRUE : FALSE;
}

}  // namespace

bool InstallConsoleCtrlHandler(TConsoleCtrlHandler handler) {
  ctrlHandler = handler;
  if (installed) return true;
  installed = ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
  return installed;
}

namespace {

TConsoleStopHandler stopHandler = nullptr;

BOOL WINAPI OnConsoleStop(DWORD event) {
  if (stopHandler != nullptr) stopHandler(event);
  // Returning from these ends the process at once: the program ends itself first.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

bool InstallConsoleStopHandler(TConsoleStopHandler handler) {
  stopHandler = handler;
  return ::SetConsoleCtrlHandler(OnConsoleStop, TRUE) != FALSE;
}

}  // namespace ulvar
