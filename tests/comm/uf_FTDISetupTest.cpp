#include "comm/uf_FTDISetup.h"

#include <gtest/gtest.h>

#include "comm/uci_ISerialPortInterface.h"

namespace ulvar {
namespace {

TEST(FTDISetupDialog, ShowsTheProvidersBaudRateInPlaceOfTheLabel) {
  TfFTDIdialog dialog;
  EXPECT_EQ(dialog.Caption, "fFTDIdialog");
  EXPECT_EQ(dialog["GroupBox1"].Caption, "GroupBox1");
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
    EXPECT_EQ(dialog[button].Caption, "");
    dialog.UserClick(button);
    EXPECT_EQ(dialog.ModalResult, TModalResult::None) << button;
  }
  dialog.UserClose();
  EXPECT_EQ(dialog.ModalResult, TModalResult::Cancel);
}

}  // namespace
}  // namespace ulvar
