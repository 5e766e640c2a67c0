// The Win32 views of the setup forms: a modal dialog built from an in-memory template, the
// controls made from the form's list at their design pixels scaled by the window's DPI (the
// program declares itself aware of each monitor's DPI, so nothing stretches its pixels), each page
// of a page control a child dialog over the tab control's display area (so pages take the tab's
// themed background and Tab walks into them). Control n has the identifier Win32FirstControlId + n.
// Texts are UTF-8 in the forms and UTF-16 in the system.
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <uxtheme.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "ui/FormViews.h"
#include "ui/win32/Utf16.h"

namespace ulvar {

namespace {

using K = TControlKind;

const COLORREF NoteColour = RGB(192, 28, 40);
const COLORREF MarkColour = RGB(255, 226, 226);
// The shell's dialog font at this size; design pixels are those of 96 DPI.
constexpr int FontPoints = 8;
constexpr int DesignDpi = 96;

std::string WindowText(HWND window) {
  int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  length = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(length, 0)));
  return Narrow(text);
}

// A dialog template with no controls: style, size in dialog units, and the shell font.
std::vector<WORD> Template(DWORD style, DWORD exStyle) {
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* dialog = reinterpret_cast<DLGTEMPLATE*>(words.data());
  dialog->style = style | DS_SETFONT | DS_FIXEDSYS;
  dialog->dwExtendedStyle = exStyle;
  words.push_back(0);  // no menu
  words.push_back(0);  // the standard dialog class
  words.push_back(0);  // no title yet
  words.push_back(FontPoints);
  for (wchar_t c : std::wstring(L"MS Shell Dlg 2")) words.push_back(static_cast<WORD>(c));
  words.push_back(0);
  return words;
}

struct TView {
  explicit TView(TForm& form)
      : Form(form), Windows(form.Controls.size()), Spins(form.Controls.size()), Hosts(form.Controls.size()) {}
  ~TView() {
    if (MarkBrush) ::DeleteObject(MarkBrush);
    if (Font) ::DeleteObject(Font);
  }

  TForm& Form;
  HWND Dialog = nullptr;
  HWND Owner = nullptr;
  std::vector<HWND> Windows;           // per control; a page's own child dialog; none for a panel
  std::vector<HWND> Spins;             // the up-down of each spin edit
  std::vector<HWND> Hosts;             // the window each control lives in
  std::vector<std::vector<int>> Tabs;  // per page control: its visible pages, in tab order
  HBRUSH MarkBrush = nullptr;
  UINT Dpi = DesignDpi;
  HFONT Font = nullptr;  // the dialog's font at Dpi
  int Syncing = 0;       // redrawing from the form: the controls' notifications are not the user's
};

int IndexOfId(const TView& view, int id) {
  int index = id - Win32FirstControlId;
  return index >= 0 && static_cast<size_t>(index) < view.Form.Controls.size() ? index : -1;
}

int IndexOfWindow(const TView& view, HWND window) {
  for (size_t i = 0; i < view.Windows.size(); ++i)
    if (view.Windows[i] == window) return static_cast<int>(i);
  return -1;
}

// --- layout

// Design pixels at the view's DPI.
int Scaled(const TView& view, int pixels) {
  return ::MulDiv(pixels, static_cast<int>(view.Dpi), DesignDpi);
}

// The DPI of Window: its monitor's where the system says (Windows 10 on), else the screen's.
UINT WindowDpi(HWND window) {
  using TGetDpiForWindow = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<TGetDpiForWindow>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = getDpiForWindow ? getDpiForWindow(window) : 0;
  if (dpi == 0) {
    HDC screen = ::GetDC(nullptr);
    dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSY));
    ::ReleaseDC(nullptr, screen);
  }
  return dpi != 0 ? dpi : DesignDpi;
}

