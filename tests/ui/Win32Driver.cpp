// The Win32 side of the driver: a thread of its own finds the dialog that the test's thread shows
// and sends its controls the messages that a user's typing and clicking produce.
#include "platform/Config.h"

#if ULVAR_WINDOWS

#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "ui/Driver.h"
#include "ui/FormViews.h"
#include "ui/win32/Utf16.h"

namespace ulvar::test {

namespace {

// How long TakeSteps waits for the dialog to appear.
constexpr DWORD AppearMs = 10000;
// How long TakeSteps waits, after the steps, for the dialog to close.
constexpr DWORD CloseMs = 3000;

// WM_GETTEXT copies at most 1023 characters plus the terminator, so longer text comes back cut.
std::string TextOf(HWND window) {
  wchar_t text[1024] = {};
  ::SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return Narrow(text);
}

// The visible dialog of Thread.
HWND TheDialog(DWORD thread) {
  // The callback stops at the first visible top-level window of the standard dialog class
  // "#32770"; found stays null when there is none.
  HWND found = nullptr;
  ::EnumThreadWindows(
      thread,
      [](HWND window, LPARAM data) -> BOOL {
        // 16 characters are enough for "#32770". A longer class name is truncated and cannot
        // match.
        wchar_t cls[16] = {};
        ::GetClassNameW(window, cls, 16);
        if (::IsWindowVisible(window) && std::wstring(cls) == L"#32770") {
          *reinterpret_cast<HWND*>(data) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Works from a thread other than the dialog's. SendMessageW to another thread's window waits until
// that thread has handled the message, so each step completes before the next one starts.
class TWin32Driver : public TDriver {
 public:
  TWin32Driver(HWND dialog, const TForm& layout) : Dialog(dialog), Layout(layout) {}

  // Public so that Win32Extent and Win32ChangeDpi can reach the window.
  const HWND Dialog;

  // A control's id is Win32FirstControlId plus its index in Layout; index 2, for example, gives
  // Win32FirstControlId + 2. EnumChildWindows also visits nested children, so controls inside
  // pages are found.
  HWND Control(const std::string& name) {
    struct TSearch {
      int Id;
      HWND Found;
    } search{Win32FirstControlId + Layout.IndexOf(name), nullptr};
    ::EnumChildWindows(
        Dialog,
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<TSearch*>(data);
          if (::GetDlgCtrlID(window) != s->Id) return TRUE;
          s->Found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.Found == nullptr) throw std::runtime_error("no control " + name);
    return search.Found;
  }

  void Type(const std::string& control, const std::string& text) override {
    HWND window = Control(control);
    // An editable combo box takes typing in its edit field.
    if (HWND edit = ::FindWindowExW(window, nullptr, L"Edit", nullptr)) window = edit;
    // WM_SETTEXT replaces the whole text in one message, as Type promises.
    std::wstring wide = Wide(text);
    ::SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  void Click(const std::string& control) override { ::SendMessageW(Control(control), BM_CLICK, 0, 0); }
  // The arrow keys in the spin edit's field, which its up-down control answers.
  void Spin(const std::string& control, int steps) override {
    // The sign picks the key. The lParam of 1 is a repeat count of one. The control is looked up
    // again for each message.
    for (int i = 0; i < std::abs(steps); ++i) {
      const WPARAM key = steps > 0 ? VK_UP : VK_DOWN;
      ::SendMessageW(Control(control), WM_KEYDOWN, key, 1);
      ::SendMessageW(Control(control), WM_KEYUP, key, 1);
    }
  }
  // CB_SETCURSEL raises no notification, so CBN_SELCHANGE is sent to the parent by hand, as a
  // user's pick would raise it.
  void Select(const std::string& control, int item) override {
    HWND combo = Control(control);
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    ::SendMessageW(::GetParent(combo), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(combo), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo));
  }
  // The tab items carry only text, so a page is matched to its tab by its Layout caption.
  void SelectPage(const std::string& pageControl, const std::string& page) override {
    HWND tab = Control(pageControl);
    int index = Tab(tab, Layout[page].Caption);
    if (index < 0) throw std::runtime_error("no tab for " + page);
    ::SendMessageW(tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the notification a click would give is sent to the
    // parent here.
    NMHDR header{tab, static_cast<UINT_PTR>(::GetDlgCtrlID(tab)), static_cast<UINT>(TCN_SELCHANGE)};
    ::SendMessageW(::GetParent(tab), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
  }
  // Posted so the call returns at once, without waiting while the dialog's thread handles the
  // close.
  void CloseBox() override { ::PostMessageW(Dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

  std::string Text(const std::string& control) override { return TextOf(Control(control)); }
  bool Enabled(const std::string& control) override { return ::IsWindowEnabled(Control(control)); }
  // A page counts as visible when its parent tab control has a tab carrying the page's caption.
  bool Visible(const std::string& control) override {
    const TControl& c = Layout[control];
    if (c.Kind == TControlKind::Page)
      return Tab(Control(Layout.Controls[static_cast<size_t>(c.Parent)].Name), c.Caption) >= 0;
    return ::IsWindowVisible(Control(control));
  }
  // Maps the selected tab's caption back to a page of Layout whose parent is this tab control.
  // With no selection, TCM_GETCURSEL gives -1, TabText gives "", and a page with an empty caption
  // would match.
  std::string ActivePage(const std::string& pageControl) override {
    HWND tab = Control(pageControl);
    int selected = static_cast<int>(::SendMessageW(tab, TCM_GETCURSEL, 0, 0));
    std::string caption = TabText(tab, selected);
    int index = Layout.IndexOf(pageControl);
    for (const TControl& c : Layout.Controls)
      if (c.Kind == TControlKind::Page && c.Parent == index && c.Caption == caption) return c.Name;
    return "";
  }
  TCheckState Check(const std::string& control) override {
    LRESULT state = ::SendMessageW(Control(control), BM_GETCHECK, 0, 0);
    return state == BST_CHECKED         ? TCheckState::Checked
           : state == BST_INDETERMINATE ? TCheckState::Grayed
                                        : TCheckState::Unchecked;
  }
  std::string Title() override { return TextOf(Dialog); }

 private:
  // Reads at most 255 characters, and gives "" when the index has no item.
  static std::string TabText(HWND tab, int index) {
    wchar_t text[256] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 256;
    if (!::SendMessageW(tab, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)))
      return "";
    return Narrow(text);
  }
  // Returns the first tab with the caption, so duplicate captions resolve to the lowest index;
  // returns -1 when no tab matches.
  static int Tab(HWND tab, const std::string& caption) {
    int count = static_cast<int>(::SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
      if (TabText(tab, i) == caption) return i;
    return -1;
  }

  const TForm& Layout;
};

// Waits for Thread's dialog, takes the steps on it and waits for it to close, until Shown says
// that the dialog's show has returned.
void TakeSteps(DWORD thread, const TForm& layout, const std::function<void(TDriver&)>& steps,
               const std::atomic<bool>& shown) {
  // Differences of DWORD tick counts stay correct even when GetTickCount wraps.
  DWORD start = ::GetTickCount();
  HWND dialog = nullptr;
  while (!(dialog = TheDialog(thread)) && !shown && ::GetTickCount() - start < AppearMs) ::Sleep(10);
  EXPECT_TRUE(dialog) << "no dialog appeared";
  if (!dialog) return;
  TWin32Driver driver(dialog, layout);
  try {
    steps(driver);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  // The steps are expected to close the dialog themselves; IsWindow turns false once it has been
  // destroyed.
  start = ::GetTickCount();
  while (::IsWindow(dialog) && !shown && ::GetTickCount() - start < CloseMs) ::Sleep(10);
  // Without this close, show would stay blocked on a dialog that nobody closes, and the test would
  // hang.
  if (::IsWindow(dialog) && !shown) {
    ADD_FAILURE() << "the dialog stayed open after the steps";
    ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
}

}  // namespace

// The cast requires user to be the driver that Drive or DriveThread handed to the steps. An empty
// control name measures the dialog's client area; any other name measures the control's whole
// window rectangle.
TExtent Win32Extent(TDriver& user, const std::string& control) {
  auto& driver = static_cast<TWin32Driver&>(user);
  HWND window = control.empty() ? driver.Dialog : driver.Control(control);
  RECT r{};
  if (control.empty())
    ::GetClientRect(window, &r);
  else
    ::GetWindowRect(window, &r);
  TExtent extent{r.right - r.left, r.bottom - r.top, 0};
  LOGFONTW font{};
  auto handle = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  // A negative lfHeight gives the character height, so the absolute value is kept. FontHeight
  // stays 0 when the window returns no font.
  if (handle && ::GetObjectW(handle, sizeof font, &font)) extent.FontHeight = std::abs(font.lfHeight);
  return extent;
}

// For example, a window 300 by 200 at 96 DPI gets a suggested rectangle of 450 by 300 for 144 DPI,
// with the same top left corner.
void Win32ChangeDpi(TDriver& user, int dpi) {
  auto& driver = static_cast<TWin32Driver&>(user);
  // What the system suggests: the window's rectangle grown from its top left corner.
  RECT r{};
  ::GetWindowRect(driver.Dialog, &r);
  HDC screen = ::GetDC(nullptr);
  int now = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  RECT suggested{r.left, r.top, r.left + ::MulDiv(r.right - r.left, dpi, now),
                 r.top + ::MulDiv(r.bottom - r.top, dpi, now)};
  ::SendMessageW(driver.Dialog, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

// show blocks on this thread until the dialog closes, so the steps run on a second thread. Setting
// shown afterwards ends the waits in TakeSteps, and join keeps steps and layout alive until then.
void Drive(const TForm& layout, const std::function<void(TDriver&)>& steps,
           const std::function<void()>& show) {
  DWORD thread = ::GetCurrentThreadId();
  std::atomic<bool> shown{false};
  std::thread user([&] { TakeSteps(thread, layout, steps, shown); });
  show();
  shown = true;
  user.join();
}

void DriveThread(unsigned long thread, const TForm& layout, const std::function<void(TDriver&)>& steps) {
  // shown is never set here, so each wait in TakeSteps runs until its condition or timeout.
  const std::atomic<bool> shown{false};
  TakeSteps(thread, layout, steps, shown);
}

void Win32TypeAtEnd(TDriver& user, const std::string& control, const std::string& characters) {
  // End moves the caret to the end of the text, so the characters that follow are added after the
  // existing text rather than replacing it.
  HWND window = static_cast<TWin32Driver&>(user).Control(control);
  ::SendMessageW(window, WM_KEYDOWN, VK_END, 1);
  ::SendMessageW(window, WM_KEYUP, VK_END, 1);
  for (char c : characters) ::SendMessageW(window, WM_CHAR, static_cast<unsigned char>(c), 1);
}

}  // namespace ulvar::test

#endif
