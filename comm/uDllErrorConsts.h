// The communication layer's result codes and their messages: one 32-bit number space with the bit
// 0x20000000 set. General outcomes first, then the D2XX library's (0x20000064 plus its status).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ulvar {

struct TResultCode {
  int32_t Code;
  std::string_view Message;
};

// The order is part of the vocabulary: the library-not-loaded code is the 17th entry, not the first.
inline constexpr std::array<TResultCode, 23> ResultCodes{{
    {0x20000001, "Undefined error."},
    {0x20000002, "Exception raised."},
    {0x20000003, "API Error."},
    {0x20000004, "Need more buffer size."},
    {0x20000005, "Invalid handle."},
    {0x20000006, "Bad parameters in connection string."},
    {0x20000007, "Index out of band."},
    {0x20000008, "Required data not available."},
    {0x20000009, "Invalid parameters."},
    {0x20000010, "Device is not available."},
    {0x20000011, "No response from device."},
    {0x20000012, "Connection failure."},
    {0x20000013, "Not supported."},
    {0x20000014, "Action not successfull."},
    {0x20000015, "Required dynamic library missing."},
    {0x20000016, "Undefined critical error."},
    {0x20000000, "FTD Dll was not correctly loaded."},
    {0x20000065, "FTD error - Invalid handle."},
    {0x20000066, "FTD error - Device not found."},
    {0x20000067, "FTD error - Device not opened."},
    {0x20000068, "FTD error - IO Error."},
    {0x20000069, "FTD error - Insufficient resources."},
    {0x2000006A, "FTD error - Invalid parameter."},
}};

}  // namespace ulvar
