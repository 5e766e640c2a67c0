#include "app/uLogParams.h"

#include <memory>

#include "app/uParams.h"
#include "comm/uCommunicationRegistry.h"
#include "logger/outputs/uHttpExporter.h"
#include "logger/outputs/uInfluxOutput.h"
#include "logger/outputs/uMqttOutput.h"
#include "logger/outputs/uOutbox.h"
#include "logger/uLogFunctions.h"
#include "platform/SysUtils.h"

namespace ulvar {

namespace {

// A Text shorter than Prefix compares unequal, so it gives false; position 0 is always valid, so
// nothing is thrown.
bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The value of an option "NAME=value" as typed: everything after the first "=".
std::string ValueOf(const std::string& raw) {
  // Splits at the first "=", so "/format=a=b" gives "a=b"; with no "=" the value is empty.
  size_t equals = raw.find('=');
  return equals == std::string::npos ? std::string() : raw.substr(equals + 1);
}

// The option's name in upper case without its "/", "-" or "--"; empty when Argument is no option.
std::string SwitchOf(const std::string& argument) {
  std::string raw = Trim(argument);
  // Text of one character, even "/" or "-" alone, is no option and gives empty.
  if (raw.size() < 2 || (raw[0] != '/' && raw[0] != '-')) return {};
  // Both "--version" and "-version" give VERSION; blanks after the prefix are trimmed away.
  std::string_view rest = std::string_view(raw).substr(raw.starts_with("--") ? 2 : 1);
  return UpperCase(Trim(rest));
}

bool IsHelp(const std::string& argument) {
  std::string option = SwitchOf(argument);
  // Anything starting with "?", as "/?" or "-?x", counts as help.
  return !option.empty() && (option[0] == '?' || option == "HELP" || option == "H");
}

bool IsVersion(const std::string& argument) {
  return SwitchOf(argument) == "VERSION";
}

// Why a network port (as TryStrToInt reads it, like the links) names none, or empty.
std::string TcpPortFault(const std::string& port) {
  // "70000" parses but lies outside 1..65535 and is refused; "10001" gives empty.
  int32_t number = 0;
  if (!TryStrToInt(port, number)) return "the TCP port is not a whole number";
  if (number < 1 || number > 65535) return "a TCP port is a number from 1 to 65535";
  return {};
}

std::string ComPortFault(const std::string& port) {
  int32_t number = 0;
  if (!TryStrToInt(port, number)) return "the COM port is not a whole number";
  // There is no upper bound here; only numbers below 1 are refused.
  if (number < 1) return "a COM port number is 1 or more";
  return {};
}

// Why a device's connection string names no port that a link could open, or empty. A provider
// that is none of these is left to the provider registry.
std::string ConnectionFault(const std::string& connection) {
  // Only TCP_CLIENT and SERIAL_PORT are checked, case ignored; a TCP client must give a port,
  // while a serial string without comport passes.
  TConnectionItems items = SplitConnectionString(connection);
  std::string provider, port;
  // The result is ignored: without a provider item the provider stays empty and matches neither
  // name below.
  FindConnectionValue(items, "provider", provider);
  if (SameText(provider, "TCP_CLIENT")) {
    if (!FindConnectionValue(items, "port", port)) return "the connection string gives no port (port=10001)";
    return TcpPortFault(port);
  }
  if (SameText(provider, "SERIAL_PORT") && FindConnectionValue(items, "comport", port))
    return ComPortFault(port);
  return {};
}

// Reads one argument per call into the TLogParams it refers to. Origin is replaced on each call
// and goes into that call's errors and onto each device it adds.
class TLogParser {
 public:
  explicit TLogParser(TLogParams& params) : Params(params) {}

