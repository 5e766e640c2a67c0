/*
 * Starts child programs for the end-to-end tests, collects their output while they run, and
 * supplies the helpers those tests share: program commands per target, temporary directories,
 * cross-process file locks, free ports and file reads. TChildProcess forks in its constructor and
 * wires the child's stdout and stderr to pipes, or its stdout to a pseudo-terminal, keeping only
 * the read ends. Pump is the one place that reads those ends; WaitForOutput, OutputSoFar,
 * ErrorsSoFar and Wait all call it, and it closes each descriptor at end of file. Wait reaps the
 * child, killing its process group at the deadline set at construction, then drains for at most
 * two seconds. The destructor kills and reaps a child that Wait never reaped.
 */
#include "support/Process.h"

#if ULVAR_POSIX

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Tick.h"

// The process's own environment, the base that MergedEnvironment copies before applying a test's
// additions.
extern char** environ;

namespace ulvar::test {

namespace {

// Copies this process's environment, then for each "NAME=value" in Extra drops every entry of that
// name and appends the new one, so an item overrides both the inherited value and any earlier item
// of the same name. The name is compared with its '=' attached, so replacing PATH leaves PATHEXT
// alone. An item without '=' takes its whole text as the name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& item : extra) {
    std::string name = item.substr(0, item.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    env.push_back(item);
  }
  return env;
}

}  // namespace

// Throws before forking when argv is empty or a pipe cannot be made. Every descriptor is
// close-on-exec, so the child keeps only what dup2 places on 1 and 2, because dup2 does not copy
// that flag.
TChildProcess::TChildProcess(const std::vector<std::string>& argv, const TProcessOptions& options) {
  if (argv.empty()) throw std::invalid_argument("no program to run");
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.OutputToTerminal) {
    // The terminal's master side is read like the pipe; its slave becomes the child's stdout.
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    // Raw mode turns off output processing and echo, so LF is not turned into CR LF and Output
    // holds the bytes exactly as the child wrote them.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::close(out[0]);
    ::close(out[1]);
    // From here the pseudo-terminal stands in for the stdout pipe: the child dup2s the slave onto
    // stdout and the parent reads the master.
    out[0] = master;
    out[1] = slave;
  }

  // The argument and environment arrays are built before fork, so the child only passes them to
  // exec. The pointers stay valid because argv and env outlive the fork in both processes.
  std::vector<std::string> env = MergedEnvironment(options.Environment);
  std::vector<char*> argvPtrs, envPtrs;
  for (const std::string& a : argv) argvPtrs.push_back(const_cast<char*>(a.c_str()));
  argvPtrs.push_back(nullptr);
  for (const std::string& e : env) envPtrs.push_back(const_cast<char*>(e.c_str()));
  envPtrs.push_back(nullptr);

  ChildPid = ::fork();
  if (ChildPid < 0) throw std::runtime_error("fork failed");
  if (ChildPid == 0) {
    ::setpgid(0, 0);  // its own group, so a kill reaches wine's helpers too
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // Standard input is /dev/null, so a child that reads it sees end of file at once instead of
    // waiting on the test's terminal.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    // Nothing of the test's own: a listening socket that the child kept would still take
    // connections after the test has closed it, and hold its port.
    ::close_range(3, ~0U, 0);
    // A test runner may ignore or block signals; the program under test gets the defaults.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // SIGXFSZ too: a program under a file-size limit must itself keep the signal from ending it.
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGXFSZ}) ::signal(s, SIG_DFL);
    // Zero means no limit here, so a test cannot ask for a limit of zero bytes. Only the soft
    // limit is changed; the hard limit stays as read.
    if (options.FileSizeLimit != 0) {
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = options.FileSizeLimit;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      if (options.IgnoreFileSizeSignal) ::signal(SIGXFSZ, SIG_IGN);
    }
    // Supplementary groups and the group are dropped before the user, since after setuid the
    // process could no longer change them. The exit statuses tell failures apart: 125 for dropping
    // privileges, 126 for a failed chdir, 127 for a program that could not be run.
    if (options.Unprivileged && ::geteuid() == 0) {
      const gid_t nogroup = 65534;
      const uid_t nobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) ::_exit(125);
    }
    // execve runs the first argument as a path; if that fails, execvpe looks it up as a command
    // name.
    if (!options.WorkingDirectory.empty() && ::chdir(options.WorkingDirectory.c_str()) != 0) ::_exit(126);
    ::execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    ::execvpe(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent keeps only the read ends. With OutputClosed, the stdout read end is closed at once,
  // so the child writes into a pipe with no reader, and SIGPIPE is at its default in the child.
  OutFd = out[0];
  if (options.OutputClosed) {
    ::close(OutFd);
    OutFd = -1;
  }
  ErrFd = err[0];
  // Counted from the end of construction, by default 120000 ms. Wait starts killing the child once
  // the tick count is no longer before this deadline.
  Deadline = GetTickCount() + options.TimeoutMs;
}

