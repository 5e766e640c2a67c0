/*
 * Holds each device's latest state under one mutex. Device threads call Reading, LinkLost and
 * SetAlarm, and Snapshot copies everything out, working out each device's age, and whether it is
 * up, from the tick given.
 */
#include "logger/uDeviceStatus.h"

#include <algorithm>

namespace ulvar {

TDeviceStatus::TDeviceStatus(std::vector<std::string> names, uint32_t validMs) : Valid(validMs) {
  Devices.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) Devices[i].Name = std::move(names[i]);
}

void TDeviceStatus::Reading(size_t index, double value, int64_t unixMs, uint32_t tick) {
  std::lock_guard lock(Lock);
  if (index >= Devices.size()) return;
  TDevice& device = Devices[index];
  device.HasReading = true;
  device.Value = value;
  device.LastReadingMs = unixMs;
  device.ReadingTick = tick;
  ++device.Readings;
  // The newest reading always shows; within one spacing it takes the place of the one before.
  std::vector<THistoryPoint>& history = device.History;
  // The last point is overwritten while it lies within one spacing of the point before it.
  // Readings at 0, 10, 20 and 40 s leave 0 and 40 s, and one at 50 s is then added after them.
  if (history.size() >= 2 && history.back().UnixMs - history[history.size() - 2].UnixMs < kHistorySpacingMs &&
      unixMs >= history.back().UnixMs)
    history.back() = {unixMs, value};
  else
    history.push_back({unixMs, value});
  // Points more than an hour older than the new reading are cut from the front; a point later than
  // the new reading counts as recent.
  const auto old = std::find_if(history.begin(), history.end(), [&](const THistoryPoint& point) {
    return unixMs - point.UnixMs <= kHistoryMs;
  });
  history.erase(history.begin(), old);
  // A clock stepped back leaves points "from the future": bounded all the same.
  constexpr size_t kMostPoints = kHistoryMs / kHistorySpacingMs * 2;
  if (history.size() > kMostPoints) history.erase(history.begin(), history.end() - kMostPoints);
}

void TDeviceStatus::LinkLost(size_t index, bool counted) {
  std::lock_guard lock(Lock);
  if (index >= Devices.size()) return;
  Devices[index].HasReading = false;
  if (counted) ++Devices[index].LinkLosses;
}

void TDeviceStatus::SetAlarm(size_t index, std::string state) {
  std::lock_guard lock(Lock);
  Devices[index].Alarm = std::move(state);
}

std::vector<TDeviceSnapshot> TDeviceStatus::Snapshot(uint32_t tick, bool withHistory) const {
  std::vector<TDeviceSnapshot> result(Devices.size());
  std::lock_guard lock(Lock);
  for (size_t i = 0; i < Devices.size(); ++i) {
    const TDevice& device = Devices[i];
    TDeviceSnapshot& shot = result[i];
    shot.Name = device.Name;
    shot.Readings = device.Readings;
    shot.LinkLosses = device.LinkLosses;
    shot.LastReadingMs = device.LastReadingMs;
    // Unsigned subtraction gives the right age across a wrap of the tick. A device is up only
    // while its reading is younger than Valid and its link has not been lost since.
    if (device.Readings > 0) shot.AgeMs = tick - device.ReadingTick;
    shot.Up = device.HasReading && shot.AgeMs < Valid;
    shot.Value = device.Value;
    if (withHistory) shot.History = device.History;
    shot.Alarm = device.Alarm;
  }
  return result;
}

}  // namespace ulvar
