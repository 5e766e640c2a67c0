#include "app/uLogParams.h"

#include <gtest/gtest.h>

#include <functional>

namespace ulvar {
namespace {

struct LogParamsCase {
  std::vector<std::string> args;
  std::string error;  // empty: accepted
  std::function<void(const TLogParams&)> check;
};

std::ostream& operator<<(std::ostream& os, const LogParamsCase& c) {
  for (const auto& a : c.args) os << '[' << a << ']';
  return os;
}

class LogParamsTest : public ::testing::TestWithParam<LogParamsCase> {};

TEST_P(LogParamsTest, AcceptsOrSaysWhy) {
  const LogParamsCase& c = GetParam();
  TLogParams params;
  std::string error;
  const bool ok = ParseLogArguments(c.args, params, error);
  EXPECT_EQ(ok, c.error.empty()) << error;
  if (!c.error.empty()) {
    EXPECT_EQ(error, c.error);
  }
  if (ok && c.check) c.check(params);
}

void Devices(const TLogParams& p, std::vector<std::string> connections, std::vector<std::string> names = {}) {
  ASSERT_EQ(p.Devices.size(), connections.size());
  for (size_t i = 0; i < connections.size(); ++i) {
    EXPECT_EQ(p.Devices[i].ConnectionString, connections[i]);
    EXPECT_EQ(p.Devices[i].Name, i < names.size() ? names[i] : "");
  }
}

const char* const kCom3 = "provider=SERIAL_PORT;comport=3;baudrate=9600";

INSTANTIATE_TEST_SUITE_P(
    Options, LogParamsTest,
    ::testing::Values(
        // Devices are read as the console reads them, or as connection strings.
        LogParamsCase{{"/com=3", "-COM4", "/TCP=192.168.1.254", "/usb=a1b2c3",
                       "provider=TCP_CLIENT;host=10.0.0.5;port=1", "/COM=70000"},
                      "",
                      [](const TLogParams& p) {
                        Devices(p, {kCom3, "provider=SERIAL_PORT;comport=4;baudrate=9600",
                                    "provider=TCP_CLIENT;host=192.168.1.254;port=10001;",
                                    "provider=FTD_USB;serial_number=A1B2C3;baudrate=9600",
                                    "provider=TCP_CLIENT;host=10.0.0.5;port=1",
                                    // Above 65535 as the console reads it.
                                    "provider=SERIAL_PORT;comport=70000;baudrate=9600"});
                        EXPECT_EQ(p.Every, 0);
                        EXPECT_FALSE(p.RegionalDecimal);
                        EXPECT_FALSE(p.HasFile);
                        EXPECT_EQ(p.ErrorText, "err");
                      }},
        // A name belongs to the device before it and keeps its letter case and blanks.
        LogParamsCase{
            {"/COM=3", "/NAME=Lab 1", "/TCP=10.0.0.1:80", "-name=a,\"b\"\\"},
            "",
            [](const TLogParams& p) {
              Devices(p, {kCom3, "provider=TCP_CLIENT;host=10.0.0.1;port=80;"}, {"Lab 1", "a,\"b\"\\"});
            }},
        LogParamsCase{{"/COM=3", "/every=60", "/File=Log {UTC(yyyymmdd)}.csv", "/format={VALUE}{13}{10}",
                       "/header=v{13}{10}", "/REPLACE", "/err=NaN", "-dst", ""},
                      "",
                      [](const TLogParams& p) {
                        EXPECT_EQ(p.Every, 60);
                        EXPECT_TRUE(p.HasFile);
                        EXPECT_EQ(p.FileName, "Log {UTC(yyyymmdd)}.csv");
                        EXPECT_EQ(p.RecordFormat, "{VALUE}{13}{10}");
                        EXPECT_EQ(p.Header, "v{13}{10}");
                        EXPECT_TRUE(p.Replace);
                        EXPECT_EQ(p.ErrorText, "NaN");
                      }},
        // The help wins over everything, also over wrong arguments.
        LogParamsCase{{"/bogus", "/?x"}, "", [](const TLogParams& p) { EXPECT_TRUE(p.ShowHelp); }},
        LogParamsCase{{"-HeLp"}, "", [](const TLogParams& p) { EXPECT_TRUE(p.ShowHelp); }},
        LogParamsCase{{"--help"}, "", [](const TLogParams& p) { EXPECT_TRUE(p.ShowHelp); }},
        LogParamsCase{{"/COM=3", "-h"}, "", [](const TLogParams& p) { EXPECT_TRUE(p.ShowHelp); }},
        LogParamsCase{{"--version", "/?"}, "", [](const TLogParams& p) { EXPECT_TRUE(p.ShowHelp); }},
        LogParamsCase{{"/bogus", "--version"},
                      "",
                      [](const TLogParams& p) {
                        EXPECT_TRUE(p.ShowVersion);
                        EXPECT_FALSE(p.ShowHelp);
                      }},
        LogParamsCase{{"/VERSION"}, "", [](const TLogParams& p) { EXPECT_TRUE(p.ShowVersion); }},
        LogParamsCase{
            {"/COM=3", "/decimal=Region"}, "", [](const TLogParams& p) { EXPECT_TRUE(p.RegionalDecimal); }},
        LogParamsCase{{"/COM=3", "/decimal=region", "/decimal=point"},
                      "",
                      [](const TLogParams& p) { EXPECT_FALSE(p.RegionalDecimal); }},
        LogParamsCase{
            {"/COM=3", "/decimal=comma"}, "'/decimal=comma': the decimal separator is point or region", {}},
        // Ports that name none are wrong arguments.
        LogParamsCase{
            {"/TCP=10.0.0.1:65536"}, "'/TCP=10.0.0.1:65536': a TCP port is a number from 1 to 65535", {}},
        LogParamsCase{{"/TCP=10.0.0.1:0"}, "'/TCP=10.0.0.1:0': a TCP port is a number from 1 to 65535", {}},
        LogParamsCase{{"/TCP=10.0.0.1:-1"}, "'/TCP=10.0.0.1:-1': a TCP port is a number from 1 to 65535", {}},
        LogParamsCase{{"/COM=-1"}, "'/COM=-1': a COM port number is 1 or more", {}},
        LogParamsCase{{"/COM0"}, "'/COM0': a COM port number is 1 or more", {}},
        LogParamsCase{{"provider=TCP_CLIENT;host=10.0.0.5"},
                      "'provider=TCP_CLIENT;host=10.0.0.5': the connection string gives no port (port=10001)",
                      {}},
        LogParamsCase{
            {"provider=tcp_client;host=10.0.0.5;port=70000"},
            "'provider=tcp_client;host=10.0.0.5;port=70000': a TCP port is a number from 1 to 65535",
            {}},
        LogParamsCase{{"provider=SERIAL_PORT;comport=0"},
                      "'provider=SERIAL_PORT;comport=0': a COM port number is 1 or more",
                      {}},
        // A template with a typo is a wrong argument, in every template.
        LogParamsCase{
            {"/COM=3", "/format={VALU}"}, "'/format={VALU}': {VALU}: there is no function VALU", {}},
        LogParamsCase{{"/COM=3", "/file={value(x)}.csv"},
                      "'/file={value(x)}.csv': {value(x)}: there is no function value (function names are in "
                      "capitals: VALUE)",
                      {}},
        LogParamsCase{{"/COM=3", "/header={DEVICE(xml)}"},
                      "'/header={DEVICE(xml)}': {DEVICE(xml)}: DEVICE does not take that argument",
                      {}},
        LogParamsCase{{"/COM=3", "/format={\"a\":1}"},
                      "'/format={\"a\":1}': {\"a\":1} is neither a function nor a character code",
                      {}},
        // Wrong arguments: the first one ends the reading, with the console's words where it has them.
        LogParamsCase{{}, "no device given (Ulvarlog /? shows how)", {}},
        LogParamsCase{{"/every=5"}, "no device given (Ulvarlog /? shows how)", {}},
        LogParamsCase{{"/COM=3", "/nolog"}, "Bad argument:'/nolog'!", {}},
        LogParamsCase{{"/"}, "Bad argument:'/'!", {}},
        // A line end in an argument cannot make the message two lines.
        LogParamsCase{{"/COM=3", "/y=60\n/x"}, "Bad argument:'/y=60\\x0A/x'!", {}},
        LogParamsCase{{"/COM=x"}, "'/COM=x': Bad ComPort", {}},
        LogParamsCase{{"/COMPORT=5"}, "'/COMPORT=5': Bad ComPort", {}},
        LogParamsCase{{"/TCP=10.0.0.256"}, "'/TCP=10.0.0.256': Bad IP address!", {}},
        LogParamsCase{{"/TCP=10.0.0.1:abc"}, "'/TCP=10.0.0.1:abc': Bad TCP port!", {}},
        LogParamsCase{
            {"/COM"}, "'/COM': a device needs its port or serial number, as in /COM=3 or /USB=A1B2C3", {}},
        LogParamsCase{
            {"/USB"}, "'/USB': a device needs its port or serial number, as in /COM=3 or /USB=A1B2C3", {}},
        LogParamsCase{
            {"/name=x", "/COM=3"}, "'/name=x': it names the device given before it, and there is none", {}},
        LogParamsCase{{"/COM=3", "/name=x", "/name=y"}, "'/name=y': '/COM=3' has a name already", {}},
        LogParamsCase{{"/COM=3", "/name="}, "'/name=': a name cannot be empty", {}},
        LogParamsCase{{"/COM=3", "/name=a{b"}, "'/name=a{b': a name cannot hold { or }", {}},
        LogParamsCase{{"/COM=3", "/name=a\tb"}, "'/name=a\\x09b': a name cannot hold control characters", {}},
        LogParamsCase{
            {"/COM=3", "/every=0"}, "'/every=0': the interval is a whole number of seconds, 1 or more", {}},
        LogParamsCase{{"/COM=3", "/every=1.5"},
                      "'/every=1.5': the interval is a whole number of seconds, 1 or more",
                      {}},
        LogParamsCase{{"/COM=3", "/file="}, "'/file=': the file name is missing", {}},
        LogParamsCase{
            {"/COM=3", "/replace"}, "/replace needs /file=, the file whose content it replaces", {}},
        // The network outputs: addresses checked at once, secrets only from files.
        LogParamsCase{
            {"/COM=3", "/mqtt=mqtt://lab@broker/site", "/mqtt-password-file=pw", "/mqtt-discovery",
             "/influx=http://db:8086/write?db=x", "/influx-token-file=t", "/outbox=box", "/outbox-limit=2G"},
            "",
            [](const TLogParams& p) {
              EXPECT_EQ(p.Mqtt, "mqtt://lab@broker/site");
              EXPECT_EQ(p.MqttPasswordFile, "pw");
              EXPECT_TRUE(p.MqttDiscovery);
              EXPECT_EQ(p.Influx, "http://db:8086/write?db=x");
              EXPECT_EQ(p.InfluxTokenFile, "t");
              EXPECT_EQ(p.Outbox, "box");
              EXPECT_EQ(p.OutboxLimit, 2ull << 30);
            }},
        LogParamsCase{
            {"/COM=3", "/mqtt=mqtt://lab:secret@broker"},
            "'/mqtt=mqtt://lab:secret@broker': no password in the address (others can read a command "
            "line): it comes from /mqtt-password-file=",
            {}},
        LogParamsCase{{"/COM=3", "/mqtt-password-file=pw"}, "/mqtt-password-file= needs /mqtt=", {}},
        LogParamsCase{{"/COM=3", "/mqtt=mqtt://b", "/mqtt-ca=ca.pem"}, "/mqtt-ca= is for mqtts://", {}},
        LogParamsCase{
            {"/COM=3", "/influx=https://db/write?db=x"},
            "'/influx=https://db/write?db=x': https is not built in; give the database's http address, "
            "or one of a TLS proxy beside it",
            {}},
        LogParamsCase{{"/COM=3", "/outbox-limit=10K"},
                      "'/outbox-limit=10K': the limit is a size of 64K or more, as in 100M, 512K or 2G",
                      {}}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(LogParamsOriginTest, AnArgumentFromAnOptionsFileSaysWhereItIs) {
  const std::vector<std::string> args{"/COM=3", "/TCP=10.0.0.1:0", "/evry=60"};
  const std::vector<std::string> origins{"", "lab.conf:2: ", "lab.conf:7: "};
  TLogParams params;
  std::string error;
  EXPECT_FALSE(ParseLogArguments(args, params, error, nullptr, &origins));
  EXPECT_EQ(error, "lab.conf:2: '/TCP=10.0.0.1:0': a TCP port is a number from 1 to 65535");
  EXPECT_FALSE(ParseLogArguments({"/COM=3", "/evry=60"}, params, error, nullptr, &origins));
  EXPECT_EQ(error, "lab.conf:2: Bad argument:'/evry=60'!");
  ASSERT_TRUE(ParseLogArguments({"/COM=3", "/TCP=10.0.0.1"}, params, error, nullptr, &origins)) << error;
  EXPECT_EQ(params.DeviceOrigins, (std::vector<std::string>{"", "lab.conf:2: "}));
}

TEST(LogHelpTest, EveryLineFitsAnEightyColumnConsole) {
  std::string help = LogHelpText();
  size_t lines = 0;
  for (size_t start = 0; start < help.size(); ++lines) {
    size_t end = help.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_GT(lines, 40u);
}

TEST(LogHelpTest, ListsCorrectionsAndAlarmsInLinesUnder80Columns) {
  const std::string help = LogHelpText();
  for (const char* option : {"/offset=", "/calibrate=", "/high=", "/low=", "/hysteresis=", "/stale=",
                             "/on-alarm=", "{RAW}", "{MIN}", "{MAX}", "{MEAN}", "{COUNT}", "{ALARM}"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // The lines from the corrections on (the width of the help as a whole is checked elsewhere).
  size_t start = help.find("Corrections");
  ASSERT_NE(start, std::string::npos);
  start = help.rfind('\n', start) + 1;
  for (size_t end = help.find('\n', start); end != std::string::npos;
       start = end + 1, end = help.find('\n', start))
    EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
}

const char* const kHigh = "'/COM=3': its /low= limit must lie below its /high= limit";

// Corrections belong to the device before them; alarm options too, or to every device before any.
INSTANTIATE_TEST_SUITE_P(
    CorrectionsAndAlarms, LogParamsTest,
    ::testing::Values(
        LogParamsCase{{"/high=8:1h", "/low=2:15m", "/stale=600", "/COM=3", "/offset=-0.3", "/COM=4",
                       "/calibrate=0.5:0,99.5:100", "/high=30:90s", "/hysteresis=1", "/on-alarm=mail.sh"},
                      "",
                      [](const TLogParams& p) {
                        ASSERT_EQ(p.Devices.size(), 2u);
                        EXPECT_DOUBLE_EQ(p.Devices[0].Calibration->Corrected(5), 4.7);
                        EXPECT_DOUBLE_EQ(p.Devices[1].Calibration->Corrected(50), 50);
                        const TAlarmLimits a = MergeAlarmOptions(p.Alarm, p.Devices[0].Alarm);
                        EXPECT_EQ(a.High, 8);
                        EXPECT_EQ(a.HighHoldMs, 3600000);
                        EXPECT_EQ(a.Low, 2);
                        EXPECT_EQ(a.LowHoldMs, 900000);
                        EXPECT_EQ(a.StaleMs, 600000);
                        EXPECT_EQ(a.Hysteresis, 0.5);
                        const TAlarmLimits b = MergeAlarmOptions(p.Alarm, p.Devices[1].Alarm);
                        EXPECT_EQ(b.High, 30);
                        EXPECT_EQ(b.HighHoldMs, 90000);
                        EXPECT_EQ(b.Low, 2);
                        EXPECT_EQ(b.Hysteresis, 1);
                        EXPECT_EQ(p.OnAlarm, "mail.sh");
                      }},
        LogParamsCase{{"/COM=3"},
                      "",
                      [](const TLogParams& p) {
                        EXPECT_FALSE(p.Devices[0].Calibration);
                        EXPECT_FALSE(MergeAlarmOptions(p.Alarm, p.Devices[0].Alarm).Any());
                      }},
        LogParamsCase{{"/offset=1", "/COM=3"},
                      "'/offset=1': it corrects the device given before it, and there is none",
                      {}},
        LogParamsCase{
            {"/COM=3", "/offset=1", "/offset=2"}, "'/offset=2': '/COM=3' has a correction already", {}},
        LogParamsCase{
            {"/COM=3", "/offset=abc"}, "'/offset=abc': the offset is a number of degrees, as in -0.3", {}},
        LogParamsCase{{"/COM=3", "/calibrate=1:2,1:3"},
                      "'/calibrate=1:2,1:3': the two points need two different raw values",
                      {}},
        LogParamsCase{{"/COM=3", "/calibrate=1:2"},
                      "'/calibrate=1:2': the correction is two points RAW:TRUE, as in 0.2:0,99.1:100",
                      {}},
        LogParamsCase{
            {"/COM=3", "/high=x"}, "'/high=x': the limit is a number of degrees, as in 8 or -18.5", {}},
        LogParamsCase{{"/COM=3", "/low=2:15x"},
                      "'/low=2:15x': the hold time is a whole number and s, m or h, as in 90s, 15m or 1h",
                      {}},
        LogParamsCase{{"/COM=3", "/low=2:-1m"},
                      "'/low=2:-1m': the hold time is a whole number and s, m or h, as in 90s, 15m or 1h",
                      {}},
        LogParamsCase{{"/COM=3", "/high=8:"},
                      "'/high=8:': the hold time is a whole number and s, m or h, as in 90s, 15m or 1h",
                      {}},
        LogParamsCase{{"/COM=3", "/stale=0"},
                      "'/stale=0': the time is a whole number and s, m or h, more than 0, as in 10m",
                      {}},
        LogParamsCase{{"/COM=3", "/hysteresis=-1"},
                      "'/hysteresis=-1': the hysteresis is a number of degrees, 0 or more, as in 0.5",
                      {}},
        LogParamsCase{{"/COM=3", "/on-alarm="}, "'/on-alarm=': the program is missing", {}},
        LogParamsCase{{"/low=8", "/COM=3", "/high=8"}, kHigh, {}},
        LogParamsCase{{"/COM=3", "/low=5", "/high=4"}, kHigh, {}}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace ulvar
