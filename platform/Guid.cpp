/*
 * Converts GUIDs to and from their braced 38-character text and makes random version 4 GUIDs.
 * Parsing goes through TGUID::TryParse, and a false result becomes an EConvertError. Random GUIDs
 * come from a per-thread 64-bit Mersenne Twister, seeded once per thread from random_device.
 */
#include "platform/Guid.h"

#include <random>

#include "platform/SysUtils.h"

namespace ulvar {

std::string GuidToString(const TGUID& guid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "{";
  auto put = [&](uint64_t value, int digits) {
    // Writes nibbles from the most significant one down: D2 = 0x1A with 4 digits gives "001A".
    for (int i = digits - 1; i >= 0; --i) text += kDigits[(value >> (4 * i)) & 0xF];
  };
  put(guid.D1, 8);
  text += '-';
  put(guid.D2, 4);
  text += '-';
  put(guid.D3, 4);
  text += '-';
  put(guid.D4[0], 2);
  put(guid.D4[1], 2);
  text += '-';
  for (int i = 2; i < 8; ++i) put(guid.D4[i], 2);
  text += '}';
  return text;
}

TGUID StringToGuid(std::string_view text) {
  TGUID guid;
  if (!TGUID::TryParse(text, guid))
    throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
  return guid;
}

TGUID CreateGuid() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  // The high value fills D1, D2 and D3, and the low value fills D4 from its top byte down.
  uint64_t high = generator();
  uint64_t low = generator();
  TGUID guid;
  guid.D1 = static_cast<uint32_t>(high >> 32);
  guid.D2 = static_cast<uint16_t>(high >> 16);
  guid.D3 = static_cast<uint16_t>((high & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) guid.D4[i] = static_cast<uint8_t>(low >> (8 * (7 - i)));
  guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80);  // variant 1
  return guid;
}

}  // namespace ulvar
