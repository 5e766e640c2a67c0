/*
 * Places the links of fake COM devices. Under wine they go in the prefix's dosdevices as comN,
 * with a shared file lock held for the object's lifetime; otherwise they go in the object's own
 * temporary directory, which the program finds through ULVAR_COM_DIR.
 */
#include "support/ComPorts.h"

#if ULVAR_POSIX

#include <cstdlib>

namespace ulvar::test {

std::string WinePrefix() {
  // An empty WINEPREFIX counts as unset.
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix) return prefix;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.wine";
}

TComPorts::TComPorts(TTarget target) : Target(target) {
  if (Target == TTarget::Windows) WineLock = std::make_unique<TFileLock>("wine-com-ports");
}

std::string TComPorts::LinkFor(int number) const {
  if (Target == TTarget::Windows) return WinePrefix() + "/dosdevices/com" + std::to_string(number);
  return Dir.File("com" + std::to_string(number));
}

std::vector<std::string> TComPorts::Environment() const {
  if (Target == TTarget::Windows) return {};
  return {"ULVAR_COM_DIR=" + Dir.Path()};
}

}  // namespace ulvar::test

#endif
