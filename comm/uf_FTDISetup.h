// The FTDI settings dialog: a window that shows the converter's baud rate. None of its buttons ends
// it with a result, so it ends only through the window's close box, with Cancel.
#pragma once

#include "comm/uf_Form.h"

namespace ulvar {

struct ISerialPortInterface;

class TfFTDIdialog : public TForm {
 public:
  TfFTDIdialog();

  const int Panel1, Button1, Button2, Button3, Panel2, GroupBox1, Label1;
};

// Puts the provider's baud rate, in decimal, in place of Label1's caption; nothing without a
// provider.
void ShowBaudRate(TfFTDIdialog& dialog, ISerialPortInterface* provider);

}  // namespace ulvar
