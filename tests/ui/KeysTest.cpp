// The real Ulvarsetup (and Ulvarsetup.exe under wine) on the suite's display with a window manager,
// driven by keys and clicks from outside the program (XTEST, as xdotool sends them): where the
// focus is when a dialog opens, what Enter and Escape do, and (Win32) how the dialog grows with
// the screen's DPI.
#include "platform/Config.h"

#if ULVAR_POSIX

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "comm/uf_TCPSetup.h"
#include "support/Process.h"

namespace ulvar::test {
namespace {

const std::string TcpString = "provider=TCP_CLIENT;host=127.0.0.1;port=10001";
const std::string TcpTitle = "Nastavení TCP";

std::string LineEnd(TTarget target) {
  return target == TTarget::Windows ? "\r\n" : "\n";
}

// xdotool with the suite's display; its output.
std::string Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> command{"xdotool"};
  command.insert(command.end(), args.begin(), args.end());
  TProcessOptions options;
  options.TimeoutMs = 15000;
  TProcessResult result = RunProcess(command, options);
  EXPECT_EQ(result.ExitCode, 0) << "xdotool " << args.front() << ": " << result.Errors;
  return result.Output;
}

class ExternalKeys : public ::testing::Test {
 protected:
  // One window manager, and one wine prefix that draws on the suite's display (the shared one of
  // the tests has no display), for the whole suite.
  static void SetUpTestSuite() {
    WindowManager = std::make_unique<TChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
    for (int i = 0; i < 250 && !WindowManagerReady(); ++i) ::usleep(20000);
    if (!UlvarCommand(TTarget::Windows).empty()) PrepareWine();
  }
  static void TearDownTestSuite() {
    if (!UlvarCommand(TTarget::Windows).empty()) RunProcess({"wineserver", "-k"}, WineOptions());
    WindowManager.reset();
  }

