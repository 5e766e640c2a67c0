// Connection strings applied to the USB converter provider. A string that asks for the link to be
// opened is left out, and no converter could be found anyway: the fuzz build has no D2XX library
// beside it, and the built-in backend looks for converters under a plain file.
#include <cstdlib>

#include "ConnectionFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ULVAR_SYSFS_ROOT", "/dev/null/no-converters", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(ulvar::fuzz::AsText(data, size));
  if (ulvar::fuzz::AsksToOpen(text)) return 0;
  ulvar::fuzz::CheckProvider("FTD_USB", text, false);
  return 0;
}
