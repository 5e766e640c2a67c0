// The world the documentation's examples take for granted, made inside this test process: every
// device they name answers, and nothing of the machine's own is touched.
//
//   COM3                 a thermometer on a pseudo-terminal, sending +023.5C (23.5)
//   COM7                 a thermometer that answers a scan with its reading, 21.7
//   192.168.1.254:10001  a thermometer on the network, sending +023.5C, in a network namespace of
//                        this process's own where that address is on the loopback interface
//   USB serial A1B2C3    a converter on a fake sysfs (ULVAR_SYSFS_ROOT, ULVAR_DEV_ROOT), sending
//                        +023.5C; also at /dev/serial/by-id/usb-Maker_Adapter_A1B2C3-if00-port0,
//                        in a /dev of this process's own
//   a display            an Xvfb server, for the dialogs
//
// Every example runs in a working folder and a home folder of its own, with the build's programs on
// the PATH. The namespaces need root or unprivileged user namespaces; Enter throws, saying so,
// when the system allows neither. The first Enter of a process must come before it starts any
// thread; the process stays in the namespaces.
#pragma once

#include "platform/Config.h"

#if ULVAR_POSIX

#include <memory>
#include <string>
#include <vector>

#include "support/ComPorts.h"
#include "support/Process.h"
#include "support/UsbSerialTree.h"
#include "support/Xvfb.h"
#include "tools/thermosim/PtyDevice.h"
#include "tools/thermosim/TcpDevice.h"

namespace ulvar::test {

class TExampleWorld {
 public:
  TExampleWorld();
  ~TExampleWorld();

  // Makes the namespaces and starts every device.
  void Enter();

  // The environment and folder an example runs in.
  std::vector<std::string> Environment() const;
  const std::string& WorkingDirectory() const { return Work.Path(); }
  // The display's environment alone, for tools that drive its windows.
  std::vector<std::string> DisplayEnvironment() const { return Display.Environment(); }

 private:
  TTempDir Work;
  TTempDir Home;
  TComPorts Ports{TTarget::Linux};
  TUsbSerialTree Usb;
  TXvfbServer Display;
  std::vector<std::unique_ptr<thermosim::TPtyDevice>> Devices;
  std::unique_ptr<TTcpDevice> Network;
};

}  // namespace ulvar::test

#endif
