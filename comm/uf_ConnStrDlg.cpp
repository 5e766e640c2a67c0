/*
 * Keeps a connection string and four provider pages (serial port, TCP client, UDP client and FTD
 * USB) in step in both directions. Editing a field calls FieldEdited, and Compose then rebuilds
 * the string from the active page. Typing a string calls ParseIntoPages, which switches to that
 * provider's page and fills its fields. Items the fields cannot hold are kept verbatim in Extras,
 * and values a field refuses are kept in Unshown, so the string does not lose them. Check runs
 * after either direction: it marks fields and the string, fills the note label, and enables OK
 * only when both pass. ExecuteConnStrDialog seeds the dialog with the caller's text and replaces
 * that text only when the user confirms with OK.
 */
#include "comm/uf_ConnStrDlg.h"

#include <algorithm>
#include <exception>

#include "comm/uCommunicationRegistry.h"
#include "comm/uD2XX.h"
#include "platform/AfComPort.h"
#include "platform/SysUtils.h"

namespace ulvar {

namespace {

using K = TControlKind;

// The leading empty entry lets a baud rate be left out: Compose writes no key for an empty field
// value.
const std::vector<std::string> BaudRates{"",      "110",    "300",    "600",   "1200",  "2400",
                                         "4800",  "9600",   "14400",  "19200", "38400", "56000",
                                         "57600", "115200", "128000", "256000"};
// Index 0 is the blank choice; index i holds i+3 bits, so ShowValue maps "databits=7" to index 4
// and FieldValue reads DataBits[4] back as "7".
const std::vector<std::string> DataBits{"", "4", "5", "6", "7", "8"};
// Suggestions for both host combo boxes; any typed host is still taken.
const std::vector<std::string> Hosts{"192.168.1.254", "127.0.0.1"};

// The port combo box of the serial-port pack lists at most 255 ports.
constexpr int MaxComPort = 255;
// A library that claims more converters than this is not believed further.
constexpr uint32_t MaxListedDevices = 64;

// Indexed by page. The null slot belongs to the page without a provider: PageOfProvider never
// returns it, and Compose writes an empty string while that page is shown.
const char* const ProviderNames[4] = {"SERIAL_PORT", "TCP_CLIENT", nullptr, "FTD_USB"};

// The keys each provider reads, besides "provider".
const std::vector<std::string>& ReadKeys(int page) {
  // CheckString reports any item whose key is not in its provider's list, or that repeats one, as
  // ignored. "active" has no field, so ParseIntoPages keeps it among the extras.
  static const std::vector<std::string> serial{"comport", "baudrate", "databits", "stopbits",
                                               "parity",  "dtr",      "rts",      "active"};
  static const std::vector<std::string> tcp{"host", "port", "active"};
  static const std::vector<std::string> usb{"serial_number", "baudrate", "databits", "stopbits",
                                            "parity",        "dtr",      "rts",      "active"};
  static const std::vector<std::string> none;
  switch (page) {
    case TfConnStrDlg::pgSerial:
      return serial;
    case TfConnStrDlg::pgTcp:
      return tcp;
    case TfConnStrDlg::pgUsb:
      return usb;
    default:
      return none;
  }
}

// An item of a connection string as the factory reads it: the key before the first "=".
struct TItem {
  std::string Text;
  // A keyless item is skipped by FirstItem, and CheckString reports it as ignored.
  std::string Key;  // lower case; empty for an item without "="
  std::string Value;
};

// The factory's reading: CR, LF and blanks removed, items between ";".
std::vector<TItem> ReadItems(const std::string& text) {
  // Blanks are stripped before splitting, so "host = a" reads as key "host" and value "a".
  std::string s;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != ' ') s += c;
  std::vector<TItem> items;
  size_t start = 0;
  // Using <= takes the last item even without a trailing ";". Empty segments from ";;" or a final
  // ";" add nothing because end > start fails. For example, "provider=TCP_CLIENT; host=a;;port"
  // gives the items provider, host and a keyless "port".
  while (start <= s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) {
      TItem item;
      item.Text = s.substr(start, end - start);
      // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c"; the key is lowered,
      // the value kept as typed.
      if (size_t eq = item.Text.find('='); eq != std::string::npos) {
        item.Key = LowerCase(item.Text.substr(0, eq));
        item.Value = item.Text.substr(eq + 1);
      }
      items.push_back(std::move(item));
    }
    start = end + 1;
  }
  return items;
}

