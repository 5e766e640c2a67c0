// Connection strings applied to the serial port provider. "active" is read as the provider reads it:
// it opens the port, and no port can be found (ULVAR_COM_DIR under a plain file).
#include <cstdlib>

#include "ConnectionFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ULVAR_COM_DIR", "/dev/null/no-ports", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ulvar::fuzz::CheckProvider("SERIAL_PORT", ulvar::fuzz::AsText(data, size), true);
  return 0;
}
