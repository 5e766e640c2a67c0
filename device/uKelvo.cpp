#include "device/uKelvo.h"

#include <algorithm>

#include "platform/SysUtils.h"

namespace ulvar {

void NormaliseDecimalMark(std::string& text, char decimalSeparator) {
  if (decimalSeparator == ',') std::replace(text.begin(), text.end(), '.', ',');
  if (decimalSeparator == '.') std::replace(text.begin(), text.end(), ',', '.');
}

bool ParseReading(std::string& buffer, double& value, char decimalSeparator) {
  return ParseReading(buffer, value, decimalSeparator, nullptr);
}

bool ParseReading(std::string& buffer, double& value, char decimalSeparator, std::vector<double>* each) {
  static constexpr std::string_view kNumberCharacters = "-0123456789,.";
  // Walks the complete lines by index and drops what they used once at the end, so a large buffer
  // costs time in proportion to its size.
  bool result = false;
  size_t consumed = 0;
  while (buffer.find('\r', consumed) != std::string::npos) {
    // Skip to the sign; a line without one goes with its CR.
    size_t sign = buffer.find_first_of("+-", consumed);
    if (sign == std::string::npos) {
      consumed = buffer.size();
      break;
    }
    if (buffer.find('\r', sign) == std::string::npos) {
      // The signed line is not complete yet: wait for its CR rather than take a number cut short.
      consumed = sign;
      break;
    }
    size_t start = buffer[sign] == '+' ? sign + 1 : sign;
    size_t end = start;
    while (end < buffer.size() && kNumberCharacters.find(buffer[end]) != std::string_view::npos) ++end;
    std::string number = buffer.substr(start, end - start);
    NormaliseDecimalMark(number, decimalSeparator);
    double parsed = 0;
    if (TryStrToFloat(number, parsed, decimalSeparator)) {
      value = parsed;
      result = true;
      if (each != nullptr) each->push_back(parsed);
    }
    consumed = buffer.find('\r', start) + 1;
  }
  buffer.erase(0, consumed);
  return result;
}

}  // namespace ulvar