// The first item with Key; nullptr when there is none.
const TItem* FirstItem(const std::vector<TItem>& items, const std::string& key) {
  // The first occurrence wins. Later duplicates stay in the item list, where ParseIntoPages keeps
  // them as extras and CheckString reports them as ignored.
  for (const TItem& item : items)
    if (!item.Key.empty() && item.Key == key) return &item;
  return nullptr;
}

int PageOfProvider(const std::string& name) {
  // Provider names match regardless of case; an unknown name gives -1.
  for (int page = 0; page < 4; ++page)
    if (ProviderNames[page] != nullptr && SameText(name, ProviderNames[page])) return page;
  return -1;
}

// Text that cannot stand as a value: ";" and line ends split items, blanks are removed.
bool FitsIntoString(const std::string& value) {
  return value.find_first_of("; \r\n") == std::string::npos;
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  // The separator goes in only once text is non-empty, so leading empty parts leave no stray
  // separator.
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

}  // namespace

// Each member holds the index Add gave its control, and Controls[...] is looked up by that index
// throughout. A control's parent is named by its Name, with "" for the form itself.
TfConnStrDlg::TfConnStrDlg()
    : pageProvider(Add(K::PageControl, "pageProvider", "", 4, 4, 283, 140)),
      TabSheet1(Add(K::Page, "TabSheet1", "pageProvider", 0, 0, 0, 0, "Serial port")),
      gbComPort(Add(K::GroupBox, "gbComPort", "TabSheet1", 6, 4, 128, 48, "COM port")),
      chComPort(Add(K::DropDownList, "chComPort", "gbComPort", 8, 18, 112, 21)),
      gbComBaudrate(Add(K::GroupBox, "gbComBaudrate", "TabSheet1", 140, 4, 129, 48, "Baudrate")),
      cbCOMBaudrate(Add(K::ComboBox, "cbCOMBaudrate", "gbComBaudrate", 8, 18, 113, 21)),
      chComDTR(Add(K::CheckBox, "chComDTR", "TabSheet1", 16, 62, 118, 17, "DTR")),
      chComRTS(Add(K::CheckBox, "chComRTS", "TabSheet1", 16, 84, 118, 17, "RTS")),
      gbComDatabits(Add(K::GroupBox, "gbComDatabits", "TabSheet1", 140, 56, 129, 48, "Databits")),
      cbComDatabits(Add(K::DropDownList, "cbComDatabits", "gbComDatabits", 8, 18, 113, 21)),
      TabSheet2(Add(K::Page, "TabSheet2", "pageProvider", 0, 0, 0, 0, "TCP client")),
      gbTCPHost(Add(K::GroupBox, "gbTCPHost", "TabSheet2", 6, 4, 263, 48, "Host IP")),
      txtTCPHost(Add(K::ComboBox, "txtTCPHost", "gbTCPHost", 8, 18, 247, 21)),
      gbTCPPort(Add(K::GroupBox, "gbTCPPort", "TabSheet2", 6, 56, 263, 48, "Port")),
      ieTCPPort(Add(K::SpinEdit, "ieTCPPort", "gbTCPPort", 8, 18, 90, 21)),
      TabSheet3(Add(K::Page, "TabSheet3", "pageProvider", 0, 0, 0, 0, "UDP client")),
      gbUDPHost(Add(K::GroupBox, "gbUDPHost", "TabSheet3", 6, 4, 263, 48, "Host IP")),
      txtUDPHost(Add(K::ComboBox, "txtUDPHost", "gbUDPHost", 8, 18, 247, 21)),
      gbUDPPort(Add(K::GroupBox, "gbUDPPort", "TabSheet3", 6, 56, 263, 48, "Port")),
      ieUDPPort(Add(K::SpinEdit, "ieUDPPort", "gbUDPPort", 8, 18, 90, 21)),
      lblUDPNote(Add(K::Label, "lblUDPNote", "gbUDPPort", 106, 21, 150, 16, "No provider serves UDP.")),
      TabSheet4(Add(K::Page, "TabSheet4", "pageProvider", 0, 0, 0, 0, "FTD USB")),
      gbFTDDevice(Add(K::GroupBox, "gbFTDDevice", "TabSheet4", 6, 4, 263, 48, "FTD USB Device")),
      cbFTDDevices(Add(K::DropDownList, "cbFTDDevices", "gbFTDDevice", 8, 18, 180, 21)),
      bbFTDRegen(Add(K::Button, "bbFTDRegen", "gbFTDDevice", 194, 17, 61, 23, "Refresh")),
      gbUSBSerial(Add(K::GroupBox, "gbUSBSerial", "TabSheet4", 6, 56, 128, 48, "Serial")),
      txtUSBSerial(Add(K::Edit, "txtUSBSerial", "gbUSBSerial", 8, 18, 112, 21)),
      gbUSBBaudrate(Add(K::GroupBox, "gbUSBBaudrate", "TabSheet4", 140, 56, 129, 48, "Baudrate")),
      cbUSBBaudrate(Add(K::ComboBox, "cbUSBBaudrate", "gbUSBBaudrate", 8, 18, 113, 21)),
      gbConnString(Add(K::GroupBox, "gbConnString", "", 4, 148, 283, 56, " Connection string ")),
      txtConnString(Add(K::Edit, "txtConnString", "gbConnString", 8, 16, 267, 21)),
      lblNote(Add(K::Label, "lblNote", "gbConnString", 8, 39, 267, 15)),
      cmdOK(Add(K::Button, "cmdOK", "", 130, 209, 75, 25, "OK")),
      cmdCancel(Add(K::Button, "cmdCancel", "", 211, 209, 75, 25, "Cancel")) {
  Name = "fConnStrDlg";
  Caption = "Connection string dialog";
  Width = 291;
  Height = 238;

  // PortNumbers runs in step with the chComPort items, index for index. ShowValue's binary search
  // needs it in ascending order.
  for (int port : EnumComPorts(MaxComPort)) {
    PortNumbers.push_back(port);
    Controls[chComPort].Items.push_back("COM" + std::to_string(port));
  }
  Controls[cbCOMBaudrate].Items = BaudRates;
  Controls[cbUSBBaudrate].Items = BaudRates;
  Controls[cbComDatabits].Items = DataBits;
  // Starts on the blank entry, so databits is left out until chosen.
  Controls[cbComDatabits].ItemIndex = 0;
  // The grayed third state stands for "leave the key out"; FieldValue turns it into an empty
  // value.
  for (int check : {chComDTR, chComRTS}) {
    Controls[check].AllowGrayed = true;
    Controls[check].State = TCheckState::Grayed;
  }
  for (int host : {txtTCPHost, txtUDPHost}) Controls[host].Items = Hosts;
  // The spin edits allow 0, but CheckFields accepts only ports 1 to 65535.
  for (int port : {ieTCPPort, ieUDPPort}) {
    Controls[port].Min = 0;
    Controls[port].Max = 65535;
    Controls[port].Text = "10001";
  }
  for (int field : {txtUDPHost, ieUDPPort}) Controls[field].Enabled = false;
  Controls[lblUDPNote].Note = true;
  Controls[lblNote].Note = true;
  Controls[bbFTDRegen].Hint = "Refresh";
  Controls[bbFTDRegen].Picture = "view-refresh";
  Controls[cmdOK].ButtonKind = TButtonKind::Default;
  Controls[cmdCancel].ButtonKind = TButtonKind::Cancel;
  // The page control's ItemIndex holds the control index of the shown page, which ActivePage and
  // PageControl compare against.
  Controls[pageProvider].ItemIndex = TabSheet1;
  // Ties each key a page writes to the control that shows it; ParseIntoPages, Compose and Check go
  // through these lists.
  PageFields[pgSerial] = {{"comport", chComPort},
                          {"baudrate", cbCOMBaudrate},
                          {"databits", cbComDatabits},
                          {"dtr", chComDTR},
                          {"rts", chComRTS}};
  PageFields[pgTcp] = {{"host", txtTCPHost}, {"port", ieTCPPort}};
  PageFields[pgUsb] = {{"serial_number", txtUSBSerial}, {"baudrate", cbUSBBaudrate}};

  // Field handlers lead to FieldEdited and Compose; an edited string leads to ParseIntoPages.
  On(pageProvider, TUserAction::Change, [this] { pageProviderChange(); });
  On(chComPort, TUserAction::Change, [this] { chComPortChange(); });
  On(cbCOMBaudrate, TUserAction::Change, [this] { cbCOMBaudrateChange(); });
  On(chComDTR, TUserAction::Click, [this] { chComDTRClick(); });
  On(chComRTS, TUserAction::Click, [this] { chComRTSClick(); });
  On(cbComDatabits, TUserAction::Change, [this] { cbComDatabitsChange(); });
  On(txtTCPHost, TUserAction::Change, [this] { txtTCPHostChange(); });
  On(ieTCPPort, TUserAction::Change, [this] { ieTCPPortChange(); });
  On(cbFTDDevices, TUserAction::Change, [this] { cbFTDDevicesChange(); });
  On(bbFTDRegen, TUserAction::Click, [this] { bbFTDRegenClick(); });
  On(txtUSBSerial, TUserAction::Change, [this] { txtUSBSerialChange(); });
  On(cbUSBBaudrate, TUserAction::Change, [this] { cbUSBBaudrateChange(); });
  On(txtConnString, TUserAction::Change, [this] { txtConnStringChange(); });
  On(cmdOK, TUserAction::Click, [this] { cmdOKClick(); });
  On(cmdCancel, TUserAction::Click, [this] { cmdCancelClick(); });
  // Writes the string for the initial serial page and runs the first Check.
  Compose();
}

