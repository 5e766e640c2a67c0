/*
 * Waits on a set of sockets with poll, together with an eventfd through which another thread can
 * end the wait early. Each Wait rebuilds the poll list, slot 0 the eventfd and slot i+1 item i,
 * and marks the items that fired; Wake adds one to the eventfd's counter.
 */
#include "platform/SocketWaiter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ulvar {

namespace {

class TPollWaiter : public TSocketWaiter {
 public:
  // Non-blocking, so draining the counter never stalls; a failure throws std::system_error.
  TPollWaiter() : Event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (Event < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~TPollWaiter() override { ::close(Event); }

  bool Wait(std::vector<TSocketWaitItem>& items, uint32_t timeoutMs) override {
    Fds.clear();
    Fds.push_back({Event, POLLIN, 0});
    for (const TSocketWaitItem& item : items) {
      short events = 0;
      if (item.Read) events |= POLLIN;
      if (item.Write) events |= POLLOUT;
      Fds.push_back({static_cast<int>(item.Handle), events, 0});
    }
    const int ready =
        ::poll(Fds.data(), Fds.size(), timeoutMs > INT32_MAX ? -1 : static_cast<int>(timeoutMs));
    if (ready <= 0) return ready == 0;  // a time-out, or a signal: the caller looks again either way
    if (Fds[0].revents != 0) {
      uint64_t count = 0;
      // One read resets the counter to zero however many Wakes came, so the next Wait does not
      // return at once.
      [[maybe_unused]] ssize_t got = ::read(Event, &count, sizeof count);
    }
    for (size_t i = 0; i < items.size(); ++i)
      if (Fds[i + 1].revents != 0) items[i].Fired = true;
    return true;
  }

  void Wake() override {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t put = ::write(Event, &one, sizeof one);
  }

 private:
  const int Event;
  std::vector<pollfd> Fds;
};

}  // namespace

std::unique_ptr<TSocketWaiter> TSocketWaiter::Make() {
  return std::make_unique<TPollWaiter>();
}

}  // namespace ulvar
