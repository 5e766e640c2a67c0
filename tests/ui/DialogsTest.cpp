// The dialogs through the real views (GTK under Xvfb, Win32 under wine), driven as a user would.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/uSetupProgram.h"
#include "app/uStartup.h"
#include "comm/uf_ConnStrDlg.h"
#include "comm/uf_FTDISetup.h"
#include "comm/uf_TCPSetup.h"
#include "platform/Config.h"
#include "ui/Driver.h"
#include "ui/FormViews.h"

namespace ulvar::test {
namespace {

// The line end expected after the setup program's output on the platform this test is built for.
const std::string LineEnd = ULVAR_WINDOWS ? "\r\n" : "\n";

// Each test installs the real form views and stops at once, with the reason as message, when they
// cannot be used. TearDown removes them, so the next test installs them anew.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFormViews();
    ASSERT_EQ(FormViewsUnavailable(), nullptr) << FormViewsUnavailable();
  }
  void TearDown() override { ClearFormViews(); }

  TUnits Units;
};

TEST_F(Dialogs, UlvarsetupPrintsTheNewHostTypedIntoTheTcpDialog) {
  TSetupRun run;
  Drive(
      TfTCPIPDialog(),
      [](TDriver& user) {
        EXPECT_EQ(user.Title(), "Nastavení TCP");
        EXPECT_EQ(user.Text("txtHost"), "127.0.0.1");
        EXPECT_EQ(user.Text("sePort"), "10001");
        user.Type("txtHost", "192.168.7.7");
        user.Click("cmdOK");
      },
      [&] { run = RunSetupProgram({"provider=TCP_CLIENT;host=127.0.0.1;port=10001"}); });
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  // Only the host changes; provider and port are written back as given, followed by one line end.
  EXPECT_EQ(run.Output, "provider=TCP_CLIENT;host=192.168.7.7;port=10001" + LineEnd);
}

TEST_F(Dialogs, ThePortsArrowsStepFromThePortShown) {
  TSetupRun run;
  Drive(
      TfTCPIPDialog(),
      [](TDriver& user) {
        user.Spin("sePort", -1);
        // The arrows step from the 10001 shown: -1 gives 10000, then +2 gives 10002, which OK
        // writes into the output.
        EXPECT_EQ(user.Text("sePort"), "10000");
        user.Spin("sePort", 2);
        EXPECT_EQ(user.Text("sePort"), "10002");
        user.Click("cmdOK");
      },
      [&] { run = RunSetupProgram({"provider=TCP_CLIENT;host=127.0.0.1;port=10001"}); });
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  EXPECT_EQ(run.Output, "provider=TCP_CLIENT;host=127.0.0.1;port=10002" + LineEnd);
}

TEST_F(Dialogs, UlvarsetupPrintsNothingOnCancel) {
  TSetupRun run;
  Drive(
      TfTCPIPDialog(),
      [](TDriver& user) {
        user.Type("txtHost", "192.168.7.7");
        user.Click("cmdCancel");
      },
      [&] { run = RunSetupProgram({"provider=TCP_CLIENT;host=127.0.0.1;port=10001"}); });
  // Cancel gives exit code 1 and no output, so the host typed before it never leaves the dialog.
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Output, "");
}

TEST_F(Dialogs, TcpDialogAppliesThenCancelsWithOnlyTheRemotePage) {
  std::string host = "10.0.0.1";
  uint16_t port = 10001;
  bool result = false;
  Drive(
      TfTCPIPDialog(),
      [](TDriver& user) {
        EXPECT_TRUE(user.Visible("tsClient"));
        EXPECT_FALSE(user.Visible("tsServer"));
        EXPECT_EQ(user.ActivePage("pcPage"), "tsClient");
        EXPECT_EQ(user.Text("gbHost"), "Host IP");
        EXPECT_FALSE(user.Enabled("cmdAply"));
        user.Type("txtHost", "10.0.0.2");
        EXPECT_TRUE(user.Enabled("cmdAply"));
        // How the dialog reads a port that is no number, shown to the user.
        user.Type("sePort", "abc");
        EXPECT_EQ(user.Text("lblPortNote"), "Not a number: 0 is used");
        user.Click("cmdAply");
        EXPECT_FALSE(user.Enabled("cmdAply"));
        EXPECT_EQ(user.Text("sePort"), "abc");
        user.Type("txtHost", "10.0.0.3");
        user.Click("cmdCancel");
      },
      [&] { result = ExecuteTcpDialog("TCP", host, port); });
  EXPECT_TRUE(result);
  EXPECT_EQ(host, "10.0.0.2");
  EXPECT_EQ(port, 0);
}

