/*
 * Checks the TCP/IP setup dialog in three ways: through ExecuteTcpDialog with scripted views,
 * directly on a TfTCPIPDialog, and through the TCP client provider's ShowSetupDialog. Apply and OK
 * store the fields into ResultHost, ResultPort and ResultLocalPort. ExecuteTcpDialog hands these
 * to the caller when the dialog ended with OK or after an Apply, and otherwise leaves the caller's
 * values alone. Port fields read any text, and a mark says which port is used. Captions come from
 * TCPSetupTexts when ApplyTexts runs.
 */
#include "comm/uf_TCPSetup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/uci_ITCPClientInterface.h"
#include "support/FormScript.h"

namespace ulvar {
namespace {

using test::TScriptedViews;

TEST(TCPSetupDialog, ApplyIsEnabledByChangesAndACancelAfterApplyKeepsTheAppliedValues) {
  TScriptedViews views([](TForm& form) {
    // Apply starts disabled and any edit enables it; pressing it stores the values and disables it
    // again.
    EXPECT_FALSE(form["cmdAply"].Enabled);
    form.UserSetText("txtHost", "10.0.0.7");
    EXPECT_TRUE(form["cmdAply"].Enabled);
    form.UserSetText("sePort", "502");
    form.UserClick("cmdAply");
    EXPECT_FALSE(form["cmdAply"].Enabled);
    // Typed after the last Apply: dropped by the Cancel.
    form.UserSetText("txtHost", "10.0.0.8");
    EXPECT_TRUE(form["cmdAply"].Enabled);
    form.UserClick("cmdCancel");
  });
  std::string host = "192.168.1.254";
  uint16_t port = 10001;
  // The call returns true because an Apply happened, and the caller gets the applied values, not
  // the later ones.
  EXPECT_TRUE(ExecuteTcpDialog("Caption", host, port));
  EXPECT_EQ(host, "10.0.0.7");
  EXPECT_EQ(port, 502);
}

TEST(TCPSetupDialog, LeavingWithoutOkOrApplyChangesNothing) {
  // Both ways of leaving, Cancel and the close box, run with the same edits.
  for (bool closeBox : {false, true}) {
    TScriptedViews views([closeBox](TForm& form) {
      form.UserSetText("txtHost", "elsewhere");
      form.UserSetText("sePort", "1");
      if (closeBox)
        form.UserClose();
      else
        form.UserClick("cmdCancel");
    });
    std::string host = "192.168.1.254";
    uint16_t port = 10001;
    EXPECT_FALSE(ExecuteTcpDialog("Caption", host, port));
    EXPECT_EQ(host, "192.168.1.254");
    EXPECT_EQ(port, 10001);
  }
}

TEST(TCPSetupDialog, ShowsOnlyTheRemotePageWithTheRunTimeCaptionsAndTheValuesGiven) {
  TScriptedViews views([](TForm& form) {
    EXPECT_EQ(form.Caption, "Remote device");
    EXPECT_TRUE(form["tsClient"].Visible);
    EXPECT_FALSE(form["tsServer"].Visible);
    // Only the client page is visible, and it is the selected one.
    EXPECT_EQ(form["pcPage"].ItemIndex, form.IndexOf("tsClient"));
    std::vector<std::string> captions;
    for (const char* name : {"tsClient", "gbHost", "gbPort", "tsServer", "gbLocPort", "chLocalPort", "cmdOK",
                             "cmdCancel", "cmdAply"})
      captions.push_back(form[name].Caption);
    EXPECT_EQ(captions, (std::vector<std::string>{"Remote", "Host IP", "Port", "Local", "Local port",
                                                  "Automatic local port", "OK", "Cancel", "Apply"}));
    EXPECT_EQ(form["txtHost"].Text, "device.local");
    // 65535, the top port, shows without a mark.
    EXPECT_EQ(form["sePort"].Text, "65535");
    EXPECT_EQ(form["sePort"].Mark, "");
    form.UserClick("cmdOK");
  });
  std::string host = "device.local";
  uint16_t port = 65535;
  EXPECT_TRUE(ExecuteTcpDialog("Remote device", host, port));
  EXPECT_EQ(host, "device.local");
  EXPECT_EQ(port, 65535);
}

TEST(TCPSetupDialog, ResourceCaptionsStandUntilApplyTexts) {
  TfTCPIPDialog dialog;
  EXPECT_EQ(dialog.Caption, "Configuration");
  EXPECT_EQ(dialog["gbHost"].Caption, " Host ");
  EXPECT_EQ(dialog["gbLocPort"].Caption, " Local port ");
  // TCPSetupTexts[1] is the gbHost caption. The global is restored right after ApplyTexts has
  // copied it, so later tests see the default text.
  TCPSetupTexts[1] = "Adresa";
  dialog.ApplyTexts();
  TCPSetupTexts[1] = "Host IP";
  EXPECT_EQ(dialog["gbHost"].Caption, "Adresa");
  EXPECT_TRUE(dialog["tsServer"].Visible);  // only ExecuteTcpDialog hides the page
}

// What the port fields read: 0 for text that is no integer, the low 16 bits of a wider number;
// the mark tells the user which port that is.
struct PortCase {
  const char* Text;
  uint16_t Port;
  const char* Mark;
};

class TCPSetupPorts : public ::testing::TestWithParam<PortCase> {};

// Both port fields get the same text, and Apply stores both.
TEST_P(TCPSetupPorts, TheFieldReadsAsTheDialogStoresIt) {
  const PortCase& c = GetParam();
  TfTCPIPDialog dialog;
  dialog.UserSetText("sePort", c.Text);
  dialog.UserSetText("seListenPort", c.Text);
  dialog.UserClick("cmdAply");
  EXPECT_EQ(dialog.ResultPort, c.Port);
  EXPECT_EQ(dialog.ResultLocalPort, c.Port);
  EXPECT_EQ(dialog["sePort"].Mark, c.Mark);
  EXPECT_EQ(dialog["lblPortNote"].Caption, c.Mark);
  EXPECT_EQ(dialog["lblListenPortNote"].Caption, c.Mark);
}

// Worked values: "$FF" is hex 255. 70000 keeps its low 16 bits, 70000 - 65536 = 4464. -1 wraps to
// 65535. Empty text is no number and gives 0.
INSTANTIATE_TEST_SUITE_P(Texts, TCPSetupPorts,
                         ::testing::Values(PortCase{"10001", 10001, ""}, PortCase{"$FF", 255, ""},
                                           PortCase{"abc", 0, "Not a number: 0 is used"},
                                           PortCase{"", 0, "Not a number: 0 is used"},
                                           PortCase{"70000", 4464, "Out of range: 4464 is used"},
                                           PortCase{"-1", 65535, "Out of range: 65535 is used"}));

TEST(TCPSetupDialog, TheHostIsTakenAsTypedAndTheAutomaticLocalPortIsZero) {
  TfTCPIPDialog dialog;
  // The host is stored as typed, neither trimmed nor checked for blanks.
  dialog.UserSetText("txtHost", " a b ");
  dialog.UserSetText("seListenPort", "4000");
  // Checking Automatic local port disables the listen field and makes the stored local port 0,
  // whatever the field holds.
  dialog.UserSetState("chLocalPort", TCheckState::Checked);
  EXPECT_FALSE(dialog["seListenPort"].Enabled);
  dialog.UserClick("cmdOK");
  EXPECT_EQ(dialog.ModalResult, TModalResult::OK);
  EXPECT_EQ(dialog.ResultHost, " a b ");
  EXPECT_EQ(dialog.ResultLocalPort, 0);
  dialog.UserSetState("chLocalPort", TCheckState::Unchecked);
  EXPECT_TRUE(dialog["seListenPort"].Enabled);
  dialog.UserSetText("txtHost", "");
  // Storing without a button accepts an empty host, and with the box cleared the field's 4000
  // counts again.
  dialog.StoreValues();
  EXPECT_EQ(dialog.ResultHost, "");
  EXPECT_EQ(dialog.ResultLocalPort, 4000);
}

TEST(TCPSetupDialog, WithoutViewsNothingIsShownAndNothingChanges) {
  // With no views registered the dialog cannot be shown, so the call returns false.
  ClearFormViews();
  std::string host = "h";
  uint16_t port = 1;
  EXPECT_FALSE(ExecuteTcpDialog("Caption", host, port));
  EXPECT_EQ(host, "h");
  EXPECT_EQ(port, 1);
}

// --- through the TCP provider

struct TSettingsCounter {
  int Count = 0;
  void Changed(ICommunicationInterface*) { ++Count; }
};

TEST(TCPSetupDialog, TheProviderTakesConfirmedValuesAndAnnouncesThemOnce) {
  TScriptedViews views([](TForm& form) {
    EXPECT_EQ(form["txtHost"].Text, "10.0.0.5");
    EXPECT_EQ(form["sePort"].Text, "4464");  // the stored 70000, as 16 bits
    form.UserSetText("txtHost", "10.0.0.6");
    form.UserSetText("sePort", "10002");
    form.UserClick("cmdOK");
  });
  // The provider keeps port=70000 as given, and the dialog shows it as 4464.
  IPtr<TTCPClientInterface> link = CreateObject<TTCPClientInterface>("host=10.0.0.5;port=70000");
  TSettingsCounter settings;
  link->GetSettingsChangedListeners()->Add(MakeMethod<&TSettingsCounter::Changed>(&settings));
  EXPECT_TRUE(link->ShowSetupDialog());
  // The provider sets its own caption on the dialog.
  EXPECT_EQ(views.LastCaption, "Nastavení TCP");
  EXPECT_EQ(link->GetConnectionString(), "provider=TCP_CLIENT;host=10.0.0.6;port=10002");
  // OK writes both values into the provider's string and announces the change once.
  EXPECT_EQ(settings.Count, 1);
}

TEST(TCPSetupDialog, TheProviderKeepsItsSettingsOnCancel) {
  TScriptedViews views([](TForm& form) {
    form.UserSetText("txtHost", "10.0.0.6");
    form.UserClick("cmdCancel");
  });
  IPtr<TTCPClientInterface> link = CreateObject<TTCPClientInterface>("host=10.0.0.5;port=70000");
  TSettingsCounter settings;
  link->GetSettingsChangedListeners()->Add(MakeMethod<&TSettingsCounter::Changed>(&settings));
  EXPECT_FALSE(link->ShowSetupDialog());
  // Cancel leaves the stored 70000 untouched and announces nothing.
  EXPECT_EQ(link->GetConnectionString(), "provider=TCP_CLIENT;host=10.0.0.5;port=70000");
  EXPECT_EQ(settings.Count, 0);
}

}  // namespace
}  // namespace ulvar