// --- pages and fields

int TfConnStrDlg::PageControl(TPage page) const {
  // Page must be one of the four pages; there is no range check.
  const int pages[4] = {TabSheet1, TabSheet2, TabSheet3, TabSheet4};
  return pages[page];
}

// Falls back to the serial page when the selected control matches none of the four pages.
TfConnStrDlg::TPage TfConnStrDlg::ActivePage() const {
  for (int page = pgSerial; page <= pgUsb; ++page)
    if (PageControl(static_cast<TPage>(page)) == Controls[pageProvider].ItemIndex)
      return static_cast<TPage>(page);
  return pgSerial;
}

// Returns false when the control cannot show the value; ParseIntoPages then clears the field and
// records the value in Unshown.
bool TfConnStrDlg::ShowValue(TPage page, const std::string& key, const std::string& value) {
  int32_t number = 0;
  bool flag = false;
  if (key == "comport") {
    // For example, "comport=300" is refused. "comport=7" on a machine without COM7 is inserted at
    // its sorted place in both the items and PortNumbers, keeping them aligned.
    if (!TryStrToInt(value, number) || number < 1 || number > MaxComPort) return false;
    // A port this machine lacks is still a port the string may name.
    auto it = std::lower_bound(PortNumbers.begin(), PortNumbers.end(), number);
    if (it == PortNumbers.end() || *it != number) {
      auto& items = Controls[chComPort].Items;
      items.insert(items.begin() + (it - PortNumbers.begin()), "COM" + std::to_string(number));
      it = PortNumbers.insert(it, number);
    }
    SetItemIndex(chComPort, static_cast<int32_t>(it - PortNumbers.begin()));
    Touch(chComPort);
  } else if (key == "databits") {
    // Accepts 4 to 8 bits; the index is number-3, so 4 maps to 1, just past the blank entry.
    if (!TryStrToInt(value, number) || number < 4 || number > 8) return false;
    SetItemIndex(cbComDatabits, number - 3);
  } else if (key == "dtr" || key == "rts") {
    if (!TryStrToBool(value, flag)) return false;
    SetState(key == "dtr" ? chComDTR : chComRTS, flag ? TCheckState::Checked : TCheckState::Unchecked);
  } else {
    // Text fields hold any text; their marks say what is wrong with it.
    const std::vector<TField>& fields = Fields(page);
    // Callers pass a key from this page's fields, so the search finds a match.
    auto field = std::find_if(fields.begin(), fields.end(), [&](const TField& f) { return key == f.Key; });
    SetText(field->Control, value);
  }
  return true;
}