  // False with Error set when the argument is wrong.
  // PathForm is the same argument in the form for file names; Origin goes in front of messages.
  bool Argument(const std::string& argument, const std::string& pathForm, const std::string& origin) {
    // Set before anything else, so every error and device from this call carries this argument's
    // origin.
    Origin = origin;
    const std::string raw = Trim(argument);
    if (raw.empty()) return true;
    // Anything not starting with / or - is a connection string; the trimmed text is both the
    // device's argument and its connection.
    if (raw[0] != '/' && raw[0] != '-') {
      // A connection string; the provider registry has the last word on its provider.
      std::string fault = ConnectionFault(raw);
      if (!fault.empty()) return Wrong(raw, fault);
      AddDevice({raw, raw, {}});
      return true;
    }
    // Option is the upper-cased text after the first character and is used only to recognise the
    // switch; values are taken from Raw so their case survives.
    const std::string option = UpperCase(Trim(std::string_view(raw).substr(1)));
    if (option.empty()) return BadArgument(raw);

    // ReadDeviceOption decides first whether the option names a device; only its None kind lets
    // the switches below be tried.
    TDeviceOption device = ReadDeviceOption(option);
    switch (device.Kind) {
      case TDeviceOption::Connection: {
        // A Connection kind can still carry a message, and then it is wrong.
        if (!device.Message.empty()) return Wrong(raw, device.Message);
        std::string fault = ConnectionFault(device.ConnectionString);
        if (!fault.empty()) return Wrong(raw, fault);
        // The option as typed becomes the device's argument, quoted in later messages, while the
        // connection string it gives is what the provider check saw.
        AddDevice({raw, device.ConnectionString, {}});
        return true;
      }
      case TDeviceOption::Refused:
        return Wrong(raw, device.Message);
      // A device option that names no single port or serial number is refused.
      case TDeviceOption::AllComPorts:
      case TDeviceOption::AllUsbDevices:
        return Wrong(raw, "a device needs its port or serial number, as in /COM=3 or /USB=A1B2C3");
      case TDeviceOption::None:
        break;
    }

    if (StartsWith(option, "NAME=")) return Name(raw);
    if (StartsWith(option, "EVERY=")) {
      int32_t seconds = 0;
      // A failed read covers text that is no whole number; seconds < 1 also refuses 0 and
      // negatives.
      if (!TryStrToInt(ValueOf(raw), seconds) || seconds < 1)
        return Wrong(raw, "the interval is a whole number of seconds, 1 or more");
      Params.Every = seconds;
      return true;
    }
    if (StartsWith(option, "FILE=")) {
      // The name comes from PathForm, the argument in its form for file names, not from Raw.
      Params.FileName = ValueOf(Trim(pathForm));
      if (Params.FileName.empty()) return Wrong(raw, "the file name is missing");
      Params.HasFile = true;
      // The file name is itself a template, so it is checked like /format=.
      return Template(raw, Params.FileName);
    }
    if (StartsWith(option, "FORMAT=")) {
      Params.RecordFormat = ValueOf(raw);
      return Template(raw, Params.RecordFormat);
    }
    if (StartsWith(option, "HEADER=")) {
      Params.Header = ValueOf(raw);
      return Template(raw, Params.Header);
    }
    if (StartsWith(option, "ERR=")) {
      // The text is stored as typed and never checked as a template.
      Params.ErrorText = ValueOf(raw);
      return true;
    }
    if (StartsWith(option, "DECIMAL=")) {
      // Case and blanks are ignored, so "/decimal= Region " selects the region's separator.
      const std::string value = UpperCase(Trim(ValueOf(raw)));
      if (value != "POINT" && value != "REGION")
        return Wrong(raw, "the decimal separator is point or region");
      Params.RegionalDecimal = value == "REGION";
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
      // /listen alone hands ParseListenAddress an empty value; each /listen adds one more address.
      if (!ParseListenAddress(ValueOf(raw), address, why)) return Wrong(raw, why);
      Params.Listen.push_back(address);
      return true;
    }

    // The trace switch: the communication layer looks for it on the command line by itself.
    if (option == "DST") return true;
    // Each group sets Handled (or Known) when the option is one of its own, and a false return
    // means that option was wrong; the first group to claim it decides.
    bool handled = false;
    if (!ServiceOption(raw, option, pathForm, handled)) return false;
    if (handled) return true;
    if (!NetworkOption(raw, option, pathForm, handled)) return false;
    if (handled) return true;
    bool known = false;
    const bool right = CorrectionOrAlarm(option, raw, pathForm, known);
    if (known) return right;
    // No group claimed the option.
    return BadArgument(raw);
  }

