// The connection string dialog: one page per kind of link, and the connection string they make.
//
// Rules of the dialog:
// - The active page chooses the provider: "Serial port" SERIAL_PORT, "TCP client" TCP_CLIENT,
//   "FTD USB" FTD_USB. No provider serves "UDP client": that page keeps its place, its fields are
//   disabled, and it yields no string.
// - Pages and the connection-string box stay in step both ways. Editing a page (or switching to
//   it) rewrites the box as "provider=NAME" followed by the page's keys that are set, in the order
//   of the page. Typing or pasting into the box leaves the text as typed and fills the page of the
//   provider it names from it, read as the factory reads it (blanks, CR and LF removed, keys in
//   any case, the first occurrence of a key counting).
// - Nothing of a typed string is lost: items that the page does not show (other keys, repeats,
//   junk, values a field cannot hold) stay in the string after the page's keys, until the user sets
//   the field of the same key. Items the provider does not read are named on the box.
// - Serial page: the COM port list holds the ports that exist on this machine (and a port a string
//   names); baud rate and data bits may be left empty; DTR and RTS undecided mean "key left out".
// - FTD USB page: Refresh lists the attached converters (serial number and description) through
//   the D2XX library; choosing one fills the serial number.
// - OK is enabled only for a string that makes a link through the registry and names its target:
//   a COM port, a host and a port of 1 to 65535, or a serial number. Every field whose value keeps
//   OK disabled carries a mark that says why; the note under the box repeats the first one.
// - OK returns the text of the box.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "comm/uf_Form.h"

namespace ulvar {

class TfConnStrDlg : public TForm {
 public:
  enum TPage { pgSerial, pgTcp, pgUdp, pgUsb };

  // Lists this machine's COM ports and starts on the serial page.
  TfConnStrDlg();

  // As if the user had typed Text into the connection-string box.
  void SetConnectionString(const std::string& text);
  // The text of the connection-string box.
  const std::string& GetConnectionString() const { return Controls[txtConnString].Text; }
  TPage ActivePage() const;

  // Handlers.
  void pageProviderChange();
  void chComPortChange();
  void cbCOMBaudrateChange();
  void chComDTRClick();
  void chComRTSClick();
  void cbComDatabitsChange();
  void txtTCPHostChange();
  void ieTCPPortChange();
  void cbFTDDevicesChange();
  void bbFTDRegenClick();
  void txtUSBSerialChange();
  void cbUSBBaudrateChange();
  void txtConnStringChange();
  void cmdOKClick();
  void cmdCancelClick();

  const int pageProvider, TabSheet1, gbComPort, chComPort, gbComBaudrate, cbCOMBaudrate, chComDTR, chComRTS,
      gbComDatabits, cbComDatabits, TabSheet2, gbTCPHost, txtTCPHost, gbTCPPort, ieTCPPort, TabSheet3,
      gbUDPHost, txtUDPHost, gbUDPPort, ieUDPPort, lblUDPNote, TabSheet4, gbFTDDevice, cbFTDDevices,
      bbFTDRegen, gbUSBSerial, txtUSBSerial, gbUSBBaudrate, cbUSBBaudrate, gbConnString, txtConnString,
      lblNote, cmdOK, cmdCancel;

 private:
  // A key a page shows, and the field that shows it.
  struct TField {
    const char* Key;
    int Control;
  };
  const std::vector<TField>& Fields(TPage page) const { return PageFields[page]; }
  int PageControl(TPage page) const;

  // A field was set by the user: the page's value of Key now counts.
  void FieldEdited(const char* key);
  // Rewrites the box from the active page.
  void Compose();
  // Fills the page of the provider that Text names.
  void ParseIntoPages(const std::string& text);
  // Puts Value into the field for Key; false when the field cannot hold it.
  bool ShowValue(TPage page, const std::string& key, const std::string& value);
  void ClearField(TPage page, const std::string& key);
  std::string FieldValue(TPage page, const std::string& key) const;
  // Marks, the note and OK for the box's text.
  void Check();
  // Marks the active page's fields; true when none of them keeps OK disabled.
  bool CheckFields(TPage page);
  // The string's own problems; Ok false when it cannot make a link.
  std::string CheckString(const std::string& text, TPage page, bool& ok) const;
  void SelectDevice();

  std::array<std::vector<TField>, 4> PageFields;  // in the order the string gives them
  std::vector<int> PortNumbers;                   // the number of each item of chComPort
  std::vector<std::string> DeviceSerials;         // the serial number of each item of cbFTDDevices
  // Per page: the items of the last typed string that the page does not show, as typed.
  std::array<std::vector<std::string>, 4> Extras;
  // Per page: keys whose typed value the field could not hold (kept among Extras), with the value.
  std::array<std::map<std::string, std::string>, 4> Unshown;
};

// Shows the dialog, starting from Text when it is not empty. True on OK, with Text the composed
// string; false (Text untouched) on Cancel and when no dialog can be shown.
bool ExecuteConnStrDialog(std::string& text);

}  // namespace ulvar
