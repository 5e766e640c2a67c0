// The trace mirror: hands one trace of a link's traffic to a terminal program of the user's that
// shows it.
//
// A trace is one Kind byte followed by the data. Windows sends it as WM_COPYDATA to the top-level
// window of the class TerminalWindowClass. POSIX sends it as a datagram to the Unix socket
// ${XDG_RUNTIME_DIR:-/tmp}/TfMainMarlitTerm, and only when that socket belongs to our own effective
// user: another user's socket in a shared directory never receives our traffic.
//
// Sending costs little and never blocks for long: without a terminal nothing is sent; a terminal
// that does not take the trace at once (a hung window, a full socket) loses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ulvar {

inline constexpr const char* TerminalWindowClass = "TfMainMarlitTerm";

// Largest number of data bytes in one datagram. A longer trace goes out as several datagrams, each
// led by the Kind byte, in order; the socket's default send buffer holds three of them.
inline constexpr size_t TraceDatagramData = 65536;

// Windows: the longest a hung terminal window may hold up the sender.
inline constexpr uint32_t TraceWindowTimeoutMs = 500;

// Sends Kind and Data to the terminal, if there is one. An empty Data sends nothing.
void SendTraceToTerminal(uint8_t kind, std::string_view data);

}  // namespace ulvar