// Returns the field to its "left out" state: no port, blank databits, grayed checkbox or empty
// text.
void TfConnStrDlg::ClearField(TPage page, const std::string& key) {
  if (key == "comport") {
    SetItemIndex(chComPort, -1);
  } else if (key == "databits") {
    SetItemIndex(cbComDatabits, 0);
  } else if (key == "dtr" || key == "rts") {
    SetState(key == "dtr" ? chComDTR : chComRTS, TCheckState::Grayed);
  } else {
    for (const TField& field : Fields(page))
      if (key == field.Key) SetText(field.Control, "");
  }
}

// The value a page gives for Key; empty when the field leaves the key out.
std::string TfConnStrDlg::FieldValue(TPage page, const std::string& key) const {
  if (key == "comport") {
    // An index of -1 (nothing chosen) or one past the list gives an empty value, so Compose omits
    // comport.
    int32_t index = Controls[chComPort].ItemIndex;
    return index >= 0 && static_cast<size_t>(index) < PortNumbers.size() ? std::to_string(PortNumbers[index])
                                                                         : "";
  }
  if (key == "databits") {
    int32_t index = Controls[cbComDatabits].ItemIndex;
    // Index 0 is the blank entry, which gives no value.
    return index > 0 ? DataBits[static_cast<size_t>(index)] : "";
  }
  if (key == "dtr" || key == "rts") {
    TCheckState state = Controls[key == "dtr" ? chComDTR : chComRTS].State;
    // The words the serial provider writes itself.
    return state == TCheckState::Grayed ? "" : state == TCheckState::Checked ? "-1" : "0";
  }
  for (const TField& field : Fields(page))
    if (key == field.Key) return Controls[field.Control].Text;
  return {};
}

