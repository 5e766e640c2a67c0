#include "platform/posix/Terminal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace ulvar::afcom {
// platform/posix/AfComPortBaud.cpp: rates that have no B constant (Linux only).
bool SetArbitraryBaudRate(int fd, uint32_t rate);
}  // namespace ulvar::afcom

namespace ulvar::posix {

namespace {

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

}  // namespace

int OpenExclusiveTerminal(const std::string& path, TTerminalOpen& result) {
  // Non-blocking, so a port that waits for carrier cannot hang the open.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result = MeansNoPort(errno) ? TTerminalOpen::NoDevice : TTerminalOpen::Refused;
    return -1;
  }
  termios probe{};
  if (::tcgetattr(fd, &probe) != 0) {
    const int error = errno;  // the caller's to report, not close's
    ::close(fd);
    errno = error;
    result = TTerminalOpen::NoDevice;
    return -1;
  }
  // The lock comes first: a port in use must not have its owner's exclusive flag touched.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    result = TTerminalOpen::Refused;
    return -1;
  }
  ::ioctl(fd, TIOCEXCL);
  result = TTerminalOpen::Opened;
  return fd;
}

void CloseExclusiveTerminal(int fd) {
  // The exclusive flag belongs to the terminal, not to this descriptor: left set, it would lock
  // out the next open while another descriptor (a simulator's) keeps the terminal alive.
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);  // also drops the flock
}

int ConfigureTerminal(int fd, const afcom::TLineSettings& s) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return errno;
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
      return EINVAL;  // termios has no 4-bit characters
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
      return EINVAL;
  }
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // termios couples both hardware directions in one flag; DSR/DTR handshaking it does not know.
  if (s.Flow.OutxCts || s.Flow.RtsHandshake) tio.c_cflag |= CRTSCTS;
  if (s.Flow.OutX) tio.c_iflag |= IXON;
  if (s.Flow.InX) tio.c_iflag |= IXOFF;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (s.BaudRate == 0) return EINVAL;
  speed_t speed = SpeedConstant(s.BaudRate);
  bool arbitrary = speed == B0;
  if (!arbitrary && (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)) return errno;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return errno;
  if (arbitrary && !afcom::SetArbitraryBaudRate(fd, s.BaudRate)) return errno != 0 ? errno : EINVAL;
  return 0;
}

int SetModemLine(int fd, TModemLine line, bool on) {
  int bits = line == TModemLine::DTR ? TIOCM_DTR : TIOCM_RTS;
  return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : errno;
}

}  // namespace ulvar::posix
