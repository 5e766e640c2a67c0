// Driving the real dialog views as a user would: under Xvfb the GTK widgets in this process, under
// wine the Win32 dialog from a thread of its own, with the messages a user's actions produce.
#pragma once

#include <functional>
#include <string>

#include "comm/uf_Form.h"
#include "platform/Config.h"

namespace ulvar::test {

class TDriver {
 public:
  virtual ~TDriver() = default;

  // Replaces the text of an edit, spin edit or editable combo box, as typing does.
  virtual void Type(const std::string& control, const std::string& text) = 0;
  virtual void Click(const std::string& control) = 0;
  // Steps a spin edit by Steps (below 0: down), as its arrows do.
  virtual void Spin(const std::string& control, int steps) = 0;
  // Picks an item of a drop-down list.
  virtual void Select(const std::string& control, int item) = 0;
  // Clicks the tab of Page.
  virtual void SelectPage(const std::string& pageControl, const std::string& page) = 0;
  // The window's close box.
  virtual void CloseBox() = 0;

  // The text a control shows: typed text, or the caption of a label, group, button or check box.
  virtual std::string Text(const std::string& control) = 0;
  virtual bool Enabled(const std::string& control) = 0;
  // For a page: whether it has a tab.
  virtual bool Visible(const std::string& control) = 0;
  virtual std::string ActivePage(const std::string& pageControl) = 0;
  virtual TCheckState Check(const std::string& control) = 0;
  virtual std::string Title() = 0;
};

// Calls Show on this thread; once the dialog of Layout's kind appears, Steps act on it. The test
// fails when no dialog appears, and when the dialog is still open a while after the steps (it is
// then closed with its close box).
void Drive(const TForm& layout, const std::function<void(TDriver&)>& steps,
           const std::function<void()>& show);

#if ULVAR_WINDOWS
// Win32 only, for a driver of Drive's steps: a control's size in pixels and the pixel height of its
// font; the dialog's client area (control ""); and the system telling the dialog that it moved to
// a monitor of Dpi dots per inch.
struct TExtent {
  int Width = 0, Height = 0, FontHeight = 0;
};
TExtent Win32Extent(TDriver& user, const std::string& control);
void Win32ChangeDpi(TDriver& user, int dpi);
// Win32 only: drives, as Drive does, the dialog that Thread of another program shows; the caller
// starts the program and waits for its end.
void DriveThread(unsigned long thread, const TForm& layout, const std::function<void(TDriver&)>& steps);
// Win32 only: a user's keys in Control: End, then Characters one by one ('\b' is Backspace).
void Win32TypeAtEnd(TDriver& user, const std::string& control, const std::string& characters);
#endif

}  // namespace ulvar::test
