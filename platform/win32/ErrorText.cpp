#include "platform/ErrorText.h"

#include <windows.h>

#include "platform/win32/WidePath.h"

namespace ulvar {

int LastSystemError() {
  return static_cast<int>(::GetLastError());
}

std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  // One line: the system's texts end with a period and CR LF, some run over two lines.
  for (wchar_t& c : message)
    if (c == L'\r' || c == L'\n') c = L' ';
  while (!message.empty() && (message.back() == L' ' || message.back() == L'.')) message.pop_back();
  if (message.empty()) return "error " + std::to_string(static_cast<unsigned long>(code));
  return AnsiFromWide(message);
}

}  // namespace ulvar
