// Forms of the setup dialogs: everything a dialog holds and does, apart from drawing it.
//
// A form is a list of controls with their design layout (pixels, for views that place controls
// themselves) and their state (texts, checks, selections, enabled, visible). A view builds native
// widgets from the list and shows the form modally. For each user action it first writes the new
// state into the control, then calls UserAction; the form's handlers change state and call
// Touch on what they changed, and the view redraws every control whose Changed flag is set and
// clears it. The showing ends when a handler sets ModalResult.
//
// Views are installed by the program (SetFormViews). The Linux view lives in a shared module that
// links nothing of this library, so whatever a view uses of a form is inline or virtual here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace ulvar {

enum class TModalResult : int32_t { None = 0, OK = 1, Cancel = 2 };

enum class TControlKind : uint8_t {
  PageControl,   // tabs; ItemIndex is the Controls index of the active page
  Page,          // Caption is the tab's text; a page that is not Visible has no tab
  GroupBox,      // Caption
  Panel,         // a plain container
  Label,         // Caption
  Edit,          // Text
  SpinEdit,      // Text, an integer as typed; arrows step within Min..Max (Max <= Min: no limit)
  ComboBox,      // editable: Text, with Items offered
  DropDownList,  // Items; ItemIndex, -1 for none
  CheckBox,      // State; three states when AllowGrayed
  Button,        // Caption
};

enum class TAlign : uint8_t { None, Bottom, Client };
enum class TCheckState : uint8_t { Unchecked, Checked, Grayed };
// Default buttons answer Enter, Cancel buttons Escape.
enum class TButtonKind : uint8_t { Plain, Default, Cancel };
enum class TUserAction : uint8_t { Change, Click, Close };

struct TControl {
  // --- design, fixed once the form is made
  std::string Name;
  TControlKind Kind = TControlKind::Label;
  int Parent = -1;  // index in Controls; -1 for the form itself
  int Left = 0, Top = 0, Width = 0, Height = 0;
  TAlign Align = TAlign::None;
  bool AnchorRight = false;  // keeps its distance to the parent's right edge when that moves
  std::vector<std::string> Items;
  int32_t Min = 0, Max = 0;
  bool AllowGrayed = false;
  TButtonKind ButtonKind = TButtonKind::Plain;
  std::string Hint;     // tooltip
  std::string Picture;  // a freedesktop icon name that views able to draw pictures show for Caption
  bool Note = false;    // a label that tells the user about a problem: drawn as a warning

  // --- state
  std::string Caption;
  std::string Text;
  int32_t ItemIndex = -1;
  TCheckState State = TCheckState::Unchecked;
  bool Enabled = true;
  bool Visible = true;
  // Not empty: what is wrong with the field's content, shown on the field.
  std::string Mark;
  // Set by the form when it changed the state; the view redraws the control and clears it.
  bool Changed = false;
};

class TForm {
 public:
  // Bumped whenever TForm or TControl changes shape; a view module built against another
  // shape refuses to serve.
  static constexpr uint32_t LayoutVersion = 1;

  TForm() = default;
  virtual ~TForm() = default;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  // What the view calls after the user's action: Change (the control's state already holds the
  // new value), Click, or Close (index -1: the window's close box or Escape without a Cancel
  // button). Handlers run from here; closing without a handler's answer gives Cancel.
  virtual void UserAction(int index, TUserAction action);

