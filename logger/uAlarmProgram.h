// Runs the user's /on-alarm= program for alarm starts and ends without ever waiting for it: at most
// one run per device at a time, the device's later events waiting their turn (a few of them; a
// program that never ends cannot pile up more).
#pragma once

#include <deque>
#include <map>
#include <string>

#include "platform/ChildProgram.h"

namespace ulvar {

class TAlarmProgram {
 public:
  explicit TAlarmProgram(std::string program) : Program(std::move(program)) {}

  // Runs the program for Device with Variables now, or once the device's run before has ended.
  void Hand(const std::string& device, TEnvironmentVars variables);
  // Lets go of runs that have ended and starts what waits; never waits. Call it often.
  void Poll();

  // Events that wait for one device's run before them, at most.
  static constexpr size_t kMaxWaiting = 8;

 private:
  struct TDeviceRuns {
    TChildProgram Running;
    std::deque<TEnvironmentVars> Waiting;
  };
  void StartNext(const std::string& device, TDeviceRuns& runs);

  const std::string Program;
  std::map<std::string, TDeviceRuns> Devices;
};

}  // namespace ulvar