  // Calibration and alarms. Known is set when Option is one of theirs; false when it is wrong.
  bool CorrectionOrAlarm(const std::string& option, const std::string& raw, const std::string& pathForm,
                         bool& known) {
    // Stays true unless no branch below matches, where it is cleared at the end.
    known = true;
    const std::string value = ValueOf(raw);
    if (StartsWith(option, "OFFSET=") || StartsWith(option, "CALIBRATE=")) {
      // The correction belongs to the device given most recently, so it must come after one.
      if (Params.Devices.empty())
        return Wrong(raw, "it corrects the device given before it, and there is none");
      TLogDeviceArg& device = Params.Devices.back();
      // A device already holding a correction refuses another, so /offset= and /calibrate= cannot
      // both apply to one device.
      if (device.Calibration)
        return Wrong(raw, "'" + ShownInLine(device.Argument) + "' has a correction already");
      TCalibration calibration;
      std::string why;
      // Both options share this path; only the parser that fills Calibration differs.
      if (!(StartsWith(option, "OFFSET=") ? ParseOffset(value, calibration, why)
                                          : ParseTwoPoint(value, calibration, why)))
        return Wrong(raw, why);
      device.Calibration = calibration;
      return true;
    }
    // Given after a device: that device's; before any: every device's.
    TAlarmOptions& alarm = Params.Devices.empty() ? Params.Alarm : Params.Devices.back().Alarm;
    if (StartsWith(option, "HIGH=") || StartsWith(option, "LOW=")) {
      const bool high = StartsWith(option, "HIGH=");
      // The hold follows the first colon: "8:15m" gives limit 8 and 900000 ms; without a colon,
      // substr(0, npos) is the whole value and the hold stays 0.
      const size_t colon = value.find(':');
      double limit = 0;
      int64_t hold = 0;
      if (!ParsePointNumber(value.substr(0, colon), limit))
        return Wrong(raw, "the limit is a number of degrees, as in 8 or -18.5");
      // A second HIGH= or LOW= for the same target overwrites both its limit and its hold.
      if (colon != std::string::npos && !ParseHold(value.substr(colon + 1), hold))
        return Wrong(raw, "the hold time is a whole number and s, m or h, as in 90s, 15m or 1h");
      (high ? alarm.High : alarm.Low) = limit;
      (high ? alarm.HighHoldMs : alarm.LowHoldMs) = hold;
      return true;
    }
    if (StartsWith(option, "HYSTERESIS=")) {
      double degrees = 0;
      // Negative hysteresis is refused; 0 is allowed.
      if (!ParsePointNumber(value, degrees) || degrees < 0)
        return Wrong(raw, "the hysteresis is a number of degrees, 0 or more, as in 0.5");
      alarm.Hysteresis = degrees;
      return true;
    }
    if (StartsWith(option, "STALE=")) {
      int64_t hold = 0;
      // Zero is refused here, though ParseHold itself accepts "0s".
      if (!ParseHold(value, hold) || hold == 0)
        return Wrong(raw, "the time is a whole number and s, m or h, more than 0, as in 10m");
      alarm.StaleMs = hold;
      return true;
    }
    if (StartsWith(option, "ON-ALARM=")) {
      // /on-alarm= is stored in Params whichever device precedes it, and its program comes from
      // PathForm.
      Params.OnAlarm = ValueOf(Trim(pathForm));
      if (Params.OnAlarm.empty()) return Wrong(raw, "the program is missing");
      return true;
    }
    // Known false tells Argument to report a bad argument; this true return is then not used.
    known = false;
    return true;
  }

