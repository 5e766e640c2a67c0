/*
 * Keeps a lock-guarded list of named provider constructors and turns connection strings into
 * configured links. CreateCommunicationInterface removes CR, LF and blanks, turns ";" into CR,
 * reads the first "provider" value through SplitConnectionString and FindConnectionValue, finds
 * the constructor by case-insensitive name and calls it with the cleaned string.
 * WithoutActiveItems rebuilds a cleaned string item by item, leaving out its "active" items. Init
 * and Finalize both empty the list.
 */
#include "comm/uCommunicationRegistry.h"

#include <algorithm>
#include <mutex>

#include "platform/SysUtils.h"

namespace ulvar {

namespace {

struct TProviderEntry {
  std::string Name;
  TCommunicationInterfaceClass Class;
};

// Written at start-up and shut-down; the scan's workers read it from their threads, and may still
// be ending while the program shuts down, so reads and writes take the lock.
std::mutex RegistryLock;
std::vector<TProviderEntry> Providers;

// CR, LF and blanks are no part of any value.
std::string WithoutBlanks(const std::string& text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n' && c != ' ') s += c;
  return s;
}

}  // namespace

// Duplicates are appended, not merged, so FindProvider returns the earliest entry registered under
// a name.
bool RegisterProvider(TCommunicationInterfaceClass providerClass, const std::string& name) {
  std::lock_guard guard(RegistryLock);
  Providers.push_back({name, providerClass});
  return true;
}

bool UnregisterProvider(TCommunicationInterfaceClass providerClass) {
  std::lock_guard guard(RegistryLock);
  // Only the first entry of the class goes; a class registered twice stays findable through its
  // second entry.
  auto it = std::find_if(Providers.begin(), Providers.end(),
                         [&](const TProviderEntry& e) { return e.Class == providerClass; });
  if (it == Providers.end()) return false;
  Providers.erase(it);
  return true;
}

bool FindProvider(const std::string& name, TCommunicationInterfaceClass& providerClass) {
  std::lock_guard guard(RegistryLock);
  for (const TProviderEntry& entry : Providers) {
    if (SameText(entry.Name, name)) {
      providerClass = entry.Class;
      return true;
    }
  }
  return false;
}

TConnectionItems SplitConnectionString(const std::string& text) {
  TConnectionItems items;
  size_t start = 0;
  // The "<=" also examines the text after the last separator. "a=1;b=2" gives (a,1),(b,2);
  // "a=1;;x" gives only (a,1), because the empty item and "x" have no "=". A CR LF pair leaves an
  // empty item between them, which is skipped the same way. The loop ends when start passes the
  // end by one.
  while (start <= text.size()) {
    size_t end = text.find_first_of(";\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    // The value keeps everything after the first "=", so "k=a=b" gives (k, "a=b").
    if (size_t eq = item.find('='); eq != std::string::npos)
      items.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    start = end + 1;
  }
  return items;
}

bool FindConnectionValue(const TConnectionItems& items, const std::string& key, std::string& value) {
  for (const auto& [k, v] : items) {
    if (SameText(k, key)) {
      value = v;
      return true;
    }
  }
  return false;
}

bool IsActiveValue(const std::string& value) {
  return SameText(value, "TRUE") || value == "1";
}

std::string WithoutActiveItems(const std::string& connectionString) {
  // Example: " provider = X ;active=1;\r\n" becomes "provider=X;active=1;". Its items are
  // "provider=X", "active=1" and "", and the result is "provider=X". Items without "=" are kept.
  const std::string s = WithoutBlanks(connectionString);
  std::string result;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = std::min(s.find(';', start), s.size());
    std::string item = s.substr(start, end - start);
    size_t eq = item.find('=');
    if (!item.empty() && !(eq != std::string::npos && SameText(item.substr(0, eq), "active")))
      result += (result.empty() ? "" : ";") + item;
    start = end + 1;
  }
  return result;
}

bool CreateCommunicationInterface(const std::string& connectionString, IPtr<ICommunicationInterface>& link) {
  std::string s = WithoutBlanks(connectionString);
  // The constructor receives its items separated by CR, which SplitConnectionString splits on just
  // like ";".
  std::replace(s.begin(), s.end(), ';', '\r');
  std::string name;
  // Without a "provider" item, name stays empty and is looked up as it is.
  FindConnectionValue(SplitConnectionString(s), "provider", name);
  TCommunicationInterfaceClass providerClass = nullptr;
  if (!FindProvider(name, providerClass)) return false;
  // The constructor may raise; link is assigned only when it returns an object.
  IPtr<ICommunicationInterface> made = providerClass(s);
  if (!made) return false;
  link = std::move(made);
  return true;
}

void InitCommunicationRegistryUnit() {
  std::lock_guard guard(RegistryLock);
  Providers.clear();
}

void FinalizeCommunicationRegistryUnit() {
  std::lock_guard guard(RegistryLock);
  Providers.clear();
  // Also releases the vector's capacity, not only its entries.
  Providers.shrink_to_fit();
}

}  // namespace ulvar