// Kills the whole process group first (the child made itself its leader with setpgid), then the
// child itself in case setpgid had not yet run. The wait leaves no zombie behind.
TChildProcess::~TChildProcess() {
  if (!Reaped && ChildPid > 0) {
    ::kill(-ChildPid, SIGKILL);
    ::kill(ChildPid, SIGKILL);
    ::waitpid(ChildPid, nullptr, 0);
  }
  if (OutFd >= 0) ::close(OutFd);
  if (ErrFd >= 0) ::close(ErrFd);
}

// Waits at most timeoutMs for either open descriptor, then does one read from each that is ready.
// Closed descriptors are left out; when both are closed it just sleeps for the timeout, so loops
// that call Pump still pace themselves. A read of 0 or a real error closes that descriptor and
// sets it to -1, which is how callers learn a stream has ended; EINTR and EAGAIN leave it open.
void TChildProcess::Pump(int timeoutMs) {
  pollfd fds[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
  int nfds = 0;
  pollfd active[2];
  for (const pollfd& p : fds)
    if (p.fd >= 0) active[nfds++] = p;
  if (nfds == 0) {
    if (timeoutMs > 0) ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return;
  }
  // A timeout, or poll itself failing, reads nothing this round.
  if (::poll(active, static_cast<nfds_t>(nfds), timeoutMs) <= 0) return;
  for (int i = 0; i < nfds; ++i) {
    if (active[i].revents == 0) continue;
    // One read of at most 64 KiB per stream per call; any further data waits for the next call.
    char buffer[65536];
    ssize_t n = ::read(active[i].fd, buffer, sizeof buffer);
    // The stream is identified by comparing descriptors, which differ while both are open.
    std::string& sink = active[i].fd == OutFd ? Result.Output : Result.Errors;
    if (n > 0) {
      sink.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      int& fd = active[i].fd == OutFd ? OutFd : ErrFd;
      ::close(fd);
      fd = -1;
    }
  }
}

// Searches all standard output collected so far, so text that arrived before the call counts.
// Gives up when the time runs out or both streams have ended, since no more output can come. Each
// round waits up to 20 ms. Standard error is not searched.
bool TChildProcess::WaitForOutput(const std::string& text, uint32_t timeoutMs) {
  uint32_t until = GetTickCount() + timeoutMs;
  while (Result.Output.find(text) == std::string::npos) {
    if (!TickBefore(GetTickCount(), until) || (OutFd < 0 && ErrFd < 0)) return false;
    Pump(20);
  }
  return true;
}

// Takes one read of whatever is ready without waiting, then returns all standard output since the
// start.
std::string TChildProcess::OutputSoFar() {
  Pump(0);
  return Result.Output;
}

std::string TChildProcess::ErrorsSoFar() {
  Pump(0);
  return Result.Errors;
}

// Reaches only the child itself, not its process group, unlike the kills on time-out and in the
// destructor.
void TChildProcess::SendSignal(int signal) {
  ::kill(ChildPid, signal);
}

// Checks for the exit with WNOHANG and pumps output between checks, so a child that writes more
// than a pipe holds never blocks on a full pipe. After the deadline it kills again each round
// until waitpid reports the child. TimedOut then stays set beside the signal that ended it.
// ExitCode stays -1 unless the child exited normally. A second call skips the loop and only drains
// again.
TProcessResult TChildProcess::Wait() {
  while (!Reaped) {
    int status = 0;
    pid_t done = ::waitpid(ChildPid, &status, WNOHANG);
    if (done == ChildPid) {
      Reaped = true;
      if (WIFEXITED(status)) Result.ExitCode = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) Result.Signal = WTERMSIG(status);
      break;
    }
    if (!TickBefore(GetTickCount(), Deadline)) {
      Result.TimedOut = true;
      ::kill(-ChildPid, SIGKILL);
      ::kill(ChildPid, SIGKILL);
    }
    Pump(20);
  }
  // Collect what is left; descendants that keep the pipes open (a wineserver) are not waited for.
  uint32_t drainUntil = GetTickCount() + 2000;
  while ((OutFd >= 0 || ErrFd >= 0) && TickBefore(GetTickCount(), drainUntil)) Pump(20);
  return Result;
}

