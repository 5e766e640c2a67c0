// Prints what one trace costs the sending link: without a terminal (the look-up only), with a
// terminal that reads everything, and with one that has stopped reading (full socket).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/TraceMirror.h"

namespace {

// Total elapsed time divided by count; for example, 40 ms over 20000 calls is 2 microseconds per
// trace.
double MicrosecondsPerTrace(int count, const std::string& data) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) ulvar::SendTraceToTerminal(2, data);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / count;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/ulvar-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  std::string dir = pattern;
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  // The path the bench binds is the runtime directory, redirected to the temporary one, joined
  // with TerminalWindowClass. The first measurement runs while nothing is bound there.
  std::string path = dir + "/" + ulvar::TerminalWindowClass;
  const std::string line = "+0023.5\r";
  const int count = 20000;

  std::printf("no terminal:        %7.2f us per trace\n", MicrosecondsPerTrace(count, line));

  // A datagram socket is bound at that path but not yet read, so the second measurement sees its
  // queue fill.
  int listener = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return 1;

  std::printf("terminal not reading: %5.2f us per trace\n", MicrosecondsPerTrace(count, line));

  std::atomic<bool> stop{false};
  std::atomic<long> received{0};
  // Drains without blocking and sleeps 50 microseconds whenever nothing is waiting, counting every
  // datagram it receives.
  std::thread reader([&] {
    char buffer[70000];
    while (!stop) {
      if (::recv(listener, buffer, sizeof(buffer), MSG_DONTWAIT) > 0)
        ++received;
      else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  std::printf("terminal reading:   %7.2f us per trace", MicrosecondsPerTrace(count, line));
  // The pause lets datagrams still queued be counted before the reader stops; fewer than count may
  // have arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  reader.join();
  std::printf(" (%ld of %d arrived)\n", received.load(), count);

  ::close(listener);
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
  return 0;
}
