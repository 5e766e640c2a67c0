// Texts are UTF-8 in the forms and UTF-16 in the Windows API.
#pragma once

#include <windows.h>

#include <string>

namespace ulvar {

// Two passes: the call without a buffer returns how many UTF-16 units the text needs, then the
// second call fills a string of exactly that size.
inline std::wstring Wide(const std::string& text) {
  // Empty text returns at once, since the conversion calls fail on a length of zero.
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

// The reverse of Wide, in the same two passes, counting UTF-8 bytes.
inline std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
  return result;
}

}  // namespace ulvar
