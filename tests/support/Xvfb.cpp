#include "support/Xvfb.h"

#if ULVAR_POSIX

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ulvar::test {

TXvfbServer::~TXvfbServer() {
  Stop();
}

bool TXvfbServer::Start() {
  // A number taken meanwhile makes that server fail, and the next one is tried.
  for (int display = 140; display < 400 && Name.empty(); ++display) {
    std::string number = std::to_string(display);
    if (::access(("/tmp/.X" + number + "-lock").c_str(), F_OK) == 0 ||
        ::access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0)
      continue;
    number = StartOn(number);
    if (!number.empty()) Name = ":" + number;
  }
  return !Name.empty();
}

void TXvfbServer::Stop() {
  if (Pid > 0) {
    ::kill(Pid, SIGTERM);
    ::waitpid(Pid, nullptr, 0);
  }
  Pid = -1;
  Name.clear();
}

std::vector<std::string> TXvfbServer::Environment() const {
  return {"DISPLAY=" + Name, "WAYLAND_DISPLAY=", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
}

// The number the server serves once it takes connections, or empty when it could not start.
std::string TXvfbServer::StartOn(const std::string& display) {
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

}  // namespace ulvar::test

#endif
