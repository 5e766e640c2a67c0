// A probe's correction: what the thermometer says turned into what is true, by an offset or by a
// straight line through two points measured against a reference.
#pragma once

#include <string>
#include <string_view>

namespace ulvar {

struct TCalibration {
  double Scale = 1;
  double Offset = 0;

  double Corrected(double raw) const { return raw * Scale + Offset; }
};

// "-0.3": the offset added to every reading. False, with Error set, for anything but a number.
bool ParseOffset(std::string_view text, TCalibration& calibration, std::string& error);
// "RAW1:TRUE1,RAW2:TRUE2": the line through both points. False, with Error set, for a non-number,
// a missing point or two points of one raw value (no line goes through them).
bool ParseTwoPoint(std::string_view text, TCalibration& calibration, std::string& error);

// A number with a decimal point in every region, to six decimals at most, no trailing zeros.
std::string PointNumber(double value);

// A signed decimal number with a point (a comma is also taken, as thermometers send either);
// nothing else around it.
bool ParsePointNumber(std::string_view text, double& value);

}  // namespace ulvar
