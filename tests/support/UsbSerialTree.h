// Converters on the kernel's USB serial bus, faked for the built-in D2XX backend: a sysfs and a /dev
// in a directory of the test's own (ULVAR_SYSFS_ROOT, ULVAR_DEV_ROOT), each converter's device node
// a link to a simulated device on a pseudo-terminal.
#pragma once

#include "support/Process.h"

#if ULVAR_POSIX

#include <memory>
#include <string>
#include <vector>

#include "tools/thermosim/PtyDevice.h"

namespace ulvar::test {

class TUsbSerialTree {
 public:
  TUsbSerialTree();

  // Lists converter Tty on the bus as the kernel does: the bus entry links to the port's directory
  // under its USB device's, which holds the attributes. No device node is made.
  void Add(const std::string& tty, const std::string& serial, const std::string& product = "USB Serial");
  // Adds a converter whose device node is a link to a new simulated device made from Config.
  std::unique_ptr<thermosim::TPtyDevice> Plug(const std::string& tty, const std::string& serial,
                                              thermosim::TPtyDeviceConfig config,
                                              const std::string& product = "USB Serial");

  std::string SysRoot() const { return Dir.File("sys"); }
  std::string DevRoot() const { return Dir.File("dev"); }
  std::string Node(const std::string& tty) const { return DevRoot() + "/" + tty; }
  const std::string& Directory() const { return Dir.Path(); }
  // What a program needs in its environment to see this tree instead of the system's.
  std::vector<std::string> Environment() const;
  // The same for this test process itself, and back to the system's.
  void ShowToThisProcess() const;
  static void HideFromThisProcess();

 private:
  TTempDir Dir;
  int Devices = 0;
};

}  // namespace ulvar::test

#endif
