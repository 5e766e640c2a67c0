#include "platform/CommandLine.h"

#include <windows.h>

namespace ulvar {

void SetProcessArguments(int, char**) {}

std::vector<std::string> GetProcessArguments() {
  std::vector<std::string> items = SplitCommandLine(::GetCommandLineA());
  // Item 0 is the program's file, not the name it was started by.
  char path[MAX_PATH + 1] = {};
  DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (items.empty()) items.emplace_back();
  items[0].assign(path, length);
  return items;
}

}  // namespace ulvar