// The outer size of a window whose client area is Client, with the frame of that DPI.
void AdjustForFrame(RECT& client, DWORD style, DWORD exStyle, UINT dpi) {
  using TAdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = reinterpret_cast<TAdjustForDpi>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (!adjustForDpi || !adjustForDpi(&client, style, FALSE, exStyle, dpi))
    ::AdjustWindowRectEx(&client, style, FALSE, exStyle);
}

// Places the children of Parent within Area of Host; DesignWidth is the parent's width in pixels
// as designed (at the view's DPI), which controls anchored right keep their distance to.
void Place(TView& view, int parent, RECT area, HWND host, int designWidth) {
  TForm& form = view.Form;
  int shift = (area.right - area.left) - designWidth;
  RECT rest = area;
  std::vector<int> fillers;
  for (size_t i = 0; i < form.Controls.size(); ++i) {
    TControl& c = form.Controls[i];
    if (c.Parent != parent || c.Kind == K::Page) continue;
    RECT r{area.left + Scaled(view, c.Left), area.top + Scaled(view, c.Top),
           area.left + Scaled(view, c.Left + c.Width), area.top + Scaled(view, c.Top + c.Height)};
    if (c.Align == TAlign::Bottom) {
      r = {area.left, rest.bottom - Scaled(view, c.Height), area.right, rest.bottom};
      rest.bottom = r.top;
    } else if (c.Align == TAlign::Client) {
      fillers.push_back(static_cast<int>(i));
      continue;
    } else if (c.AnchorRight) {
      ::OffsetRect(&r, shift, 0);
    }
    view.Hosts[i] = host;
    if (HWND w = view.Windows[i]) {
      // Drop-down lists need room for their list below the field.
      int height = c.Kind == K::ComboBox || c.Kind == K::DropDownList ? Scaled(view, 200) : r.bottom - r.top;
      ::MoveWindow(w, r.left, r.top, r.right - r.left, height, TRUE);
      if (view.Spins[i]) ::SendMessageW(view.Spins[i], UDM_SETBUDDY, reinterpret_cast<WPARAM>(w), 0);
    }
    if (c.Kind == K::PageControl && view.Windows[i]) {
      RECT display = r;
      TabCtrl_AdjustRect(view.Windows[i], FALSE, &display);
      for (size_t p = 0; p < form.Controls.size(); ++p) {
        if (form.Controls[p].Parent != static_cast<int>(i) || !view.Windows[p]) continue;
        ::MoveWindow(view.Windows[p], display.left, display.top, display.right - display.left,
                     display.bottom - display.top, TRUE);
        RECT inside{0, 0, display.right - display.left, display.bottom - display.top};
        Place(view, static_cast<int>(p), inside, view.Windows[p], inside.right);
      }
    } else if (c.Kind == K::GroupBox || c.Kind == K::Panel) {
      Place(view, static_cast<int>(i), r, host, Scaled(view, c.Width));
    }
  }
  for (int i : fillers) {
    TControl& c = form.Controls[i];
    view.Hosts[i] = host;
    Place(view, i, rest, host, Scaled(view, c.Width));
  }
}

void Layout(TView& view) {
  RECT client;
  ::GetClientRect(view.Dialog, &client);
  int designWidth = view.Form.ClientSized ? Scaled(view, view.Form.Width) : client.right;
  Place(view, -1, client, view.Dialog, designWidth);
}

// The dialog's font at the view's DPI, on every control.
void ApplyFont(TView& view) {
  LOGFONTW font{};
  HFONT templateFont = reinterpret_cast<HFONT>(::SendMessageW(view.Dialog, WM_GETFONT, 0, 0));
  if (!templateFont || !::GetObjectW(templateFont, sizeof font, &font)) return;
  font.lfHeight = -::MulDiv(FontPoints, static_cast<int>(view.Dpi), 72);
  HFONT old = view.Font;
  view.Font = ::CreateFontIndirectW(&font);
  for (size_t i = 0; i < view.Windows.size(); ++i)
    if (view.Windows[i] && view.Form.Controls[i].Kind != K::Page)
      ::SendMessageW(view.Windows[i], WM_SETFONT, reinterpret_cast<WPARAM>(view.Font), TRUE);
  if (old) ::DeleteObject(old);
}