// Drops any typed extra and any refused value for this key, so the next Compose writes the field's
// own value. For example, editing the baud rate removes an extra "Baudrate=1".
void TfConnStrDlg::FieldEdited(const char* key) {
  TPage page = ActivePage();
  // The field's value replaces whatever the typed string said for the key.
  auto& extras = Extras[page];
  extras.erase(std::remove_if(extras.begin(), extras.end(),
                              [&](const std::string& item) {
                                size_t eq = item.find('=');
                                return eq != std::string::npos && LowerCase(item.substr(0, eq)) == key;
                              }),
               extras.end());
  Unshown[page].erase(key);
  Compose();
}

void TfConnStrDlg::Compose() {
  TPage page = ActivePage();
  std::string text;
  if (ProviderNames[page] != nullptr) {
    std::vector<std::string> parts{std::string("provider=") + ProviderNames[page]};
    for (const TField& field : Fields(page)) {
      std::string value = FieldValue(page, field.Key);
      if (!value.empty()) parts.push_back(std::string(field.Key) + "=" + value);
    }
    parts.insert(parts.end(), Extras[page].begin(), Extras[page].end());
    text = Join(parts, ";");
  }
  SetText(txtConnString, text);
  Check();
}

// A missing or unknown provider leaves the pages as they are and only runs Check.
void TfConnStrDlg::ParseIntoPages(const std::string& text) {
  std::vector<TItem> items = ReadItems(text);
  const TItem* provider = FirstItem(items, "provider");
  int found = provider != nullptr ? PageOfProvider(provider->Value) : -1;
  if (found >= 0) {
    TPage page = static_cast<TPage>(found);
    SetItemIndex(pageProvider, PageControl(page));
    Extras[page].clear();
    Unshown[page].clear();
    // The provider item counts as shown, so it is not copied into the extras; Compose writes its
    // own.
    std::vector<const TItem*> shown{provider};
    for (const TField& field : Fields(page)) {
      const TItem* item = FirstItem(items, field.Key);
      if (item == nullptr) {
        ClearField(page, field.Key);
      } else if (ShowValue(page, field.Key, item->Value)) {
        shown.push_back(item);
      } else {
        // The refused value also stays in the string through the extras, because its item is not
        // marked shown.
        ClearField(page, field.Key);
        Unshown[page][field.Key] = item->Value;
      }
    }
    // Comparing by address keeps duplicates of a shown key, keyless items and "active" as extras,
    // in their typed form.
    for (const TItem& item : items)
      if (std::find(shown.begin(), shown.end(), &item) == shown.end()) Extras[page].push_back(item.Text);
  }
  Check();
}

