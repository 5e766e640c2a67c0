// The serial-port component on POSIX: termios, poll, and a pipe that wakes the threads to stop.
#include "platform/AfComPortDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/SystemError.h"
#include "platform/posix/Terminal.h"

namespace ulvar::afcom {

namespace {

// Where port Number lives; empty when the number has no device.
std::string DevicePath(int number) {
  // ULVAR_COM_DIR, when set and not empty, replaces every mapping, and any number gets a path
  // there: 5 gives "<dir>/com5".
  if (const char* dir = std::getenv("ULVAR_COM_DIR"); dir != nullptr && *dir != '\0')
    return std::string(dir) + "/com" + std::to_string(number);
  // Ports 1-32 map to ttyS0-31, 33-64 to ttyUSB0-31 and 65-96 to ttyACM0-31; COM34, for example,
  // is /dev/ttyUSB1.
  if (number >= 1 && number <= 32) return "/dev/ttyS" + std::to_string(number - 1);
  if (number >= 33 && number <= 64) return "/dev/ttyUSB" + std::to_string(number - 33);
  if (number >= 65 && number <= 96) return "/dev/ttyACM" + std::to_string(number - 65);
  return {};
}

// Owns the terminal descriptor and both ends of a wake pipe; Read, Write and Pause poll the pipe's
// read end next to the port, so one Stop ends each of them.
class TPosixComDevice final : public TComDevice {
 public:
  TPosixComDevice(int number, int fd, int wakeRead, int wakeWrite)
      : Number(number), Fd(fd), WakeRead(wakeRead), WakeWrite(wakeWrite) {}

  ~TPosixComDevice() override {
    posix::CloseExclusiveTerminal(Fd);
    ::close(WakeRead);
    ::close(WakeWrite);
  }

  void Configure(const TLineSettings& s) override {
    // The line settings go first, then the two modem lines; a refused setting throws, while
    // refused lines do not.
    if (posix::ConfigureTerminal(Fd, s) != 0) Refuse();
    SetDTR(s.DTR);
    SetRTS(s.RTS);
  }

  void SetDTR(bool on) override {
    // Refused where there is no such line (pseudo-terminals); the setting is kept all the same.
    posix::SetModemLine(Fd, posix::TModemLine::DTR, on);
  }
  void SetRTS(bool on) override { posix::SetModemLine(Fd, posix::TModemLine::RTS, on); }

  bool ModemStatus(uint32_t& bits) override {
    int lines = 0;
    if (::ioctl(Fd, TIOCMGET, &lines) != 0) return false;  // pseudo-terminals have no lines
    bits = ((lines & TIOCM_CTS) ? ModemCTS : 0) | ((lines & TIOCM_DSR) ? ModemDSR : 0) |
           ((lines & TIOCM_RNG) ? ModemRING : 0) | ((lines & TIOCM_CAR) ? ModemRLSD : 0);
    return true;
  }

  void PurgeInput() override { ::tcflush(Fd, TCIFLUSH); }
  void PurgeOutput() override { ::tcflush(Fd, TCOFLUSH); }

  TIoResult Read(char* buffer, size_t size, uint32_t timeoutMs, size_t& count) override {
    count = 0;
    pollfd fds[2] = {{Fd, POLLIN, 0}, {WakeRead, POLLIN, 0}};
    int timeout = timeoutMs == UINT32_MAX ? -1 : static_cast<int>(timeoutMs);
    int ready = ::poll(fds, 2, timeout);
    // An interrupted poll gives Done with no bytes, and an ordinary time-out does the same, so the
    // caller just reads again.
    if (ready < 0) return errno == EINTR ? TIoResult::Done : TIoResult::Lost;
    // The wake pipe is looked at before the port, so a Stop wins even when data is waiting as
    // well.
    if (fds[1].revents != 0) return TIoResult::Stopped;
    if (ready == 0) return TIoResult::Done;
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(Fd, buffer, size);
      if (n > 0) {
        count = static_cast<size_t>(n);
        return TIoResult::Done;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return TIoResult::Done;
      return TIoResult::Lost;  // end of file (hang-up) or an I/O error: the device is gone
    }
    return TIoResult::Lost;  // POLLHUP, POLLERR or POLLNVAL without data
  }

  // Returns after the first write that takes any bytes, so Count may be below Size; only EAGAIN
  // from a full output queue makes it wait and try again.
  TIoResult Write(const char* data, size_t size, size_t& count) override {
    count = 0;
    for (;;) {
      ssize_t n = ::write(Fd, data, size);
      if (n >= 0) {
        count = static_cast<size_t>(n);
        return TIoResult::Done;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return TIoResult::Lost;
      pollfd fds[2] = {{Fd, POLLOUT, 0}, {WakeRead, POLLIN, 0}};
      // Waits with no time-out for room or a Stop; an interrupted poll goes back to the write.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return TIoResult::Lost;
      if (fds[1].revents != 0) return TIoResult::Stopped;
      // A hang-up or error with no room means the device is gone; with room, the loop writes
      // again.
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT))
        return TIoResult::Lost;
    }
  }

