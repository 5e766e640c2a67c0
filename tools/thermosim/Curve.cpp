/*
 * Parses a compressed-day curve into a TCurve, samples its temperature at a point in time, and
 * formats readings the way the thermometer writes them.
 */
#include "tools/thermosim/Curve.h"

#include <charconv>
#include <cmath>
#include <numbers>

namespace ulvar::thermosim {

namespace {

// The whole text must be a plain fixed-point number, with no exponent, no leading plus, no
// trailing text and no infinity or NaN.
bool ReadNumber(std::string_view text, double& value) {
  if (text.empty() || text.front() == '+') return false;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

bool ParseCurve(std::string_view text, TCurve& curve) {
  size_t first = text.find(':');
  if (first == std::string_view::npos) return false;
  size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  TCurve parsed;
  std::string_view seconds = text.substr(second + 1);
  uint32_t wholeSeconds = 0;
  auto [end, error] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), wholeSeconds);
  // The cap on the seconds keeps the product below within 32 bits, and Curve is left untouched on
  // any failure; "-5.0:12.5:60" gives DayMs 60000.
  if (!ReadNumber(text.substr(0, first), parsed.Low) ||
      !ReadNumber(text.substr(first + 1, second - first - 1), parsed.High) || error != std::errc() ||
      end != seconds.data() + seconds.size() || wholeSeconds == 0 || wholeSeconds > UINT32_MAX / 1000 ||
      parsed.Low > parsed.High) {
    return false;
  }
  parsed.DayMs = wholeSeconds * 1000;
  curve = parsed;
  return true;
}

double CurveTemperature(const TCurve& curve, uint64_t elapsedMs) {
  // A default TCurve has DayMs 0, and this return avoids dividing by it.
  if (curve.DayMs == 0) return curve.Low;
  double hour = 24.0 * static_cast<double>(elapsedMs % curve.DayMs) / curve.DayMs;
  // Example: DayMs 60000 at 15000 ms elapsed gives hour 6, just past the low; hour 5 gives exactly
  // Low and hour 17 gives High.
  double mid = (curve.Low + curve.High) / 2, half = (curve.High - curve.Low) / 2;
  // Twelve hours from the low at 05:00 to the high at 17:00.
  return mid - half * std::cos(2 * std::numbers::pi * (hour - 5.0) / 24.0);
}

std::string DeviceValue(double temperature) {
  // Rounds the magnitude to tenths first, so -3.26 becomes "-003.3" and -0.04 becomes "+000.0";
  // values of 1000 or more simply get longer.
  double tenths = std::round(std::fabs(temperature) * 10);
  char digits[32];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, tenths / 10, std::chars_format::fixed, 1);
  std::string magnitude = error == std::errc() ? std::string(digits, end) : std::string("0.0");
  while (magnitude.size() < 5) magnitude.insert(magnitude.begin(), '0');
  return (temperature < 0 && tenths > 0 ? "-" : "+") + magnitude;
}

}  // namespace ulvar::thermosim
