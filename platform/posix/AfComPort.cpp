// The serial-port component on POSIX: termios, poll, and a pipe that wakes the threads to stop.
#include "platform/AfComPortDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace ulvar::afcom {

// platform/posix/AfComPortBaud.cpp: rates that have no B constant (Linux only).
bool SetArbitraryBaudRate(int fd, uint32_t rate);

namespace {

// Where port Number lives; empty when the number has no device.
std::string DevicePath(int number) {
  if (const char* dir = std::getenv("ULVAR_COM_DIR"); dir != nullptr && *dir != '\0')
    return std::string(dir) + "/com" + std::to_string(number);
  if (number >= 1 && number <= 32) return "/dev/ttyS" + std::to_string(number - 1);
  if (number >= 33 && number <= 64) return "/dev/ttyUSB" + std::to_string(number - 33);
  if (number >= 65 && number <= 96) return "/dev/ttyACM" + std::to_string(number - 65);
  return {};
}

// The open errors that mean "there is no such port" rather than "the port is refused".
bool MeansNoPort(int error) {
  return error == ENOENT || error == ENXIO || error == ENODEV || error == EIO || error == ENOTDIR ||
         error == ELOOP;
}

speed_t SpeedConstant(uint32_t rate) {
  switch (rate) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
#ifdef B460800
    case 460800:
      return B460800;
#endif
#ifdef B921600
    case 921600:
      return B921600;
#endif
    default:
      return B0;
  }
}

class TPosixComDevice final : public TComDevice {
 public:
  TPosixComDevice(int number, int fd, int wakeRead, int wakeWrite)
      : Number(number), Fd(fd), WakeRead(wakeRead), WakeWrite(wakeWrite) {}

  ~TPosixComDevice() override {
    // The exclusive flag belongs to the terminal, not to this descriptor: left set, it would lock
    // out the next open while another descriptor (a simulator's) keeps the terminal alive.
    ::ioctl(Fd, TIOCNXCL);
    ::close(Fd);  // also drops the flock
    ::close(WakeRead);
    ::close(WakeWrite);
  }

  void Configure(const TLineSettings& s) override {
    termios tio{};
    if (::tcgetattr(Fd, &tio) != 0) Refuse();
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
#ifdef CMSPAR
    tio.c_cflag &= ~CMSPAR;
#endif
    switch (s.DataBits) {
      case 5:
        tio.c_cflag |= CS5;
        break;
      case 6:
        tio.c_cflag |= CS6;
        break;
      case 7:
        tio.c_cflag |= CS7;
        break;
      case 8:
        tio.c_cflag |= CS8;
        break;
      default:
        Refuse();  // termios has no 4-bit characters
    }
    // termios knows one or two stop bits; one and a half is what UARTs make of two at 5 bits.
    if (s.StopBits != sbOne) tio.c_cflag |= CSTOPB;
    switch (s.Parity) {
      case paNone:
        break;
      case paOdd:
        tio.c_cflag |= PARENB | PARODD;
        break;
      case paEven:
        tio.c_cflag |= PARENB;
        break;
#ifdef CMSPAR
      case paMark:
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
      case paSpace:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
#endif
      default:
        Refuse();
    }
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // termios couples both hardware directions in one flag; DSR/DTR handshaking it does not know.
    if (s.Flow.OutxCts || s.Flow.RtsHandshake) tio.c_cflag |= CRTSCTS;
    if (s.Flow.OutX) tio.c_iflag |= IXON;
    if (s.Flow.InX) tio.c_iflag |= IXOFF;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (s.BaudRate == 0) Refuse();
    speed_t speed = SpeedConstant(s.BaudRate);
    bool arbitrary = speed == B0;
    if (!arbitrary && (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)) Refuse();
    if (::tcsetattr(Fd, TCSANOW, &tio) != 0) Refuse();
    if (arbitrary && !SetArbitraryBaudRate(Fd, s.BaudRate)) Refuse();
    SetDTR(s.DTR);
    SetRTS(s.RTS);
  }

  void SetDTR(bool on) override {
    SetLine(TIOCM_DTR, on);
  }
  void SetRTS(bool on) override {
    SetLine(TIOCM_RTS, on);
  }

