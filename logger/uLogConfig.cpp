/*
 * Builds one device's alarm limits: each option the device sets wins over the one for all devices,
 * hold times fall back to 0, and the hysteresis falls back to TAlarmLimits' own default.
 */
#include "logger/uLogConfig.h"

namespace ulvar {

TAlarmLimits MergeAlarmOptions(const TAlarmOptions& all, const TAlarmOptions& own) {
  TAlarmLimits limits;
  limits.High = own.High ? own.High : all.High;
  limits.HighHoldMs = own.HighHoldMs.value_or(all.HighHoldMs.value_or(0));
  limits.Low = own.Low ? own.Low : all.Low;
  limits.LowHoldMs = own.LowHoldMs.value_or(all.LowHoldMs.value_or(0));
  limits.Hysteresis = own.Hysteresis.value_or(all.Hysteresis.value_or(limits.Hysteresis));
  limits.StaleMs = own.StaleMs ? own.StaleMs : all.StaleMs;
  return limits;
}

}  // namespace ulvar
