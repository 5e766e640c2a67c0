#include "device/uKelvo.h"

#include <algorithm>

#include "platform/SysUtils.h"

namespace ulvar {

void NormaliseDecimalMark(std::string& text, char decimalSeparator) {
  if (decimalSeparator == ',') std::replace(text.begin(), text.end(), '.', ',');
  if (decimalSeparator == '.') std::replace(text.begin(), text.end(), ',', '.');
}

bool ParseReading(std::string& buffer, double& value, char decimalSeparator) {
  bool result = false;
  while (buffer.find('\r') != std::string::npos) {
    // Skip to the sign; a line without one goes with its CR.
    size_t sign = buffer.find_first_of("+-");
    if (sign == std::string::npos) {
      buffer.clear();
      break;
    }
    if (buffer.find('\r', sign) == std::string::npos) {
      // The signed line is not complete yet: wait for its CR rather than take a number cut short.
      buffer.erase(0, sign);
      break;
    }
    buffer.erase(0, sign);
    if (buffer[0] == '+') buffer.erase(0, 1);

    size_t length = 0;
    while (length < buffer.size() &&
           std::string_view("-0123456789,.").find(buffer[length]) != std::string_view::npos)
      ++length;
    NormaliseDecimalMark(buffer, decimalSeparator);
    double number = 0;
    if (TryStrToFloat(std::string_view(buffer).substr(0, length), number, decimalSeparator)) {
      value = number;
      result = true;
    }
    buffer.erase(0, buffer.find('\r') + 1);
  }
  return result;
}

}  // namespace ulvar