  // "90s", "15m", "1h" or plain seconds, up to a year.
  static bool ParseHold(const std::string& text, int64_t& ms) {
    // Empty text is refused first, so the last character read below always exists.
    if (text.empty()) return false;
    int64_t unit = 1000;
    std::string digits = text;
    // The last character picks the unit and is removed: "15m" leaves digits "15" with unit 60000,
    // giving 900000 ms; with no s, m or h the whole text is seconds.
    switch (UpperCase(text.substr(text.size() - 1))[0]) {
      case 'S':
        digits.pop_back();
        break;
      case 'M':
        unit = 60000;
        digits.pop_back();
        break;
      case 'H':
        unit = 3600000;
        digits.pop_back();
        break;
      default:
        break;
    }
    int32_t count = 0;
    // Only plain digits pass, so signs and blanks fail before TryStrToInt. The product is taken in
    // 64 bits and capped at 366 days (31622400000 ms): "8784h" passes, "8785h" fails.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !TryStrToInt(digits, count) || int64_t{count} * unit > int64_t{366} * 86400000)
      return false;
    ms = int64_t{count} * unit;
    return true;
  }

  // Set by BadArgument and Wrong just before they return false; the caller reads it after a false
  // Argument.
  std::string Error;

 private:
  bool BadArgument(const std::string& raw) {
    // Origin goes first and is empty when none was given.
    Error = Origin + "Bad argument:'" + ShownInLine(raw) + "'!";
    return false;
  }

  bool Wrong(const std::string& raw, const std::string& why) {
    // Origin goes first, then the quoted argument and the reason.
    Error = Origin + "'" + ShownInLine(raw) + "': " + why;
    return false;
  }

  // Devices and DeviceOrigins grow together, so index i of one belongs to index i of the other.
  void AddDevice(TLogDeviceArg device) {
    Params.Devices.push_back(std::move(device));
    Params.DeviceOrigins.push_back(Origin);
  }

  // A template with a typo would give empty text in every record for ever: it is a wrong argument.
  bool Template(const std::string& raw, const std::string& text) {
    // One convertor is made on the first template and reused for every later one.
    if (!Templates) Templates = std::make_unique<TLogConvertor>();
    std::string fault = Templates->TemplateFault(text);
    // Wrong always returns false, so this is true only when TemplateFault found nothing.
    return fault.empty() || Wrong(raw, ShownInLine(fault));
  }

  bool Name(const std::string& raw) {
    // /name= names the device given just before it, so a name with no device before it is wrong.
    if (Params.Devices.empty()) return Wrong(raw, "it names the device given before it, and there is none");
    TLogDeviceArg& device = Params.Devices.back();
    // A second /name= for the same device is refused rather than overwriting the first.
    if (!device.Name.empty()) return Wrong(raw, "'" + ShownInLine(device.Argument) + "' has a name already");
    std::string name = ValueOf(raw);
    std::string fault = NameFault(name);
    if (!fault.empty()) return Wrong(raw, fault);
    device.Name = name;
    return true;
  }

  // Windows' service and text options; False with Error set when wrong, Handled when it is one.
  bool ServiceOption(const std::string& raw, const std::string& option, const std::string& pathForm,
                     bool& handled) {
    // Starts true and is cleared only when none of the three options matched.
    handled = true;
    if (StartsWith(option, "SERVICE=")) {
      Params.ServiceName = ValueOf(raw);
      if (Params.ServiceName.empty()) return Wrong(raw, "the service's name is missing");
      return true;
    }
    if (StartsWith(option, "LOG=")) {
      // The file name comes from PathForm, trimmed, like /file=.
      Params.ReportFile = ValueOf(Trim(pathForm));
      if (Params.ReportFile.empty()) return Wrong(raw, "the file name is missing");
      return true;
    }
    if (StartsWith(option, "ENCODING=")) {
      const std::string value = UpperCase(ValueOf(raw));
      // "utf-8" and "utf8" both mean UTF-8; only "ansi" sets AnsiText.
      if (value != "ANSI" && value != "UTF-8" && value != "UTF8")
        return Wrong(raw, "the encoding is ansi or utf-8");
      Params.AnsiText = value == "ANSI";
      return true;
    }
    handled = false;
    return true;
  }

