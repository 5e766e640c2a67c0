// Starting a program of the user's directly, never through a shell, with facts handed over in
// environment variables; and learning, without waiting, whether it has ended. The program inherits
// none of the caller's files or links: its standard input is empty and its standard output goes
// to the caller's standard error (on Windows it has neither).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ulvar {

using TEnvironmentVars = std::vector<std::pair<std::string, std::string>>;

struct TChildProgram {
  intptr_t Id = 0;  // a process id (POSIX) or handle (Windows); 0: none
};

// Starts Program (a path in the form for file names, or a name looked for on PATH) with the
// caller's environment and Variables (which replace any of the same name). False, with Error set,
// when it cannot be started.
bool StartChildProgram(const std::string& program, const TEnvironmentVars& variables, TChildProgram& child,
                       std::string& error);

// True once Child has ended, ExitCode then set and the child let go of; never waits.
bool ChildProgramEnded(TChildProgram& child, int& exitCode);

}  // namespace ulvar
