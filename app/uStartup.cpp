#include "app/uStartup.h"

#include "app/uUlvarConsole.h"
#include "comm/uCommunicationRegistry.h"
#include "comm/uD2XX.h"
#include "comm/uci_FTDIdirect.h"
#include "comm/uci_ICommunicationInterface.h"
#include "comm/uci_ISerialPortInterface.h"
#include "comm/uci_ITCPClientInterface.h"
#include "convert/uConvertor.h"
#include "convert/uConvertorBasicFunctions.h"
#include "core/uiNodedInterface.h"
#include "platform/FormatSettings.h"
#include "platform/Messages.h"

namespace ulvar {

// Order: regional settings; node event lists; communication base (trace hook, "DST" switch);
// provider registry; D2XX library; serial, FTDI and TCP providers; root template convertor;
// built-in template functions, then the console unit's own registrations. Shut-down runs the same
// steps backwards.
void InitializeUnits() {
  MarkMainThread();  // the serial component's notifications reach the thread that runs the program
  InitFormatSettings();
  InitNodedInterfaceUnit();
  InitCommunicationInterfaceUnit();
  InitCommunicationRegistryUnit();
  InitD2XXUnit();
  InitSerialPortInterfaceUnit();
  InitFTDIdirectUnit();
  InitTCPClientInterfaceUnit();
  InitConvertorUnit();
  InitConvertorBasicFunctionsUnit();
  InitUlvarConsoleUnit();
}

void FinalizeUnits() {
  FinalizeConvertorBasicFunctionsUnit();
  FinalizeConvertorUnit();
  FinalizeTCPClientInterfaceUnit();
  FinalizeFTDIdirectUnit();
  FinalizeSerialPortInterfaceUnit();
  FinalizeD2XXUnit();
  FinalizeCommunicationRegistryUnit();
  FinalizeCommunicationInterfaceUnit();
  FinalizeNodedInterfaceUnit();
}

}  // namespace ulvar
