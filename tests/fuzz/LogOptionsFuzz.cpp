// The logger's command line: split by the run time's rule, then read into its options. Devices are
// read as the console reads them, and every name that is accepted comes back whole from its CSV
// field and its JSON string.
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "logger/uLogFunctions.h"
#include "app/uLogParams.h"
#include "app/uParams.h"
#include "platform/CommandLine.h"
#include "platform/SysUtils.h"

using namespace ulvar;
using ulvar::fuzz::Printable;

namespace {

// An RFC 4180 field, quoted or not, as a CSV reader takes it; false when it is not one field.
bool ReadCsvField(const std::string& field, std::string& value) {
  value.clear();
  if (field.empty() || field[0] != '"') {
    value = field;
    return field.find_first_of(",;\"\r\n") == std::string::npos;
  }
  for (size_t i = 1; i < field.size(); ++i) {
    if (field[i] != '"') {
      value += field[i];
    } else if (i + 1 < field.size() && field[i + 1] == '"') {
      value += '"';
      ++i;
    } else {
      return i + 1 == field.size();
    }
  }
  return false;
}

// The content of a JSON string as a JSON reader takes it; false when it is not valid content.
bool ReadJsonContent(const std::string& content, std::string& value) {
  value.clear();
  for (size_t i = 0; i < content.size(); ++i) {
    const auto c = static_cast<unsigned char>(content[i]);
    if (c < 32 || c == '"') return false;
    if (c != '\\') {
      value += content[i];
      continue;
    }
    if (++i >= content.size()) return false;
    if (content[i] == '"' || content[i] == '\\') {
      value += content[i];
    } else if (content[i] == 'u' && i + 4 < content.size()) {
      value += static_cast<char>(std::stoi(content.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> items = SplitCommandLine(fuzz::AsText(data, size));
  TLogParams params;
  std::string error;
  const bool ok = ParseLogArguments(items, params, error);
  FUZZ_CHECK(ok || !error.empty(), "a refusal says why");
  FUZZ_CHECK(error.find('\n') == std::string::npos && error.find('\r') == std::string::npos,
             Printable(error));
  if (!ok || params.ShowHelp || params.ShowVersion) return 0;  // both end the reading at once
  FUZZ_CHECK(!params.Devices.empty(), "no device accepted");
  FUZZ_CHECK(!params.Replace || params.HasFile, "replace without a file");

  for (const TLogDeviceArg& device : params.Devices) {
    // An option device: the connection string the console makes of the same argument.
    if (!device.Argument.empty() && (device.Argument[0] == '/' || device.Argument[0] == '-')) {
      TParamRec console;
      ParseArguments({device.Argument}, console, [](std::string_view) {});
      FUZZ_CHECK(console.HasConnection && console.ConnectionString == device.ConnectionString,
                 Printable(device.Argument));
    }
    if (device.Name.empty()) continue;
    FUZZ_CHECK(NameFault(device.Name).empty(), Printable(device.Name));
    std::string back;
    FUZZ_CHECK(ReadCsvField(CsvField(device.Name), back) && back == device.Name, Printable(device.Name));
    FUZZ_CHECK(ReadJsonContent(JsonStringContent(device.Name), back) && back == device.Name,
               Printable(device.Name));
    FUZZ_CHECK(CsvField(device.Name).find_first_of("{}") == std::string::npos, Printable(device.Name));
  }
  return 0;
}
