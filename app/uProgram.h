// The program module: console control handler, help, and the run flow.
#pragma once

#include <cstdint>

#include "app/uParams.h"
#include "app/uUlvarConsoleUtils.h"

namespace ulvar {

// Program-wide state of the run flow.
extern TParamRec Options;
extern TScanTable ScanTable;
extern double MeasuredValue;

// Writes "<event name> detected, but not handled." and answers false, so the system's default
// handling ends the process. Async-signal-safe: on POSIX it runs inside the signal handler.
bool ConsoleCtrlHandler(uint32_t event);

// The console event's name: "CTRL_C_EVENT", ..., "UNKNOWN_EVENT".
const char* ConsoleEventName(uint32_t event);

void PrintHelp();

// Does the help rule ask for the help instead of a run?
bool HelpWanted(const TParamRec& params);

// The scan flow: "Port scan", twenty dots over ten seconds, then one line per port found.
void RunScanFlow(const TParamRec& options);
// The measurement flow: up to twenty read attempts half a second apart, the value or
// "Cannot read temperature!", then the record when one is asked for.
void RunMeasurementFlow(const TParamRec& options);

// Runs the whole program on the process command line; the result is the process exit code.
int RunProgram();

}  // namespace ulvar
