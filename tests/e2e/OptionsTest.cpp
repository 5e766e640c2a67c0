// The program's help and option messages, through the real executables on Linux and under wine.
#include <gtest/gtest.h>

#include "support/ComPorts.h"
#include "support/Process.h"

#if ULVAR_POSIX

#include <csignal>

namespace ulvar::test {
namespace {

// The exact help text expected byte for byte: every line ends in CR LF, and the trailing spaces on
// the option lines are part of it. Tests compare the whole output with EXPECT_EQ, so any change to
// the program's help must be copied here exactly.
const char kHelp[] =
    "\r\n"
    "  Thermometer reading console\r\n"
    "  ---------------------------\r\n"
    "\r\n"
    "  Ulvarconsole.exe\r\n"
    "\r\n"
    "   /? or /help      - Show this help\r\n"
    "\r\n"
    "   /COM=[N]         - Read temperature from device on port COM[N]. if [N] is   \r\n"
    "                      not defined, the function attempts to read temperature   \r\n"
    "                      from all installed COM ports.                            \r\n"
    "\r\n"
    "   /TCP=[IP]:[PORT] - Read temperature from Ethernet device with IP address    \r\n"
    "                      [IP] and on port [PORT].                                 \r\n"
    "\r\n"
    "   /file=[FILE]     - save measured temperature to file [FILE].                \r\n"
    "   /format=[FORMAT] - set format of record for saving measured value to file.  \r\n"
    "\r\n"
    "   /nolog           - Disable logging messages, show only measured temperature.\r\n"
    "\r\n"
    " Examples:\r\n"
    "\r\n"
    " Ulvarconsole /COM=1 /nolog\r\n"
    " Ulvarconsole /TCP=192.168.1.254:10001 /file={DATETIME(YYYYMMDD)}.txt "
    "/format=\"{DATETIME(YYYY MM.DD. HH.MM.SS)} - {VALUE}{CHR($0D)}{CHR($0A)}\"\r\n";

// Each test runs once per TTarget, Linux and Windows, and the instantiation at the end names each
// run by TargetName.
class OptionsTest : public ::testing::TestWithParam<TTarget> {
 protected:
  // Appends the arguments to the target's base command and runs it. The run must not time out and
  // must exit 0, with stderr shown on failure. The result is returned so each test can compare the
  // whole Output.
  TProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> command = UlvarCommand(GetParam());
    command.insert(command.end(), args.begin(), args.end());
    TProcessResult result = RunProcess(command);
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    return result;
  }
};

TEST_P(OptionsTest, NoArgumentsPrintsTheHelpWithCrLfLines) {
  ULVAR_REQUIRE_TARGET(GetParam());
  EXPECT_EQ(Run({}).Output, kHelp);
}

// In the first call the help option outranks a valid connection, so nothing is measured. The
// second call gives only the logging, file and format options with no connection, and it still
// gets the help.
TEST_P(OptionsTest, HelpWinsOverEverythingElse) {
  ULVAR_REQUIRE_TARGET(GetParam());
  EXPECT_EQ(Run({"/COM=3", "-HELP"}).Output, kHelp);
  EXPECT_EQ(Run({"/nolog", "/file=x.txt", "/format={VALUE}"}).Output, kHelp);
}

TEST_P(OptionsTest, RejectedArgumentsAreReportedThenTheHelpRuleDecides) {
  ULVAR_REQUIRE_TARGET(GetParam());
  EXPECT_EQ(Run({"/TCP=10.0.0.256"}).Output, std::string("Bad IP address!\r\n") + kHelp);
  EXPECT_EQ(Run({"/"}).Output, std::string("Bad argument:'/'!\r\n") + kHelp);
  EXPECT_EQ(Run({"/DST"}).Output, std::string("Bad argument:'/DST'!\r\n") + kHelp);
  EXPECT_EQ(Run({"x y", "-"}).Output, std::string("Bad argument:'x y'!\r\nBad argument:'-'!\r\n") + kHelp);
}

// Runs on Linux only. The colour code goes in at offset 2, right after the leading CR LF. The
// reset goes right after the CR LF that ends the dashes line, so the title and its underline are
// green and the blank line after them is not.
TEST(OptionsTerminalTest, HelpTitleIsGreenOnATerminal) {
  TProcessOptions options;
  options.OutputToTerminal = true;
  TProcessResult result = RunProcess(UlvarCommand(TTarget::Linux), options);
  std::string expected = kHelp;
  expected.insert(2, "\x1b[32m");
  expected.insert(expected.find("\r\n\r\n  Ulvar") + 2, "\x1b[0m");
  EXPECT_EQ(result.Output, expected);
}

// A bare /USB counts as a connection, so no help is shown, yet it produces no output at all.
TEST_P(OptionsTest, BareUsbPrintsNothing) {
  ULVAR_REQUIRE_TARGET(GetParam());
  EXPECT_EQ(Run({"/USB"}).Output, "");
}

// Both bad COM lines come out and /USB adds none. Because connections were declared, no help
// follows.
TEST_P(OptionsTest, MessagesOfDeclaredConnectionsComeFirst) {
  ULVAR_REQUIRE_TARGET(GetParam());
  EXPECT_EQ(Run({"/COM=x", "/USB", "/COM=2x"}).Output, "Bad ComPort\r\nBad ComPort\r\n");
}

// The first COM option is rejected, yet COM2 is still measured and runs the full twenty dots. A
// failed reading still exits with code 0.
TEST_P(OptionsTest, ARejectedConnectionDoesNotStopTheOneThatFollows) {
  ULVAR_REQUIRE_TARGET(GetParam());
  TComPorts ports(GetParam());  // no devices: COM2 does not answer
  TProcessOptions options;
  options.Environment = ports.Environment();
  TProcessResult result = RunUlvar(GetParam(), {"/COM=x", "/COM=2"}, options);
  EXPECT_EQ(result.Output,
            "Bad ComPort\r\nMeasuring\r\n....................\r\nCannot read temperature!\r\n");
  EXPECT_EQ(result.ExitCode, 0);
}

TEST_P(OptionsTest, ABadTcpPortLeavesTheHostDeclared) {
  ULVAR_REQUIRE_TARGET(GetParam());
  // Declared without a port key (port 0), the connection is tried and fails.
  EXPECT_EQ(Run({"/TCP=127.0.0.1:abc", "/nolog"}).Output,
            "Bad TCP port!\r\n....................\r\nCannot read temperature!\r\n");
}

// Builds both target variants of every OptionsTest; the lambda turns each parameter into the test
// name suffix.
INSTANTIATE_TEST_SUITE_P(Targets, OptionsTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });

}  // namespace
}  // namespace ulvar::test

#endif
