/*
 * Stands between the threads that receive readings and the main thread. TReadingLog gathers raw
 * readings with their monotonic arrival time. TDeviceWatch::Take drains it, corrects each reading,
 * counts it in the current or next interval's statistics and feeds the alarm rule, then ticks the
 * rule once. EndInterval moves the statistics on, and Fill writes the latest reading, the ended
 * interval's statistics and the alarm state into a record. The free functions decide whether every
 * reading is needed and word alarm events for reports and for the alarm program's environment.
 */
#include "logger/uDeviceWatch.h"

#include <chrono>

#include "platform/SysUtils.h"

namespace ulvar {

// The steady clock is not moved by changes of the wall clock, so hold times and ages ignore them.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TReadingLog::Arrived(IKelvo*, double raw) {
  const int64_t now = MonotonicMs();
  std::lock_guard lock(Lock);
  // A main thread that cannot keep up loses the oldest, never the newest.
  if (Arrivals.size() >= kMaxKept) Arrivals.erase(Arrivals.begin(), Arrivals.begin() + kMaxKept / 2);
  Arrivals.push_back({now, raw});
}

std::vector<TReadingLog::TArrival> TReadingLog::Take() {
  std::vector<TArrival> taken;
  std::lock_guard lock(Lock);
  taken.swap(Arrivals);
  return taken;
}

TDeviceWatch::TDeviceWatch(std::string name, TCalibration calibration, const TAlarmLimits& limits,
                           int64_t nowWallMs)
    : Name(std::move(name)), Calibration(calibration) {
  // Hold times start with the program: nothing of a run before is known.
  if (limits.Any()) Rule.emplace(limits, MonotonicMs(), nowWallMs);
}

std::vector<TAlarmEvent> TDeviceWatch::Take(TReadingLog& log, int64_t nowWallMs,
                                            std::optional<int64_t> intervalEndMs) {
  std::vector<TAlarmEvent> events;
  const int64_t nowMono = MonotonicMs();
  for (const TReadingLog::TArrival& arrival : log.Take()) {
    const double value = Calibration.Corrected(arrival.Raw);
    // The arrival's wall time is now less its age: with the wall clock at 1000000, the tick at
    // 5000 and an arrival at 4200, it is 999200.
    const int64_t wall = nowWallMs - (nowMono - arrival.MonoMs);
    (intervalEndMs && wall > *intervalEndMs ? Next : Current).Add(value);
    // The rule gets the arrival's own tick, so holds count from when readings came, not when they
    // were taken.
    if (Rule) Rule->Reading(arrival.MonoMs, wall, value, events);
  }
  if (Rule) Rule->Tick(nowMono, nowWallMs, events);
  return events;
}

void TDeviceWatch::EndInterval() {
  Ended = Current;
  Current = Next;
  Next = {};
}

void TDeviceWatch::Fill(TRecordContext& record, double raw) const {
  record.Raw = raw;
  record.Value = Calibration.Corrected(raw);
  // Before the first interval has ended, the one under way stands in.
  const TIntervalStats& stats = Ended ? *Ended : Current;
  record.Count = stats.Count;
  record.Min = stats.Min;
  record.Max = stats.Max;
  record.Mean = stats.Mean();
  record.Alarm = AlarmName(State());
}

bool UsesEveryReading(const TLogParams& params) {
  if (params.Alarm.High || params.Alarm.Low || params.Alarm.StaleMs) return true;
  for (const TLogDeviceArg& device : params.Devices)
    if (device.Alarm.High || device.Alarm.Low || device.Alarm.StaleMs) return true;
  // A loose look: a word that is no function costs a few wake-ups, nothing else.
  for (const std::string* text : {&params.RecordFormat, &params.FileName, &params.Header}) {
    const std::string upper = UpperCase(*text);
    // A substring test: a format holding MINUTE also counts as MIN.
    for (const char* word : {"MIN", "MAX", "MEAN", "COUNT"})
      if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string DescribeAlarmEvent(const TAlarmEvent& event) {
  const std::string kind = AlarmName(event.Kind);
  if (!event.Start) {
    // An end without a value comes from Tick, when Stale takes over from a High or Low alarm.
    std::string why = event.Value ? PointNumber(*event.Value) : "no reading for too long";
    return "alarm " + kind + " ended (" + why + ")";
  }
  if (event.Kind == TAlarmKind::Stale)
    return "alarm stale started (no reading since " + IsoUtc(event.SinceWallMs) + ")";
  const char* side = event.Kind == TAlarmKind::High ? " above " : " below ";
  return "alarm " + kind + " started (" + (event.Value ? PointNumber(*event.Value) : std::string("?")) +
         side + (event.Limit ? PointNumber(*event.Limit) : std::string("?")) + " since " +
         IsoUtc(event.SinceWallMs) + ")";
}

TEnvironmentVars AlarmVariables(const std::string& device, const TAlarmEvent& event) {
  // The device's state just after this event (another may follow at once).
  const TAlarmKind state = event.Start ? event.Kind : TAlarmKind::Ok;
  return {
      {"ULVAR_DEVICE", device},
      {"ULVAR_ALARM", AlarmName(event.Kind)},
      {"ULVAR_EVENT", event.Start ? "start" : "end"},
      {"ULVAR_STATE", AlarmName(state)},
      {"ULVAR_LIMIT", event.Limit ? PointNumber(*event.Limit) : ""},
      {"ULVAR_VALUE", event.Value ? PointNumber(*event.Value) : ""},
      {"ULVAR_SINCE", IsoUtc(event.SinceWallMs)},
      {"ULVAR_TIME", IsoUtc(event.AtWallMs)},
  };
}

}  // namespace ulvar
