// The command-line options of the console program.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvar {

struct TParamRec {
  bool ShowHelp = false;
  bool Logging = true;       // "Port scan" and "Measuring" are printed; /nolog clears it
  bool SaveToFile = false;   // /file= was given
  std::string FileName;      // record file name template, as typed
  std::string RecordFormat;  // record template, as typed; empty: the default record
  bool HasConnection = false;
  std::string ConnectionString;
  bool AllComPorts = false;    // bare /COM: scan all ports
  bool AllUsbDevices = false;  // bare /USB: only keeps the help from showing
};

using TLinePrinter = std::function<void(std::string_view line)>;

// What a device option declares, read from its option text: the argument without its "/" or "-",
// trimmed and in upper case ("COM=3", "COM3", "USB=A1B2C3", "TCP=192.168.1.254:10001").
struct TDeviceOption {
  enum TKind {
    None,           // not a device option
    AllComPorts,    // a bare COM
    AllUsbDevices,  // a bare USB
    Connection,     // ConnectionString is declared
    Refused,        // Message says why ("Bad ComPort", "Bad IP address!")
  };
  TKind Kind = None;
  std::string ConnectionString;
  // With Connection: a fault that still leaves the connection declared, to be reported once it is
  // ("Bad TCP port!": the host alone, without a port key).
  std::string Message;
};
TDeviceOption ReadDeviceOption(const std::string& option);

// Parses Arguments (the command line without the program itself) into Params, printing one
// message line per rejected argument through Print. Never stops on a bad argument.
void ParseArguments(const std::vector<std::string>& arguments, TParamRec& params, const TLinePrinter& print);

// Parses the process command line, messages to standard output.
void ParseParams(TParamRec& params);

}  // namespace ulvar