// The dialog's size at the view's DPI; At, when given, is where its frame goes.
void SizeDialog(TView& view, const RECT* at) {
  const TForm& form = view.Form;
  DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(view.Dialog, GWL_STYLE));
  DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(view.Dialog, GWL_EXSTYLE));
  const int width = Scaled(view, form.Width), height = Scaled(view, form.Height);
  RECT size{0, 0, width, height};
  if (form.ClientSized) AdjustForFrame(size, style, exStyle, view.Dpi);
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (at ? 0 : SWP_NOMOVE);
  ::SetWindowPos(view.Dialog, nullptr, at ? at->left : 0, at ? at->top : 0, size.right - size.left,
                 size.bottom - size.top, flags);
  // A frame that kept the old DPI's metrics leaves the client area another size: made good once.
  RECT client;
  if (!form.ClientSized || !::GetClientRect(view.Dialog, &client)) return;
  if (client.right == width && client.bottom == height) return;
  ::SetWindowPos(view.Dialog, nullptr, 0, 0, size.right - size.left + width - client.right,
                 size.bottom - size.top + height - client.bottom, flags | SWP_NOMOVE);
}

// --- from the form to the controls

void SetText(HWND window, const std::string& text) {
  if (WindowText(window) != text) ::SetWindowTextW(window, Wide(text).c_str());
}

std::string ComboItem(HWND combo, int item) {
  int length = static_cast<int>(::SendMessageW(combo, CB_GETLBTEXTLEN, item, 0));
  if (length < 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  ::SendMessageW(combo, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return Narrow(text);
}

void SetItems(HWND combo, const std::vector<std::string>& items) {
  int count = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
  bool same = count == static_cast<int>(items.size());
  for (int i = 0; same && i < count; ++i) same = ComboItem(combo, i) == items[static_cast<size_t>(i)];
  if (same) return;
  std::string keep = WindowText(combo);
  ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : items)
    ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
  SetText(combo, keep);
}

// The tabs of a page control: its visible pages; the active one shown, the others hidden.
void SyncPages(TView& view, int index) {
  TForm& form = view.Form;
  HWND tab = view.Windows[index];
  std::vector<int> pages;
  for (size_t p = 0; p < form.Controls.size(); ++p)
    if (form.Controls[p].Parent == index && form.Controls[p].Kind == K::Page && form.Controls[p].Visible)
      pages.push_back(static_cast<int>(p));
  TabCtrl_DeleteAllItems(tab);
  int selected = -1;
  for (size_t t = 0; t < pages.size(); ++t) {
    std::wstring caption = Wide(form.Controls[pages[t]].Caption);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    ::SendMessageW(tab, TCM_INSERTITEMW, t, reinterpret_cast<LPARAM>(&item));
    if (pages[t] == form.Controls[index].ItemIndex) selected = static_cast<int>(t);
  }
  view.Tabs[index] = pages;
  TabCtrl_SetCurSel(tab, selected);
  for (size_t p = 0; p < form.Controls.size(); ++p)
    if (form.Controls[p].Parent == index && view.Windows[p])
      ::ShowWindow(view.Windows[p],
                   static_cast<int>(p) == form.Controls[index].ItemIndex ? SW_SHOW : SW_HIDE);
}

void Sync(TView& view, int index) {
  TControl& c = view.Form.Controls[index];
  HWND w = view.Windows[index];
  if (c.Kind == K::Page) {
    SyncPages(view, c.Parent);
    return;
  }
  if (!w) return;
  ++view.Syncing;
  switch (c.Kind) {
    case K::PageControl:
      SyncPages(view, index);
      break;
    case K::GroupBox:
    case K::Button:
      SetText(w, c.Caption);
      break;
    case K::Label:
      if (WindowText(w) != c.Caption) {
        ::SetWindowTextW(w, Wide(c.Caption).c_str());
        // A note draws on its parent's background, which must show again where the old text was.
        RECT r;
        HWND host = view.Hosts[index];
        ::GetWindowRect(w, &r);
        ::MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&r), 2);
        if (host) ::RedrawWindow(host, &r, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      }
      break;
    case K::Edit:
    case K::SpinEdit:
      SetText(w, c.Text);
      break;
    case K::ComboBox:
      SetItems(w, c.Items);
      SetText(w, c.Text);
      break;
    case K::DropDownList:
      SetItems(w, c.Items);
      ::SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(c.ItemIndex), 0);
      break;
    case K::CheckBox:
      SetText(w, c.Caption);
      ::SendMessageW(w, BM_SETCHECK,
                     c.State == TCheckState::Checked  ? BST_CHECKED
                     : c.State == TCheckState::Grayed ? BST_INDETERMINATE
                                                      : BST_UNCHECKED,
                     0);
      break;
    case K::Page:
    case K::Panel:
      break;
  }
  ::EnableWindow(w, c.Enabled);
  ::ShowWindow(w, c.Visible ? SW_SHOW : SW_HIDE);
  if (HWND spin = view.Spins[index]) {
    ::EnableWindow(spin, c.Enabled);
    ::ShowWindow(spin, c.Visible ? SW_SHOW : SW_HIDE);
  }
  ::InvalidateRect(w, nullptr, TRUE);  // the mark's colour
  --view.Syncing;
}