// --- checks

bool TfConnStrDlg::CheckFields(TPage page) {
  bool ok = true;
  auto mark = [&](int control, const std::string& text) {
    SetMark(control, text);
    if (!text.empty()) ok = false;
  };
  auto unshown = [&](const char* key) {
    auto it = Unshown[page].find(key);
    return it == Unshown[page].end() ? std::string()
                                     : std::string(key) + "=" + it->second + " cannot be chosen";
  };
  auto textMark = [](const std::string& value, const char* what, bool required) -> std::string {
    if (value.empty()) return required ? std::string("Enter ") + what : std::string();
    if (!FitsIntoString(value)) return "Blanks and \";\" cannot be part of " + std::string(what);
    return {};
  };
  auto baudMark = [&](const std::string& value) -> std::string {
    int32_t rate = 0;
    if (value.empty()) return {};
    // An empty baud rate is fine (it is left out); anything else must be a positive integer.
    if (!TryStrToInt(value, rate) || rate <= 0) return "Not a baud rate";
    return {};
  };
  switch (page) {
    case pgSerial: {
      std::string port = unshown("comport");
      // A refused comport value takes precedence over the plain "Choose a COM port" mark.
      if (port.empty() && Controls[chComPort].ItemIndex < 0) port = "Choose a COM port";
      mark(chComPort, port);
      mark(cbCOMBaudrate, baudMark(Controls[cbCOMBaudrate].Text));
      mark(cbComDatabits, unshown("databits"));
      mark(chComDTR, unshown("dtr"));
      mark(chComRTS, unshown("rts"));
      break;
    }
    case pgTcp: {
      mark(txtTCPHost, textMark(Controls[txtTCPHost].Text, "a host", true));
      int32_t port = 0;
      const std::string& text = Controls[ieTCPPort].Text;
      // For example, "0" or "70000" is marked, though the spin edit allows 0.
      mark(ieTCPPort, TryStrToInt(text, port) && port >= 1 && port <= 65535 ? "" : "Ports are 1 to 65535");
      break;
    }
    case pgUsb:
      mark(txtUSBSerial, textMark(Controls[txtUSBSerial].Text, "a serial number", true));
      mark(cbUSBBaudrate, baudMark(Controls[cbUSBBaudrate].Text));
      break;
    // The UDP page has no fields to check.
    case pgUdp:
      break;
  }
  return ok;
}

