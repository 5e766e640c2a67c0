#include "platform/TraceMirror.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ulvar {

namespace {

class TFd {
 public:
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return Fd; }

 private:
  int Fd;
};

std::string TerminalSocketPath() {
  // A relative XDG_RUNTIME_DIR is invalid and ignored, as an unset or empty one.
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::string path = dir && dir[0] == '/' ? dir : "/tmp";
  path += '/';
  path += TerminalWindowClass;
  return path;
}

// Sends the pieces; a piece the socket does not take at once (the terminal is slow or gone) ends
// the trace.
void SendDatagrams(int sock, uint8_t kind, std::string_view data) {
  while (!data.empty()) {
    std::string_view piece = data.substr(0, TraceDatagramData);
    data.remove_prefix(piece.size());
    iovec parts[2] = {{&kind, 1}, {const_cast<char*>(piece.data()), piece.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent;
    do {
      sent = ::sendmsg(sock, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return;
  }
}

}  // namespace

#if defined(O_PATH)

void SendTraceToTerminal(uint8_t kind, std::string_view data) {
  if (data.empty()) return;
  // Check the socket file through a descriptor and connect through that same descriptor, never
  // through the name again: between a check by name and a connect by name, the terminal could
  // remove its socket and another user create one of their own in a shared /tmp. The descriptor
  // pins the checked file itself; a symlink is opened as itself and fails the check.
  TFd file(::open(TerminalSocketPath().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (file.Get() < 0) return;
  struct stat info;
  if (::fstat(file.Get(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) return;

  TFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.Get() < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string pinned = "/proc/self/fd/" + std::to_string(file.Get());
  std::memcpy(address.sun_path, pinned.c_str(), pinned.size() + 1);
  if (::connect(sock.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return;
  SendDatagrams(sock.Get(), kind, data);
}

#else

// Without O_PATH and /proc the socket cannot be checked safely, so nothing is sent.
void SendTraceToTerminal(uint8_t, std::string_view) {}

#endif

}  // namespace ulvar
