/*
 * Builds a fake sysfs and /dev under a temporary directory, laid out the way the kernel lists USB
 * serial converters. Add numbers each converter in turn, giving each its own USB device directory.
 * Plug adds one and creates a simulated device configured with that converter's node as its link
 * path. Environment, ShowToThisProcess and HideFromThisProcess point a child or this process at
 * the tree, and back.
 */
#include "support/UsbSerialTree.h"

#if ULVAR_POSIX

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ulvar::test {

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TUsbSerialTree::TUsbSerialTree() {
  std::filesystem::create_directories(SysRoot() + "/bus/usb-serial/devices");
  std::filesystem::create_directories(DevRoot());
}

void TUsbSerialTree::Add(const std::string& tty, const std::string& serial, const std::string& product) {
  // Devices is incremented first, so the first converter lives under devices/usb1/1-1, with its
  // port at 1-1/1-1:1.0/<tty>.
  std::string usb = "devices/usb1/1-" + std::to_string(++Devices);
  std::string port = usb + "/1-" + std::to_string(Devices) + ":1.0/" + tty;
  std::filesystem::create_directories(SysRoot() + "/" + port);
  WriteText(SysRoot() + "/" + usb + "/serial", serial + "\n");
  WriteText(SysRoot() + "/" + usb + "/idVendor", "0403\n");
  WriteText(SysRoot() + "/" + usb + "/idProduct", "6001\n");
  WriteText(SysRoot() + "/" + usb + "/manufacturer", "Maker\n");
  WriteText(SysRoot() + "/" + usb + "/product", product + "\n");
  // The link is relative: from sys/bus/usb-serial/devices it climbs three levels to sys, then
  // descends to the port directory.
  std::filesystem::create_symlink("../../../" + port, SysRoot() + "/bus/usb-serial/devices/" + tty);
}

std::unique_ptr<thermosim::TPtyDevice> TUsbSerialTree::Plug(const std::string& tty, const std::string& serial,
                                                            thermosim::TPtyDeviceConfig config,
                                                            const std::string& product) {
  Add(tty, serial, product);
  // Config arrives by value, so setting its link path here leaves the caller's copy untouched.
  config.LinkPath = Node(tty);
  return std::make_unique<thermosim::TPtyDevice>(config);
}

std::vector<std::string> TUsbSerialTree::Environment() const {
  return {"ULVAR_SYSFS_ROOT=" + SysRoot(), "ULVAR_DEV_ROOT=" + DevRoot()};
}

// setenv overwrites existing values, and the change holds for the whole process until
// HideFromThisProcess removes both variables.
void TUsbSerialTree::ShowToThisProcess() const {
  ::setenv("ULVAR_SYSFS_ROOT", SysRoot().c_str(), 1);
  ::setenv("ULVAR_DEV_ROOT", DevRoot().c_str(), 1);
}

void TUsbSerialTree::HideFromThisProcess() {
  ::unsetenv("ULVAR_SYSFS_ROOT");
  ::unsetenv("ULVAR_DEV_ROOT");
}

}  // namespace ulvar::test

#endif
