/*
 * Loads shared libraries with dlopen, finds their symbols and unloads them, and finds the folder
 * of the running executable through /proc/self/exe.
 */
#include "platform/DynLib.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace ulvar {

TDynLibHandle LoadDynLib(const std::string& nameOrPath) {
  // Local binding: the library's names must not stand in for anyone else's.
  return ::dlopen(nameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

TDynProc GetDynLibProc(TDynLibHandle library, const char* name) {
  // A null handle, as a failed load leaves, gives null without calling dlsym.
  if (!library) return nullptr;
  return reinterpret_cast<TDynProc>(::dlsym(library, name));
}

void FreeDynLib(TDynLibHandle library) {
  if (library) ::dlclose(library);
}

std::string ExecutableFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the returned length bounds the text; an unreadable
  // link gives an empty string.
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string folder(path, static_cast<size_t>(length));
  return folder.substr(0, folder.rfind('/'));
}

}  // namespace ulvar
