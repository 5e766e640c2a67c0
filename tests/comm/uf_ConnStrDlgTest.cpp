/*
 * Drives the connection-string dialog through its named controls as a user would, and checks that
 * the provider pages and the text field stay in step. Editing a page rewrites the string, and
 * typing a string selects and fills its page. Values that make no link keep OK disabled, with a
 * mark on the field and in the note. The fixture starts the communication registry and the serial
 * and TCP providers in that order and stops them in reverse, so the factory knows both. Made turns
 * a string into a link and then into that provider's own text, which the round-trip cases compare
 * against.
 */
#include "comm/uf_ConnStrDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "comm/uCommunicationRegistry.h"
#include "comm/uD2XX.h"
#include "comm/uci_ISerialPortInterface.h"
#include "comm/uci_ITCPClientInterface.h"
#include "platform/Config.h"
#include "support/FormScript.h"
#include "support/UsbSerialTree.h"

namespace ulvar {
namespace {

// The providers registered as at start-up.
class ConnStrDialog : public ::testing::Test {
 protected:
  // The registry comes first, then the providers that register into it; TearDown undoes them in
  // reverse.
  void SetUp() override {
    InitCommunicationRegistryUnit();
    InitSerialPortInterfaceUnit();
    InitTCPClientInterfaceUnit();
  }
  void TearDown() override {
    FinalizeTCPClientInterfaceUnit();
    FinalizeSerialPortInterfaceUnit();
    FinalizeCommunicationRegistryUnit();
  }

