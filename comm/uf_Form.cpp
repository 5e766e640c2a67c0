/*
 * Implements the form's bookkeeping. Add appends controls and IndexOf finds them by name, handlers
 * are keyed by control and action, and each state setter marks a control Changed only when its
 * value really changes. The User functions act as a view does: they write state first, then
 * dispatch through UserAction. UserAction runs the matching handler and falls back to Cancel on an
 * unhandled close. Views sit in one file-level slot that ShowFormModal checks before each showing.
 */
#include "comm/uf_Form.h"

#include <stdexcept>

#include "platform/SysUtils.h"

namespace ulvar {

// --- form

void TForm::UserAction(int index, TUserAction action) {
  // Records whether any handler ran, since the default FormClose steps in only for a close nobody
  // handled.
  bool handled = false;
  // A handler may add handlers; walk by index.
  for (size_t i = 0; i < Handlers.size(); ++i) {
    if (Handlers[i].Index == index && Handlers[i].Action == action) {
      // The handler is copied before it runs because a handler that calls On may grow Handlers and
      // move or replace the entry it came from.
      std::function<void()> run = Handlers[i].Run;
      run();
      handled = true;
    }
  }
  if (action == TUserAction::Close && !handled) FormClose();
}

void TForm::FormClose() {
  // A result a handler already set is kept; for example, OK set just before the close stays OK.
  if (ModalResult == TModalResult::None) ModalResult = TModalResult::Cancel;
}

int TForm::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < Controls.size(); ++i)
    if (Controls[i].Name == name) return static_cast<int>(i);
  throw std::out_of_range("no control " + name + " on " + Name);
}

int TForm::Add(TControlKind kind, const std::string& name, const std::string& parent, int left, int top,
               int width, int height, const std::string& caption) {
  TControl control;
  control.Kind = kind;
  control.Name = name;
  // The parent is resolved by name when the child is added, so parents must be added first. An
  // unknown name throws out_of_range and nothing is appended.
  control.Parent = parent.empty() ? -1 : IndexOf(parent);
  control.Left = left;
  control.Top = top;
  control.Width = width;
  control.Height = height;
  control.Caption = caption;
  Controls.push_back(std::move(control));
  return static_cast<int>(Controls.size() - 1);
}

void TForm::On(int index, TUserAction action, std::function<void()> handler) {
  // Because On replaces an existing entry, each control and action pair has at most one handler.
  for (THandler& h : Handlers) {
    if (h.Index == index && h.Action == action) {
      h.Run = std::move(handler);
      return;
    }
  }
  Handlers.push_back({index, action, std::move(handler)});
}

// --- state setters

namespace {

template <class T>
void Assign(TForm& form, int index, T TControl::*field, T value) {
  TControl& control = form.Controls[static_cast<size_t>(index)];
  // An equal value is neither assigned nor touched, so setting the same text again causes no
  // redraw.
  if (control.*field == value) return;
  control.*field = std::move(value);
  form.Touch(index);
}

}  // namespace

void TForm::SetText(int index, const std::string& text) {
  Assign(*this, index, &TControl::Text, text);
}
void TForm::SetCaption(int index, const std::string& caption) {
  Assign(*this, index, &TControl::Caption, caption);
}
void TForm::SetEnabled(int index, bool enabled) {
  Assign(*this, index, &TControl::Enabled, enabled);
}
void TForm::SetVisible(int index, bool visible) {
  Assign(*this, index, &TControl::Visible, visible);
}
void TForm::SetMark(int index, const std::string& mark) {
  Assign(*this, index, &TControl::Mark, mark);
}
void TForm::SetItemIndex(int index, int32_t itemIndex) {
  Assign(*this, index, &TControl::ItemIndex, itemIndex);
}
void TForm::SetState(int index, TCheckState state) {
  Assign(*this, index, &TControl::State, state);
}
void TForm::SetItems(int index, std::vector<std::string> items) {
  Assign(*this, index, &TControl::Items, std::move(items));
}

int32_t TForm::SpinValue(int index) const {
  const TControl& control = Controls[static_cast<size_t>(index)];
  int32_t value = 0;
  // Text that is not an integer, such as "" or "abc", reads as Min, which is 0 by default.
  if (!TryStrToInt(control.Text, value)) return control.Min;
  // Arrows and typing stay within a range that has one.
  if (control.Max > control.Min) {
    if (value < control.Min) return control.Min;
    if (value > control.Max) return control.Max;
  }
  return value;
}

// --- simulated user

void TForm::UserSetText(const std::string& name, const std::string& text) {
  int index = IndexOf(name);
  TControl& control = Controls[static_cast<size_t>(index)];
  // Unchanged text returns without running handlers, as a view reports only real changes.
  if (control.Text == text) return;
  control.Text = text;
  UserAction(index, TUserAction::Change);
}

void TForm::UserSelect(const std::string& name, int32_t itemIndex) {
  int index = IndexOf(name);
  TControl& control = Controls[static_cast<size_t>(index)];
  if (control.ItemIndex == itemIndex) return;
  control.ItemIndex = itemIndex;
  // For lists the selected item also becomes Text. An index of -1 or one past the end gives empty
  // text.
  if (control.Kind == TControlKind::DropDownList || control.Kind == TControlKind::ComboBox)
    control.Text = itemIndex >= 0 && static_cast<size_t>(itemIndex) < control.Items.size()
                       ? control.Items[static_cast<size_t>(itemIndex)]
                       : std::string();
  UserAction(index, TUserAction::Change);
}

void TForm::UserSetState(const std::string& name, TCheckState state) {
  int index = IndexOf(name);
  TControl& control = Controls[static_cast<size_t>(index)];
  if (control.State == state) return;
  control.State = state;
  UserAction(index, TUserAction::Click);
}

void TForm::UserClick(const std::string& name) {
  // Clicks always dispatch, with no state to compare.
  UserAction(IndexOf(name), TUserAction::Click);
}

void TForm::UserClose() {
  // Index -1 stands for the window itself, matching no control's handlers unless one was
  // registered for -1.
  UserAction(-1, TUserAction::Close);
}

// --- views

namespace {

// Both hooks start null, so FormViewsUnavailable reports that no views are installed until
// SetFormViews runs.
TFormViews Views{nullptr, nullptr};

}  // namespace

void SetFormViews(const TFormViews& views) {
  Views = views;
}

void ClearFormViews() {
  Views = {nullptr, nullptr};
}

const char* FormViewsUnavailable() {
  if (Views.Unavailable == nullptr) return "no dialog views are installed";
  return Views.Unavailable();
}

TModalResult ShowFormModal(TForm& form) {
  if (FormViewsUnavailable() != nullptr) return TModalResult::None;
  // Clearing ModalResult first keeps a result left from an earlier showing from ending this one at
  // once.
  form.ModalResult = TModalResult::None;
  return Views.ShowModal(form);
}

}  // namespace ulvar
