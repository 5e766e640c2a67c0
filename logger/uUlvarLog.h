// Ulvarlog: logs thermometers in rounds. A serial or USB device has a thread of its own, and network
// devices share one per 500; there each device's link is held open, opened again when it is lost and
// left to rest between rounds. The main thread keeps the schedule, takes each device's reading at a
// round's due time (or waits for it, without holding up the other devices), expands the records and
// hands them to their output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/uci_ICommunicationInterface.h"
#include "logger/uLogConfig.h"

namespace ulvar {

// Rounds fall on whole multiples of the interval since 1970-01-01 00:00 UTC. The first due time
// after UnixMs.
int64_t NextDueMs(int64_t unixMs, int32_t everySeconds);

// A round is still logged this late (a busy machine); rounds due longer ago were lost to a clock
// step or a suspended machine, and the schedule goes on with the next due time.
constexpr int64_t kLateRoundLimitMs = 2000;

// What the schedule does at the wall-clock moment Now, the next round being due at Due.
struct TScheduleStep {
  enum TAction {
    Wait,     // Due is still to come
    Log,      // log the round due at Due, late by kLateRoundLimitMs at most
    Skip,     // the rounds from Due on came and went (Skipped of them): none is logged
    Back,     // the clock went back: Due, the next round not yet logged, is waited for
    Restart,  // the clock went back too far to wait for Due: the schedule starts again from Now
  };
  TAction Action = Wait;
  int64_t NextDue = 0;  // the due time to look at next
  int64_t Skipped = 0;
};
// Due is the first due time not yet logged, so no round is logged twice. A clock that went back is
// waited out up to this long beyond an interval (or one more interval, when that is longer); a clock
// that went back further was wrong before, and waiting for it would stop the logging for that long.
constexpr int64_t kLongestClockBackWaitMs = 3600000;
TScheduleStep NextScheduleStep(int64_t due, int64_t now, int32_t everySeconds);
// How long a round waits for a device that held no reading at its due time (never beyond the
// next due time).
constexpr uint32_t kReadingWaitMs = 10000;

// A lost link is opened again at once, then after 1 s, 2 s, 4 s, 8 s and every 10 s.
constexpr uint32_t kFirstRetryMs = 1000;
constexpr uint32_t kLastRetryMs = 10000;
// A network link that brings nothing for this long is taken for a peer that went away without a
// word (a device restarted), and is opened again.
constexpr uint32_t kSilentLinkMs = 60000;

// A device's default name: COMn, IP:PORT (the port always written) or the converter's serial number.
std::string DefaultDeviceName(ICommunicationInterface* link);

// Checks every device with the provider registry (nothing is opened) and gives each its name: the
// one given, or its default. False, with Error set, for a connection string that the registry
// refuses, a name that cannot be used or two devices of one name. Needs the units started.
bool ResolveLogDevices(TLogParams& params, std::string& error);

// The console events and signals: the program ends once the record in hand is written; a hang-up
// (kConsoleHangUpEvent) is only reported.
void RequestLogStop(uint32_t event);

// Checks the devices (ResolveLogDevices) and that every template can be expanded; nothing is
// opened. False, with Error set, when Params cannot be logged: a wrong argument. Needs the units
// started.
bool PrepareLog(TLogParams& params, std::string& error);

// Logs Params, prepared, until done or stopped. Returns the exit status: 0 (every device gave a
// value; with /every=, stopped), 1 (a device gave none, or records were not written).
int RunLog(const TLogParams& params);

}  // namespace ulvar
