/*
 * Checks ParseArguments, which reads command-line words into a TParamRec and hands each complaint
 * to a callback as one line of text. A parameterised table pairs each argument list with the exact
 * messages, in order, and with the record the parse should leave. Each row starts from a default
 * record, so it lists only the fields it changes. Two further tests cover the optional fourth
 * argument, a second list of the same arguments in another form, and what a parse does to a record
 * that has been used before.
 */
#include "app/uParams.h"

#include <gtest/gtest.h>

namespace ulvar {
namespace {

// One table row: the words as the command line gives them, the messages expected in the order they
// are reported, and the record the parse should leave.
struct ParamsCase {
  std::vector<std::string> args;
  std::vector<std::string> messages;
  TParamRec expected;
};

// Builds the expected record from a default TParamRec plus only the fields the lambda sets, so a
// row states just what differs from the defaults.
TParamRec Rec(std::function<void(TParamRec&)> fill) {
  TParamRec r;
  fill(r);
  return r;
}

// Prints each argument in brackets, so gtest names a failing row by its arguments and blank or
// space-only words stay visible, e.g. [/COM][  ].
std::ostream& operator<<(std::ostream& os, const ParamsCase& c) {
  for (const auto& a : c.args) os << '[' << a << ']';
  return os;
}

class ParseParamsTest : public ::testing::TestWithParam<ParamsCase> {};

TEST_P(ParseParamsTest, GivesTheRecordAndTheMessages) {
  const ParamsCase& c = GetParam();
  TParamRec params;
  std::vector<std::string> messages;
  // The callback collects each message line, so the whole sequence is compared with the row, order
  // and duplicates included.
  ParseArguments(c.args, params, [&](std::string_view line) { messages.emplace_back(line); });
  EXPECT_EQ(messages, c.messages);
  // Fields are compared one by one, so a field that gets no line of its own here is never checked.
  EXPECT_EQ(params.ShowHelp, c.expected.ShowHelp);
  EXPECT_EQ(params.Logging, c.expected.Logging);
  EXPECT_EQ(params.SaveToFile, c.expected.SaveToFile);
  EXPECT_EQ(params.FileName, c.expected.FileName);
  EXPECT_EQ(params.RecordFormat, c.expected.RecordFormat);
  EXPECT_EQ(params.HasConnection, c.expected.HasConnection);
  EXPECT_EQ(params.ConnectionString, c.expected.ConnectionString);
  EXPECT_EQ(params.AllComPorts, c.expected.AllComPorts);
  EXPECT_EQ(params.AllUsbDevices, c.expected.AllUsbDevices);
}

// The string that /COM=2 yields: the port as given, with the baud rate fixed at 9600.
const std::string kCom2 = "provider=SERIAL_PORT;comport=2;baudrate=9600";

INSTANTIATE_TEST_SUITE_P(
    Options, ParseParamsTest,
    ::testing::Values(
        ParamsCase{{}, {}, TParamRec{}},
        ParamsCase{{"-help"}, {}, Rec([](TParamRec& r) { r.ShowHelp = true; })},
        ParamsCase{{"/HeLp"}, {}, Rec([](TParamRec& r) { r.ShowHelp = true; })},
        ParamsCase{{"/?"}, {}, Rec([](TParamRec& r) { r.ShowHelp = true; })},
        ParamsCase{{"/?x"}, {}, Rec([](TParamRec& r) { r.ShowHelp = true; })},
        ParamsCase{{"/helpme"}, {"Bad argument:'/helpme'!"}, TParamRec{}},
        ParamsCase{{"/com=3"}, {}, Rec([](TParamRec& r) {
                     // The option name is matched without regard to case, and /COM5 on the next
                     // row shows that the equals sign may be left out for COM.
                     r.HasConnection = true;
                     r.ConnectionString = "provider=SERIAL_PORT;comport=3;baudrate=9600";
                   })},
        ParamsCase{{"/COM5"}, {}, Rec([](TParamRec& r) {
                     r.HasConnection = true;
                     r.ConnectionString = "provider=SERIAL_PORT;comport=5;baudrate=9600";
                   })},
        ParamsCase{{"-com=05"}, {}, Rec([](TParamRec& r) {
                     r.HasConnection = true;
                     // The port text is kept as typed, leading zero included, and is not converted
                     // to a number.
                     r.ConnectionString = "provider=SERIAL_PORT;comport=05;baudrate=9600";
                   })},
        ParamsCase{{"/com=$0a"}, {}, Rec([](TParamRec& r) {
                     r.HasConnection = true;
                     // Letters in the port are upper-cased, so $0a becomes $0A.
                     r.ConnectionString = "provider=SERIAL_PORT;comport=$0A;baudrate=9600";
                   })},
        ParamsCase{{"/COM="}, {"Bad ComPort"}, TParamRec{}},
        ParamsCase{{"/COMPORT=5"}, {"Bad ComPort"}, TParamRec{}},
        ParamsCase{{"/COM=3;provider=TCP_CLIENT"}, {"Bad ComPort"}, TParamRec{}},
        ParamsCase{{"/COM=x", "/COM=2"}, {"Bad ComPort"}, Rec([](TParamRec& r) {
                     // The bad /COM=x sets no connection, so the later /COM=2 is taken without a
                     // redeclaration message.
                     r.HasConnection = true;
                     r.ConnectionString = kCom2;
                   })},
        ParamsCase{{"/COM", "/nolog"}, {}, Rec([](TParamRec& r) {
                     // /COM with nothing after it asks for all COM ports rather than one; Logging
                     // false comes from /nolog.
                     r.AllComPorts = true;
                     r.Logging = false;
                   })},
        ParamsCase{{"/COM=3", "/COM"}, {}, Rec([](TParamRec& r) {
                     // The single port and the all-ports flag both stay set in one record.
                     r.AllComPorts = true;
                     r.HasConnection = true;
                     r.ConnectionString = "provider=SERIAL_PORT;comport=3;baudrate=9600";
                   })},
        ParamsCase{{"/usb"}, {}, Rec([](TParamRec& r) { r.AllUsbDevices = true; })},
        ParamsCase{{"/usb=ab12", "/USB"}, {}, Rec([](TParamRec& r) {
                     r.AllUsbDevices = true;
                     r.HasConnection = true;
                     // The serial number is upper-cased like the COM port, and the bare /USB only
                     // adds the all-devices flag without touching the connection.
                     r.ConnectionString = "provider=FTD_USB;serial_number=AB12;baudrate=9600";
                   })},
        ParamsCase{{"/USB="}, {}, Rec([](TParamRec& r) {
                     r.HasConnection = true;
                     // Unlike /COM=, an empty /USB= is accepted and gives an empty serial number.
                     r.ConnectionString = "provider=FTD_USB;serial_number=;baudrate=9600";
                   })},
        ParamsCase{{"/TCP=192.168.1.254"}, {}, Rec([](TParamRec& r) {
                     r.HasConnection = true;
                     // Without a port the TCP string gets port 10001, and TCP strings end with a
                     // semicolon, unlike the serial ones.
                     r.ConnectionString = "provider=TCP_CLIENT;host=192.168.1.254;port=10001;";
                   })},
        ParamsCase{{"/tcp=10.0.0.1:80", "/COM=1"}, {"Connection redeclared!"}, Rec([](TParamRec& r) {
                     // The first connection wins: the later /COM=1 only adds a message and leaves
                     // the TCP string alone.
                     r.HasConnection = true;
                     r.ConnectionString = "provider=TCP_CLIENT;host=10.0.0.1;port=80;";
                   })},
        ParamsCase{{"/COM=2", "/USB=x", "/TCP=1.2.3.4"},
                   {"Connection redeclared!", "Connection redeclared!"},
                   Rec([](TParamRec& r) {
                     // Each further connection option reports once, so two extra options give two
                     // identical messages.
                     r.HasConnection = true;
                     r.ConnectionString = kCom2;
                   })},
        ParamsCase{{"/TCP=10.0.0.256:80"}, {"Bad IP address!"}, TParamRec{}},
        ParamsCase{{"/TCP=host.example:80"}, {"Bad IP address!"}, TParamRec{}},
        ParamsCase{{"/TCP="}, {"Bad IP address!"}, TParamRec{}},
        ParamsCase{{"/TCP=10.0.0.1:abc"}, {"Bad TCP port!"}, Rec([](TParamRec& r) {
                     // A bad port still leaves the connection set, with the host part only and no
                     // port field in the string.
                     r.HasConnection = true;
                     r.ConnectionString = "provider=TCP_CLIENT;host=10.0.0.1;";
                   })},
        ParamsCase{{"/TCP=010.000.000.001:80"},  // the host as understood, not octal for a resolver
                   {},
                   Rec([](TParamRec& r) {
                     r.HasConnection = true;
                     r.ConnectionString = "provider=TCP_CLIENT;host=10.0.0.1;port=80;";
                   })},
        ParamsCase{{"/TCP=$7F.0.0.X1"}, {}, Rec([](TParamRec& r) {
                     r.HasConnection = true;
                     // Octets follow the integer rule, so $7F reads as 127 and X1 as 1, and the
                     // host is written back in decimal.
                     r.ConnectionString = "provider=TCP_CLIENT;host=127.0.0.1;port=10001;";
                   })},
        ParamsCase{{"/TCP=10.0.0.1:99999"}, {}, Rec([](TParamRec& r) {
                     r.HasConnection = true;
                     // The port is not range-checked: 99999 passes into the string unchanged.
                     r.ConnectionString = "provider=TCP_CLIENT;host=10.0.0.1;port=99999;";
                   })},
        ParamsCase{{"/TCP"}, {"Bad argument:'/TCP'!"}, TParamRec{}},
        ParamsCase{{"/file=Data\\{DATETIME(YYYYMMDD)}.txt"}, {}, Rec([](TParamRec& r) {
                     // The file name is stored as given, braces and all; parsing expands no
                     // template.
                     r.SaveToFile = true;
                     r.FileName = "Data\\{DATETIME(YYYYMMDD)}.txt";
                   })},
        ParamsCase{{"/FILE="}, {}, Rec([](TParamRec& r) { r.SaveToFile = true; })},
        ParamsCase{{"/file=a", "-File=B", "/format=x", "/FORMAT={VALUE} C"}, {}, Rec([](TParamRec& r) {
                     r.SaveToFile = true;
                     // The last /file= and the last /format= win, and the option names match in
                     // either case with either prefix.
                     r.FileName = "B";
                     r.RecordFormat = "{VALUE} C";
                   })},
        ParamsCase{{"/", "-", "", "  ", "x", "/DST", "-dst"},
                   {"Bad argument:'/'!", "Bad argument:'-'!", "Bad argument:'x'!", "Bad argument:'/DST'!",
                    "Bad argument:'-dst'!"},
                   TParamRec{}},
        ParamsCase{{" \t/nolog\r\n"}, {}, Rec([](TParamRec& r) { r.Logging = false; })},
        ParamsCase{{"/ nolog"}, {}, Rec([](TParamRec& r) { r.Logging = false; })},
        ParamsCase{{std::string("/\xff\x01", 3)}, {std::string("Bad argument:'/\xff'!", 18)}, TParamRec{}},
        ParamsCase{
            {std::string(100000, 'x')}, {"Bad argument:'" + std::string(100000, 'x') + "'!"}, TParamRec{}}));

// The form for file names carries what the text's code page lacks ("\x1B..." groups); only /file=
// takes from it, and only when the option itself reads the same in both forms.
TEST(ParseParamsTest, TheFileNameComesFromTheFormForFileNames) {
  // Goes into FileName unchanged, so the test compares it byte for byte.
  const std::string exact =
      "\x1B\x80\x82\xC1\xF3"
      "d\x1B\x80\x82\xFA.txt";  // Łódź.txt
  const std::vector<std::string> args = {"/nolog",
                                         " /file=L\xF3"
                                         "dz.txt ",
                                         "/format=L\xF3"
                                         "dz"};
  // Matches args entry by entry; the fourth argument is a pointer, and the table rows pass none.
  const std::vector<std::string> paths = {"/nolog", " /file=" + exact + " ", "/format=" + exact};
  TParamRec params;
  ParseArguments(
      args, params, [](std::string_view) {}, &paths);
  // The spaces around the entry in the other form are trimmed, as they are in args.
  EXPECT_EQ(params.FileName, exact);
  // /format= ignores the other form and keeps the text from args.
  EXPECT_EQ(params.RecordFormat,
            "L\xF3"
            "dz");

  // Here the option name itself is spelt differently in the other form, so the /file= entry must
  // not be taken from it.
  const std::vector<std::string> respelt = {"/nolog",
                                            "\x1B\x80\x81\x8F"
                                            "file=x",
                                            "/format=x"};
  // The same record is parsed again, and FileName is overwritten with the args text instead of
  // keeping the first parse's value.
  ParseArguments(
      args, params, [](std::string_view) {}, &respelt);
  EXPECT_EQ(params.FileName,
            "L\xF3"
            "dz.txt");
}

TEST(ParseParamsTest, ResetsBooleansOfAReusedRecord) {
  TParamRec params;
  // Every boolean is set away from its default before an empty list is parsed.
  params.ShowHelp = params.SaveToFile = params.HasConnection = params.AllComPorts = params.AllUsbDevices =
      true;
  params.Logging = false;
  ParseArguments({}, params, [](std::string_view) {});
  EXPECT_FALSE(params.ShowHelp || params.SaveToFile || params.HasConnection || params.AllComPorts ||
               params.AllUsbDevices);
  // Logging defaults to true, so a reset turns it back on; strings are not checked here.
  EXPECT_TRUE(params.Logging);
}

}  // namespace
}  // namespace ulvar
