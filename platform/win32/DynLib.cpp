#include "platform/DynLib.h"

#include <windows.h>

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
    module = ::LoadLibraryA(nameOrPath.c_str());
  } else {
    // The program's folder, the system folders and added folders, but never the current directory,
    // where anyone who can leave a file could have the program run it.
    module = ::LoadLibraryExA(nameOrPath.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module && ::GetLastError() == ERROR_INVALID_PARAMETER) {
      // A system without the safe search flags (Windows 7 without its update): take the plain
      // search with the current directory removed from it.
      ::SetDllDirectoryA("");
      module = ::LoadLibraryA(nameOrPath.c_str());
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
  char path[MAX_PATH * 4];
  DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return {};
  std::string folder(path, length);
  size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

}  // namespace ulvar
