/*
 * Words an error code for messages: the system's UTF-16 text loses its trailing line breaks and
 * spaces, then follows "error N: " in UTF-8 or the ANSI code page, matching the program's file
 * names.
 */
#include "platform/win32/SystemText.h"

#include <windows.h>

#include "platform/win32/WidePath.h"

namespace ulvar {

std::string SystemErrorText(uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // When the system has no text, length is 0, so the text is empty.
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  const std::string number = "error " + std::to_string(code);
  if (text.empty()) return number;
  return number + ": " + (Utf8FileNames() ? Utf8FromWide(text) : AnsiFromWide(text));
}

}  // namespace ulvar
