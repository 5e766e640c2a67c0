#include "platform/CommandLine.h"

namespace ulvar {

namespace {
bool IsSeparator(char c) {
  return static_cast<unsigned char>(c) <= 32;
}
}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    for (;;) {
      while (i < n && IsSeparator(line[i])) ++i;
      if (i + 1 < n && line[i] == '"' && line[i + 1] == '"') {
        i += 2;  // an empty quoted pair at the start of an item is no item
        continue;
      }
      break;
    }
    if (i >= n) break;
    std::string item;
    while (i < n && !IsSeparator(line[i])) {
      if (line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"') item += line[i++];
        if (i < n) ++i;
      } else {
        item += line[i++];
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace ulvar
