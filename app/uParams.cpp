/*
 * Turns command-line arguments into a TParamRec. ParseArguments resets the flags and feeds each
 * argument to a TParser. The parser trims the argument, requires '/' or '-', upper-cases the
 * option and hands device options to ReadDeviceOption. ReadDeviceOption maps COM, USB and TCP=
 * options to a connection string, a scan flag or a refusal message. A bad argument is reported
 * through the printer and parsing goes on.
 */
#include "app/uParams.h"

#include "app/uStrUtils.h"
#include "platform/CommandLine.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"

namespace ulvar {

namespace {

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The text after a device keyword ("COM", "USB"), without a following "=".
std::string AfterKeyword(const std::string& option, size_t keywordLength) {
  std::string rest = option.substr(keywordLength);
  // "COM=3" and "COM3" both give "3".
  if (!rest.empty() && rest[0] == '=') rest.erase(0, 1);
  return rest;
}

// Holds references to Params and Print, so both must outlive the parser.
class TParser {
 public:
  TParser(TParamRec& params, const TLinePrinter& print) : Params(params), Print(print) {}

  void Argument(const std::string& argument) {
    std::string raw = Trim(argument);
    if (raw.empty()) return;
    // An argument without a leading '/' or '-' is reported and skipped, as is one with nothing
    // after the sign.
    if (raw[0] != '/' && raw[0] != '-') return BadArgument(raw);
    std::string option = UpperCase(Trim(std::string_view(raw).substr(1)));
    if (option.empty()) return BadArgument(raw);

    // Any option starting with '?' asks for help, so "/?" and "/?x" both do.
    if (option[0] == '?' || option == "HELP") {
      Params.ShowHelp = true;
    } else if (TDeviceOption device = ReadDeviceOption(option); device.Kind != TDeviceOption::None) {
      Device(device);
    } else if (StartsWith(option, "FILE=")) {
      // Taken from the raw argument, so the name keeps its letter case.
      Params.FileName = raw.substr(std::min<size_t>(6, raw.size()));
      Params.SaveToFile = true;
    } else if (StartsWith(option, "FORMAT=")) {
      // 8 is the length of "/FORMAT="; like the file name, the format keeps its letter case.
      Params.RecordFormat = raw.substr(std::min<size_t>(8, raw.size()));
    } else if (option == "NOLOG") {
      Params.Logging = false;
    } else {
      BadArgument(raw);
    }
  }

 private:
  void BadArgument(const std::string& raw) { Print("Bad argument:'" + raw + "'!"); }

  void Device(const TDeviceOption& device) {
    switch (device.Kind) {
      case TDeviceOption::AllComPorts:
        Params.AllComPorts = true;
        break;
      case TDeviceOption::AllUsbDevices:
        Params.AllUsbDevices = true;
        break;
      case TDeviceOption::Refused:
        Print(device.Message);
        break;
      case TDeviceOption::Connection:
        // Only the first connection counts; a later one is reported and dropped.
        if (Params.HasConnection) {
          Print("Connection redeclared!");
          break;
        }
        Params.HasConnection = true;
        Params.ConnectionString = device.ConnectionString;
        // Printed after the connection is stored, as with "Bad TCP port!", where the host alone is
        // declared.
        if (!device.Message.empty()) Print(device.Message);
        break;
      case TDeviceOption::None:
        break;
    }
  }

  TParamRec& Params;
  const TLinePrinter& Print;
};

TDeviceOption Refused(const char* message) {
  TDeviceOption device;
  device.Kind = TDeviceOption::Refused;
  device.Message = message;
  return device;
}

TDeviceOption Declared(std::string connectionString, const char* message = "") {
  TDeviceOption device;
  device.Kind = TDeviceOption::Connection;
  device.ConnectionString = std::move(connectionString);
  device.Message = message;
  return device;
}

TDeviceOption ComOption(const std::string& option) {
  // Kind AllComPorts, with an empty connection string and message.
  if (option == "COM") return {TDeviceOption::AllComPorts, {}, {}};
  std::string port = AfterKeyword(option, 3);
  int32_t number = 0;
  if (!TryStrToInt(port, number)) return Refused("Bad ComPort");
  // The port text goes in as typed: "COM=3" gives "provider=SERIAL_PORT;comport=3;baudrate=9600".
  return Declared("provider=SERIAL_PORT;comport=" + port + ";baudrate=9600");
}

TDeviceOption UsbOption(const std::string& option) {
  if (option == "USB") return {TDeviceOption::AllUsbDevices, {}, {}};
  // The serial is not checked: "USB=A1B2C3" gives serial_number=A1B2C3, upper-cased like the whole
  // option.
  return Declared("provider=FTD_USB;serial_number=" + AfterKeyword(option, 3) + ";baudrate=9600");
}

TDeviceOption TcpOption(const std::string& option) {
  std::string host, port;
  // The text after "TCP=" is split at ':' into host and port.
  SplitAt(option.substr(4), host, port, ":");
  uint8_t a = 0, b = 0, c = 0, d = 0;
  if (!ParseIPv4(host, a, b, c, d)) return Refused("Bad IP address!");
  // The address as it was understood: parts such as "010" or "$7F" are read here as decimal and
  // hexadecimal, while a resolver would take "010" as octal and connect somewhere else.
  host = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  std::string connection = "provider=TCP_CLIENT;host=" + host + ";";
  int32_t number = 0;
  if (port.empty()) return Declared(connection + "port=10001;");
  if (TryStrToInt(port, number)) return Declared(connection + "port=" + port + ";");
  return Declared(connection, "Bad TCP port!");  // the connection stays declared, with the host alone
}

}  // namespace

TDeviceOption ReadDeviceOption(const std::string& option) {
  // The first matching keyword wins; an option matching none gives Kind None.
  if (StartsWith(option, "COM")) return ComOption(option);
  if (StartsWith(option, "USB")) return UsbOption(option);
  if (StartsWith(option, "TCP=")) return TcpOption(option);
  return {};
}

void ParseArguments(const std::vector<std::string>& arguments, TParamRec& params, const TLinePrinter& print) {
  // Only the flags are reset; FileName, RecordFormat and ConnectionString keep what they held
  // until an argument sets them.
  params.ShowHelp = false;
  params.Logging = true;
  params.SaveToFile = false;
  params.HasConnection = false;
  params.AllComPorts = false;
  params.AllUsbDevices = false;
  TParser parser(params, print);
  for (const std::string& argument : arguments) parser.Argument(argument);
}

void ParseParams(TParamRec& params) {
  std::vector<std::string> items = GetProcessArguments();
  if (!items.empty()) items.erase(items.begin());  // item 0 is the program itself
  ParseArguments(items, params, [](std::string_view line) { ConsoleWriteLine(line); });
}

}  // namespace ulvar
