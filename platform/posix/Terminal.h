// Terminal devices on POSIX, shared by the serial-port component and the built-in D2XX backend, so a
// port is held, set up and let go the same way whichever of them opens it.
#pragma once

#include <string>

#include "platform/AfComPortDevice.h"

namespace ulvar::posix {

enum class TTerminalOpen {
  Opened,
  NoDevice,  // missing, no hardware behind it, or no terminal at all
  Refused,   // exists, but in use or not permitted
};

// Opens Path non-blocking and holds it exclusively: flock, which also binds root and the other
// descriptors of this process, then TIOCEXCL for programs that do not lock. Returns the descriptor,
// or -1 with Result saying why and errno the system's reason.
int OpenExclusiveTerminal(const std::string& path, TTerminalOpen& result);

// Gives up exclusive use and closes Fd.
void CloseExclusiveTerminal(int fd);

// Puts the terminal into raw mode with Settings' rate (also rates without a B constant), data bits,
// stop bits, parity and handshaking; reads never wait (VMIN 1 with a non-blocking descriptor).
// The output lines are left alone. Returns 0, or the errno of the refusal (EINVAL for values that
// termios cannot express, such as 4 data bits).
int ConfigureTerminal(int fd, const afcom::TLineSettings& settings);

enum class TModemLine { DTR, RTS };
// Drives an output line. Returns 0, or the errno of the refusal (ENOTTY where the port has no
// modem lines, as pseudo-terminals).
int SetModemLine(int fd, TModemLine line, bool on);

}  // namespace ulvar::posix
