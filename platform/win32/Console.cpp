#include "platform/Console.h"

#include <windows.h>

namespace ulvar {

namespace {

void WriteAll(DWORD stdHandle, const char* data, size_t size) noexcept {
  HANDLE out = ::GetStdHandle(stdHandle);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (size > 0) {
    DWORD written = 0;
    DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    if (!::WriteFile(out, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

}  // namespace

void ConsoleWriteRaw(const char* data, size_t size) noexcept {
  WriteAll(STD_OUTPUT_HANDLE, data, size);
}

void ConsoleWriteErrorRaw(const char* data, size_t size) noexcept {
  WriteAll(STD_ERROR_HANDLE, data, size);
}

void ConsoleSetTextAttribute(uint16_t attribute) {
  // Fails harmlessly when output is redirected: no console, no attribute, no bytes.
  ::SetConsoleTextAttribute(::GetStdHandle(STD_OUTPUT_HANDLE), attribute);
}

namespace {

TConsoleCtrlHandler ctrlHandler = nullptr;
bool installed = false;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  return (ctrlHandler != nullptr && ctrlHandler(event)) ? TRUE : FALSE;
}

}  // namespace

bool InstallConsoleCtrlHandler(TConsoleCtrlHandler handler) {
  ctrlHandler = handler;
  if (installed) return true;
  installed = ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
  return installed;
}

}  // namespace ulvar