  static bool WindowManagerReady() {
    return RunProcess({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).Output.find("window id") !=
           std::string::npos;
  }

  static TProcessOptions WineOptions() {
    TProcessOptions options;
    options.Environment = {"WINEPREFIX=" + std::string(ULVAR_BUILD_DIR) + "/wineprefix-display",
                           "WINEDEBUG=-all"};
    options.TimeoutMs = 180000;
    return options;
  }

  static void PrepareWine() {
    TProcessOptions options = WineOptions();
    RunProcess({"wineserver", "-k"}, options);
    if (!FileExists(std::string(ULVAR_BUILD_DIR) + "/wineprefix-display/system.reg"))
      RunProcess({"wineboot", "-i"}, options);
    // COM1 the same on every machine, before the ports wine finds itself (the connection string
    // dialog lists this machine's ports); wine's device manager reads it when its server starts.
    RunProcess({"wine", "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM1", "/d", "/dev/null", "/f"},
               options);
    SetDpi(96);
    RunProcess({"wineserver", "-k"}, options);
    RunProcess({"wineserver", "-w"}, options);
    // Started here, wine's server and helpers are no children of the runs measured.
    RunProcess({"wineserver", "-p", "60"}, options);
    std::vector<std::string> warm = SetupCommand(TTarget::Windows);
    warm.push_back("--help");
    RunProcess(warm, options);
  }

  // Wine reads the screen's DPI from the registry as each program starts.
  static void SetDpi(int dpi) {
    RunProcess({"wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                "/d", std::to_string(dpi), "/f"},
               WineOptions());
  }

  // Starts Ulvarsetup with Args and gives its dialog's window once shown, with the keyboard focus;
  // empty when no window appeared.
  std::string Show(TTarget target, const std::vector<std::string>& args, const std::string& title,
                   std::unique_ptr<TChildProcess>& child) {
    std::vector<std::string> command = SetupCommand(target);
    command.insert(command.end(), args.begin(), args.end());
    TProcessOptions options = target == TTarget::Windows ? WineOptions() : TProcessOptions{};
    options.TimeoutMs = 30000;
    // A COM port list that is the same on every machine.
    options.Environment.push_back("ULVAR_COM_DIR=" + ComDir.Path());
    child = std::make_unique<TChildProcess>(command, options);
    std::string window;
    for (int i = 0; i < 300 && window.empty(); ++i) {
      TProcessResult found = RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
      window = found.Output.substr(0, found.Output.find('\n'));
      if (window.empty()) ::usleep(100000);
    }
    if (!window.empty()) Xdo({"windowfocus", "--sync", window});
    return window;
  }

  void SetUp() override { ::symlink("/dev/null", ComDir.File("com1").c_str()); }

  static std::unique_ptr<TChildProcess> WindowManager;
  TTempDir ComDir;
};

std::unique_ptr<TChildProcess> ExternalKeys::WindowManager;

struct TKeysCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Title;
  // xdotool key names; "type:" followed by text types it.
  std::vector<std::string> Keys;
  int ExitCode;
  std::string Output;  // without its line end
};

void PrintTo(const TKeysCase& row, std::ostream* os) {
  *os << row.Name;
}

const TKeysCase KeysCases[] = {
    // The host field has the focus with its text selected: typing replaces it.
    {"TcpTypingReplacesTheHostAndEnterIsOk",
     {TcpString},
     TcpTitle,
     {"type:192.168.7.7", "Return"},
     0,
     "provider=TCP_CLIENT;host=192.168.7.7;port=10001"},
    {"TcpEscapeIsCancel", {TcpString}, TcpTitle, {"ctrl+a", "type:10.0.0.1", "Escape"}, 1, ""},
    // The COM port list has the focus: Down picks its first port.
    {"ConnectionStringDownPicksThePortAndEnterIsOk",
     {},
     "Connection string dialog",
     {"Down", "Return"},
     0,
     "provider=SERIAL_PORT;comport=1"},
    {"ConnectionStringEscapeIsCancel", {}, "Connection string dialog", {"Escape"}, 1, ""},
    // No OK here: Enter presses the focused button, which does nothing; Escape closes it.
    {"UsbEscapeIsCancel",
     {"provider=FTD_USB;serial_number=A1B2C3"},
     "fFTDIdialog",
     {"Return", "Escape"},
     1,
     ""},
};

class ExternalKeysTable : public ExternalKeys,
                          public ::testing::WithParamInterface<std::tuple<TTarget, TKeysCase>> {};

TEST_P(ExternalKeysTable, TheDialogAnswersKeysFromOutside) {
  const auto& [target, row] = GetParam();
  ULVAR_REQUIRE_TARGET(target);
  std::unique_ptr<TChildProcess> setup;
  std::string window = Show(target, row.Args, row.Title, setup);
  ASSERT_FALSE(window.empty()) << "no window \"" << row.Title << "\" appeared";
  for (const std::string& key : row.Keys) {
    if (key.rfind("type:", 0) == 0)
      Xdo({"type", "--delay", "20", key.substr(5)});
    else
      Xdo({"key", key});
  }
  TProcessResult result = setup->Wait();
  EXPECT_FALSE(result.TimedOut) << "the dialog stayed open";
  EXPECT_EQ(result.ExitCode, row.ExitCode) << result.Errors;
  EXPECT_EQ(result.Output, row.Output.empty() ? "" : row.Output + LineEnd(target));
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ExternalKeysTable,
                         ::testing::Combine(::testing::Values(TTarget::Linux, TTarget::Windows),
                                            ::testing::ValuesIn(KeysCases)),
                         [](const auto& info) {
                           return TargetName(std::get<0>(info.param)) + std::get<1>(info.param).Name;
                         });

// The dialog and its controls grow with the screen's DPI: at 144 DPI the window is half as big
// again, and OK is where its design pixels, scaled, put it.
TEST_F(ExternalKeys, Win32DialogsScaleWithTheScreensDpi) {
  ULVAR_REQUIRE_TARGET(TTarget::Windows);
  TfTCPIPDialog design;
  const TControl& ok = design["cmdOK"];
  const TControl& panel = design["pBottom"];  // at the bottom, as high as designed
  const int okX = ok.Left + ok.Width / 2;
  const int okY = design.Height - panel.Height + ok.Top + ok.Height / 2;
  struct TRestore {
    ~TRestore() { SetDpi(96); }
  } restore;
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    SetDpi(dpi);
    std::unique_ptr<TChildProcess> setup;
    std::string window = Show(TTarget::Windows, {TcpString}, TcpTitle, setup);
    ASSERT_FALSE(window.empty());
    std::string geometry = Xdo({"getwindowgeometry", "--shell", window});
    auto value = [&](const std::string& name) {
      size_t at = geometry.find(name + "=");
      return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + name.size() + 1);
    };
    EXPECT_NEAR(value("WIDTH"), design.Width * dpi / 96, 2);
    EXPECT_NEAR(value("HEIGHT"), design.Height * dpi / 96, 2);
    Xdo({"mousemove", "--window", window, std::to_string(okX * dpi / 96), std::to_string(okY * dpi / 96)});
    Xdo({"click", "1"});
    TProcessResult result = setup->Wait();
    EXPECT_FALSE(result.TimedOut) << "OK was not where it should be";
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(result.Output, TcpString + "\r\n");
  }
}

}  // namespace
}  // namespace ulvar::test

#endif