  // For views: UserAction with no failure leaving it, as a view's caller is system code that
  // nothing may unwind through; a handler's failure is told on standard error.
  void Perform(int index, TUserAction action) noexcept {
    try {
      UserAction(index, action);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", Name.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: a handler failed\n", Name.c_str());
    }
  }
  // For views: what Escape clicks, the enabled Cancel button; -1 when there is none, and Escape
  // then closes the window as its close box does.
  int EscapeButton() const {
    for (size_t i = 0; i < Controls.size(); ++i) {
      const TControl& c = Controls[i];
      if (c.Kind == TControlKind::Button && c.ButtonKind == TButtonKind::Cancel && c.Enabled)
        return static_cast<int>(i);
    }
    return -1;
  }
  // For views: what Enter clicks, the Default button (also while disabled: Enter then does
  // nothing); -1 when there is none.
  int DefaultButton() const {
    for (size_t i = 0; i < Controls.size(); ++i)
      if (Controls[i].Kind == TControlKind::Button && Controls[i].ButtonKind == TButtonKind::Default)
        return static_cast<int>(i);
    return -1;
  }
  // For views: the field that has the focus, its text selected, when the form opens: the first
  // enabled field (edit, spin edit, combo box, drop-down list, check box) that is shown, on the
  // active page where it is on a page; -1 when there is none.
  int FirstField() const {
    for (size_t i = 0; i < Controls.size(); ++i) {
      const TControl& c = Controls[i];
      bool field = c.Kind == TControlKind::Edit || c.Kind == TControlKind::SpinEdit ||
                   c.Kind == TControlKind::ComboBox || c.Kind == TControlKind::DropDownList ||
                   c.Kind == TControlKind::CheckBox;
      if (!field || !c.Enabled) continue;
      bool shown = true;
      for (int at = static_cast<int>(i); shown && at >= 0; at = Controls[static_cast<size_t>(at)].Parent) {
        const TControl& a = Controls[static_cast<size_t>(at)];
        shown = a.Visible &&
                (a.Kind != TControlKind::Page || Controls[static_cast<size_t>(a.Parent)].ItemIndex == at);
      }
      if (shown) return static_cast<int>(i);
    }
    return -1;
  }
  // For views: calls Redraw with the index of every control marked Changed, clearing the mark.
  template <class F>
  void TakeChanged(F redraw) {
    for (size_t i = 0; i < Controls.size(); ++i) {
      if (!Controls[i].Changed) continue;
      Controls[i].Changed = false;
      redraw(static_cast<int>(i));
    }
  }

  std::string Name;
  std::string Caption;
  // Width and Height are the client area's when ClientSized, else the whole window's.
  int Width = 0, Height = 0;
  bool ClientSized = true;
  bool Sizeable = false;
  std::vector<TControl> Controls;
  TModalResult ModalResult = TModalResult::None;

  // --- for the form's own code and for tests

  // The index of the control Name; throws std::out_of_range when there is none.
  int IndexOf(const std::string& name) const;
  TControl& operator[](const std::string& name) { return Controls[static_cast<size_t>(IndexOf(name))]; }
  const TControl& operator[](const std::string& name) const {
    return Controls[static_cast<size_t>(IndexOf(name))];
  }
  // Marks Controls[index] for redrawing.
  void Touch(int index) { Controls[static_cast<size_t>(index)].Changed = true; }

  // Setters that touch the control only when the value differs.
  void SetText(int index, const std::string& text);
  void SetCaption(int index, const std::string& caption);
  void SetEnabled(int index, bool enabled);
  void SetVisible(int index, bool visible);
  void SetMark(int index, const std::string& mark);
  void SetItemIndex(int index, int32_t itemIndex);
  void SetState(int index, TCheckState state);
  void SetItems(int index, std::vector<std::string> items);

  // The value of a spin edit as the form reads it: its text as an integer, Min when the text is
  // none.
  int32_t SpinValue(int index) const;

  // What a user does, as a view reports it (for tests and for hosts without a view): the state
  // changes, then UserAction runs when it did change (clicks always run).
  void UserSetText(const std::string& name, const std::string& text);
  void UserSelect(const std::string& name, int32_t itemIndex);
  void UserSetState(const std::string& name, TCheckState state);
  void UserClick(const std::string& name);
  void UserClose();

 protected:
  // Adds a control at the end of Controls and gives its index. Parent is a name ("" for the form).
  int Add(TControlKind kind, const std::string& name, const std::string& parent, int left, int top, int width,
          int height, const std::string& caption = {});
  // Handlers by control and action; the last one set counts.
  void On(int index, TUserAction action, std::function<void()> handler);
  // Runs when the window is closed; the default sets ModalResult to Cancel.
  virtual void FormClose();

 private:
  struct THandler {
    int Index;
    TUserAction Action;
    std::function<void()> Run;
  };
  std::vector<THandler> Handlers;
};

// What a program plugs in to show forms.
struct TFormViews {
  // Why forms cannot be shown here, in a few words ("no display (DISPLAY is not set)"); nullptr
  // when they can. Must not be null.
  const char* (*Unavailable)();
  // Shows Form modally and gives its ModalResult; None when it could not be shown. Must not be
  // null.
  TModalResult (*ShowModal)(TForm& form);
};

// Installs the views; without a call (or after ClearFormViews) no form can be shown. Set at
// start-up, before any thread shows a form.
void SetFormViews(const TFormViews& views);
void ClearFormViews();
// Nullptr when forms can be shown; otherwise why not.
const char* FormViewsUnavailable();
// Shows Form through the installed views; None (and nothing shown) when there are none or they
// cannot show forms here.
TModalResult ShowFormModal(TForm& form);

}  // namespace ulvar
