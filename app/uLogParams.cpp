#include "app/uLogParams.h"

#include "logger/uLogFunctions.h"
#include "logger/outputs/uHttpExporter.h"
#include "app/uParams.h"
#include "platform/SysUtils.h"

namespace ulvar {

namespace {

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The value of an option "NAME=value" as typed: everything after the first "=".
std::string ValueOf(const std::string& raw) {
  size_t equals = raw.find('=');
  return equals == std::string::npos ? std::string() : raw.substr(equals + 1);
}

bool IsHelp(const std::string& argument) {
  std::string raw = Trim(argument);
  if (raw.size() < 2 || (raw[0] != '/' && raw[0] != '-')) return false;
  std::string option = UpperCase(Trim(std::string_view(raw).substr(1)));
  return !option.empty() && (option[0] == '?' || option == "HELP");
}

class TLogParser {
 public:
  explicit TLogParser(TLogParams& params) : Params(params) {}

  // False with Error set when the argument is wrong.
  // PathForm is the same argument in the form for file names.
  bool Argument(const std::string& argument, const std::string& pathForm) {
    const std::string raw = Trim(argument);
    if (raw.empty()) return true;
    if (raw[0] != '/' && raw[0] != '-') {
      // A connection string; the provider registry has the last word on it.
      Params.Devices.push_back({raw, raw, {}});
      return true;
    }
    const std::string option = UpperCase(Trim(std::string_view(raw).substr(1)));
    if (option.empty()) return BadArgument(raw);

    TDeviceOption device = ReadDeviceOption(option);
    switch (device.Kind) {
      case TDeviceOption::Connection:
        if (!device.Message.empty()) return Wrong(raw, device.Message);
        Params.Devices.push_back({raw, device.ConnectionString, {}});
        return true;
      case TDeviceOption::Refused:
        return Wrong(raw, device.Message);
      case TDeviceOption::AllComPorts:
      case TDeviceOption::AllUsbDevices:
        return Wrong(raw, "a device needs its port or serial number, as in /COM=3 or /USB=A1B2C3");
      case TDeviceOption::None:
        break;
    }

    if (StartsWith(option, "NAME=")) return Name(raw);
    if (StartsWith(option, "EVERY=")) {
      int32_t seconds = 0;
      if (!TryStrToInt(ValueOf(raw), seconds) || seconds < 1)
        return Wrong(raw, "the interval is a whole number of seconds, 1 or more");
      Params.Every = seconds;
      return true;
    }
    if (StartsWith(option, "FILE=")) {
      Params.FileName = ValueOf(Trim(pathForm));
      if (Params.FileName.empty()) return Wrong(raw, "the file name is missing");
      Params.HasFile = true;
      return true;
    }
    if (StartsWith(option, "FORMAT=")) {
      Params.RecordFormat = ValueOf(raw);
      return true;
    }
    if (StartsWith(option, "HEADER=")) {
      Params.Header = ValueOf(raw);
      return true;
    }
    if (StartsWith(option, "ERR=")) {
      Params.ErrorText = ValueOf(raw);
      return true;
    }
    if (option == "REPLACE") {
      Params.Replace = true;
      return true;
    }
    // The HTTP exporter.
    if (option == "LISTEN" || StartsWith(option, "LISTEN=")) {
      TListenAddress address;
      std::string why;
      if (!ParseListenAddress(ValueOf(raw), address, why)) return Wrong(raw, why);
      Params.Listen.push_back(address);
      return true;
    }

    // The trace switch: the communication layer looks for it on the command line by itself.
    if (option == "DST") return true;
    return BadArgument(raw);
  }

  std::string Error;

 private:
  bool BadArgument(const std::string& raw) {
    Error = "Bad argument:'" + ShownInLine(raw) + "'!";
    return false;
  }

  bool Wrong(const std::string& raw, const std::string& why) {
    Error = "'" + ShownInLine(raw) + "': " + why;
    return false;
  }

  bool Name(const std::string& raw) {
    if (Params.Devices.empty()) return Wrong(raw, "it names the device given before it, and there is none");
    TLogDeviceArg& device = Params.Devices.back();
    if (!device.Name.empty()) return Wrong(raw, "'" + ShownInLine(device.Argument) + "' has a name already");
    std::string name = ValueOf(raw);
    std::string fault = NameFault(name);
    if (!fault.empty()) return Wrong(raw, fault);
    device.Name = name;
    return true;
  }

