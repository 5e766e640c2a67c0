// The alarm rule of one device, on its own: fed the device's corrected readings and the passing of
// time, it says when an alarm starts and ends. It never looks at a clock, so tests drive it through
// hours in no time.
//
// A device is in a high (low) alarm once its readings have stayed above (below) the limit for the
// hold time, and leaves it once a reading is back inside the limit by the hysteresis. A gap in the
// readings keeps an excursion going: the last reading stands until another says otherwise (a
// device that falls silent is the stale alarm's matter). Hold times run on a monotonic clock, so
// a step of the wall clock neither starts nor ends an alarm; wall times are for the report only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ulvar {

enum class TAlarmKind { Ok, High, Low, Stale };
// "ok", "high", "low", "stale".
const char* AlarmName(TAlarmKind kind);

struct TAlarmLimits {
  std::optional<double> High, Low;
  int64_t HighHoldMs = 0, LowHoldMs = 0;
  double Hysteresis = 0.5;
  std::optional<int64_t> StaleMs;  // no reading for this long is the stale alarm

  bool Any() const { return High || Low || StaleMs; }
};

// One start or end of an alarm.
struct TAlarmEvent {
  TAlarmKind Kind = TAlarmKind::Ok;  // High, Low or Stale
  bool Start = true;                 // else its end
  int64_t SinceWallMs = 0;           // when the excursion began (stale: the last reading, or the start)
  int64_t AtWallMs = 0;              // when the start or end was seen
  std::optional<double> Value;       // the reading that decided; none when time alone did
  std::optional<double> Limit;       // the limit crossed (none for stale)
};

class TAlarmRule {
 public:
  TAlarmRule(const TAlarmLimits& limits, int64_t startMonoMs, int64_t startWallMs);

  // A valid corrected reading that arrived at MonoMs (WallMs on the wall clock).
  void Reading(int64_t monoMs, int64_t wallMs, double value, std::vector<TAlarmEvent>& events);
  // Time passing without a reading: holds that run out and devices that fall silent.
  void Tick(int64_t monoMs, int64_t wallMs, std::vector<TAlarmEvent>& events);

  TAlarmKind State() const { return State_; }

 private:
  struct TExcursion {
    int64_t Mono = 0, Wall = 0;
  };
  int64_t Monotonic(int64_t monoMs);
  void Start(TAlarmKind kind, int64_t sinceWall, int64_t wall, std::optional<double> value,
             std::vector<TAlarmEvent>& events);
  void End(int64_t wall, std::optional<double> value, std::vector<TAlarmEvent>& events);
  void CheckHolds(int64_t mono, int64_t wall, std::optional<double> value, std::vector<TAlarmEvent>& events);

  TAlarmLimits Limits;
  TAlarmKind State_ = TAlarmKind::Ok;
  int64_t AlarmSinceWall = 0;
  std::optional<TExcursion> Above, Below;
  int64_t LastMono = 0, LastWall = 0;  // the last reading (or the start)
  int64_t NowMono = 0;                 // the latest time seen
  std::optional<double> LastValue;
};

}  // namespace ulvar
