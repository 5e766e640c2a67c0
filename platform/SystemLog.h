// The system's log, for a program that runs with nobody reading its standard error. Windows: the
// Event Log (Application) under an event source of the program's own. POSIX: nothing, since the
// journal already takes a service's standard error.
#pragma once

#include <string>
#include <string_view>

namespace ulvar {

enum class TSystemLogLevel { Error, Warning, Information };

// Opens the log under Source; Subject leads every message (the service's name). False when the
// system refuses (POSIX: always true, and the lines go nowhere).
bool OpenSystemLog(const std::string& source, const std::string& subject);
// One line of the program's text (platform/CommandLine.h: UTF-8 for the logger).
void WriteSystemLog(TSystemLogLevel level, std::string_view text);

// Registers Source with the Event Log, its messages taken from the running program's file, so the
// event viewer shows each line as it is. False, with the system's reason in Error, when it cannot
// be registered. POSIX: nothing to do, true.
bool RegisterSystemLogSource(const std::string& source, std::string& error);
bool UnregisterSystemLogSource(const std::string& source, std::string& error);

}  // namespace ulvar
