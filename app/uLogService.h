// Ulvarlog as a Windows service: its own commands that install and remove one, its run under the
// service control manager, and where its report lines go when nobody reads standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemLog.h"

namespace ulvar {

// The event source under which every Ulvarlog service writes to the Event Log.
inline constexpr const char* kEventSource = "Ulvarlog";

// True when the command line is one of the service commands: /install NAME ... or /uninstall NAME.
bool IsServiceCommand(const std::vector<std::string>& arguments);
// Runs it; Paths holds the arguments in the form for file names. Returns the exit status: 0 done,
// 1 refused by the system (its reason on standard error), 2 wrong arguments.
int RunServiceCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& paths);

// The severity of a report line in the Event Log: what is lost or failing is an error, a step of
// the clock a warning, and a recovery ("written again") information.
TSystemLogLevel ReportLevel(std::string_view line);

// Report lines from here on go to the Event Log as the service Name.
void ReportToSystemLog(const std::string& name);
// Report lines from here on are appended to File (the form for file names); when it cannot be
// written, they go where they went before.
void ReportToFile(const std::string& file);

}  // namespace ulvar
