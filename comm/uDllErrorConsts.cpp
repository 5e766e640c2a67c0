#include "comm/uDllErrorConsts.h"

namespace ulvar {

namespace {

constexpr bool CodesAreUnique() {
  for (size_t i = 0; i < ResultCodes.size(); ++i)
    for (size_t j = i + 1; j < ResultCodes.size(); ++j)
      if (ResultCodes[i].Code == ResultCodes[j].Code) return false;
  return true;
}

constexpr bool CodesCarryTheLayerBit() {
  for (const TResultCode& entry : ResultCodes)
    if ((entry.Code & 0x20000000) == 0) return false;
  return true;
}

// A code added by hand later must neither collide nor leave the layer's number space.
static_assert(CodesAreUnique());
static_assert(CodesCarryTheLayerBit());

}  // namespace

}  // namespace ulvar
