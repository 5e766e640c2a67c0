// Connection strings applied to the TCP client provider. A string that asks for the connection to
// be opened is left out: nothing may connect anywhere.
#include "ConnectionFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(ulvar::fuzz::AsText(data, size));
  if (ulvar::fuzz::AsksToOpen(text)) return 0;
  ulvar::fuzz::CheckProvider("TCP_CLIENT", text, false);
  return 0;
}
