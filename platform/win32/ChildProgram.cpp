/*
 * Starts a program as a hidden child with a changed environment and polls whether it has ended.
 * StartChildProgram puts the given variables first in a Unicode environment block, then each
 * inherited entry they don't override, and keeps only the process handle in child.Id.
 * ChildProgramEnded polls that handle without waiting; once the child has ended it reads the exit
 * code, closes the handle and clears Id.
 */
#include "platform/ChildProgram.h"

#include <windows.h>

#include <cwctype>

#include "platform/win32/WidePath.h"

namespace ulvar {

namespace {

// Compares case-insensitively, as Windows matches variable names: Path and PATH are the same name.
bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

std::string LastErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  // The system's text ends with a period and CR LF, which are cut; an unknown code gives "error N"
  // instead.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L'.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : Utf8FromWide(message);
}

}  // namespace

bool StartChildProgram(const std::string& program, const TEnvironmentVars& variables, TChildProgram& child,
                       std::string& error) {
  std::vector<std::wstring> names;
  std::wstring block;
  for (const auto& [name, value] : variables) {
    names.push_back(WideFromUtf8(name));
    block += names.back() + L"=" + WideFromUtf8(value) + L'\0';
  }
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      std::wstring_view text(entry);
      // Entries such as "=C:=C:\dir" name a drive's folder; their name starts after the first "=".
      const size_t equals = text.find(L'=', 1);
      bool replaced = false;
      // An inherited entry whose name matches a given one, in any case, is dropped so that the
      // given value wins.
      for (const std::wstring& name : names) replaced = replaced || SameName(text.substr(0, equals), name);
      if (!replaced) block += std::wstring(text) + L'\0';
    }
    FreeEnvironmentStringsW(strings);
  }
  // Each entry ends with its own null; this one more null ends the whole block.
  block += L'\0';
  // The program alone, quoted: a file name holds no quote.
  std::wstring commandLine = L"\"" + WideFromPath(program) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &startup,
                      &process)) {
    error = LastErrorText(GetLastError());
    return false;
  }
  CloseHandle(process.hThread);
  // The handle is kept as an integer; ChildProgramEnded closes it and sets Id to 0, after which
  // every call reports ended.
  child.Id = reinterpret_cast<intptr_t>(process.hProcess);
  return true;
}

bool ChildProgramEnded(TChildProgram& child, int& exitCode) {
  if (child.Id == 0) return true;
  HANDLE process = reinterpret_cast<HANDLE>(child.Id);
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return false;
  DWORD code = 0;
  exitCode = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
  CloseHandle(process);
  child.Id = 0;
  return true;
}

}  // namespace ulvar
