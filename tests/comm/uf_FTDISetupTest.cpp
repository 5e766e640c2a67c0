/*
 * Checks the FTDI setup dialog on its own and as shown by the FTDI device provider. On its own,
 * the dialog keeps its resource captions, ShowBaudRate writes a provider's baud rate over Label1,
 * and only the close box ends it, with Cancel. Through the provider, scripted views act on the
 * shown form. ShowSetupDialog returns whether the dialog ended with OK, and the settings-changed
 * listeners hear of it only in that case.
 */
#include "comm/uf_FTDISetup.h"

#include <gtest/gtest.h>

#include "comm/uci_FTDIdirect.h"
#include "comm/uci_ISerialPortInterface.h"
#include "support/FormScript.h"

namespace ulvar {
namespace {

TEST(FTDISetupDialog, ShowsTheProvidersBaudRateInPlaceOfTheLabel) {
  TfFTDIdialog dialog;
  EXPECT_EQ(dialog.Caption, "fFTDIdialog");
  EXPECT_EQ(dialog["GroupBox1"].Caption, "GroupBox1");
  // A null provider leaves the label's own caption in place.
  ShowBaudRate(dialog, nullptr);
  EXPECT_EQ(dialog["Label1"].Caption, "Baud rate:");
  IPtr<TSerialPortInterface> provider = CreateObject<TSerialPortInterface>("baudrate=19200");
  ShowBaudRate(dialog, provider.Get());
  EXPECT_EQ(dialog["Label1"].Caption, "19200");
  EXPECT_TRUE(dialog["Label1"].Changed);  // a view showing it redraws it
}

TEST(FTDISetupDialog, NoButtonEndsItOnlyTheCloseBoxDoesWithCancel) {
  TfFTDIdialog dialog;
  for (const char* button : {"Button1", "Button2", "Button3"}) {
    // Each button has an empty caption, and none sets a modal result.
    EXPECT_EQ(dialog[button].Caption, "");
    dialog.UserClick(button);
    EXPECT_EQ(dialog.ModalResult, TModalResult::None) << button;
  }
  dialog.UserClose();
  EXPECT_EQ(dialog.ModalResult, TModalResult::Cancel);
}

// --- through the FTDI provider

struct TSettingsCounter {
  int Count = 0;
  // Counts each settings-changed notice, so a test can tell whether the provider announced
  // anything.
  void Changed(ICommunicationInterface*) { ++Count; }
};

TEST(FTDISetupDialog, TheProviderShowsItsBaudRateAndTheCloseBoxChangesNothing) {
  test::TScriptedViews views([](TForm& form) {
    EXPECT_EQ(form.Name, "fFTDIdialog");
    // A device made without a baud rate shows 115200.
    EXPECT_EQ(form["Label1"].Caption, "115200");
    form.UserClick("Button2");
  });
  IPtr<TFTDIDevice> device = CreateObject<TFTDIDevice>("serial_number=A1B2");
  TSettingsCounter settings;
  device->GetSettingsChangedListeners()->Add(MakeMethod<&TSettingsCounter::Changed>(&settings));
  // Button2 sets no result, so the dialog ends without OK: the call gives false and no listener is
  // called.
  EXPECT_FALSE(device->ShowSetupDialog());
  EXPECT_EQ(views.Shown, 1);
  EXPECT_EQ(settings.Count, 0);
  EXPECT_FALSE(device->GetActive());  // showing the dialog opens nothing
}

TEST(FTDISetupDialog, TheProviderAnnouncesSettingsOnlyWhenTheDialogEndsWithOk) {
  // No control of the dialog gives OK; a host may still end it so.
  test::TScriptedViews views([](TForm& form) {
    EXPECT_EQ(form["Label1"].Caption, "9600");
    form.ModalResult = TModalResult::OK;
  });
  IPtr<TFTDIDevice> device = CreateObject<TFTDIDevice>("serial_number=A1B2;baudrate=9600");
  TSettingsCounter settings;
  device->GetSettingsChangedListeners()->Add(MakeMethod<&TSettingsCounter::Changed>(&settings));
  EXPECT_TRUE(device->ShowSetupDialog());
  // The OK brings exactly one notice.
  EXPECT_EQ(settings.Count, 1);
}

}  // namespace
}  // namespace ulvar
