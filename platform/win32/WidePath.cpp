/*
 * Converts between the program's byte strings and Windows UTF-16 names. With UTF-8 file names set,
 * names go through UTF-8. Otherwise they go through the ANSI code page, and a character the code
 * page cannot hold becomes an escape byte and three bytes carrying its code point, so any Windows
 * name survives PathFromWide and then WideFromPath. WidePath adds the long-path prefix where a
 * full name needs it, and ProgramFileWide finds the running program's own file.
 */
#include "platform/win32/WidePath.h"

#include <windows.h>

#include <cstdint>

namespace ulvar {

namespace {

// Starts an escape sequence; a real 0x1B character in a name is itself escaped, so a decoder never
// mistakes it for one.
constexpr char Escape = '\x1B';

// Chooses the form of every conversion below; false means the ANSI code page with escapes.
bool utf8FileNames = false;

std::wstring WideFrom(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  // A first call with no buffer returns the size needed, and the second call fills it.
  int size = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

// These code pages hold every character, and refuse the flags that ask whether one was lost.
bool HoldsEverything(UINT codePage) {
  return codePage == CP_UTF8 || codePage == 54936;
}

std::string NarrowTo(UINT codePage, std::wstring_view text, DWORD flags, BOOL* usedDefault) {
  if (text.empty()) return {};
  int size = ::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, usedDefault);
  std::string result(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, usedDefault);
  return result;
}

// The code page's bytes for one character (one or two UTF-16 units), or false when it has none.
bool AnsiCharacter(std::wstring_view character, std::string& bytes) {
  const UINT codePage = ::GetACP();
  if (HoldsEverything(codePage)) {
    bytes = NarrowTo(codePage, character, 0, nullptr);
    // Without the lost-character flags, an empty result is the only sign of failure here.
    return !bytes.empty();
  }
  BOOL usedDefault = FALSE;
  bytes = NarrowTo(codePage, character, WC_NO_BEST_FIT_CHARS, &usedDefault);
  // A character replaced by the default mark counts as missing, so the caller escapes it.
  return !usedDefault && !bytes.empty();
}

bool IsHigh(wchar_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(wchar_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendEscaped(std::string& out, uint32_t codePoint) {
  out += Escape;
  // The 21 bits go 7 per byte, each with the high bit set; for example, U+1F600 becomes 1B 87 EC
  // 80.
  out += static_cast<char>(0x80 | ((codePoint >> 14) & 0x7F));
  out += static_cast<char>(0x80 | ((codePoint >> 7) & 0x7F));
  out += static_cast<char>(0x80 | (codePoint & 0x7F));
}

void AppendUnits(std::wstring& out, uint32_t codePoint) {
  if (codePoint < 0x10000) {
    out += static_cast<wchar_t>(codePoint);
  } else {
    // For example, U+1F600 minus 0x10000 is 0xF600, which gives the pair D83D DE00.
    codePoint -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (codePoint >> 10));
    out += static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
  }
}

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  return WideFrom(CP_UTF8, text);
}

std::string Utf8FromWide(std::wstring_view text) {
  return NarrowTo(CP_UTF8, text, 0, nullptr);
}

std::string AnsiFromWide(std::wstring_view text, bool* exact) {
  const UINT codePage = ::GetACP();
  if (exact != nullptr) {
    BOOL usedDefault = FALSE;
    if (HoldsEverything(codePage)) {
      *exact = true;
    } else {
      NarrowTo(codePage, text, WC_NO_BEST_FIT_CHARS, &usedDefault);
      *exact = !usedDefault;
    }
  }
  return NarrowTo(codePage, text, 0, nullptr);
}

void SetUtf8FileNames(bool utf8) {
  utf8FileNames = utf8;
}

bool Utf8FileNames() {
  return utf8FileNames;
}

std::wstring WideFromText(std::string_view text) {
  return WideFrom(utf8FileNames ? CP_UTF8 : CP_ACP, text);
}

std::string PathFromWide(std::wstring_view name) {
  if (utf8FileNames) return Utf8FromWide(name);
  std::string result;
  std::string bytes;
  for (size_t i = 0; i < name.size();) {
    // A pair is taken only when a high unit is followed by a low one; otherwise one unit is taken.
    size_t units = IsHigh(name[i]) && i + 1 < name.size() && IsLow(name[i + 1]) ? 2 : 1;
    std::wstring_view character = name.substr(i, units);
    uint32_t codePoint = units == 2 ? 0x10000 + ((name[i] - 0xD800u) << 10) + (name[i + 1] - 0xDC00u)
                                    : static_cast<uint32_t>(name[i]);
    // A lone surrogate is kept too: Windows allows it in a name.
    const bool lone = units == 1 && (IsHigh(name[i]) || IsLow(name[i]));
    // The escape byte itself, lone surrogates and characters the code page lacks all go out
    // escaped.
    if (codePoint != 0x1B && !lone && AnsiCharacter(character, bytes)) {
      result += bytes;
    } else {
      AppendEscaped(result, codePoint);
    }
    i += units;
  }
  return result;
}

std::wstring WideFromPath(std::string_view name) {
  // Everything from the first zero byte on is ignored.
  name = name.substr(0, name.find('\0'));
  if (utf8FileNames) return WideFromUtf8(name);
  std::wstring result;
  size_t plain = 0;  // start of the bytes not converted yet
  for (size_t i = 0; i + 3 < name.size(); ++i) {
    if (name[i] != Escape) continue;
    auto byte = [&](size_t k) { return static_cast<unsigned char>(name[i + k]); };
    // Each of the three bytes needs its high bit; otherwise the 0x1B byte is kept as an ordinary
    // byte.
    if (byte(1) < 0x80 || byte(2) < 0x80 || byte(3) < 0x80) continue;
    uint32_t codePoint = ((byte(1) & 0x7Fu) << 14) | ((byte(2) & 0x7Fu) << 7) | (byte(3) & 0x7Fu);
    // A value beyond Unicode's last code point is left as plain bytes.
    if (codePoint > 0x10FFFF) continue;
    // 0x1B is never part of a double-byte character, so the bytes before it convert on their own.
    result += WideFrom(CP_ACP, name.substr(plain, i - plain));
    AppendUnits(result, codePoint);
    plain = i + 4;
    // Together with the loop's increment, this moves past all four bytes of the sequence.
    i += 3;
  }
  // Converts whatever follows the last escape sequence, or the whole name when there is none.
  result += WideFrom(CP_ACP, name.substr(plain));
  return result;
}

std::wstring WidePath(std::string_view name) {
  std::wstring wide = WideFromPath(name);
  if (wide.empty() || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  // A size at least as large as the buffer means the full name no longer fits, so the plain name
  // is kept.
  if (size == 0 || size >= full.size()) return wide;
  full.resize(size);
  // The plain form serves every name it can, devices (NUL, COM1) among them.
  if (full.size() < MAX_PATH) return wide;
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  // A network name \\server\share\x becomes \\?\UNC\server\share\x.
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring ProgramFileWide() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the name was cut; the buffer doubles, for example
    // from 260 to 520, and the call repeats.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace ulvar
