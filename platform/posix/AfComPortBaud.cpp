// Baud rates without a B constant. Kept apart from the termios code: the kernel's termios2
// header and the C library's <termios.h> cannot be included together.
#include <cstdint>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace ulvar::afcom {

bool SetArbitraryBaudRate(int fd, uint32_t rate) {
#if defined(__linux__) && defined(BOTHER)
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag &= ~CBAUD;
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = rate;
  tio.c_ospeed = rate;
  tio.c_cflag &= ~(CBAUD << IBSHIFT);
  tio.c_cflag |= BOTHER << IBSHIFT;
  return ::ioctl(fd, TCSETS2, &tio) == 0;
#else
  (void)fd;
  (void)rate;
  return false;
#endif
}

}  // namespace ulvar::afcom