void SyncChanged(TView& view) {
  view.Form.TakeChanged([&](int index) { Sync(view, index); });
}

// --- from the user to the form

void Act(TView& view, int index, TUserAction action) {
  view.Form.Perform(index, action);
  SyncChanged(view);
  if (index >= 0 && view.Form.Controls[index].Kind == K::PageControl) SyncPages(view, index);
  if (view.Form.ModalResult != TModalResult::None)
    ::EndDialog(view.Dialog, static_cast<INT_PTR>(view.Form.ModalResult));
}

void OnCommand(TView& view, int id, int code, HWND control) {
  if (view.Syncing) return;
  TForm& form = view.Form;
  if (id == IDCANCEL) {
    // Escape.
    int cancel = form.EscapeButton();
    Act(view, cancel, cancel >= 0 ? TUserAction::Click : TUserAction::Close);
    return;
  }
  int index = IndexOfId(view, id);
  if (index < 0 || view.Windows[index] != control) return;
  TControl& c = form.Controls[index];
  switch (c.Kind) {
    case K::Edit:
    case K::SpinEdit:
      if (code == EN_CHANGE) {
        std::string text = WindowText(control);
        if (text == c.Text) return;
        c.Text = text;
        Act(view, index, TUserAction::Change);
      }
      break;
    case K::ComboBox:
      if (code == CBN_EDITCHANGE || code == CBN_SELCHANGE) {
        int selected = static_cast<int>(::SendMessageW(control, CB_GETCURSEL, 0, 0));
        // While the selection changes, the field still shows the old text.
        std::string text =
            code == CBN_SELCHANGE && selected >= 0 ? ComboItem(control, selected) : WindowText(control);
        c.ItemIndex = code == CBN_SELCHANGE ? selected : -1;
        if (text == c.Text) return;
        c.Text = text;
        Act(view, index, TUserAction::Change);
      }
      break;
    case K::DropDownList:
      if (code == CBN_SELCHANGE) {
        int selected = static_cast<int>(::SendMessageW(control, CB_GETCURSEL, 0, 0));
        if (selected == c.ItemIndex) return;
        c.ItemIndex = selected;
        c.Text = selected >= 0 ? ComboItem(control, selected) : std::string();
        Act(view, index, TUserAction::Change);
      }
      break;
    case K::CheckBox:
      if (code == BN_CLICKED) {
        LRESULT check = ::SendMessageW(control, BM_GETCHECK, 0, 0);
        c.State = check == BST_CHECKED         ? TCheckState::Checked
                  : check == BST_INDETERMINATE ? TCheckState::Grayed
                                               : TCheckState::Unchecked;
        Act(view, index, TUserAction::Click);
      }
      break;
    case K::Button:
      if (code == BN_CLICKED) Act(view, index, TUserAction::Click);
      break;
    default:
      break;
  }
}

