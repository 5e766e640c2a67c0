// Run-time binding of the converter maker's D2XX library.
//
// The library may be missing, so nothing links against it: it is loaded once at start-up by its
// bare name, every entry point is looked up by its exported name into a slot of its own, and each
// entry point that the FTDI provider calls has a wrapper here. A wrapper never fails by itself: with
// its slot empty (no library, or the library lacks that name) it returns NotLoaded without calling
// anything, so callers treat a missing library like any failed call.
//
// The slots are written only by InitD2XXUnit, LoadD2XXLibrary, UseD2XXBackend and FinalizeD2XXUnit,
// which run before and after every other thread of the program; the wrappers only read them and may
// be called from any thread. Threads of the system's own that call the library (the USB provider's
// readers) say so with BeginD2XXUse and EndD2XXUse: while one runs, those four leave the binding as
// it is. The library's own thread rules apply to what the wrappers call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Config.h"

// The library's calling convention: the Windows API one there (a no-op on x64, declared all the
// same), plain C elsewhere.
#if ULVAR_WINDOWS
#define ULVAR_D2XX_API __stdcall
#else
#define ULVAR_D2XX_API
#endif

namespace ulvar {

// A device handle as the library hands it out: pointer-sized.
using TFtHandle = void*;
// The library's status: 0 is success.
using TFtStatus = uint32_t;

// What a wrapper returns without calling when its entry point is missing; outside the library's own
// status values.
inline constexpr TFtStatus NotLoaded = 65535;

// The library's file name, loaded by that bare name (the system's library search applies).
#if ULVAR_WINDOWS
inline constexpr const char* D2XXLibraryName = "ftd2xx.dll";
#else
inline constexpr const char* D2XXLibraryName = "libftd2xx.so";
#endif

// The slots, in the order of lookup. FT_ListDevices fills three slots, one for each of the forms
// its arguments take (count, one entry by index, all entries).
enum class TD2XXEntry : uint8_t {
  Write,
  Open,
  Close,
  Read,
  SetBaudRate,
  SetDataCharacteristics,
  SetFlowControl,
  ResetDevice,
  SetDtr,
  ClrDtr,
  SetRts,
  ClrRts,
  GetModemStatus,
  SetChars,
  Purge,
  SetTimeouts,
  GetQueueStatus,
  ListDevicesCount,
  ListDevicesByIndex,
  ListDevicesAll,
  OpenEx,
  GetDeviceInfoList,
  CreateDeviceInfoList,
  GetDeviceInfoDetail,
  SetEventNotification,
  EraseEE,
  EE_Read,
  EE_Program,
};
inline constexpr size_t D2XXEntryCount = static_cast<size_t>(TD2XXEntry::EE_Program) + 1;

// The exported name looked up for each slot, indexed by TD2XXEntry.
inline constexpr std::array<const char*, D2XXEntryCount> D2XXEntryNames{{
    "FT_Write",
    "FT_Open",
    "FT_Close",
    "FT_Read",
    "FT_SetBaudRate",
    "FT_SetDataCharacteristics",
    "FT_SetFlowControl",
    "FT_ResetDevice",
    "FT_SetDtr",
    "FT_ClrDtr",
    "FT_SetRts",
    "FT_ClrRts",
    "FT_GetModemStatus",
    "FT_SetChars",
    "FT_Purge",
    "FT_SetTimeouts",
    "FT_GetQueueStatus",
    "FT_ListDevices",
    "FT_ListDevices",
    "FT_ListDevices",
    "FT_OpenEx",
    "FT_GetDeviceInfoList",
    "FT_CreateDeviceInfoList",
    "FT_GetDeviceInfoDetail",
    "FT_SetEventNotification",
    "FT_EraseEE",
    "FT_EE_Read",
    "FT_EE_Program",
}};

// Unit start: loads D2XXLibraryName by its bare name and fills the slots. Where it does not load,
// the system's built-in backend fills them instead (platform/D2XXBackend.h: Linux's USB serial
// devices; Windows has none, and its slots stay empty). A loaded library is used alone, also when
// it lacks names the backend has. A missing library is not reported and not looked for again.
void InitD2XXUnit();
// Unit end: empties the slots and releases the library; while a thread uses it (BeginD2XXUse), it
// stays loaded and bound, for the process's end to take.
void FinalizeD2XXUnit();

// Loads another file in the library's place (tests, and hosts that ship the library elsewhere),
// releasing any library loaded before. Returns whether it loaded; the slots are filled from it, or
// all empty: a failed load here never falls back to the backend. While a thread uses the library,
// nothing changes and the result is false.
bool LoadD2XXLibrary(const std::string& nameOrPath);
// Fills the slots from the built-in backend alone, releasing any library loaded before. Returns
// whether the system has a backend (all slots empty when not); false, with nothing changed, while a
// thread uses the library.
bool UseD2XXBackend();

// A thread of its own that calls the library begins its use before it starts and ends it as its
// last step; in between, the binding is never changed or released under it.
void BeginD2XXUse();
void EndD2XXUse();

// Whether the maker's library is loaded; false while the backend answers.
bool D2XXLibraryLoaded();
bool D2XXBackendInUse();
bool D2XXEntryLoaded(TD2XXEntry entry);

// The wrappers. Each passes its arguments to the library unchanged and returns the library's status
// unchanged, or NotLoaded when its entry point is missing (then out-values stay untouched).

// Opens by the argument form that Flags names (1: SerialNumber is a zero-terminated serial number).
TFtStatus FT_OpenEx(const char* serialNumber, uint32_t flags, TFtHandle* handle);
TFtStatus FT_Close(TFtHandle handle);
// Also NotLoaded without calling when Handle is 0: the library is never asked to reset no device.
TFtStatus FT_ResetDevice(TFtHandle handle);
TFtStatus FT_SetBaudRate(TFtHandle handle, uint32_t baudRate);
TFtStatus FT_SetDataCharacteristics(TFtHandle handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity);
TFtStatus FT_SetDtr(TFtHandle handle);
TFtStatus FT_ClrDtr(TFtHandle handle);
TFtStatus FT_SetRts(TFtHandle handle);
TFtStatus FT_ClrRts(TFtHandle handle);
// Mask 1 purges the receive buffer, 2 the transmit buffer.
TFtStatus FT_Purge(TFtHandle handle, uint32_t mask);
TFtStatus FT_GetQueueStatus(TFtHandle handle, uint32_t* bytesWaiting);
TFtStatus FT_Read(TFtHandle handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead);
TFtStatus FT_Write(TFtHandle handle, const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten);
// EventObject is what the library signals: an event handle on Windows, its event record elsewhere.
TFtStatus FT_SetEventNotification(TFtHandle handle, uint32_t eventMask, void* eventObject);
TFtStatus FT_EraseEE(TFtHandle handle);

// The device list, for setup dialogs (the provider never enumerates). CreateDeviceInfoList builds
// the library's list and gives its length; GetDeviceInfoDetail reads entry Index of it into the
// caller's buffers: SerialNumber of at least 16 bytes and Description of at least 64, both
// zero-terminated by the library.
TFtStatus FT_CreateDeviceInfoList(uint32_t* numDevices);
TFtStatus FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                 uint32_t* locationId, char* serialNumber, char* description,
                                 TFtHandle* handle);
inline constexpr size_t D2XXSerialNumberSize = 16;
inline constexpr size_t D2XXDescriptionSize = 64;

}  // namespace ulvar