TEST_F(Dialogs, TcpDialogClosedWithTheCloseBoxChangesNothing) {
  std::string host = "10.0.0.1";
  uint16_t port = 10001;
  bool result = true;
  Drive(
      TfTCPIPDialog(),
      [](TDriver& user) {
        user.Type("sePort", "70000");
        // 4464 is 70000 − 65536.
        EXPECT_EQ(user.Text("lblPortNote"), "Out of range: 4464 is used");
        user.CloseBox();
      },
      [&] { result = ExecuteTcpDialog("TCP", host, port); });
  // The close box ends the dialog with no Apply, so the result is false and the caller's host and
  // port keep their values.
  EXPECT_FALSE(result);
  EXPECT_EQ(host, "10.0.0.1");
  EXPECT_EQ(port, 10001);
}

// Typing a string selects its provider's page and fills that page's fields, and changing a field
// rewrites the string. The UDP page has no provider, so selecting it empties the string and
// disables OK.
TEST_F(Dialogs, ConnectionStringDialogKeepsPagesAndStringInStep) {
  std::string text;
  bool result = false;
  Drive(
      TfConnStrDlg(),
      [](TDriver& user) {
        EXPECT_EQ(user.Title(), "Connection string dialog");
        EXPECT_FALSE(user.Enabled("cmdOK"));
        user.Type("txtConnString", "provider=SERIAL_PORT;comport=7;parity=Odd");
        EXPECT_EQ(user.ActivePage("pageProvider"), "TabSheet1");
        EXPECT_TRUE(user.Enabled("cmdOK"));
        // Undecided, checked, unchecked, undecided again: the key comes and goes.
        EXPECT_EQ(user.Check("chComDTR"), TCheckState::Grayed);
        user.Click("chComDTR");
        EXPECT_EQ(user.Check("chComDTR"), TCheckState::Unchecked);
        // In the expected strings, the keys after provider keep alphabetical order: comport,
        // databits, dtr, parity.
        EXPECT_EQ(user.Text("txtConnString"), "provider=SERIAL_PORT;comport=7;dtr=0;parity=Odd");
        user.Click("chComDTR");
        EXPECT_EQ(user.Check("chComDTR"), TCheckState::Checked);
        user.Click("chComDTR");
        EXPECT_EQ(user.Check("chComDTR"), TCheckState::Grayed);
        EXPECT_EQ(user.Text("txtConnString"), "provider=SERIAL_PORT;comport=7;parity=Odd");
        user.Select("cbComDatabits", 5);
        EXPECT_EQ(user.Text("txtConnString"), "provider=SERIAL_PORT;comport=7;databits=8;parity=Odd");

        user.SelectPage("pageProvider", "TabSheet3");
        EXPECT_EQ(user.Text("txtConnString"), "");
        EXPECT_EQ(user.Text("lblNote"), "No provider serves UDP connections");
        EXPECT_FALSE(user.Enabled("cmdOK"));

        user.Type("txtConnString", "provider=TCP_CLIENT;host=10.0.0.5;port=502");
        EXPECT_EQ(user.ActivePage("pageProvider"), "TabSheet2");
        EXPECT_EQ(user.Text("txtTCPHost"), "10.0.0.5");
        EXPECT_EQ(user.Text("ieTCPPort"), "502");
        user.Type("ieTCPPort", "503");
        EXPECT_EQ(user.Text("txtConnString"), "provider=TCP_CLIENT;host=10.0.0.5;port=503");
        user.Click("cmdOK");
      },
      [&] { result = ExecuteConnStrDialog(text); });
  EXPECT_TRUE(result);
  EXPECT_EQ(text, "provider=TCP_CLIENT;host=10.0.0.5;port=503");
}

