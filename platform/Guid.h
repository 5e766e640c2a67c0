// GUIDs: interface identities and node identities.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ulvar {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend bool operator==(const TGUID&, const TGUID&) = default;

  // Reads the 38-character text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either letter case).
  // In a constant expression a malformed text does not compile; at run time it gives false.
  static constexpr bool TryParse(std::string_view text, TGUID& guid) {
    if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return false;
    auto hex = [&](size_t pos, size_t count, uint64_t& out) {
      out = 0;
      for (size_t i = pos; i < pos + count; ++i) {
        char c = text[i];
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0) return false;
        out = out * 16 + static_cast<uint64_t>(v);
      }
      return true;
    };
    uint64_t v1 = 0, v2 = 0, v3 = 0, v4 = 0, v5 = 0;
    if (!hex(1, 8, v1) || !hex(10, 4, v2) || !hex(15, 4, v3) || !hex(20, 4, v4) || !hex(25, 12, v5))
      return false;
    guid.D1 = static_cast<uint32_t>(v1);
    guid.D2 = static_cast<uint16_t>(v2);
    guid.D3 = static_cast<uint16_t>(v3);
    guid.D4[0] = static_cast<uint8_t>(v4 >> 8);
    guid.D4[1] = static_cast<uint8_t>(v4);
    for (int i = 0; i < 6; ++i) guid.D4[2 + i] = static_cast<uint8_t>(v5 >> (8 * (5 - i)));
    return true;
  }

  // For interface identities written in the source: TGUID::Of("{...}").
  static consteval TGUID Of(std::string_view text) {
    TGUID guid;
    if (!TryParse(text, guid)) throw "malformed GUID text";  // not a constant expression: no build
    return guid;
  }
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case digits, 38 characters.
std::string GuidToString(const TGUID& guid);
// Throws EConvertError "'<text>' is not a valid GUID value".
TGUID StringToGuid(std::string_view text);
// A new random (version 4) GUID.
TGUID CreateGuid();

}  // namespace ulvar