// ok stays false until the registry builds a link from the string. After that, the returned text
// is only a note on ignored items. An empty string on the UDP page gets its own message.
std::string TfConnStrDlg::CheckString(const std::string& text, TPage page, bool& ok) const {
  ok = false;
  std::vector<TItem> items = ReadItems(text);
  const TItem* provider = FirstItem(items, "provider");
  if (provider == nullptr)
    return page == pgUdp && items.empty() ? "No provider serves UDP connections"
                                          : "The string names no provider";
  TCommunicationInterfaceClass providerClass = nullptr;
  if (!FindProvider(provider->Value, providerClass))
    return "No provider is registered as \"" + provider->Value + "\"";

  // Checking opens nothing.
  try {
    IPtr<ICommunicationInterface> link;
    // Active items are removed first, so the test link is not opened; any exception's text becomes
    // the mark.
    if (!CreateCommunicationInterface(WithoutActiveItems(text), link))
      return "The registry makes no link of this string";
  } catch (const std::exception& e) {
    return e.what();
  }
  ok = true;

  // A registered provider without a page passes with no note.
  int known = PageOfProvider(provider->Value);
  if (known < 0) return {};
  const std::vector<std::string>& keys = ReadKeys(known);
  std::vector<std::string> ignored;
  std::vector<std::string> seen{"provider"};
  for (const TItem& item : items) {
    if (&item == provider) continue;
    bool read = std::find(keys.begin(), keys.end(), item.Key) != keys.end();
    bool repeated = std::find(seen.begin(), seen.end(), item.Key) != seen.end();
    // For example, "provider=TCP_CLIENT;host=a;host=b;x=1" ends as "TCP_CLIENT ignores: host=b,
    // x=1".
    if (!read || repeated) ignored.push_back(item.Text);
    if (read) seen.push_back(item.Key);
  }
  if (ignored.empty()) return {};
  return std::string(ProviderNames[known]) + " ignores: " + Join(ignored, ", ");
}

void TfConnStrDlg::Check() {
  TPage page = ActivePage();
  const std::string& text = Controls[txtConnString].Text;
  // Fields speak only for the page of the string's own provider.
  std::vector<TItem> items = ReadItems(text);
  const TItem* provider = FirstItem(items, "provider");
  // A string whose provider has no page, or a different one, leaves fieldsOk true, so only the
  // string decides OK.
  bool pageMatches = page != pgUdp && provider != nullptr && PageOfProvider(provider->Value) == page;
  bool fieldsOk = true;
  if (pageMatches) {
    fieldsOk = CheckFields(page);
  } else {
    // The page says nothing about a string it did not fill.
    for (const TField& field : Fields(page)) SetMark(field.Control, "");
  }
  bool stringOk = false;
  std::string stringMark = CheckString(text, page, stringOk);
  SetMark(txtConnString, stringMark);

  std::string note;
  for (size_t i = 0; i < Controls.size() && note.empty(); ++i) {
    int parent = Controls[i].Parent;
    while (parent >= 0 && Controls[parent].Kind != K::Page) parent = Controls[parent].Parent;
    // The first marked non-label control of the active page, in Controls order, supplies the note;
    // otherwise the string's mark does.
    if (parent == PageControl(page) && Controls[i].Kind != K::Label) note = Controls[i].Mark;
  }
  SetCaption(lblNote, note.empty() ? stringMark : note);
  SetEnabled(cmdOK, fieldsOk && stringOk);
}

// --- handlers

void TfConnStrDlg::pageProviderChange() {
  Compose();
}

void TfConnStrDlg::chComPortChange() {
  FieldEdited("comport");
}

void TfConnStrDlg::cbCOMBaudrateChange() {
  FieldEdited("baudrate");
}

void TfConnStrDlg::chComDTRClick() {
  FieldEdited("dtr");
}

void TfConnStrDlg::chComRTSClick() {
  FieldEdited("rts");
}

void TfConnStrDlg::cbComDatabitsChange() {
  FieldEdited("databits");
}

void TfConnStrDlg::txtTCPHostChange() {
  FieldEdited("host");
}

void TfConnStrDlg::ieTCPPortChange() {
  FieldEdited("port");
}

void TfConnStrDlg::cbFTDDevicesChange() {
  // Copies the chosen converter's serial into the text field, which is the value Compose writes.
  int32_t index = Controls[cbFTDDevices].ItemIndex;
  if (index >= 0 && static_cast<size_t>(index) < DeviceSerials.size())
    SetText(txtUSBSerial, DeviceSerials[static_cast<size_t>(index)]);
  FieldEdited("serial_number");
}

