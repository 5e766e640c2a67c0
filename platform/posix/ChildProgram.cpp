/*
 * Starts a program as a child process with a merged environment, then polls whether it has ended.
 * StartChildProgram puts the given variables first and then each inherited entry whose name they
 * do not replace. It spawns through a PATH search, with standard input on /dev/null and standard
 * output sent to standard error, and stores the process id in the child. ChildProgramEnded reaps
 * without blocking and clears the id, so later calls report the end at once.
 */
#include "platform/ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

extern char** environ;

namespace ulvar {

bool StartChildProgram(const std::string& program, const TEnvironmentVars& variables, TChildProgram& child,
                       std::string& error) {
  std::set<std::string> replaced;
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) {
    replaced.insert(name);
    entries.push_back(name + "=" + value);
  }
  // environ can be null when the environment is empty. Entries without '=' are always kept.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr && replaced.count(std::string(*entry, static_cast<size_t>(equals - *entry))) > 0)
      continue;
    entries.emplace_back(*entry);
  }
  std::vector<char*> envp;
  // envp points into the strings of entries, so entries must stay unchanged until the spawn
  // returns.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Its output must not mix into records on standard output.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Links and record files stay ours: a program that hangs must not hold a port or socket open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Signals this process may ignore, such as SIGPIPE and SIGXFSZ, return to their default action
  // in the child. The emptied mask lets blocked signals reach it.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int result = posix_spawnp(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns its error number instead of setting errno.
  if (result != 0) {
    error = std::generic_category().message(result);
    return false;
  }
  child.Id = pid;
  return true;
}

bool ChildProgramEnded(TChildProgram& child, int& exitCode) {
  if (child.Id == 0) return true;
  int status = 0;
  const pid_t pid = ::waitpid(static_cast<pid_t>(child.Id), &status, WNOHANG);
  if (pid == 0) return false;
  // An interrupted wait asks again on the next call. Other failures, such as ECHILD, count as
  // ended with -1, as does a child killed by a signal.
  if (pid < 0 && errno == EINTR) return false;
  exitCode = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  child.Id = 0;
  return true;
}

}  // namespace ulvar
