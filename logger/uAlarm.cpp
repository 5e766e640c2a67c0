/*
 * Drives one device's alarm state through Ok, High, Low and Stale; Start and End are the only
 * places it changes, and each pushes an event. Reading ends an alarm the value clears, then tracks
 * when an excursion above or below a limit began. CheckHolds starts High or Low once that
 * excursion has lasted its hold by monotonic time. Tick starts Stale after StaleMs with no
 * reading, ending any other alarm first; otherwise it lets holds run out on the last value.
 */
#include "logger/uAlarm.h"

namespace ulvar {

const char* AlarmName(TAlarmKind kind) {
  switch (kind) {
    case TAlarmKind::High:
      return "high";
    case TAlarmKind::Low:
      return "low";
    case TAlarmKind::Stale:
      return "stale";
    case TAlarmKind::Ok:
      break;
  }
  return "ok";
}

TAlarmRule::TAlarmRule(const TAlarmLimits& limits, int64_t startMonoMs, int64_t startWallMs)
    : Limits(limits), LastMono(startMonoMs), LastWall(startWallMs), NowMono(startMonoMs) {}

int64_t TAlarmRule::Monotonic(int64_t monoMs) {
  // Never backwards: a time before one already seen is taken as that one.
  if (monoMs > NowMono) NowMono = monoMs;
  return NowMono;
}

void TAlarmRule::Start(TAlarmKind kind, int64_t sinceWall, int64_t wall, std::optional<double> value,
                       std::vector<TAlarmEvent>& events) {
  State_ = kind;
  AlarmSinceWall = sinceWall;
  std::optional<double> limit;
  if (kind == TAlarmKind::High) limit = Limits.High;
  if (kind == TAlarmKind::Low) limit = Limits.Low;
  events.push_back({kind, true, sinceWall, wall, value, limit});
}

void TAlarmRule::End(int64_t wall, std::optional<double> value, std::vector<TAlarmEvent>& events) {
  std::optional<double> limit;
  if (State_ == TAlarmKind::High) limit = Limits.High;
  if (State_ == TAlarmKind::Low) limit = Limits.Low;
  events.push_back({State_, false, AlarmSinceWall, wall, value, limit});
  State_ = TAlarmKind::Ok;
  // Excursions are cleared, so a new alarm needs a fresh excursion and its whole hold.
  Above.reset();
  Below.reset();
}

void TAlarmRule::CheckHolds(int64_t mono, int64_t wall, std::optional<double> value,
                            std::vector<TAlarmEvent>& events) {
  if (State_ != TAlarmKind::Ok) return;
  // High is checked first; both excursions can hold only when High is below Low.
  if (Above && mono - Above->Mono >= Limits.HighHoldMs)
    Start(TAlarmKind::High, Above->Wall, wall, value, events);
  else if (Below && mono - Below->Mono >= Limits.LowHoldMs)
    Start(TAlarmKind::Low, Below->Wall, wall, value, events);
}

void TAlarmRule::Reading(int64_t monoMs, int64_t wallMs, double value, std::vector<TAlarmEvent>& events) {
  const int64_t mono = Monotonic(monoMs);
  LastMono = mono;
  LastWall = wallMs;
  LastValue = value;
  if (State_ == TAlarmKind::Stale) End(wallMs, value, events);
  // Limits.High is set whenever the state is High, as only Above leads there. With High 30 and
  // hysteresis 0.5, a reading of 29.5 ends the alarm and 29.8 does not.
  if (State_ == TAlarmKind::High && value <= *Limits.High - Limits.Hysteresis) End(wallMs, value, events);
  if (State_ == TAlarmKind::Low && value >= *Limits.Low + Limits.Hysteresis) End(wallMs, value, events);
  if (State_ != TAlarmKind::Ok) return;
  if (Limits.High && value > *Limits.High) {
    // The hold counts from the first reading past the limit, not the latest.
    if (!Above) Above = TExcursion{mono, wallMs};
  } else {
    Above.reset();
  }
  if (Limits.Low && value < *Limits.Low) {
    if (!Below) Below = TExcursion{mono, wallMs};
  } else {
    Below.reset();
  }
  CheckHolds(mono, wallMs, value, events);
}

void TAlarmRule::Tick(int64_t monoMs, int64_t wallMs, std::vector<TAlarmEvent>& events) {
  const int64_t mono = Monotonic(monoMs);
  // LastMono starts at construction: a device never heard from goes stale StaleMs after the start.
  if (Limits.StaleMs && State_ != TAlarmKind::Stale && mono - LastMono >= *Limits.StaleMs) {
    if (State_ != TAlarmKind::Ok) End(wallMs, std::nullopt, events);
    Above.reset();
    Below.reset();
    Start(TAlarmKind::Stale, LastWall, wallMs, std::nullopt, events);
    return;
  }
  // The last reading stands for the time since: an excursion's hold can run out without a new one.
  CheckHolds(mono, wallMs, LastValue, events);
}

}  // namespace ulvar
