// What the logger is asked to do: its devices, schedule, records and outputs, as the program's
// options give them (app/uLogParams reads them from the command line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulvar {

struct TLogDeviceArg {
  std::string Argument;          // as given, for messages
  std::string ConnectionString;  // as the provider registry reads it
  std::string Name;              // from /name=; empty: the device's own name
};

// An address the HTTP exporter listens on (/listen=[HOST:]PORT); an empty Host: every interface.
struct TListenAddress {
  std::string Text;  // as given, for messages
  std::string Host;  // without the brackets of an IPv6 address
  uint16_t Port = 0;
};

struct TLogParams {
  bool ShowHelp = false;
  std::vector<TLogDeviceArg> Devices;  // in the order given
  int32_t Every = 0;                   // seconds between rounds; 0: one round, at once
  bool HasFile = false;
  std::string FileName;           // file name template
  std::string RecordFormat;       // record template; empty: the default record
  std::string Header;             // template written before the first record of a new or empty file
  bool Replace = false;           // each round's records replace the file's content
  std::string ErrorText = "err";  // what VALUE gives for a device without a value

  // The HTTP exporter: where it listens; none, no exporter.
  std::vector<TListenAddress> Listen;
};

// The record a logger writes when no /format= is given: the due time in UTC as ISO 8601, the
// device's name, the value with one decimal, CR LF.
extern const char* const kDefaultLogRecord;

}  // namespace ulvar