TEST_F(Dialogs, UlvarsetupShowsTheFtdiDialogWhichEndsOnlyWithItsCloseBox) {
  TSetupRun run;
  Drive(
      TfFTDIdialog(),
      [](TDriver& user) {
        EXPECT_EQ(user.Title(), "fFTDIdialog");
        EXPECT_EQ(user.Text("GroupBox1"), "GroupBox1");
        EXPECT_EQ(user.Text("Label1"), "19200");
        user.Click("Button1");
        user.Click("Button3");
        user.CloseBox();
      },
      [&] { run = RunSetupProgram({"provider=FTD_USB;serial_number=A1B2;baudrate=19200"}); });
  // The buttons leave no trace in the result. The close box, the only way out, gives exit code 1
  // and no output, as a cancel does.
  EXPECT_EQ(run.ExitCode, 1) << run.Errors;
  EXPECT_EQ(run.Output, "");
}

#if ULVAR_WINDOWS
// Moved to a monitor of 144 DPI, a dialog grows by half: the client area of a dialog of fixed size
// (a sizeable one takes the size the system suggests), every control with a size of its own
// design, and their text. Lists are as high as their font; a spin edit's arrows are the system's.
TEST_F(Dialogs, Win32DialogsGrowWithTheMonitorsDpi) {
  std::string host = "10.0.0.1", text;
  uint16_t port = 10001;
  TfTCPIPDialog tcp;
  TfConnStrDlg connection;
  TfFTDIdialog usb;
  const std::pair<const TForm*, std::function<void()>> dialogs[] = {
      {&tcp, [&] { ExecuteTcpDialog("TCP", host, port); }},
      {&connection, [&] { ExecuteConnStrDialog(text); }},
      {&usb, [&] { RunSetupProgram({"provider=FTD_USB;serial_number=A1B2"}); }},
  };
  // The init-capture copies the pointer out of the structured binding, so the lambda can use it.
  for (const auto& [layout, show] : dialogs) {
    SCOPED_TRACE(layout->Name);
    Drive(
        *layout,
        [&, layout = layout](TDriver& user) {
          using K = TControlKind;
          std::vector<const TControl*> controls;
          for (const TControl& c : layout->Controls)
            if (c.Kind != K::Panel && c.Kind != K::Page) controls.push_back(&c);
          std::vector<TExtent> before;
          // Sizes are measured before the change, in the same order as controls, so before[i]
          // pairs with controls[i]; the empty name measures the client area.
          for (const TControl* c : controls) before.push_back(Win32Extent(user, c->Name));
          TExtent client = Win32Extent(user, "");
          Win32ChangeDpi(user, 144);
          if (layout->ClientSized) {
            // Integer arithmetic truncates, so 101 becomes 151 rather than 151.5; the tolerance of
            // 1 absorbs that and the system's own rounding.
            EXPECT_NEAR(Win32Extent(user, "").Width, client.Width * 3 / 2, 1);
            EXPECT_NEAR(Win32Extent(user, "").Height, client.Height * 3 / 2, 1);
          }
          for (size_t i = 0; i < controls.size(); ++i) {
            const TControl& c = *controls[i];
            SCOPED_TRACE(c.Name);
            TExtent after = Win32Extent(user, c.Name);
            if (c.Kind != K::SpinEdit) {
              EXPECT_NEAR(after.Width, before[i].Width * 3 / 2, 1);
            }
            if (c.Kind != K::ComboBox && c.Kind != K::DropDownList) {
              EXPECT_NEAR(after.Height, before[i].Height * 3 / 2, 1);
            }
            EXPECT_NEAR(after.FontHeight, before[i].FontHeight * 3 / 2, 1);
          }
          user.CloseBox();
        },
        show);
  }
}
#endif

}  // namespace
}  // namespace ulvar::test
