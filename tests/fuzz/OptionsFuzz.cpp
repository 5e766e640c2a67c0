// The command line: split by the run time's rule (as the Windows program splits its own), then
// parsed into the options record with its messages.
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "app/uParams.h"
#include "app/uStrUtils.h"
#include "comm/uCommunicationRegistry.h"
#include "platform/CommandLine.h"
#include "platform/SysUtils.h"

using namespace ulvar;
using ulvar::fuzz::Printable;

namespace {

void CheckSplit(const std::vector<std::string>& items) {
  // Every item quoted whole and the items joined by blanks split back into the same items: an item
  // never holds a double quote, and an empty one is no item.
  std::string joined;
  std::vector<std::string> kept;
  for (const std::string& item : items) {
    FUZZ_CHECK(item.find('"') == std::string::npos, Printable(item));
    if (item.empty()) continue;
    kept.push_back(item);
    joined += "\"" + item + "\" ";
  }
  FUZZ_CHECK(SplitCommandLine(joined) == kept, Printable(joined));
}

void CheckConnectionString(const TParamRec& params) {
  FUZZ_CHECK(params.HasConnection == !params.ConnectionString.empty(), Printable(params.ConnectionString));
  if (!params.HasConnection) return;
  const std::string& text = params.ConnectionString;
  TConnectionItems items = SplitConnectionString(text);
  std::string provider, value;
  FUZZ_CHECK(FindConnectionValue(items, "provider", provider), Printable(text));
  int32_t number = 0;
  if (provider == "SERIAL_PORT") {
    FUZZ_CHECK(FindConnectionValue(items, "comport", value) && TryStrToInt(value, number), Printable(text));
  } else if (provider == "TCP_CLIENT") {
    // The host goes on as it was understood: four decimal octets that read back the same.
    uint8_t a, b, c, d;
    FUZZ_CHECK(FindConnectionValue(items, "host", value) && ParseIPv4(value, a, b, c, d), Printable(text));
    std::string canonical =
        std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
    FUZZ_CHECK(value == canonical, Printable(text));
    if (FindConnectionValue(items, "port", value)) FUZZ_CHECK(TryStrToInt(value, number), Printable(text));
  } else {
    FUZZ_CHECK(provider == "FTD_USB", Printable(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> items = SplitCommandLine(fuzz::AsText(data, size));
  CheckSplit(items);

  TParamRec params;
  std::vector<std::string> messages;
  ParseArguments(items, params, [&](std::string_view line) { messages.emplace_back(line); });

  // One message at most per argument, each a fixed text or naming an argument as it was given.
  static const std::set<std::string> kFixed = {"Bad ComPort", "Connection redeclared!", "Bad IP address!",
                                               "Bad TCP port!"};
  std::set<std::string> rawArguments;
  for (const std::string& item : items) rawArguments.insert(Trim(item));
  FUZZ_CHECK(messages.size() <= items.size(), std::to_string(messages.size()));
  for (const std::string& message : messages) {
    if (kFixed.count(message)) continue;
    const std::string prefix = "Bad argument:'", suffix = "'!";
    bool named =
        message.size() >= prefix.size() + suffix.size() && message.rfind(prefix, 0) == 0 &&
        message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        rawArguments.count(message.substr(prefix.size(), message.size() - prefix.size() - suffix.size()));
    FUZZ_CHECK(named, Printable(message));
  }
  CheckConnectionString(params);
  return 0;
}
