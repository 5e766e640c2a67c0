// What each device of the logger holds now, for outputs that are asked rather than fed (the HTTP
// exporter): its latest reading and when it came, how many readings and link losses it has had,
// and a thinned-out history of the last hour. The devices' threads write it, any thread reads a
// copy; nobody waits for long on it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ulvar {

struct THistoryPoint {
  int64_t UnixMs = 0;
  double Value = 0;
};

struct TDeviceSnapshot {
  std::string Name;
  bool Up = false;            // holds a valid reading now
  double Value = 0;           // the latest reading; meaningful while Up
  int64_t LastReadingMs = 0;  // wall clock of the latest reading; 0: none yet
  uint32_t AgeMs = 0;         // since the latest reading (by the monotonic tick)
  uint64_t Readings = 0;
  uint64_t LinkLosses = 0;
  std::vector<THistoryPoint> History;  // oldest first; only when asked for
  std::string Alarm;                   // ok, high, low or stale; empty: no alarm is watched for it
};

class TDeviceStatus {
 public:
  // One history point is kept per this much time, for this long.
  static constexpr int64_t kHistorySpacingMs = 30000;
  static constexpr int64_t kHistoryMs = 3600000;

  // Names in the order given; a reading is valid for ValidMs after it came.
  TDeviceStatus(std::vector<std::string> names, uint32_t validMs);

  // A reading of device Index at wall-clock UnixMs and monotonic tick Tick.
  void Reading(size_t index, double value, int64_t unixMs, uint32_t tick);
  // The device's link ended: what it held came over it, and is valid no more. Counted: a link
  // that had been open was lost (not an attempt to open one that failed).
  void LinkLost(size_t index, bool counted);
  // The device's alarm state (ok, high, low or stale), for a device whose alarms are watched.
  void SetAlarm(size_t index, std::string state);

  // Every device, in the order given, as at Tick.
  std::vector<TDeviceSnapshot> Snapshot(uint32_t tick, bool withHistory) const;
  size_t Count() const { return Devices.size(); }
  uint32_t ValidMs() const { return Valid; }

 private:
  struct TDevice {
    std::string Name;
    bool HasReading = false;
    double Value = 0;
    int64_t LastReadingMs = 0;
    uint32_t ReadingTick = 0;
    uint64_t Readings = 0;
    uint64_t LinkLosses = 0;
    std::vector<THistoryPoint> History;
    std::string Alarm;
  };

  const uint32_t Valid;
  mutable std::mutex Lock;
  std::vector<TDevice> Devices;
};

}  // namespace ulvar