  // The MQTT and line-protocol outputs and their outbox; False with Error set when wrong, Handled
  // when it is one.
  bool NetworkOption(const std::string& raw, const std::string& option, const std::string& pathForm,
                     bool& handled) {
    handled = true;
    // Computed once for the file options in the table below, from PathForm so names keep their
    // form for file names.
    const std::string path = ValueOf(Trim(pathForm));
    std::string why;
    if (StartsWith(option, "MQTT=")) {
      TMqttTarget target;
      // The URL is parsed only to check it; the typed text is what is stored, and Target is
      // dropped.
      if (!ParseMqttUrl(ValueOf(raw), target, why)) return Wrong(raw, why);
      Params.Mqtt = ValueOf(raw);
      return true;
    }
    if (option == "MQTT-DISCOVERY") {
      Params.MqttDiscovery = true;
      return true;
    }
    if (StartsWith(option, "INFLUX=")) {
      TInfluxTarget target;
      if (!ParseInfluxUrl(ValueOf(raw), target, why)) return Wrong(raw, why);
      Params.Influx = ValueOf(raw);
      return true;
    }
    // Each entry pairs a prefix with the field it fills. "OUTBOX-LIMIT=" does not start with
    // "OUTBOX=" and "MQTT-CA=" does not start with "MQTT=", so neither is taken for the other.
    const std::pair<const char*, std::string*> files[] = {{"MQTT-PASSWORD-FILE=", &Params.MqttPasswordFile},
                                                          {"MQTT-CA=", &Params.MqttCa},
                                                          {"INFLUX-TOKEN-FILE=", &Params.InfluxTokenFile},
                                                          {"OUTBOX=", &Params.Outbox}};
    for (const auto& [name, field] : files) {
      if (!StartsWith(option, name)) continue;
      if (path.empty()) return Wrong(raw, "the file name is missing");
      *field = path;
      return true;
    }
    if (StartsWith(option, "OUTBOX-LIMIT=")) {
      // The trimmed value is parsed straight into Params.OutboxLimit.
      if (!ParseOutboxLimit(Trim(ValueOf(raw)), Params.OutboxLimit))
        return Wrong(raw, "the limit is a size of 64K or more, as in 100M, 512K or 2G");
      return true;
    }
    handled = false;
    return true;
  }