  bool ModemStatus(uint32_t& bits) override {
    int lines = 0;
    if (::ioctl(Fd, TIOCMGET, &lines) != 0) return false;  // pseudo-terminals have no lines
    bits = ((lines & TIOCM_CTS) ? ModemCTS : 0) | ((lines & TIOCM_DSR) ? ModemDSR : 0) |
           ((lines & TIOCM_RNG) ? ModemRING : 0) | ((lines & TIOCM_CAR) ? ModemRLSD : 0);
    return true;
  }

  void PurgeInput() override {
    ::tcflush(Fd, TCIFLUSH);
  }
  void PurgeOutput() override {
    ::tcflush(Fd, TCOFLUSH);
  }

  TIoResult Read(char* buffer, size_t size, uint32_t timeoutMs, size_t& count) override {
    count = 0;
    pollfd fds[2] = {{Fd, POLLIN, 0}, {WakeRead, POLLIN, 0}};
    int timeout = timeoutMs == UINT32_MAX ? -1 : static_cast<int>(timeoutMs);
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0) return errno == EINTR ? TIoResult::Done : TIoResult::Lost;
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
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return TIoResult::Lost;
      if (fds[1].revents != 0) return TIoResult::Stopped;
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT))
        return TIoResult::Lost;
    }
  }

  void Stop() override {
    // The pipe stays readable from now on, so every later poll returns at once as well.
    char byte = 1;
    while (::write(WakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  [[noreturn]] void Refuse() const {
    throw EComPortError(FormatComError("Can't set up device COM%d", Number));
  }

  void SetLine(int line, bool on) {
    // Refused where there is no such line (pseudo-terminals); the setting is kept all the same.
    ::ioctl(Fd, on ? TIOCMBIS : TIOCMBIC, &line);
  }

  int Number;
  int Fd;
  int WakeRead;
  int WakeWrite;
};

}  // namespace

std::unique_ptr<TComDevice> OpenComDevice(int number, const TLineSettings& settings, uint32_t, uint32_t) {
  std::string path = DevicePath(number);
  if (path.empty()) throw EComPortError(FormatComError("Invalid port number (COM%d)", number));

  // Non-blocking, so a port that waits for carrier cannot hang the open.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    throw EComPortError(FormatComError(
        MeansNoPort(error) ? "Invalid port number (COM%d)" : "Can't open device COM%d", number));
  }
  auto fail = [&](const char* pattern) {
    ::close(fd);
    throw EComPortError(FormatComError(pattern, number));
  };
  termios probe{};
  if (::tcgetattr(fd, &probe) != 0) fail("Invalid port number (COM%d)");  // not a terminal at all
  // flock binds every process, root included; TIOCEXCL also keeps out programs that do not lock.
  // The lock comes first: a port in use must not have its owner's exclusive flag touched.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) fail("Can't open device COM%d");
  ::ioctl(fd, TIOCEXCL);

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::ioctl(fd, TIOCNXCL);
    fail("Can't open device COM%d");
  }
  auto device = std::make_unique<TPosixComDevice>(number, fd, wake[0], wake[1]);
  try {
    device->Configure(settings);
  } catch (const EComPortError&) {
    throw EComPortError(FormatComError("Can't open device COM%d", number));
  }
  // What arrived while nobody had the port open is stale; what an earlier session sent may still be
  // on its way out and stays.
  ::tcflush(fd, TCIFLUSH);
  return device;
}

bool ShowComConfigDialog(int, TLineSettings&) {
  return false;
}

}  // namespace ulvar::afcom

namespace ulvar {

std::vector<int> EnumComPorts(int maxNumber) {
  std::vector<int> numbers;
  for (int number = 1; number <= maxNumber; ++number) {
    std::string path = afcom::DevicePath(number);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    // The kernel makes a node for every UART slot it knows; the slots without a UART have type 0.
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) != nullptr) {
      std::string name(real);
      name = name.substr(name.rfind('/') + 1);
      std::ifstream type("/sys/class/tty/" + name + "/type");
      int uart = -1;
      if (type >> uart && uart == 0) continue;
    }
    numbers.push_back(number);
  }
  return numbers;
}

}  // namespace ulvar
