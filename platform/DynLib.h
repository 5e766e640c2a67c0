// Run-time loading of a shared library and looking up its exported functions.
#pragma once

#include <string>

namespace ulvar {

// An exported function of unknown type; callers cast it to the function's real type.
using TDynProc = void (*)();

// The handle of a loaded library; nullptr when none.
using TDynLibHandle = void*;

// Loads a library by bare name (the system's library search) or by path, both in the form for file
// names (TArgumentForm::Path of platform/CommandLine.h). Returns nullptr when it cannot be loaded.
// Windows leaves the current directory out of a bare name's search, so a file planted where the
// program happens to be started is never loaded.
TDynLibHandle LoadDynLib(const std::string& nameOrPath);

// The exported function Name of Library; nullptr when the library does not export it.
TDynProc GetDynLibProc(TDynLibHandle library, const char* name);

// Releases one load of Library; nullptr is ignored.
void FreeDynLib(TDynLibHandle library);

// The folder of the running executable, without a trailing separator, in the form for file names;
// empty when the system does not tell. Modules that belong to the program are looked for from
// here, never from the current directory.
std::string ExecutableFolder();

}  // namespace ulvar
