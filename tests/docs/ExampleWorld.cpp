#include "docs/ExampleWorld.h"

#if ULVAR_POSIX

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ulvar::test {

namespace {

const char* const NetworkAddress = "192.168.1.254";
const uint16_t NetworkPort = 10001;
const char* const ById = "/dev/serial/by-id/usb-Maker_Adapter_A1B2C3-if00-port0";

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void WriteProcFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  if (!out) Fail("cannot write " + path);
}

void Mount(const char* source, const char* target, const char* type, unsigned long flags,
           const char* data = nullptr) {
  if (::mount(source, target, type, flags, data) != 0) Fail(std::string("cannot mount ") + target);
}

// Brings the loopback interface up and gives it Address as well.
void LoopbackWith(const char* address) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) Fail("socket");
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s, SIOCGIFFLAGS, &lo) != 0) Fail("the loopback interface");
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
  if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0) Fail("cannot bring the loopback interface up");
  ifreq alias{};
  std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
  auto* in = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
  in->sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &in->sin_addr);
  if (::ioctl(s, SIOCSIFADDR, &alias) != 0) Fail(std::string("cannot put ") + address + " on the loopback");
  ::close(s);
}

// Once per process: namespaces are not left again, and what is mounted in them stays.
void EnterNamespaces() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) Fail("cannot make network and mount namespaces");
  } else {
    // A user namespace gives an unprivileged user the rights over the other two.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
      Fail("cannot make user, network and mount namespaces (are unprivileged user namespaces off?)");
    WriteProcFile("/proc/self/setgroups", "deny");
    WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  // Nothing mounted here reaches the machine's own mount table.
  Mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE);
  // A /tmp of its own: the display's sockets and locks, and whatever an example leaves there. A
  // clone under /tmp would vanish under it, so its trees are held open and bound back in place.
  std::vector<std::pair<std::string, int>> hidden;
  for (const char* tree : {ULVAR_SOURCE_DIR, ULVAR_BUILD_DIR}) {
    const std::string path = std::filesystem::canonical(tree).string();
    if (path.rfind("/tmp/", 0) != 0) continue;
    // A build tree inside the source tree comes back with it.
    if (!hidden.empty() && (path + "/").rfind(hidden.front().first + "/", 0) == 0) continue;
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + path);
    hidden.emplace_back(path, fd);
  }
  Mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
  for (const auto& [path, fd] : hidden) {
    std::filesystem::create_directories(path);
    // Recursive: a user namespace may not bind part of a mount tree it inherited.
    Mount(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.c_str(), nullptr, MS_BIND | MS_REC);
    ::close(fd);
  }
  LoopbackWith(NetworkAddress);

  // A /dev of its own, so that /dev/serial/by-id can hold the example converter's name: the
  // machine's /dev, read-only, behind links, and beside them what the examples need.
  const std::string host = "/tmp/host-dev";
  std::filesystem::create_directory(host);
  Mount("/dev", host.c_str(), nullptr, MS_BIND | MS_REC);
  Mount(nullptr, host.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY);
  Mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755");
  for (const auto& entry : std::filesystem::directory_iterator(host)) {
    const std::string name = entry.path().filename();
    if (name == "serial") continue;
    std::filesystem::create_symlink(entry.path(), "/dev/" + name);
  }
  std::filesystem::create_directories(std::filesystem::path(ById).parent_path());
}

}  // namespace

TExampleWorld::TExampleWorld() = default;

TExampleWorld::~TExampleWorld() {
  Network.reset();
  Devices.clear();
}

void TExampleWorld::Enter() {
  static const std::string failure = [] {
    try {
      EnterNamespaces();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  }();
  if (!failure.empty()) throw std::runtime_error(failure);
  std::filesystem::remove(ById);
  std::filesystem::create_symlink(Usb.Node("ttyUSB0"), ById);

  thermosim::TPtyDeviceConfig reading;
  reading.PeriodMs = 200;
  reading.LinkPath = Ports.LinkFor(3);
  Devices.push_back(std::make_unique<thermosim::TPtyDevice>(reading));
  thermosim::TPtyDeviceConfig scanReply = reading;
  scanReply.LinkPath = Ports.LinkFor(7);
  scanReply.Mode = thermosim::TPtyMode::B1E1;
  scanReply.Value = "+21,7";
  Devices.push_back(std::make_unique<thermosim::TPtyDevice>(scanReply));
  reading.LinkPath.clear();
  Devices.push_back(Usb.Plug("ttyUSB0", "A1B2C3", reading));

  TTcpDeviceConfig network;
  network.Address = NetworkAddress;
  network.Port = NetworkPort;
  network.IntervalMs = 200;
  Network = std::make_unique<TTcpDevice>(network);
  Network->Start();

  if (!Display.Start()) throw std::runtime_error("Xvfb did not start (scripts/setup.sh installs it)");
}

std::vector<std::string> TExampleWorld::Environment() const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      "PATH=" + std::string(ULVAR_BUILD_DIR) + "/app:" + (path != nullptr ? path : "/usr/bin:/bin"),
      "HOME=" + Home.Path(),
      "XDG_RUNTIME_DIR=" + Home.Path(),
      // Debian's default locale; examples that want another say so.
      "LANG=C.UTF-8",
      "LC_ALL=",
      "LANGUAGE=",
      // Under LeakSanitizer: what GTK keeps until a dialog's process ends is no leak of ours.
      "LSAN_OPTIONS=suppressions=" + std::string(ULVAR_SOURCE_DIR) +
          "/tests/ui/lsan.supp:print_suppressions=0",
  };
  for (const std::vector<std::string>& more : {Ports.Environment(), Usb.Environment(), Display.Environment()})
    env.insert(env.end(), more.begin(), more.end());
  return env;
}

}  // namespace ulvar::test

#endif
