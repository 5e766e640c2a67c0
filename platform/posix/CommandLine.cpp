/*
 * Command-line and text handling for POSIX. Arguments are kept exactly as SetProcessArguments
 * receives them, and text is taken to be UTF-8 already, so conversions copy it and the rule and
 * encoding setters do nothing.
 */
#include "platform/CommandLine.h"

namespace ulvar {

namespace {
std::vector<std::string> processArguments;
}

void SetProcessArguments(int argc, char** argv) {
  processArguments.assign(argv, argv + argc);
}

std::vector<std::string> GetProcessArguments(TArgumentForm) {
  return processArguments;
}

std::string PathFromUtf8(std::string_view utf8) {
  return std::string(utf8);
}

void UseUtf8Text() {}

bool TextIsUtf8() {
  return true;
}

void SetCommandLineRule(TSplitRule) {}

bool TextFromUtf8(std::string_view utf8, std::string& text) {
  text = utf8;
  return true;
}

}  // namespace ulvar