  TLogParams& Params;
};

}  // namespace

bool ParseLogArguments(const std::vector<std::string>& arguments, TLogParams& params, std::string& error,
                       const std::vector<std::string>* paths) {
  params = TLogParams();
  for (const std::string& argument : arguments) {
    if (IsHelp(argument)) {
      params.ShowHelp = true;
      return true;
    }
  }
  TLogParser parser(params);
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasPath = paths != nullptr && i < paths->size();
    if (!parser.Argument(argument, hasPath ? (*paths)[i] : argument)) {
      error = parser.Error;
      return false;
    }
  }
  if (params.Devices.empty()) {
    error = "no device given (Ulvarlog /? shows how)";
    return false;
  }
  if (params.Replace && !params.HasFile) {
    error = "/replace needs /file=, the file whose content it replaces";
    return false;
  }
  return true;
}

const char* LogHelpText() {
  return "Ulvarlog - logs thermometers in rounds, holding their links open\n"
         "\n"
         "  Ulvarlog [options] DEVICE [/name=NAME] [DEVICE [/name=NAME] ...]\n"
         "\n"
         "  Devices, any number of them:\n"
         "   /COM=N            the thermometer on COM port N (also /COMN)\n"
         "   /TCP=IP[:PORT]    a thermometer on the network, port 10001 by default\n"
         "   /USB=SERIAL       the thermometer behind the USB serial converter SERIAL\n"
         "   CONNECTION        a connection string, as Ulvarsetup prints it, e.g.\n"
         "                     \"provider=TCP_CLIENT;host=192.168.1.254;port=10001\"\n"
         "   /name=NAME        names the device given just before it; by default a\n"
         "                     device is called COMn, IP:PORT or by its serial number\n"
         "\n"
         "  Options:\n"
         "   /every=SECONDS    log a round at every whole multiple of SECONDS since\n"
         "                     1970-01-01 00:00 UTC until stopped (/every=60: each full\n"
         "                     minute); without it, log one round at once and end\n"
         "   /file=TEMPLATE    append the records to this file (its name is a template);\n"
         "                     without it they go to standard output\n"
         "   /format=TEMPLATE  the record; by default the due time in UTC, the name and\n"
         "                     the value, as {UTC(yyyy-mm-dd\"T\"hh\":\"nn\":\"ss\"Z\")}\n"
         "                     {DEVICE} {VALUE}{CHR($0D)}{CHR($0A)} without the line break\n"
         "   /header=TEMPLATE  written before the first record of a new or empty file\n"
         "   /replace          each round's records replace the whole file at once\n"
         "   /err=TEXT         what {VALUE} gives for a device without a value (err)\n"
         "   /options=FILE     the options and devices in FILE, one a line, unquoted;\n"
         "                     lines starting with # are comments\n"
         "   /listen=[HOST:]PORT  serve HTTP until stopped: /metrics for Prometheus, a\n"
         "                     live page at / and /devices.json; IPv6 as [ADDR]:PORT;\n"
         "                     several allowed; without HOST every interface; /listen\n"
         "                     alone: port 8745. Rounds then only with /every= or /file=\n"
         "   /? or /help       show this help\n"
         "\n"
         "  Templates work as in Ulvarconsole, and also know {DEVICE} (the name;\n"
         "  {DEVICE(csv)} and {DEVICE(json)} escape it), {UTC(mask)}, {UNIXTIME},\n"
         "  {UTCOFFSET} (+hh:mm), and {LBRACE} and {RBRACE} for { and }. DATETIME,\n"
         "  DATE, UTC and UNIXTIME give the round's due time, the same for every\n"
         "  record of the round.\n"
         "\n"
         "  Exit status: 0 when every device gave a value (or when stopped by Ctrl+C\n"
         "  or a signal), 1 when a device could not be read or a record not written,\n"
         "  2 for wrong arguments.\n"
         "\n"
         "  Example: every minute, two devices, one CSV file per day:\n"
         "   Ulvarlog /COM=3 /TCP=192.168.1.254 /name=lab /every=60\n"
         "     \"/file={UTC(yyyymmdd)}.csv\" \"/header=time,device,value{13}{10}\"\n"
         "     \"/format={UTC(yyyy-mm-dd hh:nn:ss)},{DEVICE(csv)},{VALUE}{13}{10}\"\n";
}

}  // namespace ulvar
