#include "platform/DynLib.h"

#include <windows.h>

#include "platform/win32/WidePath.h"

namespace ulvar {

namespace {

bool HasPath(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

}  // namespace

TDynLibHandle LoadDynLib(const std::string& nameOrPath) {
  // No error box for a missing or broken library: the caller reports (or ignores) the failure.
  UINT oldMode = ::SetErrorMode(SEM_FAILCRITICALERRORS);
  ::SetErrorMode(oldMode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module;
  if (HasPath(nameOrPath)) {
    module = ::LoadLibraryW(WidePath(nameOrPath).c_str());
  } else {
    // The program's folder, the system folders and added folders, but never the current directory,
    // where anyone who can leave a file could have the program run it.
    const std::wstring name = WideFromPath(nameOrPath);
    module = ::LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module && ::GetLastError() == ERROR_INVALID_PARAMETER) {
      // A system without the safe search flags (Windows 7 without its update): take the plain
      // search with the current directory removed from it.
      ::SetDllDirectoryW(L"");
      module = ::LoadLibraryW(name.c_str());
    }
  }
  ::SetErrorMode(oldMode);
  return module;
}

TDynProc GetDynLibProc(TDynLibHandle library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<TDynProc>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeDynLib(TDynLibHandle library) {
  if (library) ::FreeLibrary(static_cast<HMODULE>(library));
}

std::string ExecutableFolder() {
  std::wstring path = ProgramFileWide();
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : PathFromWide(path.substr(0, slash));
}

}  // namespace ulvar
