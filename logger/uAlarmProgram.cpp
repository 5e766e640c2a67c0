/*
 * Keeps one child run for each device and a queue of variable sets that wait for it. Hand queues
 * an event and polls; Poll checks each running child without waiting and starts the next waiting
 * set, so a device's events run in the order they were handed.
 */
#include "logger/uAlarmProgram.h"

#include "logger/outputs/uLogOutput.h"
#include "logger/uLogFunctions.h"
#include "platform/LocalTime.h"

namespace ulvar {

namespace {

void Say(const std::string& device, const std::string& message) {
  ReportLine(IsoUtc(UnixTimeMs()) + " " + device + ": " + message);
}

}  // namespace

void TAlarmProgram::Hand(const std::string& device, TEnvironmentVars variables) {
  TDeviceRuns& runs = Devices[device];
  // A full queue loses its oldest waiting event, so the newest is always kept.
  if (runs.Waiting.size() >= kMaxWaiting) {
    runs.Waiting.pop_front();
    Say(device, "the alarm program is still running; an older alarm event was not handed to it");
  }
  runs.Waiting.push_back(std::move(variables));
  Poll();
}

void TAlarmProgram::Poll() {
  for (auto& [device, runs] : Devices) {
    int exitCode = 0;
    if (runs.Running.Id != 0) {
      if (!ChildProgramEnded(runs.Running, exitCode)) continue;
      if (exitCode != 0) Say(device, "the alarm program ended with status " + std::to_string(exitCode));
    }
    StartNext(device, runs);
  }
}

void TAlarmProgram::StartNext(const std::string& device, TDeviceRuns& runs) {
  // An event whose start fails is dropped after its report; the loop tries the next one while no
  // run is under way.
  while (runs.Running.Id == 0 && !runs.Waiting.empty()) {
    TEnvironmentVars variables = std::move(runs.Waiting.front());
    runs.Waiting.pop_front();
    std::string error;
    if (!StartChildProgram(Program, variables, runs.Running, error))
      Say(device,
          "the alarm program '" + ShownInLine(Program) + "' cannot be started: " + ShownInLine(error));
  }
}

}  // namespace ulvar
