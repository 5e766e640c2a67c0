// Running programs from tests (POSIX hosts only): the end-to-end tests drive the real executables,
// natively and under wine, as a user would.
#pragma once

#include "platform/Config.h"

#if ULVAR_POSIX

#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ulvar::test {

struct TProcessOptions {
  std::vector<std::string> Environment;  // "NAME=value" added to (or replacing in) the test's own
  std::string WorkingDirectory;          // empty: the test's own
  uint32_t TimeoutMs = 120000;           // the child is killed after this
  bool OutputToTerminal = false;         // standard output is a pseudo-terminal instead of a pipe
  bool OutputClosed = false;             // standard output is a pipe whose reader has gone
  uint64_t FileSizeLimit = 0;            // bytes the child may write to a file; 0: none (SIGXFSZ is
                                         // left at its default, which ends a program that keeps it)
  bool IgnoreFileSizeSignal = false;     // SIGXFSZ ignored in the child (for wine, not our programs)
  // The child runs as the unprivileged user "nobody" when the test runs as root, so that file
  // permissions apply to it.
  bool Unprivileged = false;
};

struct TProcessResult {
  int ExitCode = -1;  // -1 when the child did not exit normally
  int Signal = 0;     // the signal that ended it, if any
  bool TimedOut = false;
  std::string Output;  // standard output, bytes as written
  std::string Errors;  // standard error
};

// A running child whose output is collected while it runs.
class TChildProcess {
 public:
  TChildProcess(const std::vector<std::string>& argv, const TProcessOptions& options = {});
  ~TChildProcess();  // kills and reaps a child still running
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return ChildPid; }
  // Waits until the output holds Text or the time runs out; true when found.
  bool WaitForOutput(const std::string& text, uint32_t timeoutMs);
  std::string OutputSoFar();
  std::string ErrorsSoFar();  // standard error so far
  void SendSignal(int signal);
  // Waits for the end (killing the child after the options' time-out) and returns everything.
  TProcessResult Wait();

 private:
  void Pump(int timeoutMs);

  pid_t ChildPid = -1;
  int OutFd = -1;
  int ErrFd = -1;
  uint32_t Deadline = 0;
  TProcessResult Result;
  bool Reaped = false;
};

TProcessResult RunProcess(const std::vector<std::string>& argv, const TProcessOptions& options = {});

// The program under test: the Linux executable, or the Windows one run under wine.
enum class TTarget { Linux, Windows };
void PrintTo(TTarget target, std::ostream* os);
// Empty when that build is not available (a Windows build directory was not configured).
std::vector<std::string> UlvarCommand(TTarget target);
// The same for Ulvarsetup, the dialogs' host program.
std::vector<std::string> SetupCommand(TTarget target);
// The same for Ulvarlog, the logger.
std::vector<std::string> LogCommand(TTarget target);
std::string TargetName(TTarget target);
// CI sets ULVAR_REQUIRE_WINDOWS=1: a missing Windows build is then a failure, not a skip.
bool WindowsRequired();

// In a test parameterised by target: skips (or, in CI, fails) when the target's build is missing.
#define ULVAR_REQUIRE_TARGET(target)                                                         \
  do {                                                                                       \
    if (::ulvar::test::UlvarCommand(target).empty()) {                                       \
      if (::ulvar::test::WindowsRequired()) FAIL() << "the Windows build is not configured"; \
      GTEST_SKIP() << "the Windows build is not configured (ULVAR_WIN_BUILD_DIR)";           \
    }                                                                                        \
  } while (0)

// A fresh, empty directory under the build tree for one test; removed with the object.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::string& Path() const { return DirPath; }
  std::string File(const std::string& name) const { return DirPath + "/" + name; }

 private:
  std::string DirPath;
};

// Holds an exclusive lock on a file under the build tree while it lives, so tests that share
// something outside themselves (a fixed TCP port, wine's COM port links) take turns, whichever
// executable or ctest job they run in.
class TFileLock {
 public:
  explicit TFileLock(const std::string& name);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  int Fd = -1;
};

// Runs the program under test with Args, in WorkingDirectory when given.
TProcessResult RunUlvar(TTarget target, const std::vector<std::string>& args, TProcessOptions options = {});

// Before a Windows run that must not start wine itself: has wine's server, and the helper
// processes wine starts with it, running for a while. Started by the run, they would be its
// children, under its limits, seconds of its time, and holding its pipes open after it ends.
// Nothing for Linux.
void WarmUpWine(TTarget target);

std::string ReadFile(const std::string& path);
// A TCP port on 127.0.0.1 that was free a moment ago, for a server of a test's.
uint16_t FreePort();
bool FileExists(const std::string& path);

}  // namespace ulvar::test

#endif
