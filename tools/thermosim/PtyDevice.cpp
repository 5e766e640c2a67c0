/*
 * Runs a fake serial device on a pseudo-terminal, with one worker thread that owns the master
 * side. Send and Disconnect only change state under Lock and write a byte to the wake pipe, which
 * ends the worker's poll at once. The worker queues the mode's output, writes it as the master
 * accepts it, fills Inbox with what the program sends, and on disconnect closes the terminal and
 * removes the link. The destructor joins the worker before closing anything.
 */
#include "tools/thermosim/PtyDevice.h"

#if ULVAR_POSIX

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

#include "platform/Tick.h"

namespace ulvar::thermosim {

namespace {

// Mode output passes through queue, which drops a whole line rather than part of it; bytes from
// Send skip this check.
constexpr size_t MaxPending = 64 * 1024;  // bytes waiting for the port; more is dropped
constexpr size_t MaxInbox = 1024 * 1024;  // received bytes kept
constexpr size_t FloodChunk = 4096;

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string ReadLink(const std::string& path) {
  char target[4096];
  ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

}  // namespace

bool ParsePtyMode(std::string_view text, TPtyMode& mode) {
  static constexpr std::pair<std::string_view, TPtyMode> Names[] = {
      {"normal", TPtyMode::Normal}, {"kavrine", TPtyMode::Kavrine}, {"b1e1", TPtyMode::B1E1},
      {"silent", TPtyMode::Silent}, {"garbage", TPtyMode::Garbage}, {"flood", TPtyMode::Flood}};
  for (const auto& [name, value] : Names) {
    if (name == text) {
      mode = value;
      return true;
    }
  }
  return false;
}

// Text is used verbatim, with no CR added, in every mode except Kavrine and B1E1, so Flood repeats
// it too.
std::string DeviceLine(const TPtyDeviceConfig& config) {
  switch (config.Mode) {
    case TPtyMode::Kavrine:
      return "Kavrine " + config.Value + "C\r";
    case TPtyMode::B1E1:
      return "*B1E1" + config.Value + "\r";
    default:
      return config.Text.empty() ? config.Value + "C\r" : config.Text;
  }
}

TPtyDevice::TPtyDevice(TPtyDeviceConfig config) : Config(std::move(config)) {
  if (::openpty(&MasterFd, &SlaveFd, nullptr, nullptr, nullptr) != 0) throw SystemError("openpty");
  try {
    char name[256];
    if (::ttyname_r(SlaveFd, name, sizeof name) != 0) throw SystemError("ttyname_r");
    Slave = name;
    // Raw from the start: no echo of what the program sends, no line editing, no CR translation.
    termios raw{};
    ::tcgetattr(SlaveFd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(SlaveFd, TCSANOW, &raw);
    ::fcntl(MasterFd, F_SETFL, ::fcntl(MasterFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(MasterFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(SlaveFd, F_SETFD, FD_CLOEXEC);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError("pipe2");
    WakeRead = wake[0];
    WakeWrite = wake[1];

    if (!Config.LinkPath.empty()) {
      struct stat st {};
      if (::lstat(Config.LinkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
          throw std::runtime_error(Config.LinkPath + " exists and is not a symbolic link");
        // Kept for RemoveLink, which points the link back here when the device goes.
        PreviousLinkTarget = ReadLink(Config.LinkPath);
        ::unlink(Config.LinkPath.c_str());
      }
      if (::symlink(Slave.c_str(), Config.LinkPath.c_str()) != 0)
        throw SystemError("symlink " + Config.LinkPath);
    }
    // Started last, so no failure above leaves a thread to join, and the catch only has
    // descriptors to close.
    Worker = std::thread([this] { Run(); });
  } catch (...) {
    CloseTerminal();
    if (WakeRead >= 0) ::close(WakeRead);
    if (WakeWrite >= 0) ::close(WakeWrite);
    throw;
  }
}

TPtyDevice::~TPtyDevice() {
  Stopping = true;
  char byte = 1;
  (void)!::write(WakeWrite, &byte, 1);
  // Joined before closing, so the worker never polls a closed or reused descriptor.
  if (Worker.joinable()) Worker.join();
  CloseTerminal();
  RemoveLink();
  ::close(WakeRead);
  ::close(WakeWrite);
}

// Marks both as closed, so the destructor's call after a disconnect does nothing.
void TPtyDevice::CloseTerminal() {
  if (MasterFd >= 0) ::close(MasterFd);
  if (SlaveFd >= 0) ::close(SlaveFd);
  MasterFd = SlaveFd = -1;
}

void TPtyDevice::RemoveLink() {
  // Touches the link only while it still points at this slave, so a second call, or a link
  // replaced meanwhile, is left alone.
  if (Config.LinkPath.empty() || ReadLink(Config.LinkPath) != Slave) return;
  ::unlink(Config.LinkPath.c_str());
  if (!PreviousLinkTarget.empty()) (void)!::symlink(PreviousLinkTarget.c_str(), Config.LinkPath.c_str());
  PreviousLinkTarget.clear();
}

// The worker moves Outbox into its pending bytes on its next pass, and the wake byte makes that
// pass happen now.
void TPtyDevice::Send(std::string_view bytes) {
  {
    std::lock_guard lock(Lock);
    Outbox.append(bytes);
  }
  char byte = 1;
  (void)!::write(WakeWrite, &byte, 1);
}

// Returns once the worker has gone or has ended for any reason, so a worker that has already
// stopped does not hold the caller.
void TPtyDevice::Disconnect() {
  {
    std::lock_guard lock(Lock);
    DisconnectRequested = true;
  }
  char byte = 1;
  (void)!::write(WakeWrite, &byte, 1);
  // Wait until it has happened, so the caller can rely on it.
  while (!Gone && !Ended) Sleep(1);
}

std::string TPtyDevice::Received() const {
  std::lock_guard lock(Lock);
  return Inbox;
}

// The predicate is checked before waiting, so text already received counts; call ClearReceived
// first to wait only for new text.
bool TPtyDevice::WaitForReceived(std::string_view text, uint32_t timeoutMs) const {
  std::unique_lock lock(Lock);
  return ReceivedMore.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return Inbox.find(text) != std::string::npos; });
}

void TPtyDevice::ClearReceived() {
  std::lock_guard lock(Lock);
  Inbox.clear();
}

TPtyLine TPtyDevice::Line() const {
  TPtyLine line;
  termios tio{};
  std::lock_guard lock(Lock);
  // The lock keeps the worker from closing SlaveFd meanwhile; once it is closed, the defaults come
  // back (rate 0, 0 data bits, N, 1 stop bit).
  if (SlaveFd < 0 || ::tcgetattr(SlaveFd, &tio) != 0) return line;
  static constexpr std::pair<speed_t, uint32_t> Rates[] = {
      {B300, 300},     {B1200, 1200},   {B2400, 2400},   {B4800, 4800},    {B9600, 9600},
      {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
  for (auto [constant, rate] : Rates)
    if (::cfgetospeed(&tio) == constant) line.BaudRate = rate;
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      line.DataBits = 5;
      break;
    case CS6:
      line.DataBits = 6;
      break;
    case CS7:
      line.DataBits = 7;
      break;
    default:
      line.DataBits = 8;
  }
  if (tio.c_cflag & PARENB) {
    bool odd = tio.c_cflag & PARODD;
    line.Parity = (tio.c_cflag & CMSPAR) ? (odd ? 'M' : 'S') : (odd ? 'O' : 'E');
  }
  line.StopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
  return line;
}

void TPtyDevice::Run() {
  // Sets Ended on every way out of Run, including the break on a poll error.
  struct TEndMark {
    std::atomic<bool>& Flag;
    ~TEndMark() { Flag = true; }
  } endMark{Ended};
  std::mt19937 random(Config.Seed);
  std::string line = DeviceLine(Config);
  const uint32_t started = GetTickCount();
  // Equal to started, so the first line goes out on the first pass.
  uint32_t nextLine = started;
  std::string pending;  // bytes on their way to the port
  bool disconnectNow = false;

  auto queue = [&](const std::string& bytes) {
    if (pending.size() + bytes.size() <= MaxPending) pending += bytes;
  };

  while (!Stopping) {
    uint32_t now = GetTickCount();
    if (Config.DisconnectAfterMs && !TickBefore(now, started + Config.DisconnectAfterMs))
      disconnectNow = true;
    {
      std::lock_guard lock(Lock);
      if (DisconnectRequested) disconnectNow = true;
      if (!Outbox.empty()) {
        pending += Outbox;
        Outbox.clear();
      }
    }
    bool lineModes = Config.Mode != TPtyMode::Silent && Config.Mode != TPtyMode::Flood;
    if (lineModes && !disconnectNow && !TickBefore(now, nextLine)) {
      if (Config.Mode == TPtyMode::Garbage) {
        std::string garbage(Config.GarbageBytes, '\0');
        for (char& c : garbage) c = static_cast<char>(random() & 0xFF);
        queue(garbage);
      } else {
        if (Config.ValueSource) {
          // A copy, so Config.Value stays as configured; ValueSource runs on the worker thread.
          TPtyDeviceConfig now = Config;
          now.Value = Config.ValueSource();
          line = DeviceLine(now);
        }
        queue(line);
      }
      ++Lines;
      nextLine += Config.PeriodMs ? Config.PeriodMs : 1;
      // Example: with PeriodMs 1000, a line due at 1000 that is sent at 3500 leaves nextLine 2000
      // still behind, so the next line is due at 4500 and the missed ones are skipped.
      if (TickBefore(nextLine, now)) nextLine = now + Config.PeriodMs;  // fell behind: do not burst
    }
    // Example: with "+023.5C" and CR, 8 bytes, an empty pending gets 512 copies, yet Lines grows
    // by only one per refill.
    if (Config.Mode == TPtyMode::Flood && pending.size() < FloodChunk) {
      while (pending.size() < FloodChunk) pending += line;
      ++Lines;
    }
    // Lines count once they are queued; the last one still goes out before the device vanishes.
    if (Config.DisconnectAfterLines && Lines >= Config.DisconnectAfterLines && pending.empty())
      disconnectNow = true;

    // Under Lock so Line never reads a descriptor being closed; Gone is set only after the link is
    // removed, which is what Disconnect waits for.
    if (disconnectNow) {
      std::lock_guard lock(Lock);
      CloseTerminal();
      RemoveLink();
      Gone = true;
      return;
    }

    // Stays -1, meaning no limit, in Flood with bytes pending: only writability, input or a wake
    // ends that wait, unless DisconnectAfterMs cuts it below.
    int timeout = -1;
    if (!pending.empty()) {
      timeout = Config.Mode == TPtyMode::Flood ? -1 : 50;  // a reader that stalls must not stall the clock
    }
    if (lineModes) {
      uint32_t wait = TickRemaining(nextLine, GetTickCount());
      timeout = timeout < 0 ? static_cast<int>(wait) : std::min(timeout, static_cast<int>(wait));
    }
    if (Config.DisconnectAfterMs) {
      int wait = static_cast<int>(TickRemaining(started + Config.DisconnectAfterMs, GetTickCount()));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    // POLLOUT is asked for only when there is something to write; otherwise a writable master
    // would end every poll at once.
    pollfd fds[2] = {{MasterFd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
                     {WakeRead, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(WakeRead, drain, sizeof drain) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      char buffer[4096];
      ssize_t n = ::read(MasterFd, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard lock(Lock);
        Inbox.append(buffer, static_cast<size_t>(n));
        if (Inbox.size() > MaxInbox) Inbox.erase(0, Inbox.size() - MaxInbox);
        ReceivedMore.notify_all();
      }
    }
    if (!pending.empty() && (fds[0].revents & POLLOUT)) {
      // A partial write leaves the remainder at the front of pending for the next pass, and only
      // the written bytes count in Bytes.
      ssize_t n = ::write(MasterFd, pending.data(), pending.size());
      if (n > 0) {
        pending.erase(0, static_cast<size_t>(n));
        Bytes += static_cast<uint64_t>(n);
      }
    }
    // With only hang-up or error set, poll would return at once on every pass, and the pause keeps
    // the loop from spinning.
    if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & (POLLIN | POLLOUT))) Sleep(10);
  }
}

}  // namespace ulvar::thermosim

#endif
