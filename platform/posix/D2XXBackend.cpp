// The built-in D2XX backend on the kernel's USB serial devices. See platform/D2XXBackend.h.
#include "platform/D2XXBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/Tick.h"
#include "platform/posix/D2XXEventRecord.h"
#include "platform/posix/Terminal.h"

namespace ulvar {

namespace {

namespace Status = D2XXStatus;
using TStatus = uint32_t;
using THandle = void*;

using TEventRecord = TD2XXEventRecord;  // the caller's; it waits on it

constexpr uint32_t OpenBySerialNumber = 1, OpenByDescription = 2, OpenByLocation = 4;
constexpr uint32_t PurgeRx = 1, PurgeTx = 2;
constexpr uint32_t EventRxChar = 1;
constexpr uint32_t AnyEvent = ~0u;
constexpr uint32_t InfoFlagOpened = 1;
constexpr uint32_t DeviceTypeUnknown = 3;
constexpr size_t SerialNumberSize = 16, DescriptionSize = 64;

// ---- finding converters ------------------------------------------------------------------------

struct TConverter {
  std::string Tty;  // the port's name, also its device node's
  std::string SerialNumber;
  std::string Description;
  uint32_t Id = 0;  // vendor id in the high half, product id in the low
};

std::string Root(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// A sysfs attribute's text without its line end; empty when missing.
std::string ReadAttribute(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[256];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

uint32_t ReadHexAttribute(const std::string& path) {
  std::string text = ReadAttribute(path);
  uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value & 0xFFFF;
}

// ttyUSB2 before ttyUSB10.
bool PortOrder(const TConverter& a, const TConverter& b) {
  auto key = [](const std::string& name) {
    size_t digits = name.size() - (name.find_last_not_of("0123456789") + 1);
    return std::tuple(std::string_view(name).substr(0, name.size() - digits), digits, std::string_view(name));
  };
  return key(a.Tty) < key(b.Tty);
}

std::vector<TConverter> FindConverters() {
  std::string dir = Root("ULVAR_SYSFS_ROOT", "/sys") + "/bus/usb-serial/devices";
  std::vector<TConverter> found;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return found;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    TConverter converter;
    converter.Tty = entry->d_name;
    // The entry links to <usb device>/<interface>/<tty>, and ".." goes up from the link's target.
    std::string device = dir + "/" + converter.Tty + "/../../";
    converter.SerialNumber = ReadAttribute(device + "serial");
    converter.Description = ReadAttribute(device + "product");
    converter.Id = ReadHexAttribute(device + "idVendor") << 16 | ReadHexAttribute(device + "idProduct");
    found.push_back(std::move(converter));
  }
  ::closedir(listing);
  std::sort(found.begin(), found.end(), PortOrder);
  return found;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

const TConverter* Match(const std::vector<TConverter>& all, std::string_view wanted,
                        std::string TConverter::*text) {
  if (wanted.empty()) return nullptr;
  for (const TConverter& converter : all)
    if (converter.*text == wanted) return &converter;
  const TConverter* only = nullptr;
  for (const TConverter& converter : all) {
    if (!SameIgnoringCase(converter.*text, wanted)) continue;
    if (only != nullptr) return nullptr;  // which one the user meant cannot be told
    only = &converter;
  }
  return only;
}

// ---- open converters ---------------------------------------------------------------------------

// Errors that mean the converter has gone: a hung-up terminal, a pseudo-terminal whose far end
// closed, a device removed under the driver.
bool MeansGone(int error) {
  return error == EIO || error == ENODEV || error == ENXIO || error == EPIPE;
}

class TDevice {
 public:
  TDevice(std::string tty, std::string node, int fd, dev_t rdev, int wakeRead, int wakeWrite, int poller)
      : Tty(std::move(tty)),
        Node(std::move(node)),
        Fd(fd),
        Rdev(rdev),
        WakeRead(wakeRead),
        WakeWrite(wakeWrite),
        Poller(poller) {}
  // The terminal is gone by now (Shutdown); calls that overlapped the close may have used the rest.
  ~TDevice() {
    ::close(Poller);
    ::close(WakeRead);
    ::close(WakeWrite);
  }
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  void StartWatcher() {
    Watcher = std::thread([this] { Watch(); });
  }

  // Stops the watcher, waits for the calls in other threads, and lets the terminal go.
  void Shutdown() {
    char byte = 1;
    while (::write(WakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    if (Watcher.joinable()) Watcher.join();
    std::unique_lock use(Use);
    posix::CloseExclusiveTerminal(Fd);
    Closed = true;
  }

  // Runs Action while the terminal stays open; InvalidHandle once closed, IoError once lost.
  template <class Action>
  TStatus Run(Action action) {
    std::shared_lock use(Use);
    if (Closed) return Status::InvalidHandle;
    if (!Present()) return Status::IoError;
    return action();
  }

  // A failed system call: IoError, and the converter counts as lost when the error says it is gone.
  TStatus Failed(int error) {
    if (MeansGone(error)) Lost = true;
    return Status::IoError;
  }

  // Applies a change of the line settings; a refusal answers Refused and leaves the old settings.
  template <class Change>
  TStatus ChangeLine(Change change, TStatus refused) {
    std::lock_guard lock(LineLock);
    afcom::TLineSettings next = Line;
    change(next);
    int error = posix::ConfigureTerminal(Fd, next);
    if (error == 0) {
      Line = next;
      return Status::Ok;
    }
    if (MeansGone(error)) return Failed(error);
    posix::ConfigureTerminal(Fd, Line);  // the refusal may have come after part of it was set
    return refused;
  }

  void SetEvent(uint32_t mask, TEventRecord* event) {
    std::lock_guard lock(EventLock);
    Event = mask != 0 ? event : nullptr;
    EventMask = event != nullptr ? mask : 0;
    // Bytes that came before are announced as well, so no caller waits for them in vain.
    int waiting = 0;
    if ((EventMask & EventRxChar) && ::ioctl(Fd, FIONREAD, &waiting) == 0 && waiting > 0)
      SignalLocked(EventRxChar);
  }

  const std::string Tty;
  const std::string Node;
  const int Fd;
  const dev_t Rdev;
  const int WakeRead;  // readable once Shutdown has begun
  std::atomic<bool> Lost{false};

 private:
  // Checks that the converter is still there: the terminal has not hung up and its node is the same.
  bool Present() {
    if (Lost) return false;
    pollfd poll{Fd, POLLIN, 0};
    struct stat node {};
    if ((::poll(&poll, 1, 0) > 0 && (poll.revents & (POLLHUP | POLLERR | POLLNVAL))) ||
        ::stat(Node.c_str(), &node) != 0 || node.st_rdev != Rdev)
      Lost = true;
    return !Lost;
  }

  // Edge-triggered: one wake-up per arrival, also while earlier bytes still wait unread, and none
  // while nothing new comes.
  void Watch() {
    epoll_event events[2];
    for (;;) {
      int count = ::epoll_wait(Poller, events, 2, -1);
      if (count < 0) {
        if (errno == EINTR) continue;
        return;  // the caller still finds arrivals by asking for the queue
      }
      for (int i = 0; i < count; ++i)
        if (events[i].data.fd == WakeRead) return;
      for (int i = 0; i < count; ++i) {
        if (events[i].events & (EPOLLHUP | EPOLLERR)) {
          Lost = true;
          Signal(AnyEvent);
          return;
        }
        if (events[i].events & EPOLLIN) Signal(EventRxChar);
      }
    }
  }

  void Signal(uint32_t kind) {
    std::lock_guard lock(EventLock);
    SignalLocked(kind);
  }

  void SignalLocked(uint32_t kind) {
    if (Event == nullptr || (EventMask & kind) == 0) return;
    SignalD2XXEventRecord(Event);
  }

  const int WakeWrite;
  const int Poller;
  std::thread Watcher;
  // Shared by every call that uses Fd, taken alone by Shutdown.
  std::shared_mutex Use;
  bool Closed = false;
  std::mutex LineLock;
  afcom::TLineSettings Line;  // 9600 baud, 8 data bits, one stop bit, no parity, no handshaking
  std::mutex EventLock;
  TEventRecord* Event = nullptr;
  uint32_t EventMask = 0;
};

// Makes the device of an opened terminal and starts its watcher; nullptr when the system has no
// room for it (Fd then stays the caller's).
std::shared_ptr<TDevice> StartDevice(const std::string& tty, const std::string& node, int fd, dev_t rdev) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  int poller = ::epoll_create1(EPOLL_CLOEXEC);
  auto device = std::make_shared<TDevice>(tty, node, fd, rdev, wake[0], wake[1], poller);
  epoll_event terminal{};
  terminal.events = EPOLLIN | EPOLLET;
  terminal.data.fd = fd;
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.fd = wake[0];
  if (poller < 0 || ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &terminal) != 0 ||
      ::epoll_ctl(poller, EPOLL_CTL_ADD, wake[0], &stop) != 0)
    return nullptr;
  try {
    device->StartWatcher();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return device;
}

// The open handles. A handle is a number that is never handed out twice, so a stale one is
// refused rather than taken for a newer device.
class TRegistry {
 public:
  TRegistry() = default;
  // At the end of the program no watcher may be left running.
  ~TRegistry() {
    for (auto& [handle, device] : Devices) device->Shutdown();
  }
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  THandle Add(std::shared_ptr<TDevice> device) {
    std::lock_guard lock(Lock);
    uintptr_t handle = Next++;
    Devices.emplace(handle, std::move(device));
    return reinterpret_cast<THandle>(handle);
  }

  std::shared_ptr<TDevice> Find(THandle handle) {
    std::lock_guard lock(Lock);
    auto found = Devices.find(reinterpret_cast<uintptr_t>(handle));
    return found == Devices.end() ? nullptr : found->second;
  }

  std::shared_ptr<TDevice> Take(THandle handle) {
    std::lock_guard lock(Lock);
    auto found = Devices.find(reinterpret_cast<uintptr_t>(handle));
    if (found == Devices.end()) return nullptr;
    std::shared_ptr<TDevice> device = std::move(found->second);
    Devices.erase(found);
    return device;
  }

  // The device list, with the handles this program holds on its converters when it was made.
  void SetInfoList(std::vector<TConverter> converters) {
    std::lock_guard lock(Lock);
    InfoList.clear();
    for (TConverter& converter : converters) {
      THandle open = nullptr;
      for (const auto& [handle, device] : Devices)
        if (device->Tty == converter.Tty) open = reinterpret_cast<THandle>(handle);
      InfoList.emplace_back(std::move(converter), open);
    }
  }

  bool Info(uint32_t index, TConverter& converter, THandle& handle) {
    std::lock_guard lock(Lock);
    if (index >= InfoList.size()) return false;
    converter = InfoList[index].first;
    handle = InfoList[index].second;
    return true;
  }

 private:
  std::mutex Lock;
  std::map<uintptr_t, std::shared_ptr<TDevice>> Devices;
  uintptr_t Next = 1;
  std::vector<std::pair<TConverter, THandle>> InfoList;
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

template <class Action>
TStatus OnDevice(THandle handle, Action action) {
  std::shared_ptr<TDevice> device = Registry().Find(handle);
  if (!device) return Status::InvalidHandle;
  return device->Run([&] { return action(*device); });
}

void CopyText(void* buffer, const std::string& text, size_t size) {
  if (buffer == nullptr) return;
  size_t count = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), count);
  static_cast<char*>(buffer)[count] = '\0';
}

// ---- the entry points, each in the form the library exports it ----------------------------------

TStatus OpenEx(void* argument, uint32_t flags, THandle* handle) {
  if (argument == nullptr || handle == nullptr) return Status::InvalidParameter;
  std::string TConverter::*text;
  if (flags == OpenBySerialNumber)
    text = &TConverter::SerialNumber;
  else if (flags == OpenByDescription)
    text = &TConverter::Description;
  else
    return flags == OpenByLocation ? Status::NotSupported : Status::InvalidParameter;

  std::vector<TConverter> converters = FindConverters();
  const TConverter* converter = Match(converters, static_cast<const char*>(argument), text);
  if (converter == nullptr) return Status::DeviceNotFound;
  std::string node = Root("ULVAR_DEV_ROOT", "/dev") + "/" + converter->Tty;
  posix::TTerminalOpen result;
  int fd = posix::OpenExclusiveTerminal(node, result);
  if (fd < 0)
    return result == posix::TTerminalOpen::NoDevice ? Status::DeviceNotFound : Status::DeviceNotOpened;

  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || posix::ConfigureTerminal(fd, afcom::TLineSettings{}) != 0) {
    posix::CloseExclusiveTerminal(fd);
    return Status::DeviceNotOpened;
  }
  // What arrived while nobody had the port is stale.
  ::tcflush(fd, TCIFLUSH);
  std::shared_ptr<TDevice> device = StartDevice(converter->Tty, node, fd, opened.st_rdev);
  if (!device) {
    posix::CloseExclusiveTerminal(fd);
    return Status::InsufficientResources;
  }
  *handle = Registry().Add(std::move(device));
  return Status::Ok;
}

TStatus Close(THandle handle) {
  std::shared_ptr<TDevice> device = Registry().Take(handle);
  if (!device) return Status::InvalidHandle;
  device->Shutdown();
  return Status::Ok;
}

TStatus Flush(THandle handle, int queues) {
  return OnDevice(handle, [&](TDevice& device) {
    return ::tcflush(device.Fd, queues) == 0 ? Status::Ok : device.Failed(errno);
  });
}

TStatus ResetDevice(THandle handle) {
  return Flush(handle, TCIOFLUSH);
}

TStatus Purge(THandle handle, uint32_t mask) {
  if ((mask & ~(PurgeRx | PurgeTx)) != 0) return Status::InvalidParameter;
  if (mask == 0) return OnDevice(handle, [](TDevice&) { return Status::Ok; });
  return Flush(handle, mask == (PurgeRx | PurgeTx) ? TCIOFLUSH : mask == PurgeRx ? TCIFLUSH : TCOFLUSH);
}

TStatus SetBaudRate(THandle handle, uint32_t rate) {
  return OnDevice(handle, [&](TDevice& device) {
    if (rate == 0) return Status::InvalidBaudRate;
    return device.ChangeLine([&](afcom::TLineSettings& line) { line.BaudRate = rate; },
                             Status::InvalidBaudRate);
  });
}

TStatus SetDataCharacteristics(THandle handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  return OnDevice(handle, [&](TDevice& device) {
    // The library's values: 7 or 8 bits; stop bits 0 (one) or 2 (two); parity 0 to 4 as the
    // serial settings number them.
    if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > paSpace)
      return Status::InvalidParameter;
    return device.ChangeLine(
        [&](afcom::TLineSettings& line) {
          line.DataBits = wordLength;
          line.StopBits = stopBits == 0 ? sbOne : sbTwo;
          line.Parity = static_cast<TAfParity>(parity);
        },
        Status::InvalidParameter);
  });
}

TStatus SetModemLine(THandle handle, posix::TModemLine line, bool on) {
  return OnDevice(handle, [&](TDevice& device) {
    // A port without modem lines (a pseudo-terminal) takes the call and has nothing to drive.
    int error = posix::SetModemLine(device.Fd, line, on);
    return error == 0 || !MeansGone(error) ? Status::Ok : device.Failed(error);
  });
}

TStatus SetDtr(THandle handle) {
  return SetModemLine(handle, posix::TModemLine::DTR, true);
}
TStatus ClrDtr(THandle handle) {
  return SetModemLine(handle, posix::TModemLine::DTR, false);
}
TStatus SetRts(THandle handle) {
  return SetModemLine(handle, posix::TModemLine::RTS, true);
}
TStatus ClrRts(THandle handle) {
  return SetModemLine(handle, posix::TModemLine::RTS, false);
}

TStatus GetQueueStatus(THandle handle, uint32_t* waiting) {
  if (waiting == nullptr) return Status::InvalidParameter;
  return OnDevice(handle, [&](TDevice& device) {
    int count = 0;
    if (::ioctl(device.Fd, FIONREAD, &count) != 0) return device.Failed(errno);
    *waiting = static_cast<uint32_t>(count);
    return Status::Ok;
  });
}

TStatus Read(THandle handle, void* buffer, uint32_t wanted, uint32_t* got) {
  if (got == nullptr || (wanted > 0 && buffer == nullptr)) return Status::InvalidParameter;
  return OnDevice(handle, [&](TDevice& device) {
    TStatus status = Status::Ok;
    uint32_t count = 0;
    while (count < wanted) {
      ssize_t n = ::read(device.Fd, static_cast<char*>(buffer) + count, wanted - count);
      if (n > 0) {
        count += static_cast<uint32_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;  // all that was waiting
      } else {
        status = device.Failed(n == 0 ? EIO : errno);  // end of file: the terminal hung up
        break;
      }
    }
    *got = count;
    return status;
  });
}

TStatus Write(THandle handle, void* buffer, uint32_t size, uint32_t* written) {
  if (written == nullptr || (size > 0 && buffer == nullptr)) return Status::InvalidParameter;
  return OnDevice(handle, [&](TDevice& device) {
    const char* data = static_cast<const char*>(buffer);
    TStatus status = Status::Ok;
    uint32_t count = 0;
    uint32_t giveUp = GetTickCount() + D2XXBackendWriteStallMs;
    while (count < size) {
      ssize_t n = ::write(device.Fd, data + count, size - count);
      if (n > 0) {
        count += static_cast<uint32_t>(n);
        giveUp = GetTickCount() + D2XXBackendWriteStallMs;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        status = device.Failed(errno);
        break;
      }
      uint32_t left = TickRemaining(giveUp, GetTickCount());
      if (left == 0) break;  // the line takes nothing: what went out is the answer
      pollfd fds[2] = {{device.Fd, POLLOUT, 0}, {device.WakeRead, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
        status = device.Failed(errno);
        break;
      }
      if (fds[1].revents != 0) {
        status = Status::InvalidHandle;  // closed by another thread meanwhile
        break;
      }
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        status = device.Failed(EIO);
        break;
      }
    }
    *written = count;
    return status;
  });
}

TStatus SetEventNotification(THandle handle, uint32_t mask, void* event) {
  return OnDevice(handle, [&](TDevice& device) {
    device.SetEvent(mask, static_cast<TEventRecord*>(event));
    return Status::Ok;
  });
}

TStatus CreateDeviceInfoList(uint32_t* count) {
  if (count == nullptr) return Status::InvalidParameter;
  std::vector<TConverter> converters = FindConverters();
  *count = static_cast<uint32_t>(converters.size());
  Registry().SetInfoList(std::move(converters));
  return Status::Ok;
}

TStatus GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id, uint32_t* location,
                            void* serialNumber, void* description, THandle* handle) {
  TConverter converter;
  THandle open = nullptr;
  if (!Registry().Info(index, converter, open)) return Status::DeviceNotFound;
  if (flags != nullptr) *flags = open != nullptr ? InfoFlagOpened : 0;
  if (type != nullptr) *type = DeviceTypeUnknown;
  if (id != nullptr) *id = converter.Id;
  if (location != nullptr) *location = 0;
  CopyText(serialNumber, converter.SerialNumber, SerialNumberSize);
  CopyText(description, converter.Description, DescriptionSize);
  if (handle != nullptr) *handle = open;
  return Status::Ok;
}

// What the backend does not carry out, in the forms the library exports.
TStatus OpenByIndex(int, THandle*) {
  return Status::NotSupported;
}
TStatus EraseEeprom(THandle) {
  return Status::NotSupported;
}
TStatus SetFlowControl(THandle, uint16_t, uint8_t, uint8_t) {
  return Status::NotSupported;
}
TStatus GetModemStatus(THandle, uint32_t*) {
  return Status::NotSupported;
}
TStatus SetChars(THandle, uint8_t, uint8_t, uint8_t, uint8_t) {
  return Status::NotSupported;
}
TStatus SetTimeouts(THandle, uint32_t, uint32_t) {
  return Status::NotSupported;
}
TStatus ListDevices(void*, void*, uint32_t) {
  return Status::NotSupported;
}
TStatus GetDeviceInfoList(void*, uint32_t*) {
  return Status::NotSupported;
}
TStatus EepromData(THandle, void*) {
  return Status::NotSupported;
}

template <class Function>
TDynProc Export(Function* function) {
  return reinterpret_cast<TDynProc>(function);
}

struct TExport {
  const char* Name;
  TDynProc Proc;
};

const TExport Exports[] = {
    {"FT_OpenEx", Export(&OpenEx)},
    {"FT_Close", Export(&Close)},
    {"FT_ResetDevice", Export(&ResetDevice)},
    {"FT_Purge", Export(&Purge)},
    {"FT_SetBaudRate", Export(&SetBaudRate)},
    {"FT_SetDataCharacteristics", Export(&SetDataCharacteristics)},
    {"FT_SetDtr", Export(&SetDtr)},
    {"FT_ClrDtr", Export(&ClrDtr)},
    {"FT_SetRts", Export(&SetRts)},
    {"FT_ClrRts", Export(&ClrRts)},
    {"FT_GetQueueStatus", Export(&GetQueueStatus)},
    {"FT_Read", Export(&Read)},
    {"FT_Write", Export(&Write)},
    {"FT_SetEventNotification", Export(&SetEventNotification)},
    {"FT_CreateDeviceInfoList", Export(&CreateDeviceInfoList)},
    {"FT_GetDeviceInfoDetail", Export(&GetDeviceInfoDetail)},
    {"FT_Open", Export(&OpenByIndex)},
    {"FT_SetFlowControl", Export(&SetFlowControl)},
    {"FT_GetModemStatus", Export(&GetModemStatus)},
    {"FT_SetChars", Export(&SetChars)},
    {"FT_SetTimeouts", Export(&SetTimeouts)},
    {"FT_ListDevices", Export(&ListDevices)},
    {"FT_GetDeviceInfoList", Export(&GetDeviceInfoList)},
    {"FT_EraseEE", Export(&EraseEeprom)},
    {"FT_EE_Read", Export(&EepromData)},
    {"FT_EE_Program", Export(&EepromData)},
};

}  // namespace

TDynProc GetD2XXBackendProc(const char* name) {
  for (const TExport& entry : Exports)
    if (std::strcmp(entry.Name, name) == 0) return entry.Proc;
  return nullptr;
}

}  // namespace ulvar
