#include "platform/CommandLine.h"

namespace ulvar {

namespace {
std::vector<std::string> processArguments;
}

void SetProcessArguments(int argc, char** argv) {
  processArguments.assign(argv, argv + argc);
}

std::vector<std::string> GetProcessArguments() {
  return processArguments;
}

}  // namespace ulvar
