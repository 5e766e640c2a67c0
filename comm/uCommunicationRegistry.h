// Connection strings and the provider registry: the factory that turns a text such as
// "provider=SERIAL_PORT;comport=3;baudrate=9600" into a configured link.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "comm/uci_ICommunicationInterface.h"

namespace ulvar {

// A provider class: its virtual constructor from a connection string. The result holds the one
// reference the caller owns; conversion failures of the string's values are raised.
using TCommunicationInterfaceClass = IPtr<ICommunicationInterface> (*)(const std::string& connectionString);

template <class T>
IPtr<ICommunicationInterface> ConstructProvider(const std::string& connectionString) {
  return CreateObject<T>(connectionString);
}

// The class reference of provider T.
template <class T>
constexpr TCommunicationInterfaceClass ProviderClass() {
  return &ConstructProvider<T>;
}

// Appends (Name, Class); the same name or class may be registered twice. Always true.
bool RegisterProvider(TCommunicationInterfaceClass providerClass, const std::string& name);
// Removes the first entry of that class; true when there was one.
bool UnregisterProvider(TCommunicationInterfaceClass providerClass);
// The class of the first entry whose name equals Name without regard to case; Class is left
// untouched when there is none.
bool FindProvider(const std::string& name, TCommunicationInterfaceClass& providerClass);

// The factory. CR, LF and blanks are removed, ";" separates the items, the first "provider" key
// (any case) names the class, and the class is built with the string as it then stands. False
// (Link untouched) for a missing or unregistered provider; conversion failures are raised.
bool CreateCommunicationInterface(const std::string& connectionString, IPtr<ICommunicationInterface>& link);

// The items of a connection string as providers read it: split at ";", CR, LF or CR LF; the key
// is the text before an item's first "=" (items without "=" are skipped).
using TConnectionItems = std::vector<std::pair<std::string, std::string>>;
TConnectionItems SplitConnectionString(const std::string& text);
// The value of the first item whose key equals Key without regard to case.
bool FindConnectionValue(const TConnectionItems& items, const std::string& key, std::string& value);
// "TRUE" in any case, or exactly "1".
bool IsActiveValue(const std::string& value);
// The string as the factory reads it (CR, LF and blanks removed, items between ";") without its
// "active" items: a link made from it stays closed, for dialogs that must open nothing.
std::string WithoutActiveItems(const std::string& connectionString);

void InitCommunicationRegistryUnit();
void FinalizeCommunicationRegistryUnit();

}  // namespace ulvar