void TfConnStrDlg::txtUSBSerialChange() {
  // Keeps the device list's selection in step with a typed serial.
  SelectDevice();
  FieldEdited("serial_number");
}

void TfConnStrDlg::cbUSBBaudrateChange() {
  FieldEdited("baudrate");
}

void TfConnStrDlg::SelectDevice() {
  const std::string& serial = Controls[txtUSBSerial].Text;
  auto it = std::find(DeviceSerials.begin(), DeviceSerials.end(), serial);
  // Selects nothing for an empty serial or one that no listed converter has.
  SetItemIndex(cbFTDDevices, serial.empty() || it == DeviceSerials.end()
                                 ? -1
                                 : static_cast<int32_t>(it - DeviceSerials.begin()));
}

void TfConnStrDlg::bbFTDRegenClick() {
  std::vector<std::string> items;
  DeviceSerials.clear();
  std::string mark;
  uint32_t count = 0;
  // The maker's library, or the system's own answers to its calls where there are any.
  const bool available = D2XXLibraryLoaded() || D2XXBackendInUse();
  // Failures are checked in order: library absent, cannot list, nonzero status, no converters.
  // Each sets one mark, and a mark stops the listing.
  TFtStatus status = available ? FT_CreateDeviceInfoList(&count) : NotLoaded;
  if (!available) {
    mark = "The D2XX library is not installed";
  } else if (status == NotLoaded) {
    mark = "The D2XX library cannot list converters";
  } else if (status != 0) {
    mark = "Listing the converters failed (status " + std::to_string(status) + ")";
  } else if (count == 0) {
    mark = "No converter is attached";
  }
  if (mark.empty()) {
    // Reads at most MaxListedDevices entries. A converter that fails to read is skipped, while
    // DeviceSerials and items grow together, so their indexes still match.
    for (uint32_t i = 0; i < std::min(count, MaxListedDevices); ++i) {
      // Room beyond what the library may write, and an end of our own should it write no end.
      char serial[D2XXSerialNumberSize + 16] = {};
      char description[D2XXDescriptionSize + 16] = {};
      uint32_t flags = 0, type = 0, id = 0, location = 0;
      TFtHandle handle = nullptr;
      if (FT_GetDeviceInfoDetail(i, &flags, &type, &id, &location, serial, description, &handle) != 0)
        continue;
      // Forces an end inside each buffer whatever the library wrote.
      serial[D2XXSerialNumberSize - 1] = description[D2XXDescriptionSize - 1] = '\0';
      DeviceSerials.push_back(serial);
      items.push_back(description[0] != '\0' ? std::string(serial) + " - " + description : serial);
    }
    // Converters were counted, but none could be read.
    if (items.empty()) mark = "The converters could not be read";
  }
  SetItems(cbFTDDevices, std::move(items));
  SetMark(cbFTDDevices, mark);
  SelectDevice();
  Check();
}

void TfConnStrDlg::txtConnStringChange() {
  ParseIntoPages(Controls[txtConnString].Text);
}

void TfConnStrDlg::SetConnectionString(const std::string& text) {
  SetText(txtConnString, text);
  ParseIntoPages(text);
}

void TfConnStrDlg::cmdOKClick() {
  // Enter reaches a default button even while it is disabled in some views.
  if (Controls[cmdOK].Enabled) ModalResult = TModalResult::OK;
}

void TfConnStrDlg::cmdCancelClick() {
  ModalResult = TModalResult::Cancel;
}

bool ExecuteConnStrDialog(std::string& text) {
  TfConnStrDlg dialog;
  // An empty text leaves the default serial page.
  if (!text.empty()) dialog.SetConnectionString(text);
  if (ShowFormModal(dialog) != TModalResult::OK) return false;
  text = dialog.GetConnectionString();
  return true;
}

}  // namespace ulvar