  // The provider's own text for what String makes.
  static std::string Made(const std::string& text) {
    IPtr<ICommunicationInterface> link;
    // A string the factory rejects gives the fixed text "(no link)", so a comparison against it
    // fails instead of reaching through an empty link.
    if (!CreateCommunicationInterface(text, link)) return "(no link)";
    return link->GetConnectionString();
  }
};

// A fresh dialog's string holds only the provider key. The missing port both marks its field and
// fills the note. DTR and RTS start undecided, so they add no key.
TEST_F(ConnStrDialog, StartsOnTheSerialPageAndNamesWhatIsMissing) {
  TfConnStrDlg dialog;
  EXPECT_EQ(dialog.ActivePage(), TfConnStrDlg::pgSerial);
  EXPECT_EQ(dialog.GetConnectionString(), "provider=SERIAL_PORT");
  EXPECT_EQ(dialog["chComPort"].Mark, "Choose a COM port");
  EXPECT_EQ(dialog["lblNote"].Caption, "Choose a COM port");
  EXPECT_FALSE(dialog["cmdOK"].Enabled);
  EXPECT_EQ(dialog["chComDTR"].State, TCheckState::Grayed);
  EXPECT_EQ(dialog["chComRTS"].State, TCheckState::Grayed);
  EXPECT_EQ(dialog["ieTCPPort"].Text, "10001");
  EXPECT_EQ(dialog["cbCOMBaudrate"].Items.size(), 16u);
}

// Where a view puts the focus as the dialog opens: the first field of the active page, or the
// string when the page has none that is enabled.
TEST_F(ConnStrDialog, TheFirstFieldIsOnTheActivePage) {
  TfConnStrDlg dialog;
  const std::pair<const char*, const char*> cases[] = {{"TabSheet1", "chComPort"},
                                                       {"TabSheet2", "txtTCPHost"},
                                                       {"TabSheet3", "txtConnString"},
                                                       {"TabSheet4", "cbFTDDevices"}};
  for (const auto& [page, field] : cases) {
    // The page is switched by writing the page control's ItemIndex, and only the focus choice is
    // then checked.
    dialog.Controls[dialog.IndexOf("pageProvider")].ItemIndex = dialog.IndexOf(page);
    EXPECT_EQ(dialog.FirstField(), dialog.IndexOf(field)) << page;
  }
}

TEST_F(ConnStrDialog, EditingThePageRewritesTheString) {
  TfConnStrDlg dialog;
  // comport=5 selects the list entry "COM5", so OK is enabled straight after loading.
  dialog.SetConnectionString("provider=SERIAL_PORT;comport=5");
  EXPECT_TRUE(dialog["cmdOK"].Enabled);
  int com5 = dialog["chComPort"].ItemIndex;
  ASSERT_GE(com5, 0);
  EXPECT_EQ(dialog["chComPort"].Items[com5], "COM5");

  dialog.UserSetText("cbCOMBaudrate", "19200");
  EXPECT_EQ(dialog.GetConnectionString(), "provider=SERIAL_PORT;comport=5;baudrate=19200");
  // Index 4 of the data-bits list yields databits=7; a checked box writes -1 and an unchecked one
  // writes 0.
  dialog.UserSelect("cbComDatabits", 4);
  dialog.UserSetState("chComDTR", TCheckState::Checked);
  dialog.UserSetState("chComRTS", TCheckState::Unchecked);
  EXPECT_EQ(dialog.GetConnectionString(),
            "provider=SERIAL_PORT;comport=5;baudrate=19200;databits=7;dtr=-1;rts=0");
  // Undecided leaves the key out; an empty field too.
  dialog.UserSetState("chComDTR", TCheckState::Grayed);
  dialog.UserSetText("cbCOMBaudrate", "");
  EXPECT_EQ(dialog.GetConnectionString(), "provider=SERIAL_PORT;comport=5;databits=7;rts=0");
  EXPECT_EQ(dialog["txtConnString"].Mark, "");
  EXPECT_TRUE(dialog["cmdOK"].Enabled);

  // The TCP page writes the string from its own fields alone. The serial keys go and the default
  // port 10001 appears, while the host stays out until it has text.
  dialog.UserSelect("pageProvider", dialog.IndexOf("TabSheet2"));
  EXPECT_EQ(dialog.GetConnectionString(), "provider=TCP_CLIENT;port=10001");
  dialog.UserSetText("txtTCPHost", "127.0.0.1");
  EXPECT_EQ(dialog.GetConnectionString(), "provider=TCP_CLIENT;host=127.0.0.1;port=10001");
  // Coming back gives the serial string again, so each page keeps its field values across page
  // switches.
  dialog.UserSelect("pageProvider", dialog.IndexOf("TabSheet1"));
  EXPECT_EQ(dialog.GetConnectionString(), "provider=SERIAL_PORT;comport=5;databits=7;rts=0");
}

// A provider's own text goes into the dialog and comes out meaning the same.
struct RoundTripCase {
  const char* Source;  // made into a link first
  const char* Prefix;  // what the provider's text needs in front to go through the factory
  // The page the dialog should land on once the string is typed.
  TfConnStrDlg::TPage Page;
};

class ConnStrDialogRoundTrip : public ConnStrDialog, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ConnStrDialogRoundTrip, TheStringMakesTheSameLinkAfterThePagesRewroteIt) {
  const RoundTripCase& c = GetParam();
  // original is the link's own text, made ready for the factory. The check compares links' texts
  // instead of raw strings, so the dialog may write keys in another form and still pass.
  std::string original = c.Prefix + Made(c.Source);
  TfConnStrDlg dialog;
  dialog.UserSetText("txtConnString", original);
  EXPECT_EQ(dialog.ActivePage(), c.Page);
  EXPECT_EQ(dialog.GetConnectionString(), original);  // as typed
  EXPECT_TRUE(dialog["cmdOK"].Enabled) << dialog["lblNote"].Caption;
  EXPECT_EQ(dialog["txtConnString"].Mark, "");
  // Away and back: the page writes the string.
  dialog.UserSelect("pageProvider", dialog.IndexOf("TabSheet3"));
  // Going through the UDP page makes the return a real page switch, so the serial or TCP page
  // rewrites the string instead of keeping the typed text.
  dialog.UserSelect("pageProvider",
                    dialog.IndexOf(c.Page == TfConnStrDlg::pgSerial ? "TabSheet1" : "TabSheet2"));
  // The rewritten string must make a link whose own text equals the original, which means the
  // pages lost no setting.
  EXPECT_EQ(c.Prefix + Made(dialog.GetConnectionString()), original);
}

// The cases cover the edges: comport=255 with baud 110 and databits=4, stopbits=OneAndHalf, and
// TCP port 1 with a host name.
INSTANTIATE_TEST_SUITE_P(
    Providers, ConnStrDialogRoundTrip,
    ::testing::Values(
        RoundTripCase{
            "provider=SERIAL_PORT;comport=3;baudrate=19200;databits=7;stopbits=Two;parity=Even;dtr=0",
            "provider=SERIAL_PORT;", TfConnStrDlg::pgSerial},
        RoundTripCase{"provider=SERIAL_PORT;comport=255;baudrate=110;databits=4;stopbits=OneAndHalf;rts=0",
                      "provider=SERIAL_PORT;", TfConnStrDlg::pgSerial},
        RoundTripCase{"provider=TCP_CLIENT;host=192.168.1.254;port=10001", "", TfConnStrDlg::pgTcp},
        RoundTripCase{"provider=TCP_CLIENT;host=device.example;port=1", "", TfConnStrDlg::pgTcp}));

TEST_F(ConnStrDialog, ATypedStringIsReadAsTheFactoryReadsItAndNothingOfItIsLost) {
  TfConnStrDlg dialog;
  // Keys and the provider value in mixed case, blanks around them, a repeated port, an unknown key
  // and a bare word without "=" all appear in one string.
  const std::string typed = "Provider = tcp_client ; HOST = 10.0.0.5 ; port = 502;port=503;colour=red;junk";
  dialog.UserSetText("txtConnString", typed);
  EXPECT_EQ(dialog.ActivePage(), TfConnStrDlg::pgTcp);
  EXPECT_EQ(dialog["txtTCPHost"].Text, "10.0.0.5");
  // Of the two port values, the first fills the field.
  EXPECT_EQ(dialog["ieTCPPort"].Text, "502");
  // Until a field is edited, the string stays exactly as typed.
  EXPECT_EQ(dialog.GetConnectionString(), typed);
  // The mark lists, in order, everything the TCP provider does not use. OK stays enabled because
  // the link can still be made.
  EXPECT_EQ(dialog["txtConnString"].Mark, "TCP_CLIENT ignores: port=503, colour=red, junk");
  EXPECT_TRUE(dialog["cmdOK"].Enabled);

  dialog.UserSetText("txtTCPHost", "10.0.0.6");
  // An edit rewrites the known keys in their plain form but carries the ignored pieces along
  // unchanged.
  EXPECT_EQ(dialog.GetConnectionString(),
            "provider=TCP_CLIENT;host=10.0.0.6;port=502;port=503;colour=red;junk");
  // Setting the port replaces every value the string gave for it.
  dialog.UserSetText("ieTCPPort", "504");
  EXPECT_EQ(dialog.GetConnectionString(), "provider=TCP_CLIENT;host=10.0.0.6;port=504;colour=red;junk");
}

TEST_F(ConnStrDialog, AValueTheFieldCannotHoldStaysInTheStringUntilTheFieldIsSet) {
  TfConnStrDlg dialog;
  dialog.SetConnectionString("provider=SERIAL_PORT;comport=2");  // COM2 is in the list from now on
  // 300 is not in the port list and "maybe" is no check state. Both fields are left without a
  // value and marked, and the note shows the port's mark, the first one.
  dialog.UserSetText("txtConnString", "provider=SERIAL_PORT;comport=300;dtr=maybe");
  EXPECT_EQ(dialog["chComPort"].ItemIndex, -1);
  EXPECT_EQ(dialog["chComPort"].Mark, "comport=300 cannot be chosen");
  EXPECT_EQ(dialog["chComDTR"].Mark, "dtr=maybe cannot be chosen");
  EXPECT_EQ(dialog["lblNote"].Caption, "comport=300 cannot be chosen");
  EXPECT_FALSE(dialog["cmdOK"].Enabled);

  const auto& ports = dialog["chComPort"].Items;
  // COM2's position in the list is looked up, not assumed.
  int com2 = static_cast<int>(std::find(ports.begin(), ports.end(), "COM2") - ports.begin());
  dialog.UserSelect("chComPort", com2);
  // Choosing the port rewrites only comport. dtr=maybe survives in the string and keeps OK
  // disabled until the DTR box is set.
  EXPECT_EQ(dialog.GetConnectionString(), "provider=SERIAL_PORT;comport=2;dtr=maybe");
  EXPECT_EQ(dialog["chComPort"].Mark, "");
  EXPECT_FALSE(dialog["cmdOK"].Enabled);
  dialog.UserSetState("chComDTR", TCheckState::Checked);
  EXPECT_EQ(dialog.GetConnectionString(), "provider=SERIAL_PORT;comport=2;dtr=-1");
  EXPECT_TRUE(dialog["cmdOK"].Enabled);
}

// Strings that make no usable link keep OK disabled and say why.
struct BadCase {
  const char* Text;
  const char* Field;  // the field that carries the first mark; "" for none
  const char* FieldMark;
  // The string field's expected mark: the factory's own error text, or "" when the factory accepts
  // the string.
  const char* StringMark;
};

class ConnStrDialogBad : public ConnStrDialog, public ::testing::WithParamInterface<BadCase> {};

TEST_P(ConnStrDialogBad, OkStaysDisabledAndTheNoteSaysWhy) {
  const BadCase& c = GetParam();
  TfConnStrDlg dialog;
  dialog.UserSetText("txtConnString", c.Text);
  EXPECT_FALSE(dialog["cmdOK"].Enabled);
  EXPECT_EQ(dialog["txtConnString"].Mark, c.StringMark);
  if (*c.Field != '\0') {
    EXPECT_EQ(dialog[c.Field].Mark, c.FieldMark);
  }
  // The note prefers the field's mark when there is one, and otherwise shows the string's mark.
  EXPECT_EQ(dialog["lblNote"].Caption, *c.Field != '\0' ? c.FieldMark : c.StringMark);
  // With OK disabled, a click on it must not end the dialog.
  dialog.UserClick("cmdOK");
  EXPECT_EQ(dialog.ModalResult, TModalResult::None);
}

// In the port=70000 case the string mark is empty: the factory takes the string, and only the port
// field rejects it. An empty string and a string without a provider key give the same mark.
INSTANTIATE_TEST_SUITE_P(
    Strings, ConnStrDialogBad,
    ::testing::Values(
        BadCase{"provider=SERIAL_PORT;comport=x", "chComPort", "comport=x cannot be chosen",
                "'x' is not a valid integer value"},
        BadCase{"provider=SERIAL_PORT;comport=3;databits=9", "cbComDatabits", "databits=9 cannot be chosen",
                "Invalid data bits value 9"},
        BadCase{"provider=SERIAL_PORT;comport=3;baudrate=fast", "cbCOMBaudrate", "Not a baud rate",
                "'fast' is not a valid integer value"},
        BadCase{"provider=TCP_CLIENT;host=h;port=70000", "ieTCPPort", "Ports are 1 to 65535", ""},
        BadCase{"provider=TCP_CLIENT;host=h;port=p", "ieTCPPort", "Ports are 1 to 65535",
                "'p' is not a valid integer value"},
        BadCase{"provider=TCP_CLIENT;port=1", "txtTCPHost", "Enter a host", ""},
        BadCase{"host=h;port=1", "", "", "The string names no provider"},
        BadCase{"provider=UDP_CLIENT;host=h", "", "", "No provider is registered as \"UDP_CLIENT\""},
        BadCase{"", "", "", "The string names no provider"}));

TEST_F(ConnStrDialog, TheUdpPageHasNoProviderAndYieldsNoString) {
  TfConnStrDlg dialog;
  // TabSheet3 is the UDP page. No provider is registered for it, so its fields are disabled and
  // the string is empty.
  dialog.UserSelect("pageProvider", dialog.IndexOf("TabSheet3"));
  EXPECT_EQ(dialog.GetConnectionString(), "");
  EXPECT_EQ(dialog["lblNote"].Caption, "No provider serves UDP connections");
  EXPECT_FALSE(dialog["cmdOK"].Enabled);
  EXPECT_FALSE(dialog["txtUDPHost"].Enabled);
  EXPECT_FALSE(dialog["ieUDPPort"].Enabled);
  // A string typed there goes to its own page.
  dialog.UserSetText("txtConnString", "provider=TCP_CLIENT;host=h;port=1");
  EXPECT_EQ(dialog.ActivePage(), TfConnStrDlg::pgTcp);
  EXPECT_TRUE(dialog["cmdOK"].Enabled);
}

TEST_F(ConnStrDialog, FieldTextThatCannotStandInAStringIsMarked) {
  TfConnStrDlg dialog;
  dialog.UserSelect("pageProvider", dialog.IndexOf("TabSheet2"));
  // A ";" in a field would end that item of the string, so the host field marks it and OK is
  // disabled.
  dialog.UserSetText("txtTCPHost", "a;b");
  EXPECT_EQ(dialog["txtTCPHost"].Mark, "Blanks and \";\" cannot be part of a host");
  EXPECT_FALSE(dialog["cmdOK"].Enabled);
  // On the USB page the serial-number field keeps the same rule, shown here with a blank in "A1
  // B2".
  dialog.UserSelect("pageProvider", dialog.IndexOf("TabSheet4"));
  EXPECT_EQ(dialog.GetConnectionString(), "provider=FTD_USB");
  dialog.UserSetText("txtUSBSerial", "A1 B2");
  EXPECT_EQ(dialog["txtUSBSerial"].Mark, "Blanks and \";\" cannot be part of a serial number");
}

TEST_F(ConnStrDialog, RefreshWithoutTheLibrarySaysSoAndKeepsTheSerialNumber) {
  // The loader is pointed at a library that does not exist, and the unit is finalized at the end
  // of the test.
  LoadD2XXLibrary("no-such-d2xx-library");
  TfConnStrDlg dialog;
  dialog.UserSelect("pageProvider", dialog.IndexOf("TabSheet4"));
  dialog.UserSetText("txtUSBSerial", "A1B2");
  // Refresh empties the device list and marks it, but the typed serial number and the string built
  // from it are kept.
  dialog.UserClick("bbFTDRegen");
  EXPECT_TRUE(dialog["cbFTDDevices"].Items.empty());
  EXPECT_EQ(dialog["cbFTDDevices"].Mark, "The D2XX library is not installed");
  EXPECT_EQ(dialog["lblNote"].Caption, "The D2XX library is not installed");
  EXPECT_EQ(dialog["txtUSBSerial"].Text, "A1B2");
  EXPECT_EQ(dialog.GetConnectionString(), "provider=FTD_USB;serial_number=A1B2");
  FinalizeD2XXUnit();
}

#if ULVAR_POSIX
// Linux answers the library's calls itself on the kernel's USB serial converters; a fake tree of
// them stands in for the system's.
class ConnStrDialogConverters : public ConnStrDialog {
 protected:
  void SetUp() override {
    ConnStrDialog::SetUp();
    // The fake tree is made visible first and the backend switched on after it; the ASSERT stops
    // the test if the switch fails.
    Tree.ShowToThisProcess();
    ASSERT_TRUE(UseD2XXBackend());
  }
  void TearDown() override {
    // Teardown runs in the reverse order: backend, then tree, then providers.
    FinalizeD2XXUnit();
    test::TUsbSerialTree::HideFromThisProcess();
    ConnStrDialog::TearDown();
  }