// Wait returns only after reaping the child, so here the destructor just closes descriptors the
// drain left open.
TProcessResult RunProcess(const std::vector<std::string>& argv, const TProcessOptions& options) {
  TChildProcess child(argv, options);
  return child.Wait();
}

namespace {

// Linux runs the executable straight from the build tree. Windows runs the .exe through the source
// tree's wine-run.sh, with the script as argv[0]. An empty Windows build directory gives an empty
// command, which ULVAR_REQUIRE_TARGET reads as that build missing.
std::vector<std::string> ProgramCommand(TTarget target, const std::string& program) {
  if (target == TTarget::Linux) return {std::string(ULVAR_BUILD_DIR) + "/app/" + program};
  std::string winDir = ULVAR_WIN_BUILD_DIR;
  if (winDir.empty()) return {};
  return {std::string(ULVAR_SOURCE_DIR) + "/scripts/wine-run.sh", winDir + "/app/" + program + ".exe"};
}

}  // namespace

std::vector<std::string> UlvarCommand(TTarget target) {
  return ProgramCommand(target, "Ulvarconsole");
}

std::vector<std::string> SetupCommand(TTarget target) {
  return ProgramCommand(target, "Ulvarsetup");
}

std::vector<std::string> LogCommand(TTarget target) {
  return ProgramCommand(target, "Ulvarlog");
}

// Only the exact value "1" counts; any other value, or none, means not required.
bool WindowsRequired() {
  const char* value = std::getenv("ULVAR_REQUIRE_WINDOWS");
  return value != nullptr && std::string(value) == "1";
}

void PrintTo(TTarget target, std::ostream* os) {
  *os << TargetName(target);
}

std::string TargetName(TTarget target) {
  return target == TTarget::Linux ? "Linux" : "Windows";
}

// The process id and a per-process counter keep names from different processes and from successive
// objects apart. mkdtemp replaces the trailing XXXXXX and creates the directory, working on a
// writable, NUL-ended copy of the pattern. Example: the third object in process 4242 asks for
// .../test-tmp/t4242-2-XXXXXX.
TTempDir::TTempDir() {
  static std::atomic<int> counter{0};
  std::string base = std::string(ULVAR_BUILD_DIR) + "/test-tmp";
  std::filesystem::create_directories(base);
  std::string pattern =
      base + "/t" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  DirPath = buffer.data();
}

// Errors are swallowed so the destructor never throws; a directory that cannot be removed stays
// behind.
TTempDir::~TTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(DirPath, ignored);
}

// Every process that names the same lock opens the same file under the build tree, then blocks in
// flock until it holds the lock exclusively. A wait interrupted by a signal is retried.
TFileLock::TFileLock(const std::string& name) {
  std::string path = std::string(ULVAR_BUILD_DIR) + "/" + name + ".lock";
  Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (Fd < 0) throw std::runtime_error("cannot open the lock file " + path);
  while (::flock(Fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

TFileLock::~TFileLock() {
  if (Fd >= 0) ::close(Fd);  // closing releases the lock
}

// Options is taken by value, so the Windows case can set IgnoreFileSizeSignal without touching the
// caller's copy.
TProcessResult RunUlvar(TTarget target, const std::vector<std::string>& args, TProcessOptions options) {
  std::vector<std::string> command = UlvarCommand(target);
  command.insert(command.end(), args.begin(), args.end());
  // Under wine the signal reaches wine itself, which a Windows program has no way to ignore.
  if (target == TTarget::Windows) options.IgnoreFileSizeSignal = true;
  return RunProcess(command, options);
}

// Starts wineserver with -p 60, which keeps it running for 60 seconds after its last client.
// Running the program once with "/?" then starts wine's helpers under this warm-up rather than
// under the run being tested.
void WarmUpWine(TTarget target) {
  if (target != TTarget::Windows) return;
  RunProcess({"wineserver", "-p", "60"});
  RunUlvar(target, {"/?"});
}

// Binding to port 0 on the loopback address lets the kernel pick an unused port, which getsockname
// reports. The socket is closed before returning, so another process may take the port before the
// test binds it.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Reads the whole file in binary, so no bytes are translated. A file that cannot be opened gives
// an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// True for anything stat can reach, directories included. stat follows symbolic links, so a
// dangling link counts as missing.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace ulvar::test

#endif
