// The suite's own display: an Xvfb server on a free display number, started once for the whole
// run (the suite runs as one test process). Windows needs none: wine makes its windows on its own.
#include "platform/Config.h"

#if ULVAR_POSIX

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class TXvfb : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string number;
    // Numbers from 140 up, clear of the displays people and other suites use; a number taken
    // meanwhile makes that server fail, and the next one is tried.
    for (int display = 140; display < 400 && number.empty(); ++display) {
      std::string name = std::to_string(display);
      if (::access(("/tmp/.X" + name + "-lock").c_str(), F_OK) == 0 ||
          ::access(("/tmp/.X11-unix/X" + name).c_str(), F_OK) == 0)
        continue;
      number = Start(name);
    }
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (scripts/setup.sh installs it)";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // No accessibility bus or settings daemon on this display: GTK need not look for them.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  void TearDown() override {
    if (Pid <= 0) return;
    ::kill(Pid, SIGTERM);
    ::waitpid(Pid, nullptr, 0);
  }

 private:
  // Starts Xvfb on Display; the number it serves once ready, or empty when it could not.
  std::string Start(const std::string& display) {
    const std::string name = ":" + display;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    Pid = ::fork();
    if (Pid < 0) return {};
    if (Pid == 0) {
      // Xvfb writes the display number to descriptor 3 once it takes connections.
      if (fds[1] == 3)
        ::fcntl(3, F_SETFD, 0);
      else
        ::dup2(fds[1], 3);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait, 1, 30000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      ::kill(Pid, SIGTERM);
      ::waitpid(Pid, nullptr, 0);
      Pid = -1;
    }
    return number;
  }

  pid_t Pid = -1;
};

::testing::Environment* const Display = ::testing::AddGlobalTestEnvironment(new TXvfb);

}  // namespace

#endif