  test::TUsbSerialTree Tree;
};

TEST_F(ConnStrDialogConverters, RefreshListsTheAttachedConvertersAndChoosingOneFillsTheSerialNumber) {
  TfConnStrDlg dialog;
  dialog.UserSelect("pageProvider", dialog.IndexOf("TabSheet4"));
  dialog.UserClick("bbFTDRegen");
  // With nothing attached the list stays empty and carries a mark instead.
  EXPECT_EQ(dialog["cbFTDDevices"].Mark, "No converter is attached");
  EXPECT_TRUE(dialog["cbFTDDevices"].Items.empty());

  Tree.Add("ttyUSB0", "A1B2C3", "FT232R USB UART");
  Tree.Add("ttyUSB1", "XY9");
  dialog.UserSetText("txtUSBSerial", "XY9");
  dialog.UserClick("bbFTDRegen");
  EXPECT_EQ(dialog["cbFTDDevices"].Mark, "");
  // Entries read "serial - description"; a converter added without a description shows "USB
  // Serial".
  EXPECT_EQ(dialog["cbFTDDevices"].Items,
            (std::vector<std::string>{"A1B2C3 - FT232R USB UART", "XY9 - USB Serial"}));
  EXPECT_EQ(dialog["cbFTDDevices"].ItemIndex, 1);  // the serial number typed before
  // Choosing an entry copies its serial number into the text field and so into the string.
  dialog.UserSelect("cbFTDDevices", 0);
  EXPECT_EQ(dialog["txtUSBSerial"].Text, "A1B2C3");
  EXPECT_EQ(dialog.GetConnectionString(), "provider=FTD_USB;serial_number=A1B2C3");
}
#endif

TEST_F(ConnStrDialog, OkGivesTheStringAndCancelKeepsTheCallersText) {
  {
    // The first views object lives in its own block, so it is gone before the second is made. Its
    // script checks that the caller's string was loaded, changes the port and confirms with OK.
    test::TScriptedViews views([](TForm& form) {
      EXPECT_EQ(form.Caption, "Connection string dialog");
      EXPECT_EQ(form["txtTCPHost"].Text, "h");
      form.UserSetText("ieTCPPort", "2");
      form.UserClick("cmdOK");
    });
    std::string text = "provider=TCP_CLIENT;host=h;port=1";
    // On OK the caller's string is replaced with the dialog's.
    EXPECT_TRUE(ExecuteConnStrDialog(text));
    EXPECT_EQ(text, "provider=TCP_CLIENT;host=h;port=2");
  }
  // The same edit ended with Cancel returns false and leaves the caller's string untouched.
  test::TScriptedViews views([](TForm& form) {
    form.UserSetText("ieTCPPort", "2");
    form.UserClick("cmdCancel");
  });
  std::string text = "provider=TCP_CLIENT;host=h;port=1";
  EXPECT_FALSE(ExecuteConnStrDialog(text));
  EXPECT_EQ(text, "provider=TCP_CLIENT;host=h;port=1");
}

}  // namespace
}  // namespace ulvar