void OnNotify(TView& view, const NMHDR* header) {
  if (view.Syncing || header->code != TCN_SELCHANGE) return;
  int index = IndexOfWindow(view, header->hwndFrom);
  if (index < 0 || view.Form.Controls[index].Kind != K::PageControl) return;
  int tab = TabCtrl_GetCurSel(header->hwndFrom);
  const std::vector<int>& pages = view.Tabs[index];
  if (tab < 0 || static_cast<size_t>(tab) >= pages.size()) return;
  view.Form.Controls[index].ItemIndex = pages[static_cast<size_t>(tab)];
  Act(view, index, TUserAction::Change);
}

// Notes in red on their parent's background; marked fields on a pale red.
HBRUSH OnColour(TView& view, UINT message, HDC dc, HWND control) {
  int index = IndexOfWindow(view, control);
  if (index < 0 && message == WM_CTLCOLOREDIT)
    index = IndexOfWindow(view, ::GetParent(control));  // a combo's field
  if (index < 0) return nullptr;
  const TControl& c = view.Form.Controls[index];
  if (message == WM_CTLCOLORSTATIC && c.Note) {
    ::SetTextColor(dc, NoteColour);
    ::SetBkMode(dc, TRANSPARENT);
    return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
  }
  if (message == WM_CTLCOLOREDIT && !c.Mark.empty()) {
    if (!view.MarkBrush) view.MarkBrush = ::CreateSolidBrush(MarkColour);
    ::SetBkColor(dc, MarkColour);
    return view.MarkBrush;
  }
  return nullptr;
}

// --- the dialogs

// What the dialog and its pages answer alike: the controls' notifications and colours.
bool Common(TView* view, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
  result = TRUE;
  switch (message) {
    case WM_COMMAND:
      if (view) OnCommand(*view, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return true;
    case WM_NOTIFY:
      if (view) OnNotify(*view, reinterpret_cast<const NMHDR*>(lParam));
      return true;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
      HBRUSH brush =
          view ? OnColour(*view, message, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam))
               : nullptr;
      result = reinterpret_cast<INT_PTR>(brush);
      return brush != nullptr;
    }
    default:
      return false;
  }
}

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* view = reinterpret_cast<TView*>(::GetWindowLongPtrW(page, GWLP_USERDATA));
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
    ::EnableThemeDialogTexture(page, ETDT_ENABLETAB);
    return FALSE;
  }
  INT_PTR result;
  return Common(view, message, wParam, lParam, result) ? result : FALSE;
}