  // The parser writes into the caller's TLogParams, which must outlive it.
  TLogParams& Params;
  std::string Origin;
  // Stays empty until the first template is checked.
  std::unique_ptr<TLogConvertor> Templates;
};

}  // namespace

bool ParseLogArguments(const std::vector<std::string>& arguments, TLogParams& params, std::string& error,
                       const std::vector<std::string>* paths, const std::vector<std::string>* origins) {
  // Params is reset first, so nothing from an earlier call survives, even when this one fails.
  params = TLogParams();
  // Help is looked for across all arguments before any is read, so "/bogus /?" shows help instead
  // of an error.
  for (const std::string& argument : arguments) {
    if (IsHelp(argument)) {
      params.ShowHelp = true;
      return true;
    }
  }
  // Version comes second: "/version /help" shows help.
  for (const std::string& argument : arguments) {
    if (IsVersion(argument)) {
      params.ShowVersion = true;
      return true;
    }
  }
  TLogParser parser(params);
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Paths and Origins may be null or shorter than Arguments; a missing path falls back to the
    // argument itself, a missing origin to empty.
    const bool hasPath = paths != nullptr && i < paths->size();
    const bool hasOrigin = origins != nullptr && i < origins->size();
    if (!parser.Argument(argument, hasPath ? (*paths)[i] : argument,
                         hasOrigin ? (*origins)[i] : std::string())) {
      error = parser.Error;
      return false;
    }
  }
  // Checked only after every argument is read, since options may come before the devices.
  if (params.Devices.empty()) {
    error = "no device given (Ulvarlog /? shows how)";
    return false;
  }
  // /replace works on the file named by /file=, so without it the run is wrong.
  if (params.Replace && !params.HasFile) {
    error = "/replace needs /file=, the file whose content it replaces";
    return false;
  }
  const std::pair<bool, const char*> needs[] = {
      {!params.MqttPasswordFile.empty() && params.Mqtt.empty(), "/mqtt-password-file= needs /mqtt="},
      {!params.MqttCa.empty() && params.Mqtt.empty(), "/mqtt-ca= needs /mqtt="},
      {params.MqttDiscovery && params.Mqtt.empty(), "/mqtt-discovery needs /mqtt="},
      {!params.InfluxTokenFile.empty() && params.Influx.empty(), "/influx-token-file= needs /influx="},
      {!params.MqttCa.empty() && params.Mqtt.compare(0, 8, "mqtts://") != 0, "/mqtt-ca= is for mqtts://"}};
  for (const auto& [wrong, message] : needs) {
    if (wrong) {
      error = message;
      return false;
    }
  }
  if (params.Mqtt.compare(0, 8, "mqtts://") == 0 && !MqttTlsBuiltIn()) {
    error =
        "'/mqtt=" + ShownInLine(params.Mqtt) + "': this build has no TLS; use mqtt:// (on a trusted network)";
    return false;
  }
  // Each device's limits are the options given before any device merged with its own; when both
  // are set, Low must be strictly below High, so equal limits fail.
  for (const TLogDeviceArg& device : params.Devices) {
    const TAlarmLimits limits = MergeAlarmOptions(params.Alarm, device.Alarm);
    if (limits.High && limits.Low && *limits.Low >= *limits.High) {
      error = "'" + ShownInLine(device.Argument) + "': its /low= limit must lie below its /high= limit";
      return false;
    }
  }
  return true;
}

