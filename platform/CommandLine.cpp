#include "platform/CommandLine.h"

#include <type_traits>

namespace ulvar {

namespace {

template <typename TChar>
bool IsSeparator(TChar c) {
  return static_cast<std::make_unsigned_t<TChar>>(c) <= 32;
}

template <typename TChar>
std::vector<std::basic_string<TChar>> Split(std::basic_string_view<TChar> line) {
  const TChar quote = '"';
  std::vector<std::basic_string<TChar>> items;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    for (;;) {
      while (i < n && IsSeparator(line[i])) ++i;
      if (i + 1 < n && line[i] == quote && line[i + 1] == quote) {
        i += 2;  // an empty quoted pair at the start of an item is no item
        continue;
      }
      break;
    }
    if (i >= n) break;
    std::basic_string<TChar> item;
    while (i < n && !IsSeparator(line[i])) {
      if (line[i] == quote) {
        ++i;
        while (i < n && line[i] != quote) item += line[i++];
        if (i < n) ++i;
      } else {
        item += line[i++];
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  return Split(line);
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  return Split(line);
}

}  // namespace ulvar
