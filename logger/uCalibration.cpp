/*
 * Reads and prints the point numbers of corrections, and builds a TCalibration from an offset or
 * from two raw:true points.
 */
#include "logger/uCalibration.h"

#include <charconv>
#include <cmath>

namespace ulvar {

bool ParsePointNumber(std::string_view text, double& value) {
  std::string number(text);
  // Every comma becomes a point: "-0,3" reads as -0.3, while "1,2,3" leaves text after the number
  // and is refused.
  for (char& c : number)
    if (c == ',') c = '.';
  const char* begin = number.data();
  const char* end = begin + number.size();
  // One leading plus is skipped, as from_chars takes none; "++1" and "+-1" are refused.
  if (begin != end && *begin == '+') ++begin;
  if (begin == end || *begin == '+' || (begin != number.data() && *begin == '-')) return false;
  double parsed = 0;
  // Fixed format takes no exponent, so "1e3" stops at the e and fails; isfinite refuses infinity
  // and NaN.
  auto [stop, fault] = std::from_chars(begin, end, parsed, std::chars_format::fixed);
  if (fault != std::errc() || stop != end || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

std::string PointNumber(double value) {
  // Six decimals at most: a correction's arithmetic must not show as 8.600000000000001.
  char text[400];
  auto [end, fault] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  if (fault != std::errc()) return "nan";
  std::string number(text, end);
  while (number.back() == '0') number.pop_back();
  if (number.back() == '.') number.pop_back();
  // -0.0000001 prints as -0.000000 and is trimmed to -0.
  if (number == "-0") number = "0";
  return number;
}

bool ParseOffset(std::string_view text, TCalibration& calibration, std::string& error) {
  double offset = 0;
  if (!ParsePointNumber(text, offset)) {
    error = "the offset is a number of degrees, as in -0.3";
    return false;
  }
  calibration = {1, offset};
  return true;
}

bool ParseTwoPoint(std::string_view text, TCalibration& calibration, std::string& error) {
  error = "the correction is two points RAW:TRUE, as in 0.2:0,99.1:100";
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  double point[2][2];
  const std::string_view parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
  for (int i = 0; i < 2; ++i) {
    const size_t colon = parts[i].find(':');
    if (colon == std::string_view::npos || !ParsePointNumber(parts[i].substr(0, colon), point[i][0]) ||
        !ParsePointNumber(parts[i].substr(colon + 1), point[i][1]))
      return false;
  }
  if (point[0][0] == point[1][0]) {
    error = "the two points need two different raw values";
    return false;
  }
  // For 0.2:0,99.1:100 the scale is 100/98.9 ≈ 1.011122 and the offset is 0 − 0.2 × 1.011122 ≈
  // −0.202224, so raw 99.1 gives 100.
  const double scale = (point[1][1] - point[0][1]) / (point[1][0] - point[0][0]);
  if (!std::isfinite(scale) || scale == 0) {
    error = "the two points must give two different true values";
    return false;
  }
  calibration = {scale, point[0][1] - point[0][0] * scale};
  error.clear();
  return true;
}

}  // namespace ulvar
