// What the logger keeps of every reading of a device, beyond the one a round logs: the interval's
// minimum, maximum and mean, and the alarms. Readings are collected on the device's thread as they
// are parsed, each line of a batch included, and taken over by the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logger/uAlarm.h"
#include "logger/uCalibration.h"
#include "logger/uIntervalStats.h"
#include "logger/uLogConfig.h"
#include "logger/uLogFunctions.h"
#include "platform/ChildProgram.h"

namespace ulvar {

struct IKelvo;

// The monotonic clock the alarms' hold times run on, in milliseconds.
int64_t MonotonicMs();

// Readings as they arrive, on whichever thread parses them.
class TReadingLog {
 public:
  struct TArrival {
    int64_t MonoMs;
    double Raw;
  };
  // The thermometer's handler for each value.
  void Arrived(IKelvo*, double raw);
  // What arrived since the last call, oldest first.
  std::vector<TArrival> Take();

  // Readings kept for the main thread, at most; it takes them every second.
  static constexpr size_t kMaxKept = 1 << 16;

 private:
  std::mutex Lock;
  std::vector<TArrival> Arrivals;
};

class TDeviceWatch {
 public:
  TDeviceWatch(std::string name, TCalibration calibration, const TAlarmLimits& limits, int64_t nowWallMs);

  // Takes Log's readings into the interval and the alarm rule, lets time pass to NowWallMs, and
  // gives the alarms' starts and ends. Readings that arrived after IntervalEndMs (a due time whose
  // round comes late) belong to the next interval.
  std::vector<TAlarmEvent> Take(TReadingLog& log, int64_t nowWallMs,
                                std::optional<int64_t> intervalEndMs = std::nullopt);
  // The interval ends (a round's due time): records from now on carry its figures.
  void EndInterval();
  // A record's value, corrected, and the interval's figures and alarm state.
  void Fill(TRecordContext& record, double raw) const;
  TAlarmKind State() const { return Rule ? Rule->State() : TAlarmKind::Ok; }
  // Whether any alarm is watched for the device.
  bool Watched() const { return Rule.has_value(); }

 private:
  std::string Name;
  TCalibration Calibration;
  std::optional<TAlarmRule> Rule;
  TIntervalStats Current, Next;
  std::optional<TIntervalStats> Ended;
};

// True when Params ask for every reading (interval figures or alarms), not only a round's.
bool UsesEveryReading(const TLogParams& params);

// "alarm high started (9.2 above 8 since 2024-05-01T12:00:00Z)", for standard error.
std::string DescribeAlarmEvent(const TAlarmEvent& event);
// The facts of Event for the /on-alarm= program.
TEnvironmentVars AlarmVariables(const std::string& device, const TAlarmEvent& event);

}  // namespace ulvar
