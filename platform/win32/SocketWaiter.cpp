// More sockets than Winsock's default 64 may wait on one thread.
#define FD_SETSIZE 1024
#include "platform/SocketWaiter.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <system_error>

namespace ulvar {

namespace {

// Select cannot wait for an event object, so a thread is woken by a datagram to a loopback socket
// of its own that select watches with the rest.
class TSelectWaiter : public TSocketWaiter {
 public:
  TSelectWaiter() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);  // counted: paired with WSACleanup below
    Wakeup = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof self;
    u_long nonBlocking = 1;
    if (Wakeup == INVALID_SOCKET || ::bind(Wakeup, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(Wakeup, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        ::connect(Wakeup, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::ioctlsocket(Wakeup, FIONBIO, &nonBlocking) != 0) {
      const int error = ::WSAGetLastError();
      if (Wakeup != INVALID_SOCKET) ::closesocket(Wakeup);
      ::WSACleanup();
      throw std::system_error(error, std::system_category(), "wake-up socket");
    }
  }
  ~TSelectWaiter() override {
    ::closesocket(Wakeup);
    ::WSACleanup();
  }

  bool Wait(std::vector<TSocketWaitItem>& items, uint32_t timeoutMs) override {
    fd_set reads, writes, failures;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&failures);
    FD_SET(Wakeup, &reads);
    for (const TSocketWaitItem& item : items) {
      const SOCKET s = static_cast<SOCKET>(item.Handle);
      if (item.Read) FD_SET(s, &reads);
      if (item.Write) {
        FD_SET(s, &writes);
        FD_SET(s, &failures);  // a refused connection shows here, not as writable
      }
    }
    timeval timeout{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    const int ready = ::select(0, &reads, &writes, &failures, &timeout);
    if (ready <= 0) return ready == 0;
    if (FD_ISSET(Wakeup, &reads)) {
      char drain[64];
      while (::recv(Wakeup, drain, sizeof drain, 0) > 0) {
      }
    }
    for (TSocketWaitItem& item : items) {
      const SOCKET s = static_cast<SOCKET>(item.Handle);
      if ((item.Read && FD_ISSET(s, &reads)) ||
          (item.Write && (FD_ISSET(s, &writes) || FD_ISSET(s, &failures))))
        item.Fired = true;
    }
    return true;
  }

  void Wake() override {
    const char one = 1;
    ::send(Wakeup, &one, 1, 0);
  }

 private:
  SOCKET Wakeup = INVALID_SOCKET;
};

}  // namespace

std::unique_ptr<TSocketWaiter> TSocketWaiter::Make() {
  return std::make_unique<TSelectWaiter>();
}

}  // namespace ulvar
