/*
 * Runs the Ulvarsetup entry point in-process through RunSetupProgram, which returns the exit code
 * together with what went to standard output and standard error. TScriptedViews stands in for the
 * user: each form the program would show is handed to the lambda, which reads fields and clicks
 * buttons. The tests cover help, misuse and refusals with exit code 2, OK with the provider's
 * string on output and exit code 0, Cancel with exit code 1, and a run with no argument.
 */
#include "app/uSetupProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/uStartup.h"
#include "comm/uCommunicationRegistry.h"
#include "platform/Config.h"
#include "support/FormScript.h"
#include "support/MemoryLink.h"
#include "tools/thermosim/TcpDevice.h"

namespace ulvar {
namespace {

using test::TScriptedViews;

// Output and error lines end with the platform's line ending, so expected text appends this.
const std::string LineEnd = ULVAR_WINDOWS ? "\r\n" : "\n";

class SetupProgram : public ::testing::Test {
 protected:
  TUnits Units;
};

TEST_F(SetupProgram, HelpAndMisuse) {
  // Options match without regard to case, so --HELP gives the help with exit code 0.
  TSetupRun help = RunSetupProgram({"--HELP"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Output.rfind("Ulvarsetup - shows the setup dialog", 0), 0u);
  EXPECT_NE(help.Output.find("  Ulvarsetup \"CONNECTION STRING\"" + LineEnd), std::string::npos);
  EXPECT_EQ(RunSetupProgram({"/?"}).Output, help.Output);

  // Two words are refused with exit code 2, even though together they would make one string.
  TSetupRun two = RunSetupProgram({"provider=TCP_CLIENT;host=h", "port=1"});
  EXPECT_EQ(two.ExitCode, 2);
  EXPECT_EQ(two.Errors, "Ulvarsetup: one connection string at most, in quotes (Ulvarsetup --help)" + LineEnd);
}

// What cannot be shown: one line on standard error, exit code 2, nothing on standard output.
struct RefusedCase {
  const char* Argument;  // "" for none
  bool Views;
  const char* Error;
};

class SetupProgramRefuses : public SetupProgram, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SetupProgramRefuses, WithOneLineAndExitCodeTwo) {
  const RefusedCase& c = GetParam();
  // A provider without a setup dialog.
  RegisterProvider(ProviderClass<test::TMemoryLink>(), "PLAIN");
  int shown = 0;
  {
    TScriptedViews views([&](TForm&) { ++shown; });
    // Clearing after the scripted views are installed leaves no view at all, for the rows that
    // expect the missing-views refusal.
    if (!c.Views) ClearFormViews();
    // An empty Argument selects a run with no word at all, not a run with one empty word.
    TSetupRun run = *c.Argument != '\0' ? RunSetupProgram({c.Argument}) : RunSetupProgram({});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, std::string("Ulvarsetup: ") + c.Error + LineEnd);
  }
  // Checked after the views go out of scope: no row may show any form.
  EXPECT_EQ(shown, 0);
  // Undoes the registration made at the start of the test.
  UnregisterProvider(ProviderClass<test::TMemoryLink>());
}

std::vector<RefusedCase> RefusedCases() {
  std::vector<RefusedCase> cases{
      {"", false, "cannot show a dialog: no dialog views are installed"},
      {"provider=TCP_CLIENT;host=h;port=1", false, "cannot show a dialog: no dialog views are installed"},
      {"provider=NOPE;host=h", true, "no provider is registered as \"NOPE\""},
      {"host=h;port=1", true, "the connection string names no provider"},
      {"provider=TCP_CLIENT;host=h;port=x", true, "'x' is not a valid integer value"},
      {"provider = plain", true, "plain has no setup dialog"}};
  // The COM port provider's dialog is the system's, which only Windows has.
  if (ULVAR_POSIX)
    cases.push_back(
        {"provider=SERIAL_PORT;comport=1", true, "SERIAL_PORT has no setup dialog on this system"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupProgramRefuses, ::testing::ValuesIn(RefusedCases()));

TEST_F(SetupProgram, OkPrintsTheProvidersStringAndCancelPrintsNothing) {
  {
    TScriptedViews views([](TForm& form) {
      EXPECT_EQ(form.Caption, "Nastavení TCP");
      EXPECT_EQ(form["txtHost"].Text, "127.0.0.1");
      form.UserSetText("txtHost", "10.9.8.7");
      form.UserClick("cmdOK");
    });
    // The dialog starts from the given string, and Output carries the string rebuilt from its
    // edited fields.
    TSetupRun run = RunSetupProgram({"provider=TCP_CLIENT;host=127.0.0.1;port=10001"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, "provider=TCP_CLIENT;host=10.9.8.7;port=10001" + LineEnd);
    EXPECT_EQ(run.Errors, "");
  }
  TScriptedViews views([](TForm& form) {
    form.UserSetText("txtHost", "10.9.8.7");
    form.UserClick("cmdCancel");
  });
  TSetupRun run = RunSetupProgram({"provider=TCP_CLIENT;host=127.0.0.1;port=10001"});
  // Cancel discards the edit: exit code 1 and nothing on either stream.
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(run.Errors, "");
}

TEST_F(SetupProgram, ShowingTheDialogOpensNoLink) {
  TTcpDevice device;
  uint16_t port = device.Start();
  TScriptedViews views([](TForm& form) { form.UserClick("cmdOK"); });
  // ACTIVE=1 is dropped from the printed string, and the device must see no connection while the
  // dialog is shown.
  TSetupRun run =
      RunSetupProgram({"provider=TCP_CLIENT;host=127.0.0.1;port=" + std::to_string(port) + ";ACTIVE=1"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, "provider=TCP_CLIENT;host=127.0.0.1;port=" + std::to_string(port) + LineEnd);
  EXPECT_FALSE(device.WaitAccepted(1, 100));
}

TEST_F(SetupProgram, AloneItPrintsTheStringOfTheConnectionStringDialog) {
  TScriptedViews views([](TForm& form) {
    // With no argument the provider is picked in the dialog; TabSheet2 is the page whose result
    // the expected TCP_CLIENT string shows.
    form.UserSelect("pageProvider", form.IndexOf("TabSheet2"));
    form.UserSetText("txtTCPHost", "10.0.0.1");
    form.UserClick("cmdOK");
  });
  TSetupRun run = RunSetupProgram({});
  EXPECT_EQ(run.ExitCode, 0);
  // The port is never typed, yet it comes out as 10001.
  EXPECT_EQ(run.Output, "provider=TCP_CLIENT;host=10.0.0.1;port=10001" + LineEnd);
}

}  // namespace
}  // namespace ulvar
