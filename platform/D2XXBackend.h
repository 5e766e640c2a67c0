// The built-in D2XX backend: the converter maker's D2XX entry points, answered by this program on
// the kernel's own USB serial devices, for Linux systems where that library is not installed. The
// D2XX binding looks its names up here as it would in the library; Windows has no backend.
//
// Converters are the entries of $ULVAR_SYSFS_ROOT/bus/usb-serial/devices (root /sys when unset),
// each a link to the port's directory <usb device>/<interface>/<tty>; the USB device's directory
// holds "serial", "idVendor", "idProduct" and "product". The port's device node is
// $ULVAR_DEV_ROOT/<tty> (root /dev when unset). Every converter on that bus counts, of any maker.
//
// Open by serial number (flags 1) or description (flags 2, the "product" text): the converter whose
// text equals the one given; failing that, the only converter whose text matches without regard to
// case (the console upper-cases what the user typed). Two converters matching only that way are
// ambiguous, and neither is opened; of two ports with one serial number (one converter with two
// interfaces), the first in port order is. Opening by location is not supported. The port is held
// exclusively (as a COM port is) and starts at 9600 baud, 8 data bits, one stop bit, no parity, no
// handshaking, with its input discarded; FT_ResetDevice discards what waits in both directions.
//
// Statuses are the library's numbering (D2XXStatus below). Once the converter is unplugged (the
// terminal hangs up or fails with an I/O error, or its device node is removed or replaced), every
// call on its handle but FT_Close answers IoError. FT_Read returns what is waiting, never more, and
// does not wait. FT_Write waits while the line takes bytes and gives up, with the count written so
// far, when it has taken none for D2XXBackendWriteStallMs. FT_SetEventNotification signals the
// caller's event record {pthread_cond_t, pthread_mutex_t, int} as the library does (lock, set the
// int to 1, signal, unlock) whenever bytes arrive (mask bit 1; at once for bytes already waiting)
// and, whatever the mask, when the converter is lost; a thread of the backend's own per open handle
// does that, and FT_Close ends it before it returns, so the caller may free its event record
// afterwards. Entry points the backend does not carry out (FT_EraseEE, FT_EE_Read, FT_ListDevices,
// ...) answer NotSupported.
//
// All entry points may be called from any thread, also on one handle at once; FT_Close of a handle
// waits for calls on it in other threads to finish (a waiting FT_Write is cut short).
#pragma once

#include <cstdint>

#include "platform/DynLib.h"

namespace ulvar {

namespace D2XXStatus {
inline constexpr uint32_t Ok = 0;
inline constexpr uint32_t InvalidHandle = 1;
inline constexpr uint32_t DeviceNotFound = 2;
inline constexpr uint32_t DeviceNotOpened = 3;  // in use, or not permitted
inline constexpr uint32_t IoError = 4;
inline constexpr uint32_t InsufficientResources = 5;
inline constexpr uint32_t InvalidParameter = 6;
inline constexpr uint32_t InvalidBaudRate = 7;
inline constexpr uint32_t NotSupported = 17;
}  // namespace D2XXStatus

// How long FT_Write waits for a line that takes no bytes.
inline constexpr uint32_t D2XXBackendWriteStallMs = 1000;

// The backend's entry point exported under Name, in the form the library exports it; nullptr for a
// name the backend does not have, and for every name where the system has no backend.
TDynProc GetD2XXBackendProc(const char* name);

}  // namespace ulvar