// Lines end with LF only; a caller that needs CR LF converts them.
const char* LogHelpText() {
  // Every line under 80 characters: a full line wraps to an empty one in an 80-column console.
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
         "   /file=TEMPLATE    append the records to this file (its name is a template;\n"
         "                     \\ / : * ? \" < > | and control characters that its\n"
         "                     functions give become _); without it, standard output\n"
         "   /format=TEMPLATE  the record; by default the due time in UTC, the name and\n"
         "                     the value, as (without the line break)\n"
         "                     {UTC(yyyy-mm-dd\"T\"hh\":\"nn\":\"ss\"Z\")}\n"
         "                     {DEVICE} {VALUE}{CHR($0D)}{CHR($0A)}\n"
         "   /header=TEMPLATE  written before the first record of a new or empty file\n"
         "   /replace          each round's records replace the whole file at once\n"
         "   /err=TEXT         what {VALUE} gives for a device without a value (err);\n"
         "                     taken as it is, not as a template\n"
         "   /decimal=region   numbers with the region's decimal separator; by default\n"
         "                     they have a decimal point in every region (23.5)\n"
         "   /options=FILE     the options and devices in FILE, one a line, unquoted;\n"
         "                     # starts a comment at the start of a line or after a\n"
         "                     blank outside quotes\n"
         "   /listen=[HOST:]PORT  serve HTTP until stopped: /metrics for Prometheus, a\n"
         "                     live page at / and /devices.json; IPv6 as [ADDR]:PORT;\n"
         "                     several allowed; without HOST every interface; /listen\n"
         "                     alone: port 8745. Rounds then only with /every= or /file=\n"
         "   /mqtt=URL         send each round to an MQTT broker: URL is\n"
         "                     mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://...;\n"
         "                     PREFIX/DEVICE/state, /availability, PREFIX/status\n"
         "   /mqtt-password-file=FILE  the broker's password (never on the command line)\n"
         "   /mqtt-ca=FILE     for mqtts://: the authority that signs the broker's\n"
         "                     certificate (by default the system's)\n"
         "   /mqtt-discovery   also Home Assistant discovery documents\n"
         "   /influx=URL       send each round in the line protocol to a database:\n"
         "                     http://HOST:8086/write?db=NAME, or .../api/v2/write?...\n"
         "   /influx-token-file=FILE  the database's token\n"
         "   /outbox=DIR       where rounds wait until the broker or database has them\n"
         "                     (by default ulvar-outbox beside the record files)\n"
         "   /outbox-limit=SIZE  disk for each network output (100M); past it the\n"
         "                     oldest rounds are dropped\n"
         "   /? or /help       show this help (also --help, -h)\n"
         "   /version          show the version (also --version)\n"
         "   /log=FILE         append the lines about failures to FILE, not to standard\n"
         "                     error (or, for a Windows service, the Event Log)\n"
         "   /encoding=ansi    Windows: records in the ANSI code page, not UTF-8\n"
         "\n"
         "  As a Windows service (in an administrator's prompt; net start NAME):\n"
         "   Ulvarlog /install NAME /options=FILE [/log=FILE] [/account=ACCOUNT\n"
         "            [/password-file=FILE]]  runs as NT AUTHORITY\\LocalService\n"
         "   Ulvarlog /uninstall NAME\n"
         "\n"
         "  Corrections and alarms (after a device: for it; before any: for all):\n"
         "   /offset=DEGREES   add DEGREES to every reading of the device before it\n"
         "   /calibrate=RAW1:TRUE1,RAW2:TRUE2\n"
         "                     correct its readings along the line through two points\n"
         "   /high=LIMIT[:HOLD]\n"
         "                     alarm once readings stay above LIMIT for HOLD (as 90s,\n"
         "                     15m or 1h; default 0)\n"
         "   /low=LIMIT[:HOLD] alarm once readings stay below LIMIT for HOLD\n"
         "   /hysteresis=DEG   an alarm ends once back inside by DEG (0.5)\n"
         "   /stale=HOLD       alarm when a device gives no reading for HOLD\n"
         "   /on-alarm=PROGRAM run PROGRAM (no shell) at each start and end of an alarm,\n"
         "                     with ULVAR_DEVICE, ULVAR_ALARM (high, low, stale),\n"
         "                     ULVAR_EVENT (start, end), ULVAR_STATE, ULVAR_LIMIT,\n"
         "                     ULVAR_VALUE, ULVAR_SINCE and ULVAR_TIME; one run per\n"
         "                     device at a time, never holding up a round\n"
         "  Alarm starts and ends also go to standard error. Alarm state is not kept:\n"
         "  after a restart every hold time starts again.\n"
         "\n"
         "  Templates work as in Ulvarconsole, and also know {DEVICE} (the name;\n"
         "  {DEVICE(csv)} and {DEVICE(json)} escape it), {UTC(mask)}, {UNIXTIME},\n"
         "  {UTCOFFSET} (+hh:mm), and {LBRACE} and {RBRACE} for { and }. DATETIME,\n"
         "  DATE, UTC and UNIXTIME give the round's due time, the same for every\n"
         "  record of the round. {VALUE} is corrected, {RAW} the thermometer's own;\n"
         "  {MIN}, {MAX}, {MEAN} (masks as {VALUE}) and {COUNT} cover every reading\n"
         "  since the previous round; {ALARM} is ok, high, low or stale. An\n"
         "  unknown function is a wrong argument.\n"
         "\n"
         "  Exit status: 0 when every device gave a value (or when stopped by Ctrl+C\n"
         "  or a signal), 1 when a device could not be read or a record not written,\n"
         "  2 for wrong arguments.\n"
         "\n"
         "  Example: every minute, two devices, one CSV file per day (':' in quotes:\n"
         "  a bare : in a mask is the region's time separator):\n"
         "   Ulvarlog /COM=3 /TCP=192.168.1.254 /name=lab /every=60\n"
         "     \"/file={UTC(yyyymmdd)}.csv\" \"/header=time,device,value{13}{10}\"\n"
         "     \"/format={UTC(yyyy-mm-dd hh':'nn':'ss)},{DEVICE(csv)},{VALUE}{13}{10}\"\n";
}

}  // namespace ulvar
