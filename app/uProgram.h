// The program module: console control handler, help, and the run flow.
#pragma once

#include <cstdint>

#include "app/uParams.h"

namespace ulvar {

// Program-wide state of the run flow.
extern TParamRec Options;

// Writes "<event name> detected, but not handled." and answers false, so the system's default
// handling ends the process. Async-signal-safe: on POSIX it runs inside the signal handler.
bool ConsoleCtrlHandler(uint32_t event);

// The console event's name: "CTRL_C_EVENT", ..., "UNKNOWN_EVENT".
const char* ConsoleEventName(uint32_t event);

void PrintHelp();

// Does the help rule ask for the help instead of a run?
bool HelpWanted(const TParamRec& params);

// Runs the whole program on the process command line; the result is the process exit code.
int RunProgram();

}  // namespace ulvar
