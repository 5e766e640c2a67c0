#include "platform/DynLib.h"

#include <dlfcn.h>

namespace ulvar {

TDynLibHandle LoadDynLib(const std::string& nameOrPath) {
  // Local binding: the library's names must not stand in for anyone else's.
  return ::dlopen(nameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

TDynProc GetDynLibProc(TDynLibHandle library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<TDynProc>(::dlsym(library, name));
}

void FreeDynLib(TDynLibHandle library) {
  if (library) ::dlclose(library);
}

}  // namespace ulvar
