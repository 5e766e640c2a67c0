// What every fuzz target shares: a check that ends the run as a finding, and the input as text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace ulvar::fuzz {

// A failed check is a finding like a crash: libFuzzer keeps the input that led to it.
[[noreturn]] inline void Fail(const char* condition, const char* file, int line, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
  std::abort();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Bytes shown so that a finding's report can be read: printable ASCII as it is, the rest escaped.
inline std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

// Splits Text at its first line end: the first line, and everything after it.
inline std::pair<std::string_view, std::string_view> FirstLine(std::string_view text) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end + 1)};
}

}  // namespace ulvar::fuzz

#define FUZZ_CHECK(condition, detail)                                                \
  do {                                                                               \
    if (!(condition)) ::ulvar::fuzz::Fail(#condition, __FILE__, __LINE__, (detail)); \
  } while (0)
