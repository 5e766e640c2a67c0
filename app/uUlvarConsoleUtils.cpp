#include "app/uUlvarConsoleUtils.h"

#include "device/uKelvo.h"
#include "platform/SysUtils.h"

namespace ulvar {

bool ParseScanReply(const std::string& text, double& value, char decimalSeparator) {
  static constexpr std::string_view kMakerPrefix = "Kavrine ";
  static constexpr std::string_view kReplyMarker = "*B1E1";
  std::string rest;
  char end = 'C';
  if (size_t at = text.find(kMakerPrefix); at != std::string::npos) {
    rest = text.substr(at + kMakerPrefix.size());
  } else if (at = text.find(kReplyMarker); at != std::string::npos) {
    rest = text.substr(at + kReplyMarker.size());
    end = '\r';
  } else {
    return false;
  }
  if (rest.empty()) return false;
  if (rest[0] == '+') rest.erase(0, 1);
  size_t stop = rest.find(end);
  if (stop == std::string::npos) return false;
  rest.resize(stop);
  NormaliseDecimalMark(rest, decimalSeparator);
  double number = 0;
  if (!TryStrToFloat(rest, number, decimalSeparator)) return false;
  value = number;
  return true;
}

}  // namespace ulvar
