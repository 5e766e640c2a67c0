/*
 * Splits text at a separator and parses dotted IPv4 addresses on top of that split.
 */
#include "app/uStrUtils.h"

#include "platform/SysUtils.h"

namespace ulvar {

bool SplitAt(std::string text, std::string& head, std::string& tail, const std::string& separator) {
  if (text.empty()) {
    head.clear();
    tail.clear();
    return false;
  }
  // An empty separator counts as not found, so Head receives the whole text.
  size_t at = separator.empty() ? std::string::npos : text.find(separator);
  if (at == std::string::npos) {
    head = std::move(text);
    tail.clear();
  } else {
    tail = text.substr(at + separator.size());
    head = text.substr(0, at);
  }
  return true;
}

namespace {

bool Octet(const std::string& text, uint8_t& octet) {
  int32_t value = 0;
  if (!TryStrToInt(text, value) || value < 0 || value > 255) return false;
  octet = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

bool ParseIPv4(std::string text, uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d) {
  bool ok = true;
  std::string part;
  uint8_t* octets[] = {&a, &b, &c};
  for (uint8_t* octet : octets) {
    ok = SplitAt(text, part, text, ".") && ok;
    ok = Octet(part, *octet) && ok;
  }
  ok = Octet(text, d) && ok;
  return ok;
}

bool IsIPv4Address(const std::string& text) {
  uint8_t a, b, c, d;
  return ParseIPv4(text, a, b, c, d);
}

}  // namespace ulvar
