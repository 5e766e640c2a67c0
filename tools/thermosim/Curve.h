// A slowly changing reading for the simulator: a day's temperature curve, compressed into any length
// of time, so a log of a few minutes shows a night's low and an afternoon's high.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ulvar::thermosim {

struct TCurve {
  double Low = 0;      // the coolest reading, just before dawn
  double High = 0;     // the warmest, in the afternoon
  uint32_t DayMs = 0;  // one whole day takes this long
};

// Reads "LOW:HIGH:SECONDS" (LOW and HIGH decimal with a point, LOW <= HIGH, SECONDS a whole number of
// 1 or more); false on anything else.
bool ParseCurve(std::string_view text, TCurve& curve);

// The temperature ElapsedMs after the compressed day's midnight: a cosine between Low and High that is
// coolest at 05:00 and warmest at 17:00, repeating every DayMs.
double CurveTemperature(const TCurve& curve, uint64_t elapsedMs);

// The value as the thermometer writes it: sign, at least three whole digits, one decimal ("+021.4").
std::string DeviceValue(double temperature);

}  // namespace ulvar::thermosim
