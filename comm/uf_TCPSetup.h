// The TCP settings dialog: remote host and port (page "Remote") and a local port (page "Local",
// hidden when the dialog is shown through ExecuteTcpDialog).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "comm/uf_Form.h"

namespace ulvar {

// The run-time captions that ApplyTexts puts on the dialog, in this order: tsClient, gbHost, gbPort,
// tsServer, gbLocPort, chLocalPort, cmdOK, cmdCancel, cmdAply. A host may translate them before it
// shows the dialog.
extern std::array<std::string, 9> TCPSetupTexts;

class TfTCPIPDialog : public TForm {
 public:
  TfTCPIPDialog();

  // Copies TCPSetupTexts onto the nine controls.
  void ApplyTexts();
  // Takes the host as typed and the ports' low 16 bits (a text that is no integer reads as 0);
  // the local port is 0 when "Automatic local port" is checked.
  void StoreValues();

  // OK or Apply was pressed during this showing.
  bool Applied = false;
  std::string ResultHost;
  uint16_t ResultPort = 0;
  uint16_t ResultLocalPort = 0;  // 0: automatic

  // Handlers.
  void FormCreate();
  void txtHostChange();
  void sePortChange();
  void seListenPortChange();
  void chLocalPortClick();
  void cmdOKClick();
  void cmdAplyClick();
  void cmdCancelClick();

  // Refreshes the marks of both port fields from their texts.
  void CheckPorts();

  const int pcPage, tsClient, gbHost, txtHost, gbPort, sePort, lblPortNote, tsServer, gbLocPort, seListenPort,
      lblListenPortNote, chLocalPort, pBottom, cmdOK, cmdCancel, cmdAply;

 private:
  void CheckPort(int spin, int note);
};

// Shows the dialog with only the "Remote" page, Caption, Host and Port. True when OK or Apply was
// pressed; Host and Port then hold the values of the last OK or Apply. False (nothing changed) on
// Cancel without Apply, and when no dialog can be shown.
bool ExecuteTcpDialog(const std::string& caption, std::string& host, uint16_t& port);

}  // namespace ulvar
