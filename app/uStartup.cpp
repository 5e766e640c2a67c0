#include "app/uStartup.h"

namespace ulvar {

// Order: node event lists; communication base (trace hook, "DST" switch); provider registry; D2XX
// library; serial, FTDI and TCP providers; root template convertor; built-in template functions,
// then the console unit's own registrations.
void InitializeUnits() {}

void FinalizeUnits() {}

}  // namespace ulvar