HWND Create(TView& view, int index, HWND host) {
  TControl& c = view.Form.Controls[index];
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(Win32FirstControlId + index));
  const DWORD child = WS_CHILD | WS_VISIBLE;
  auto make = [&](DWORD exStyle, const wchar_t* cls, DWORD style, const std::string& text) {
    HWND w = ::CreateWindowExW(exStyle, cls, Wide(text).c_str(), child | style, 0, 0, 0, 0, host, id,
                               instance, nullptr);
    ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(view.Font), FALSE);
    return w;
  };
  switch (c.Kind) {
    case K::PageControl:
      return make(0, WC_TABCONTROLW, WS_TABSTOP | WS_CLIPSIBLINGS, "");
    case K::Page: {
      std::vector<WORD> words = Template(WS_CHILD | DS_CONTROL, WS_EX_CONTROLPARENT);
      return ::CreateDialogIndirectParamW(instance, reinterpret_cast<DLGTEMPLATE*>(words.data()), host,
                                          PageProc, reinterpret_cast<LPARAM>(&view));
    }
    case K::GroupBox:
      return make(0, L"BUTTON", BS_GROUPBOX, c.Caption);
    case K::Panel:
      return nullptr;
    case K::Label:
      return make(0, L"STATIC", SS_LEFT | SS_NOPREFIX | (c.Note ? SS_ENDELLIPSIS : 0), c.Caption);
    case K::Edit:
      return make(WS_EX_CLIENTEDGE, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, c.Text);
    case K::SpinEdit: {
      HWND edit = make(WS_EX_CLIENTEDGE, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, "");
      HWND spin =
          ::CreateWindowExW(0, UPDOWN_CLASSW, nullptr,
                            child | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0, 0,
                            0, 0, host, nullptr, instance, nullptr);
      // Without a range of its own the arrows go as far as a port can need.
      ::SendMessageW(spin, UDM_SETRANGE32, static_cast<WPARAM>(c.Min),
                     static_cast<LPARAM>(c.Max > c.Min ? c.Max : INT_MAX));
      view.Spins[index] = spin;
      return edit;
    }
    case K::ComboBox:
      return make(0, L"COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, "");
    case K::DropDownList:
      return make(0, L"COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, "");
    case K::CheckBox:
      return make(0, L"BUTTON", WS_TABSTOP | (c.AllowGrayed ? BS_AUTO3STATE : BS_AUTOCHECKBOX), c.Caption);
    case K::Button:
      return make(0, L"BUTTON",
                  WS_TABSTOP | (c.ButtonKind == TButtonKind::Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                  c.Caption);
  }
  return nullptr;
}

// The window each control goes into: the page it is on, else the dialog.
HWND HostOf(const TView& view, int index) {
  for (int parent = view.Form.Controls[index].Parent; parent >= 0; parent = view.Form.Controls[parent].Parent)
    if (view.Form.Controls[parent].Kind == K::Page) return view.Windows[parent];
  return view.Dialog;
}

void Centre(TView& view) {
  RECT box;
  HWND around = view.Owner ? view.Owner : ::GetConsoleWindow();
  if (!around || !::IsWindowVisible(around) || !::GetWindowRect(around, &box)) {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &box, 0);
  }
  RECT own;
  ::GetWindowRect(view.Dialog, &own);
  int width = own.right - own.left, height = own.bottom - own.top;
  int left = box.left + ((box.right - box.left) - width) / 2;
  int top = box.top + ((box.bottom - box.top) - height) / 2;
  // Whole on the screen.
  HMONITOR monitor = ::MonitorFromRect(&box, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (::GetMonitorInfoW(monitor, &info)) {
    left = std::max<int>(info.rcWork.left, std::min<int>(left, info.rcWork.right - width));
    top = std::max<int>(info.rcWork.top, std::min<int>(top, info.rcWork.bottom - height));
  }
  ::SetWindowPos(view.Dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Init(TView& view) {
  TForm& form = view.Form;
  ::SetWindowTextW(view.Dialog, Wide(form.Caption).c_str());
  view.Dpi = WindowDpi(view.Dialog);
  SizeDialog(view, nullptr);
  ApplyFont(view);
  view.Tabs.assign(form.Controls.size(), {});
  // Pages first, so that their controls find their windows.
  for (size_t i = 0; i < form.Controls.size(); ++i)
    if (form.Controls[i].Kind == K::Page) view.Windows[i] = Create(view, static_cast<int>(i), view.Dialog);
  HWND tabs = nullptr;
  for (size_t i = 0; i < form.Controls.size(); ++i) {
    if (form.Controls[i].Kind == K::Page) continue;
    view.Windows[i] = Create(view, static_cast<int>(i), HostOf(view, static_cast<int>(i)));
    if (form.Controls[i].Kind == K::PageControl) tabs = view.Windows[i];
  }
  // Under the pages, so that the tab control's painting never covers them; the tab strip is then
  // the last stop of Tab, as in the system's property sheets.
  if (tabs) ::SetWindowPos(tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (int ok = form.DefaultButton(); ok >= 0)
    ::SendMessageW(view.Dialog, DM_SETDEFID, static_cast<WPARAM>(Win32FirstControlId + ok), 0);
  // Tabs before the layout: the pages go where the tabs leave room.
  for (size_t i = 0; i < form.Controls.size(); ++i)
    if (form.Controls[i].Kind == K::PageControl) SyncPages(view, static_cast<int>(i));
  Layout(view);
  for (size_t i = 0; i < form.Controls.size(); ++i) {
    form.Controls[i].Changed = false;
    Sync(view, static_cast<int>(i));
  }
  Centre(view);
}

// The form's first field takes the focus with its text selected; false when the form has none
// (the dialog manager then picks the first stop of Tab).
bool FocusFirstField(TView& view) {
  int first = view.Form.FirstField();
  HWND field = first >= 0 ? view.Windows[first] : nullptr;
  if (!field) return false;
  ::SendMessageW(view.Dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
  if (view.Form.Controls[first].Kind == K::ComboBox)
    ::SendMessageW(field, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
  else if (view.Form.Controls[first].Kind != K::DropDownList && view.Form.Controls[first].Kind != K::CheckBox)
    ::SendMessageW(field, EM_SETSEL, 0, -1);
  return true;
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* view = reinterpret_cast<TView*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
  INT_PTR result;
  if (Common(view, message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_INITDIALOG:
      ::SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
      view = reinterpret_cast<TView*>(lParam);
      view->Dialog = dialog;
      Init(*view);
      return FocusFirstField(*view) ? FALSE : TRUE;
    case WM_SIZE:
      if (view && view->Form.Sizeable) {
        Layout(*view);
        ::InvalidateRect(dialog, nullptr, TRUE);
      }
      return TRUE;
    case WM_DPICHANGED:
      // Moved to a monitor of another DPI: font, size and layout anew, where the system suggests
      // (a sizeable dialog keeps the size the user gave it, scaled).
      if (view) {
        view->Dpi = LOWORD(wParam);
        ApplyFont(*view);
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        if (view->Form.Sizeable)
          ::SetWindowPos(dialog, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        else
          SizeDialog(*view, suggested);
        Layout(*view);
        ::InvalidateRect(dialog, nullptr, TRUE);
      }
      return TRUE;
    case WM_CLOSE:
      if (view) Act(*view, -1, TUserAction::Close);
      return TRUE;
    default:
      return FALSE;
  }
}

const char* Unavailable() {
  return nullptr;
}

TModalResult ShowModal(TForm& form) {
  static const bool initialised = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    return ::InitCommonControlsEx(&controls) != FALSE;
  }();
  (void)initialised;
  TView view(form);
  // The calling thread's active window, if any, owns the dialog and is disabled while it shows.
  view.Owner = ::GetActiveWindow();
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  if (form.Sizeable) style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
  std::vector<WORD> words = Template(style, WS_EX_CONTROLPARENT | (form.Sizeable ? 0 : WS_EX_DLGMODALFRAME));
  form.ModalResult = TModalResult::None;
  INT_PTR result =
      ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(words.data()),
                                view.Owner, DialogProc, reinterpret_cast<LPARAM>(&view));
  if (result <= 0) return TModalResult::None;
  return form.ModalResult;
}

}  // namespace

void InstallFormViews() {
  SetFormViews({Unavailable, ShowModal});
}

}  // namespace ulvar
