// Template expansion by the rule as written, for checking the engine's single pass against it.
#pragma once

#include <string>

#include "convert/uConvertor.h"

namespace ulvar::test {

// Find the first "{", scan to the first "}" after it, evaluate from the last "{" before that, put
// the value in and start again from the beginning.
inline bool ExpandByRestarting(std::string text, std::string& result, IConvertor* convertor) {
  bool ok = true;
  for (;;) {
    size_t first = text.find('{');
    if (first == std::string::npos) break;
    size_t close = text.find('}', first);
    if (close == std::string::npos) break;
    size_t open = text.rfind('{', close);
    std::string value;
    if (!convertor->Evaluate(text.substr(open + 1, close - open - 1), value)) ok = false;
    text = text.substr(0, open) + value + text.substr(close + 1);
  }
  result = text;
  return ok;
}

}  // namespace ulvar::test
