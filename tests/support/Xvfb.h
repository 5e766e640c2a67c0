// A display of a test's own: an Xvfb server on a free display number, for GTK windows that are
// shown, driven and closed without anybody's screen.
#pragma once

#include "platform/Config.h"

#if ULVAR_POSIX

#include <sys/types.h>

#include <string>
#include <vector>

namespace ulvar::test {

class TXvfbServer {
 public:
  TXvfbServer() = default;
  ~TXvfbServer();  // stops the server
  TXvfbServer(const TXvfbServer&) = delete;
  TXvfbServer& operator=(const TXvfbServer&) = delete;

  // Starts a server on the first free display number from 140 up, clear of the displays people and
  // other programs use, and waits until it takes connections. False when none could be started.
  bool Start();
  void Stop();

  // ":N" while it runs.
  const std::string& Display() const { return Name; }
  // What a GTK program needs to show its windows there and nowhere else, without looking for an
  // accessibility bus or a settings daemon that this display does not have.
  std::vector<std::string> Environment() const;

 private:
  std::string StartOn(const std::string& display);

  pid_t Pid = -1;
  std::string Name;
};

}  // namespace ulvar::test

#endif
