/*
 * Builds the TCP/IP configuration form and runs it for a host and port. The constructor lays out a
 * client page and a server page, wires each control's handler and leaves Apply disabled.
 * ExecuteTcpDialog hides the server page, sets captions from TCPSetupTexts, loads the values and
 * shows the form. OK and Apply copy the fields into the Result members and set Applied, and only
 * then are the caller's host and port overwritten. Edits re-enable Apply and refresh the port
 * marks.
 */
#include "comm/uf_TCPSetup.h"

#include "platform/SysUtils.h"

namespace ulvar {

// Entry i becomes the caption of the i-th target in ApplyTexts, so the two orders must match; for
// example, entry 5 captions chLocalPort.
std::array<std::string, 9> TCPSetupTexts{
    "Remote", "Host IP", "Port", "Local", "Local port", "Automatic local port", "OK", "Cancel", "Apply"};

namespace {
using K = TControlKind;
}  // namespace

TfTCPIPDialog::TfTCPIPDialog()
    : pcPage(Add(K::PageControl, "pcPage", "", 8, 8, 327, 151)),
      tsClient(Add(K::Page, "tsClient", "pcPage", 0, 0, 0, 0, "Remote")),
      gbHost(Add(K::GroupBox, "gbHost", "tsClient", 8, 6, 303, 50, " Host ")),
      txtHost(Add(K::Edit, "txtHost", "gbHost", 10, 19, 283, 21)),
      gbPort(Add(K::GroupBox, "gbPort", "tsClient", 8, 62, 303, 50, " Port ")),
      sePort(Add(K::SpinEdit, "sePort", "gbPort", 10, 19, 90, 21)),
      lblPortNote(Add(K::Label, "lblPortNote", "gbPort", 110, 22, 185, 16)),
      tsServer(Add(K::Page, "tsServer", "pcPage", 0, 0, 0, 0, "Local")),
      gbLocPort(Add(K::GroupBox, "gbLocPort", "tsServer", 8, 6, 303, 50, " Local port ")),
      seListenPort(Add(K::SpinEdit, "seListenPort", "gbLocPort", 10, 19, 90, 21)),
      lblListenPortNote(Add(K::Label, "lblListenPortNote", "gbLocPort", 110, 22, 185, 16)),
      chLocalPort(Add(K::CheckBox, "chLocalPort", "tsServer", 18, 64, 200, 17, "Automatic local port")),
      pBottom(Add(K::Panel, "pBottom", "", 0, 165, 343, 41)),
      cmdOK(Add(K::Button, "cmdOK", "pBottom", 98, 8, 75, 25, "OK")),
      cmdCancel(Add(K::Button, "cmdCancel", "pBottom", 179, 8, 75, 25, "Cancel")),
      cmdAply(Add(K::Button, "cmdAply", "pBottom", 260, 8, 75, 25, "Apply")) {
  Name = "fTCPIPDialog";
  Caption = "Configuration";
  Width = 343;
  Height = 206;
  // A page control's ItemIndex is the Controls index of its active page, so the client page opens
  // first.
  Controls[pcPage].ItemIndex = tsClient;
  // Minimum 0, maximum 0: no limit. A char, not "0": g++ 12 warns falsely of overlapping copies
  // (-Wrestrict) when a one-character literal is assigned here at -O3.
  for (int spin : {sePort, seListenPort}) Controls[spin].Text = '0';
  for (int note : {lblPortNote, lblListenPortNote}) Controls[note].Note = true;
  // The hidden check box starts Unchecked, so StoreValues reads the local port from seListenPort.
  Controls[chLocalPort].Visible = false;
  Controls[pBottom].Align = TAlign::Bottom;
  for (int button : {cmdOK, cmdCancel, cmdAply}) Controls[button].AnchorRight = true;
  Controls[cmdOK].ButtonKind = TButtonKind::Default;
  Controls[cmdCancel].ButtonKind = TButtonKind::Cancel;
  // Apply starts disabled and is enabled by any edit of host or port.
  Controls[cmdAply].Enabled = false;

  On(txtHost, TUserAction::Change, [this] { txtHostChange(); });
  On(sePort, TUserAction::Change, [this] { sePortChange(); });
  On(seListenPort, TUserAction::Change, [this] { seListenPortChange(); });
  On(chLocalPort, TUserAction::Click, [this] { chLocalPortClick(); });
  On(cmdOK, TUserAction::Click, [this] { cmdOKClick(); });
  On(cmdAply, TUserAction::Click, [this] { cmdAplyClick(); });
  On(cmdCancel, TUserAction::Click, [this] { cmdCancelClick(); });
  FormCreate();
}

void TfTCPIPDialog::ApplyTexts() {
  const int targets[9] = {tsClient,    gbHost, gbPort,    tsServer, gbLocPort,
                          chLocalPort, cmdOK,  cmdCancel, cmdAply};
  // Both arrays hold nine entries, so the loop bound from TCPSetupTexts also fits targets.
  for (size_t i = 0; i < TCPSetupTexts.size(); ++i) SetCaption(targets[i], TCPSetupTexts[i]);
}

void TfTCPIPDialog::StoreValues() {
  ResultHost = Controls[txtHost].Text;
  ResultPort = static_cast<uint16_t>(SpinValue(sePort));
  // A checked automatic local port stores 0 instead of the spin value.
  ResultLocalPort = Controls[chLocalPort].State == TCheckState::Checked
                        ? 0
                        : static_cast<uint16_t>(SpinValue(seListenPort));
}

// The dialog checks nothing: a port that is no integer reads as 0 and a wider one is cut to its
// low 16 bits. The marks only show the user which number will be used.
void TfTCPIPDialog::CheckPort(int spin, int note) {
  int32_t value = 0;
  std::string mark;
  // "abc" gives the mark "Not a number: 0 is used"; "70000" gives "Out of range: 4464 is used"
  // (70000 minus 65536); "-1" gives 65535. A valid number leaves the mark empty, which clears the
  // field mark and the note.
  if (!TryStrToInt(Controls[spin].Text, value))
    mark = "Not a number: " + std::to_string(SpinValue(spin)) + " is used";
  else if (value < 0 || value > 65535)
    mark = "Out of range: " + std::to_string(static_cast<uint16_t>(value)) + " is used";
  SetMark(spin, mark);
  SetCaption(note, mark);
}

void TfTCPIPDialog::CheckPorts() {
  CheckPort(sePort, lblPortNote);
  CheckPort(seListenPort, lblListenPortNote);
}

void TfTCPIPDialog::FormCreate() {
  Applied = false;
}

void TfTCPIPDialog::txtHostChange() {
  SetEnabled(cmdAply, true);
}

void TfTCPIPDialog::sePortChange() {
  CheckPort(sePort, lblPortNote);
  SetEnabled(cmdAply, true);
}

void TfTCPIPDialog::seListenPortChange() {
  CheckPort(seListenPort, lblListenPortNote);
  SetEnabled(cmdAply, true);
}

void TfTCPIPDialog::chLocalPortClick() {
  // Checking automatic local port disables the listen port field, and unchecking enables it again.
  SetEnabled(seListenPort, Controls[chLocalPort].State != TCheckState::Checked);
}

void TfTCPIPDialog::cmdOKClick() {
  Applied = true;
  StoreValues();
  ModalResult = TModalResult::OK;
}

void TfTCPIPDialog::cmdAplyClick() {
  Applied = true;
  StoreValues();
  // Apply keeps the dialog open and disables itself until the next edit.
  SetEnabled(cmdAply, false);
}

void TfTCPIPDialog::cmdCancelClick() {
  ModalResult = TModalResult::Cancel;
}

bool ExecuteTcpDialog(const std::string& caption, std::string& host, uint16_t& port) {
  TfTCPIPDialog dialog;
  // Only the remote page is used here, so the server page loses its tab.
  dialog.SetVisible(dialog.tsServer, false);
  dialog.ApplyTexts();
  dialog.Caption = caption;
  dialog.SetText(dialog.txtHost, host);
  dialog.SetText(dialog.sePort, std::to_string(port));
  // The loaded port comes from a uint16_t, so its mark is empty; this also clears marks from the
  // fields' starting text.
  dialog.CheckPorts();
  // Resetting Apply and Applied means only an OK or Apply during this showing counts.
  dialog.SetEnabled(dialog.cmdAply, false);
  dialog.Applied = false;
  // The modal result is ignored and Applied decides. An Apply followed by Cancel still returns
  // true, and with no views nothing is shown and the call returns false.
  ShowFormModal(dialog);
  if (dialog.Applied) {
    host = dialog.ResultHost;
    port = dialog.ResultPort;
  }
  return dialog.Applied;
}

}  // namespace ulvar