  void Stop() override {
    // The pipe stays readable from now on, so every later poll returns at once as well.
    char byte = 1;
    // A full pipe gives EAGAIN and ends the loop, which is enough because a full pipe is already
    // readable.
    while (::write(WakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
  }

  // True when Ms ran out (or poll failed) with no Stop, false once Stop has been called; an
  // interrupted poll starts the whole wait over.
  bool Pause(uint32_t ms) override {
    pollfd wake{WakeRead, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&wake, 1, static_cast<int>(ms));
    } while (ready < 0 && errno == EINTR);
    return ready <= 0;
  }

 private:
  [[noreturn]] void Refuse() const {
    throw EComPortError(FormatComError("Can't set up device COM%d", Number));
  }

  int Number;
  int Fd;
  int WakeRead;
  int WakeWrite;
};

}  // namespace

// Steps run in order: the path, the exclusive terminal, the wake pipe, then the settings; each
// failure throws EComPortError after closing what is open so far. The last two arguments are not
// used here.
std::unique_ptr<TComDevice> OpenComDevice(int number, const TLineSettings& settings, uint32_t, uint32_t) {
  std::string path = DevicePath(number);
  if (path.empty()) throw EComPortError(FormatComError("Invalid port number (COM%d)", number));

  posix::TTerminalOpen result;
  int fd = posix::OpenExclusiveTerminal(path, result);
  if (fd < 0) {
    // errno is saved at once, since building the message could change it.
    const int error = errno;
    throw EComPortError(
        FormatComError(result == posix::TTerminalOpen::NoDevice ? "Invalid port number (COM%d)"
                                                                : "Can't open device COM%d",
                       number),
        ComOpenFailureReason(path, error));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    posix::CloseExclusiveTerminal(fd);
    throw EComPortError(FormatComError("Can't open device COM%d", number), ComOpenFailureReason(path, error));
  }
  auto device = std::make_unique<TPosixComDevice>(number, fd, wake[0], wake[1]);
  try {
    device->Configure(settings);
  } catch (const EComPortError&) {
    // The settings error is replaced by an open error naming the path; unwinding destroys Device,
    // whose destructor closes the port and both pipe ends.
    throw EComPortError(FormatComError("Can't open device COM%d", number),
                        path + ": the port refuses the line settings");
  }
  // What arrived while nobody had the port open is stale; what an earlier session sent may still be
  // on its way out and stays.
  ::tcflush(fd, TCIFLUSH);
  return device;
}

// There is no dialog here: the result is false and Settings is left as it was.
bool ShowComConfigDialog(int, TLineSettings&) {
  return false;
}

}  // namespace ulvar::afcom

namespace ulvar {

std::string ComOpenFailureReason(const std::string& path, int error) {
  std::string reason = path + ": " + SystemErrorText(error);
  // A hint is added for three causes: no permission, a port another program holds, and a device
  // that is no terminal.
  if (error == EACCES || error == EPERM)
    reason += "; to use serial ports the user must be in the 'dialout' group (then log in again)";
  else if (error == EWOULDBLOCK || error == EBUSY)
    reason += "; another program holds the port";
  else if (error == ENOTTY)
    reason += "; that is no serial port";
  return reason;
}

std::string ComConfigDialogUnavailable(int) {
  return "this system has no port configuration dialog";
}

// Tries each number from 1 to MaxNumber and keeps those whose path is a character device; no port
// is opened.
std::vector<int> EnumComPorts(int maxNumber) {
  std::vector<int> numbers;
  for (int number = 1; number <= maxNumber; ++number) {
    std::string path = afcom::DevicePath(number);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    // The kernel makes a node for every UART slot it knows; the slots without a UART have type 0.
    char real[PATH_MAX];
    // realpath follows a link to the kernel's device name, whose sysfs type file is then read;
    // when realpath fails, the port is kept.
    if (::realpath(path.c_str(), real) != nullptr) {
      std::string name(real);
      name = name.substr(name.rfind('/') + 1);
      std::ifstream type("/sys/class/tty/" + name + "/type");
      int uart = -1;
      // Only a type that reads as 0 skips the port; a missing or unreadable type file keeps it.
      if (type >> uart && uart == 0) continue;
    }
    numbers.push_back(number);
  }
  return numbers;
}

}  // namespace ulvar
