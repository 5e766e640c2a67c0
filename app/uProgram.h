// The program module: start-up of the units, the run flow, shut-down.
#pragma once

namespace ulvar {

// Runs the whole program on the process command line; the result is the process exit code.
int RunProgram();

}  // namespace ulvar
