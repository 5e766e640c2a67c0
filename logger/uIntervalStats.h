// Minimum, maximum and mean of the readings of one interval between rounds.
#pragma once

#include <cstdint>
#include <limits>

namespace ulvar {

struct TIntervalStats {
  int64_t Count = 0;
  double Min = std::numeric_limits<double>::infinity();
  double Max = -std::numeric_limits<double>::infinity();
  double Sum = 0;

  void Add(double value) {
    ++Count;
    if (value < Min) Min = value;
    if (value > Max) Max = value;
    Sum += value;
  }
  double Mean() const { return Count > 0 ? Sum / static_cast<double>(Count) : 0; }
};

}  // namespace ulvar
