// Connection strings applied to one provider, in the two ways a string reaches it: through the
// factory (which drops blanks and line ends first) and directly through SetConnectionString. Both
// must end in the same settings or the same error, and what the provider writes back must read
// back the same.
#pragma once

#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "app/uStartup.h"
#include "comm/uCommunicationRegistry.h"
#include "platform/SysUtils.h"

namespace ulvar::fuzz {

struct TApplied {
  bool Made = false;    // the factory gave a link
  std::string Error;    // the system's exception text; empty when none was raised
  std::string Written;  // the link's connection string afterwards
};

inline IPtr<ICommunicationInterface> FreshLink(const std::string& provider) {
  IPtr<ICommunicationInterface> link;
  FUZZ_CHECK(CreateCommunicationInterface("provider=" + provider, link), provider);
  return link;
}

inline TApplied Directly(const std::string& provider, const std::string& text) {
  TApplied applied;
  applied.Made = true;
  IPtr<ICommunicationInterface> link = FreshLink(provider);
  try {
    link->SetConnectionString(text);
  } catch (const Exception& e) {
    applied.Error = e.what();
  }
  applied.Written = link->GetConnectionString();
  return applied;
}

inline TApplied ThroughFactory(const std::string& provider, const std::string& text) {
  TApplied applied;
  IPtr<ICommunicationInterface> link;
  try {
    applied.Made = CreateCommunicationInterface("provider=" + provider + ";" + text, link);
  } catch (const Exception& e) {
    applied.Error = e.what();
  }
  if (link) applied.Written = link->GetConnectionString();
  return applied;
}

// Whether the text asks for the link to be opened, read either way.
inline bool AsksToOpen(const std::string& text) {
  std::string compact, value;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != ' ') compact += c;
  for (const std::string& form : {text, compact})
    if (FindConnectionValue(SplitConnectionString(form), "active", value) && IsActiveValue(value))
      return true;
  return false;
}

// Provider: its registered name. ComForm: the provider also reads a text that is "COM" and a number,
// which the factory's text (beginning "provider=") never is.
inline void CheckProvider(const std::string& provider, std::string_view input, bool comForm) {
  static TUnits* units = new TUnits;  // the program's units, for the rest of the process
  (void)units;
  const std::string text(input);
  TApplied direct = Directly(provider, text);
  TApplied factory = ThroughFactory(provider, text);
  const std::string detail = Printable(text) + "\n direct:  " + Printable(direct.Error) + " " +
                             Printable(direct.Written) + "\n factory: " + Printable(factory.Error) + " " +
                             Printable(factory.Written);
  FUZZ_CHECK(factory.Made != !factory.Error.empty(), detail);
  bool comparable =
      text.find_first_of(" \r\n") == std::string::npos && !(comForm && UpperCase(text).rfind("COM", 0) == 0);
  if (comparable) {
    FUZZ_CHECK(direct.Error == factory.Error, detail);
    if (direct.Error.empty()) FUZZ_CHECK(direct.Written == factory.Written, detail);
  }
  if (!direct.Error.empty()) return;
  TApplied again = Directly(provider, direct.Written);
  FUZZ_CHECK(again.Error.empty() && again.Written == direct.Written,
             detail + "\n again:   " + Printable(again.Error) + " " + Printable(again.Written));
}

}  // namespace ulvar::fuzz
