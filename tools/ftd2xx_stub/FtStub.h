// The control side of the stand-in D2XX library (libftd2xx.so / ftd2xx.dll) that the tests load
// in place of the converter maker's library.
//
// The stand-in keeps a log of every call of its entry points, one line per call, naming the entry
// point and each argument exactly as it arrived (pointers and handles in hexadecimal, texts and
// written data as they stand), so a test can check that its arguments passed through unchanged.
// It exports only some of the D2XX names on purpose: FT_ClrDtr, FT_ClrRts and FT_EraseEE, among
// others, are missing, so the binding's tests see both kinds of slot.
//
// Its device is minimal: FT_OpenEx hands out FtStubDeviceHandle, FT_GetQueueStatus and FT_Read serve
// the bytes given to FtStubSetInput, FT_Write accepts everything. A test that needs a real fake
// device (reply to writes, unplug, I/O errors) grows it here; statuses can already be set per entry.
//
// The control functions are looked up by name after loading; these are their types.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define FTSTUB_CALL __cdecl
#else
#define FTSTUB_CALL
#endif

// The handle FT_OpenEx hands out: above 32 bits on 64-bit builds, so a handle cut to 32 bits shows.
inline void* FtStubDeviceHandle() {
  return reinterpret_cast<void*>(
      static_cast<uintptr_t>(sizeof(void*) > 4 ? 0x5AC0FFEE00001234ull : 0x5AC01234u));
}

// "FtStubLog": copies the log (lines ended by "\n") into Buffer (up to Size bytes, no terminating
// zero) and returns the log's whole length.
using TFtStubLog = uint32_t(FTSTUB_CALL*)(char* buffer, uint32_t size);
// "FtStubReset": clears the log, the input and every status set.
using TFtStubReset = void(FTSTUB_CALL*)();
// "FtStubSetStatus": the status that entry point Name returns from now on (0 until set).
using TFtStubSetStatus = void(FTSTUB_CALL*)(const char* name, uint32_t status);
// "FtStubSetInput": bytes the device has received, waiting to be read.
using TFtStubSetInput = void(FTSTUB_CALL*)(const char* data, uint32_t size);
