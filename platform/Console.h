// Console output and console control events.
//
// Output goes unbuffered to standard output as bytes: lines end with CR LF on every system, and
// nothing translates line ends (a "\r\n" never becomes "\r\r\n").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ulvar {

void ConsoleWrite(std::string_view text);
void ConsoleWriteLine(std::string_view text = {});
// Safe inside a signal handler: one system write of the bytes, nothing allocated.
void ConsoleWriteRaw(const char* data, size_t size) noexcept;
// As ConsoleWriteRaw, telling whether every byte went out: false when standard output is closed,
// is a pipe whose reader has gone, or is a file on a full disk.
bool ConsoleWriteChecked(std::string_view text) noexcept;
// Standard error, for what must not mix with the program's output: one line, CR LF added.
void ConsoleWriteErrorLine(std::string_view text);
void ConsoleWriteErrorRaw(const char* data, size_t size) noexcept;

// A console text attribute's foreground colour, as the help uses it.
constexpr uint16_t kForegroundGreen = 2;
// Later output in Colour (the low four bits of a console text attribute) on the console's own
// background; ConsoleRestoreColours puts back the colours the console had before the first change.
// Both do nothing when standard output is not a console/terminal.
void ConsoleSetForeground(uint16_t colour);
void ConsoleRestoreColours();

// Console control events: 0 Ctrl+C, 1 Ctrl+Break, 2 close, 5 logoff, 6 shutdown. A handler that
// answers false leaves the event to the system's default handling, which ends the process.
// POSIX maps SIGINT to 0, SIGQUIT to 1, SIGHUP to 2 and SIGTERM to 6; there the handler runs inside
// the signal handler and may only use async-signal-safe calls (ConsoleWriteRaw).
using TConsoleCtrlHandler = bool (*)(uint32_t event);
bool InstallConsoleCtrlHandler(TConsoleCtrlHandler handler);

// For a program that finishes what it is doing before it ends: Handler gets every console control
// event (same numbers as above) on a thread of its own, never inside a signal handler, so it may
// lock and allocate; the event counts as handled and the program decides when to end.
// POSIX: SIGINT, SIGQUIT, SIGHUP and SIGTERM are blocked in the calling thread and taken by a thread
// that waits for them; install before any other thread starts, so that every thread inherits the
// block. Windows: after close, logoff and shutdown the system ends the process as soon as the
// handler returns, so the handler's thread then waits for the program to end by itself (the system
// allows it a few seconds).
// POSIX gives SIGHUP to a stop handler as kConsoleHangUpEvent, not as a close: a service manager or
// a log rotation sends it to a program that is to go on.
constexpr uint32_t kConsoleHangUpEvent = 0x100;
using TConsoleStopHandler = void (*)(uint32_t event);
bool InstallConsoleStopHandler(TConsoleStopHandler handler);

}  // namespace ulvar
