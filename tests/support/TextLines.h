// What a program wrote, as lines: CR LF or LF ends a line, and a last line without its end counts.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace ulvar::test {

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace ulvar::test
