#include "app/uStartup.h"

#include "comm/uD2XX.h"

namespace ulvar {

// Order: node event lists; communication base (trace hook, "DST" switch); provider registry; D2XX
// library; serial, FTDI and TCP providers; root template convertor; built-in template functions,
// then the console unit's own registrations. Shut-down runs the same steps backwards.
void InitializeUnits() {
  InitD2XXUnit();
}

void FinalizeUnits() {
  FinalizeD2XXUnit();
}

}  // namespace ulvar
