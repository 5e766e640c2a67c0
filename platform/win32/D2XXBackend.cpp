#include "platform/D2XXBackend.h"

namespace ulvar {

// Windows converters are the maker's library's business alone.
TDynProc GetD2XXBackendProc(const char*) {
  return nullptr;
}

}  // namespace ulvar
