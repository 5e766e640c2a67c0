// Ulvarsetup, the dialogs' host, through the real executables on Linux and under wine; and that
// the console links no GUI library.
#include <gtest/gtest.h>

#include "support/Process.h"

#if ULVAR_POSIX

namespace ulvar::test {
namespace {

// Messages end in CRLF on the Windows target and LF on Linux, so each expected error or help line
// is built with this ending for the target under test.
std::string LineEnd(TTarget target) {
  return target == TTarget::Windows ? "\r\n" : "\n";
}

// Appends the arguments to the target's setup command and runs it. A timeout is recorded as a
// failure, but the result is still returned so the caller's own checks report what the program did
// print.
TProcessResult RunSetup(TTarget target, const std::vector<std::string>& args, TProcessOptions options = {}) {
  std::vector<std::string> command = SetupCommand(target);
  command.insert(command.end(), args.begin(), args.end());
  TProcessResult result = RunProcess(command, options);
  EXPECT_FALSE(result.TimedOut);
  return result;
}

// Without a display nothing on either system may wait for a user.
TProcessOptions NoDisplay() {
  TProcessOptions options;
  // Both display variables are set but empty, and the program reports this as "DISPLAY is not
  // set", so an empty value counts as unset.
  options.Environment = {"DISPLAY=", "WAYLAND_DISPLAY="};
  // A run that would wait for a user ends after 60 s as TimedOut instead of hanging the suite, and
  // RunSetup turns that into a failure.
  options.TimeoutMs = 60000;
  return options;
}

// A build without GTK has no dialog module, and so no Linux dialogs to speak of.
#define ULVAR_REQUIRE_GTK_MODULE()                                       \
  do {                                                                   \
    if (!FileExists(std::string(ULVAR_BUILD_DIR) + "/app/ulvar-gtk.so")) \
      GTEST_SKIP() << "built without GTK 3: no dialog module";           \
  } while (0)

// Runs for each target; every test first calls ULVAR_REQUIRE_TARGET, which presumably skips a
// target that cannot run here.
class SetupProgramTest : public ::testing::TestWithParam<TTarget> {};

TEST_P(SetupProgramTest, HelpAndRefusalsWithTheirExitCodes) {
  ULVAR_REQUIRE_TARGET(GetParam());
  const std::string end = LineEnd(GetParam());
  TProcessResult help = RunSetup(GetParam(), {"--help"}, NoDisplay());
  EXPECT_EQ(help.ExitCode, 0);
  // rfind(text, 0) can only match at position 0, so this checks that the help begins with its
  // heading line, whatever follows.
  EXPECT_EQ(help.Output.rfind("Ulvarsetup - shows the setup dialog of a thermometer connection" + end, 0),
            0u);

  // An unregistered provider is refused with exit code 2, nothing on standard output and a single
  // line on standard error naming it in quotes.
  TProcessResult unknown = RunSetup(GetParam(), {"provider=NOPE;host=h"}, NoDisplay());
  EXPECT_EQ(unknown.ExitCode, 2);
  EXPECT_EQ(unknown.Output, "");
  EXPECT_EQ(unknown.Errors, "Ulvarsetup: no provider is registered as \"NOPE\"" + end);

  // A known provider whose port is not an integer is refused with the same exit code 2.
  TProcessResult bad = RunSetup(GetParam(), {"provider=TCP_CLIENT;host=h;port=x"}, NoDisplay());
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_EQ(bad.Errors, "Ulvarsetup: 'x' is not a valid integer value" + end);

  // The COM port provider's dialog is the system's: Windows has one only for a port it knows.
  TProcessResult port = RunSetup(GetParam(), {"provider=SERIAL_PORT;comport=77"}, NoDisplay());
  // Both targets refuse with exit code 2 but with different messages: COM77 has no configuration
  // under Windows, while Linux offers no SERIAL_PORT dialog at all.
  EXPECT_EQ(port.ExitCode, 2);
  EXPECT_EQ(port.Output, "");
  EXPECT_EQ(port.Errors,
            GetParam() == TTarget::Windows
                ? "Ulvarsetup: cannot show a dialog: the system has no configuration for COM77\r\n"
                : "Ulvarsetup: SERIAL_PORT has no setup dialog on this system\n");
}

// Test names end in the target's name, via TargetName, rather than a parameter index.
INSTANTIATE_TEST_SUITE_P(Targets, SetupProgramTest, ::testing::Values(TTarget::Linux, TTarget::Windows),
                         [](const auto& info) { return TargetName(info.param); });

TEST(SetupProgramLinuxTest, WithoutADisplayItSaysSoOnOneLine) {
  ULVAR_REQUIRE_GTK_MODULE();
  // The empty string stands for a run with no arguments; both runs must fail on the missing
  // display and print the same single line.
  for (const char* arg : {"", "provider=TCP_CLIENT;host=127.0.0.1;port=10001"}) {
    std::vector<std::string> args;
    if (*arg != '\0') args.push_back(arg);
    TProcessResult result = RunSetup(TTarget::Linux, args, NoDisplay());
    EXPECT_EQ(result.ExitCode, 2) << arg;
    EXPECT_EQ(result.Output, "") << arg;
    EXPECT_EQ(result.Errors, "Ulvarsetup: cannot show a dialog: no display (DISPLAY is not set)\n") << arg;
  }
  TProcessOptions gone = NoDisplay();
  // DISPLAY is now set to a display number that no server answers, so the message moves from "not
  // set" to "cannot open display" with that name.
  gone.Environment = {"DISPLAY=:65000", "WAYLAND_DISPLAY="};
  TProcessResult result = RunSetup(TTarget::Linux, {}, gone);
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Errors, "Ulvarsetup: cannot show a dialog: cannot open display :65000\n");
}

TEST(SetupProgramLinuxTest, TheDialogModuleIsLoadedOnlyWhenADialogIsAskedFor) {
  ULVAR_REQUIRE_GTK_MODULE();
  TProcessOptions options = NoDisplay();
  // LD_DEBUG=files makes the dynamic loader log every file it loads to standard error, so Errors
  // shows whether the module was loaded. An unknown provider is refused before the module is
  // touched; a run with no arguments asks for a dialog and loads it, even though there is no
  // display to show it on.
  options.Environment.push_back("LD_DEBUG=files");
  EXPECT_EQ(RunSetup(TTarget::Linux, {"provider=NOPE"}, options).Errors.find("ulvar-gtk.so"),
            std::string::npos);
  EXPECT_NE(RunSetup(TTarget::Linux, {}, options).Errors.find("ulvar-gtk.so"), std::string::npos);
}

TEST(SetupProgramLinuxTest, NoProgramLinksAGuiLibrary) {
  const std::string app = std::string(ULVAR_BUILD_DIR) + "/app/";
  for (const char* program : {"Ulvarconsole", "Ulvarsetup"}) {
    // ldd must succeed, or the searches below would pass on empty output.
    TProcessResult ldd = RunProcess({"ldd", app + program});
    ASSERT_EQ(ldd.ExitCode, 0) << program;
    // Plain substring matches, so any version or variant of each library counts.
    for (const char* gui : {"libgtk", "libgdk", "libX11", "libwayland", "libglib"})
      EXPECT_EQ(ldd.Output.find(gui), std::string::npos) << program << " links " << gui;
  }
  // The module itself is what brings GTK.
  ULVAR_REQUIRE_GTK_MODULE();
  // GTEST_SKIP ends the test, so the skip comes only after both programs have been checked, which
  // lets builds without GTK run that part too.
  TProcessResult module = RunProcess({"ldd", app + "ulvar-gtk.so"});
  EXPECT_NE(module.Output.find("libgtk-3.so"), std::string::npos);
}

}  // namespace
}  // namespace ulvar::test

#endif
