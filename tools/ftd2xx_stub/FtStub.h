// The stand-in D2XX library: simulated USB serial converters behind the converter maker's library
// interface, for the tests, the benchmarks and anyone without a converter. Two builds of one source:
//   libftd2xx.so / ftd2xx.dll                  the complete one, found by the program by its bare name
//   libftd2xx_partial.so / ftd2xx_partial.dll  lacks FT_ClrDtr, FT_ClrRts, FT_EraseEE,
//                                              FT_CreateDeviceInfoList and FT_GetDeviceInfoDetail,
//                                              for the binding's missing-name tests
// Neither exports the names nothing here calls (FT_Open, FT_SetTimeouts, FT_EE_Read, ...).
//
// Every call of an entry point is logged, one line per call: the entry point's name and each
// argument exactly as it arrived (pointers and handles in hexadecimal, serial numbers and written
// data in double quotes), so a test sees that its arguments passed through unchanged.
//
// Controlled from outside the process by two environment variables, read at the first call:
//   FTSTUB_SCENARIO  the path of a scenario file (below); without one no converter is attached
//   FTSTUB_LOG       the path of a file that every log line is appended to as it is made
// and from inside by the control functions at the end of this header.
//
// Scenario text: one statement a line; empty lines and lines starting with "#" are skipped. Times
// count from the loading of the scenario (the first call, for a file).
//   device SERIAL [DESCRIPTION]     a converter; the statements up to the next "device" are its own
//   text TEXT                       what its device sends: the rest of the line, with the escapes
//                                   \r \n \t \\ and \xHH
//   period MS                       the text again every MS ms (0, the default: once)
//   delay MS                        the first text MS ms after each open (default 0)
//   chunk N                         the text arrives N bytes at a time (0, the default: at once)
//   gap MS                          MS ms between two chunks (default 0)
//   plug MS                         attached only from MS ms on (before that, it is not found)
//   unplug MS                       unplugged at MS ms
//   unplug_at ENTRY N               unplugged at the Nth call of ENTRY on its handle (that call fails)
//   fail ENTRY STATUS [after N]     any converter: ENTRY answers STATUS, after N calls went normally
//
// The converters: FT_OpenEx opens by serial number (flags 1) or description (flags 2) a converter
// that is attached and not open. While open, its text arrives in its receive queue (64 KiB; what
// does not fit is lost, as in the chip) and the event given to FT_SetEventNotification is
// signalled on each arrival when the mask holds 1. Once unplugged, every call on its handle
// answers 4 (the library's I/O error) and it cannot be opened (2, not found). FT_Close always lets
// the converter go, whatever it answers. A handle it never gave out is refused with 1.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define FTSTUB_CALL __cdecl
#else
#define FTSTUB_CALL
#endif

// The handle FT_OpenEx hands out for the Index-th converter of the scenario: above 32 bits on
// 64-bit builds, so a handle cut to 32 bits shows.
inline void* FtStubDeviceHandle(uint32_t index = 0) {
  return reinterpret_cast<void*>(
      static_cast<uintptr_t>((sizeof(void*) > 4 ? 0x5AC0FFEE00001234ull : 0x5AC01234u) + 0x100u * index));
}

// The control functions, looked up by name after loading; these are their types.

// "FtStubLog": copies the log (lines ended by "\n") into Buffer (up to Size bytes, no terminating
// zero) and returns the log's whole length.
using TFtStubLog = uint32_t(FTSTUB_CALL*)(char* buffer, uint32_t size);
// "FtStubReset": no converters, no failures, an empty log (FTSTUB_LOG is no longer written).
using TFtStubReset = void(FTSTUB_CALL*)();
// "FtStubLoadScenario": resets, then takes the scenario Text; returns 0, or the number of the
// first line it does not understand (then nothing of it is kept).
using TFtStubLoadScenario = uint32_t(FTSTUB_CALL*)(const char* text);
// "FtStubSetStatus": the status that entry point Name answers from now on (0: works again).
using TFtStubSetStatus = void(FTSTUB_CALL*)(const char* name, uint32_t status);
// "FtStubArrive": Size bytes of Data arrive now at the open converter Serial, with the event
// signalled; false when no such converter is open.
using TFtStubArrive = bool(FTSTUB_CALL*)(const char* serial, const char* data, uint32_t size);
// "FtStubArriveDuringRead": the same bytes arrive while the next FT_Read runs, after it has taken
// what was waiting (so they are waiting when it returns).
// "FtStubSetPlugged": unplugs the converter Serial, or attaches it again; false when unknown.
using TFtStubSetPlugged = bool(FTSTUB_CALL*)(const char* serial, bool plugged);
