/*
 * Builds the FTDI settings form. It has a bottom panel with three right-anchored buttons and a
 * client panel that holds a group box with a baud-rate label. It also fills that label from a
 * serial provider. No handlers are registered, so closing the window is the only way to end it,
 * with Cancel.
 */
#include "comm/uf_FTDISetup.h"

#include <string>

#include "comm/uci_ISerialPortInterface.h"

namespace ulvar {

namespace {
using K = TControlKind;
}  // namespace

// The client area of the 315 x 258 window is about 299 x 219.
TfFTDIdialog::TfFTDIdialog()
    : Panel1(Add(K::Panel, "Panel1", "", 0, 183, 299, 36)),
      Button1(Add(K::Button, "Button1", "Panel1", 57, 6, 75, 25)),
      Button2(Add(K::Button, "Button2", "Panel1", 138, 6, 75, 25)),
      Button3(Add(K::Button, "Button3", "Panel1", 219, 6, 75, 25)),
      Panel2(Add(K::Panel, "Panel2", "", 0, 0, 299, 183)),
      GroupBox1(Add(K::GroupBox, "GroupBox1", "Panel2", 8, 8, 283, 64, "GroupBox1")),
      Label1(Add(K::Label, "Label1", "GroupBox1", 16, 28, 250, 16, "Baud rate:")) {
  Name = "fFTDIdialog";
  Caption = "fFTDIdialog";
  Width = 315;
  Height = 258;
  ClientSized = false;
  Sizeable = true;
  Controls[Panel1].Align = TAlign::Bottom;
  Controls[Panel2].Align = TAlign::Client;
  for (int button : {Button1, Button2, Button3}) Controls[button].AnchorRight = true;
}

// Label1's caption becomes just the number, replacing "Baud rate:". SetCaption marks the label for
// redrawing only when the text differs.
void ShowBaudRate(TfFTDIdialog& dialog, ISerialPortInterface* provider) {
  if (provider == nullptr) return;
  dialog.SetCaption(dialog.Label1, std::to_string(provider->GetBaudRate()));
}

}  // namespace ulvar
