#include "platform/Console.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace ulvar {

namespace {

bool WriteAll(int fd, const char* data, size_t size) noexcept {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;  // a closed pipe or full disk: nothing more can be shown
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

void ConsoleWriteRaw(const char* data, size_t size) noexcept {
  WriteAll(STDOUT_FILENO, data, size);
}

void ConsoleWriteErrorRaw(const char* data, size_t size) noexcept {
  WriteAll(STDERR_FILENO, data, size);
}

// Redirected output gets no escape bytes.
void ConsoleSetForeground(uint16_t colour) {
  if (!::isatty(STDOUT_FILENO)) return;
  // The console's bits are blue 1, green 2, red 4, bright 8; ANSI counts red 1, green 2, blue 4.
  int ansi = ((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2);
  ConsoleWrite("\x1b[" + std::to_string(((colour & 8) ? 90 : 30) + ansi) + "m");
}

void ConsoleRestoreColours() {
  if (!::isatty(STDOUT_FILENO)) return;
  ConsoleWrite("\x1b[0m");
}

bool ConsoleWriteChecked(std::string_view text) noexcept {
  return WriteAll(STDOUT_FILENO, text.data(), text.size());
}

namespace {

volatile sig_atomic_t installed = 0;
TConsoleCtrlHandler ctrlHandler = nullptr;

struct SignalEvent {
  int signal;
  uint32_t event;
};
constexpr SignalEvent kSignalEvents[] = {{SIGINT, 0}, {SIGQUIT, 1}, {SIGHUP, 2}, {SIGTERM, 6}};

extern "C" void OnSignal(int signal) {
  for (const SignalEvent& se : kSignalEvents) {
    if (se.signal != signal) continue;
    if (ctrlHandler != nullptr && ctrlHandler(se.event)) return;
    break;
  }
  // Not handled: the default action ends the process, as the console's default handling does.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool InstallConsoleCtrlHandler(TConsoleCtrlHandler handler) {
  ctrlHandler = handler;
  if (installed) return true;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const SignalEvent& se : kSignalEvents)
    if (::sigaction(se.signal, &action, nullptr) != 0) return false;
  // Output to a pipe whose reader has gone must fail as on a console, not end the program before
  // it has written its record.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write short, which the record's append undoes, instead of ending the
  // program in the middle of a record.
  std::signal(SIGXFSZ, SIG_IGN);
  installed = 1;
  return true;
}

bool InstallConsoleStopHandler(TConsoleStopHandler handler) {
  sigset_t events;
  sigemptyset(&events);
  for (const SignalEvent& se : kSignalEvents) sigaddset(&events, se.signal);
  if (::pthread_sigmask(SIG_BLOCK, &events, nullptr) != 0) return false;
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is an error to report, not an end
  std::signal(SIGXFSZ, SIG_IGN);  // so is a file-size limit: the write comes back short
  try {
    std::thread([events, handler] {
      for (;;) {
        int signal = 0;
        if (::sigwait(&events, &signal) != 0) continue;
        if (signal == SIGHUP) {
          handler(kConsoleHangUpEvent);
          continue;
        }
        for (const SignalEvent& se : kSignalEvents)
          if (se.signal == signal) handler(se.event);
      }
    }).detach();
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace ulvar
