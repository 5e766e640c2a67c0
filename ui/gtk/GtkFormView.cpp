// The GTK 3 views of the setup forms: the shared module ulvar-gtk.so.
//
// The module links GTK and nothing of the library: it reads and writes the form's controls (inline
// data) and calls the form only through its virtual UserAction. Widgets are laid out by GTK's
// boxes, not by the design pixels: a container's children are cut into rows where no child spans
// the gap, rows into columns the same way, and so on; the pixels only decide that order, what
// stretches, and which rows keep to the right.
//
// GTK is used from the one thread that first showed a form; other threads get no dialog.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/uf_Form.h"
#include "ui/FormViews.h"

namespace ulvar {

namespace {

using K = TControlKind;

GThread* GtkThread = nullptr;

const char* const Css =
    ".ulvar-note { color: #c01c28; }\n"
    "entry.ulvar-mark, .ulvar-mark button.combo { border-color: #c01c28; }\n";

struct TView;

// What a signal handler needs: the showing and the control.
struct TRef {
  TView* View;
  int Index;
};

struct TView {
  explicit TView(TForm& form) : Form(form), Widgets(form.Controls.size()), Refs(form.Controls.size()) {}

  TForm& Form;
  GtkWidget* Window = nullptr;
  GMainLoop* Loop = nullptr;
  std::vector<GtkWidget*> Widgets;  // one per control; nullptr for a panel
  std::vector<TRef> Refs;
  int Syncing = 0;  // redrawing from the form: the widgets' signals are not the user's
};

// --- layout

struct TBox {
  int Left, Top, Right, Bottom;
};

TBox BoxOf(const TControl& c) {
  return {c.Left, c.Top, c.Left + c.Width, c.Top + c.Height};
}

// Cuts Items (control indexes) into groups along one axis where no item spans the gap.
std::vector<std::vector<int>> Cut(const TForm& form, std::vector<int> items, bool vertical) {
  auto from = [&](int i) { return vertical ? BoxOf(form.Controls[i]).Top : BoxOf(form.Controls[i]).Left; };
  auto to = [&](int i) { return vertical ? BoxOf(form.Controls[i]).Bottom : BoxOf(form.Controls[i]).Right; };
  std::sort(items.begin(), items.end(), [&](int a, int b) { return from(a) < from(b); });
  std::vector<std::vector<int>> groups;
  int end = 0;
  for (int i : items) {
    if (groups.empty() || from(i) >= end) {
      groups.emplace_back();
      end = to(i);
    } else {
      end = std::max(end, to(i));
    }
    groups.back().push_back(i);
  }
  return groups;
}

TBox Extent(const TForm& form, const std::vector<int>& items) {
  TBox box = BoxOf(form.Controls[items.front()]);
  for (int i : items) {
    TBox b = BoxOf(form.Controls[i]);
    box = {std::min(box.Left, b.Left), std::min(box.Top, b.Top), std::max(box.Right, b.Right),
           std::max(box.Bottom, b.Bottom)};
  }
  return box;
}

GtkWidget* Build(TView& view, int index);

// Lays Items out in Box, alternating the axis; Width is the design width of the container.
void Arrange(TView& view, GtkWidget* box, const std::vector<int>& items, bool vertical, int width) {
  const TForm& form = view.Form;
  std::vector<std::vector<int>> groups = Cut(form, items, vertical);
  if (groups.size() == 1 && groups.front().size() > 1) {
    // No cut along this axis: try the other one before giving up on structure.
    std::vector<std::vector<int>> across = Cut(form, items, !vertical);
    if (across.size() > 1) {
      GtkWidget* inner = gtk_box_new(vertical ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL, 6);
      Arrange(view, inner, items, !vertical, width);
      gtk_box_pack_start(GTK_BOX(box), inner, FALSE, FALSE, 0);
      return;
    }
  }
  if (!vertical) {
    // Columns of about the same width share the row evenly; a row that starts far right, or of
    // controls anchored right, keeps to the right.
    int narrowest = INT32_MAX, widest = 0;
    bool right = true;
    for (const auto& group : groups) {
      TBox extent = Extent(form, group);
      narrowest = std::min(narrowest, extent.Right - extent.Left);
      widest = std::max(widest, extent.Right - extent.Left);
      for (int i : group) right = right && form.Controls[i].AnchorRight;
    }
    right = right || Extent(form, items).Left > width / 3;
    if (groups.size() > 1 && !right && widest * 4 <= narrowest * 5)
      gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
    if (right) std::reverse(groups.begin(), groups.end());
    for (const auto& group : groups) {
      GtkWidget* child;
      if (group.size() == 1) {
        child = Build(view, group.front());
      } else {
        child = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        Arrange(view, child, group, true, width);
      }
      TBox extent = Extent(form, group);
      // Wide controls take the room that is left.
      bool stretch = !right && (extent.Right - extent.Left) * 2 > width;
      if (right)
        gtk_box_pack_end(GTK_BOX(box), child, FALSE, FALSE, 0);
      else
        gtk_box_pack_start(GTK_BOX(box), child, stretch || gtk_box_get_homogeneous(GTK_BOX(box)), TRUE, 0);
    }
    return;
  }
  for (const auto& group : groups) {
    GtkWidget* child;
    if (group.size() == 1) {
      child = Build(view, group.front());
    } else {
      child = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      Arrange(view, child, group, false, width);
    }
    gtk_box_pack_start(GTK_BOX(box), child, FALSE, TRUE, 0);
  }
}

// The children of container Parent (-1: the form), bottom-aligned ones at the end, the one that
// fills the rest in between.
GtkWidget* Container(TView& view, int parent, int width) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  std::vector<int> free;
  for (size_t i = 0; i < view.Form.Controls.size(); ++i) {
    const TControl& c = view.Form.Controls[i];
    if (c.Parent != parent) continue;
    if (c.Align == TAlign::Bottom)
      gtk_box_pack_end(GTK_BOX(box), Build(view, static_cast<int>(i)), FALSE, TRUE, 0);
    else if (c.Align == TAlign::Client)
      gtk_box_pack_start(GTK_BOX(box), Build(view, static_cast<int>(i)), TRUE, TRUE, 0);
    else
      free.push_back(static_cast<int>(i));
  }
  if (!free.empty()) Arrange(view, box, free, true, width);
  return box;
}

// --- from the form to the widgets

std::string Trimmed(const std::string& text) {
  size_t from = text.find_first_not_of(' ');
  if (from == std::string::npos) return {};
  return text.substr(from, text.find_last_not_of(' ') - from + 1);
}

// GTK takes UTF-8 only; anything else is shown with replacement characters.
std::string Utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

GtkWidget* EntryOf(TView& view, int index) {
  GtkWidget* widget = view.Widgets[index];
  switch (view.Form.Controls[index].Kind) {
    case K::Edit:
    case K::SpinEdit:
      return widget;
    case K::ComboBox:
      return gtk_bin_get_child(GTK_BIN(widget));
    default:
      return nullptr;
  }
}

void SetStyle(GtkWidget* widget, const char* name, bool on) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  if (on)
    gtk_style_context_add_class(style, name);
  else
    gtk_style_context_remove_class(style, name);
}

// A spin edit's text as a decimal integer (beyond long's range: its nearest end); false for a
// text that is none.
bool SpinNumber(const char* text, long& number) {
  char* end = nullptr;
  number = std::strtol(text, &end, 10);
  return end != text && *end == '\0';
}

// GTK reads a spin button's text only when it is activated or loses the focus; until then its
// arrows go by the old value (0 at first, with "-" disabled at 10001). A number in range is taken
// at once; the text itself stays as it is.
void FollowText(GtkSpinButton* spin, const std::string& text) {
  long number = 0;
  if (!SpinNumber(text.c_str(), number)) return;
  double low = 0, high = 0;
  gtk_spin_button_get_range(spin, &low, &high);
  const auto value = static_cast<double>(number);
  if (value >= low && value <= high && value != gtk_spin_button_get_value(spin))
    gtk_spin_button_set_value(spin, value);
}

void Sync(TView& view, int index) {
  const TControl& c = view.Form.Controls[index];
  GtkWidget* widget = view.Widgets[index];
  if (widget == nullptr) return;
  ++view.Syncing;
  switch (c.Kind) {
    case K::PageControl:
      if (c.ItemIndex >= 0 && view.Widgets[c.ItemIndex] != nullptr) {
        int page = gtk_notebook_page_num(GTK_NOTEBOOK(widget), view.Widgets[c.ItemIndex]);
        if (page >= 0) gtk_notebook_set_current_page(GTK_NOTEBOOK(widget), page);
      }
      break;
    case K::Page: {
      GtkWidget* notebook = view.Widgets[c.Parent];
      gtk_notebook_set_tab_label_text(GTK_NOTEBOOK(notebook), widget, Utf8(c.Caption).c_str());
      break;
    }
    case K::GroupBox:
      gtk_frame_set_label(GTK_FRAME(widget), Utf8(Trimmed(c.Caption)).c_str());
      break;
    case K::Label:
      gtk_label_set_text(GTK_LABEL(widget), Utf8(c.Caption).c_str());
      gtk_widget_set_tooltip_text(widget, c.Note && !c.Caption.empty() ? Utf8(c.Caption).c_str() : nullptr);
      break;
    case K::Edit:
      if (c.Text != gtk_entry_get_text(GTK_ENTRY(widget)))
        gtk_entry_set_text(GTK_ENTRY(widget), Utf8(c.Text).c_str());
      break;
    case K::SpinEdit:
      if (c.Text != gtk_entry_get_text(GTK_ENTRY(widget)))
        gtk_entry_set_text(GTK_ENTRY(widget), Utf8(c.Text).c_str());
      FollowText(GTK_SPIN_BUTTON(widget), c.Text);
      break;
    case K::ComboBox:
    case K::DropDownList: {
      GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(widget);
      GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
      bool same = gtk_tree_model_iter_n_children(model, nullptr) == static_cast<int>(c.Items.size());
      for (size_t i = 0; same && i < c.Items.size(); ++i) {
        GtkTreeIter iter;
        gchar* text = nullptr;
        if (gtk_tree_model_iter_nth_child(model, &iter, nullptr, static_cast<int>(i)))
          gtk_tree_model_get(model, &iter, 0, &text, -1);
        same = text != nullptr && Utf8(c.Items[i]) == text;
        g_free(text);
      }
      if (!same) {
        gtk_combo_box_text_remove_all(combo);
        for (const std::string& item : c.Items) gtk_combo_box_text_append_text(combo, Utf8(item).c_str());
      }
      if (c.Kind == K::DropDownList) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(combo), c.ItemIndex);
      } else {
        GtkEntry* entry = GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo)));
        if (c.Text != gtk_entry_get_text(entry)) gtk_entry_set_text(entry, Utf8(c.Text).c_str());
      }
      break;
    }
    case K::CheckBox:
      gtk_button_set_label(GTK_BUTTON(widget), Utf8(c.Caption).c_str());
      gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(widget), c.State == TCheckState::Grayed);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), c.State == TCheckState::Checked);
      break;
    case K::Button:
      if (c.Picture.empty()) gtk_button_set_label(GTK_BUTTON(widget), Utf8(c.Caption).c_str());
      break;
    case K::Panel:
      break;
  }
  gtk_widget_set_sensitive(widget, c.Enabled);
  gtk_widget_set_visible(widget, c.Visible);
  // The mark: a warning sign in the field, its text as the tooltip, and a red frame.
  const char* mark = c.Mark.empty() ? nullptr : c.Mark.c_str();
  if (GtkWidget* entry = EntryOf(view, index)) {
    gtk_entry_set_icon_from_icon_name(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY,
                                      mark ? "dialog-warning-symbolic" : nullptr);
    gtk_entry_set_icon_tooltip_text(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY,
                                    mark ? Utf8(mark).c_str() : nullptr);
    SetStyle(entry, "ulvar-mark", mark != nullptr);
  } else if (c.Kind == K::DropDownList || c.Kind == K::CheckBox) {
    gtk_widget_set_tooltip_text(widget, mark ? Utf8(mark).c_str() : nullptr);
    SetStyle(widget, "ulvar-mark", mark != nullptr);
  }
  --view.Syncing;
}

void SyncChanged(TView& view) {
  view.Form.TakeChanged([&](int index) { Sync(view, index); });
}

// --- from the user to the form

void Act(TView& view, int index, TUserAction action) {
  view.Form.Perform(index, action);
  SyncChanged(view);
  if (view.Form.ModalResult != TModalResult::None) g_main_loop_quit(view.Loop);
}

void OnTextChanged(GtkWidget* widget, TRef* ref) {
  TView& view = *ref->View;
  if (view.Syncing) return;
  TControl& c = view.Form.Controls[ref->Index];
  GtkWidget* entry = c.Kind == K::ComboBox ? gtk_bin_get_child(GTK_BIN(widget)) : widget;
  std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  if (c.Kind == K::ComboBox) c.ItemIndex = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
  if (text == c.Text) return;
  c.Text = text;
  Act(view, ref->Index, TUserAction::Change);
}

void OnSelected(GtkComboBox* combo, TRef* ref) {
  TView& view = *ref->View;
  if (view.Syncing) return;
  TControl& c = view.Form.Controls[ref->Index];
  int index = gtk_combo_box_get_active(combo);
  if (index == c.ItemIndex) return;
  c.ItemIndex = index;
  c.Text = index >= 0 && static_cast<size_t>(index) < c.Items.size() ? c.Items[index] : std::string();
  Act(view, ref->Index, TUserAction::Change);
}

void OnToggled(GtkToggleButton*, TRef* ref) {
  TView& view = *ref->View;
  if (view.Syncing) return;
  TControl& c = view.Form.Controls[ref->Index];
  // Three states go round as Windows has them: unchecked, checked, grayed.
  switch (c.State) {
    case TCheckState::Unchecked:
      c.State = TCheckState::Checked;
      break;
    case TCheckState::Checked:
      c.State = c.AllowGrayed ? TCheckState::Grayed : TCheckState::Unchecked;
      break;
    case TCheckState::Grayed:
      c.State = TCheckState::Unchecked;
      break;
  }
  Sync(view, ref->Index);
  Act(view, ref->Index, TUserAction::Click);
}

void OnClicked(GtkButton*, TRef* ref) {
  if (!ref->View->Syncing) Act(*ref->View, ref->Index, TUserAction::Click);
}

void OnSwitchPage(GtkNotebook*, GtkWidget* page, guint, TRef* ref) {
  TView& view = *ref->View;
  if (view.Syncing) return;
  TControl& c = view.Form.Controls[ref->Index];
  auto it = std::find(view.Widgets.begin(), view.Widgets.end(), page);
  int index = it == view.Widgets.end() ? -1 : static_cast<int>(it - view.Widgets.begin());
  if (index < 0 || index == c.ItemIndex) return;
  c.ItemIndex = index;
  Act(view, ref->Index, TUserAction::Change);
}

// Spin edits keep what the form reads: a text that is no integer stands for the minimum.
gint OnSpinInput(GtkSpinButton* spin, gdouble* value, TRef* ref) {
  const TControl& c = ref->View->Form.Controls[ref->Index];
  long number = 0;
  *value = SpinNumber(gtk_entry_get_text(GTK_ENTRY(spin)), number) ? static_cast<gdouble>(number) : c.Min;
  return TRUE;
}

// Arrows write the new number; otherwise the text stays as typed, also where it reads as another
// number.
gint OnSpinOutput(GtkSpinButton* spin, TRef* ref) {
  gdouble typed = 0;
  OnSpinInput(spin, &typed, ref);
  return typed == gtk_spin_button_get_value(spin);
}

gboolean OnDelete(GtkWidget*, GdkEvent*, TView* view) {
  Act(*view, -1, TUserAction::Close);
  return TRUE;  // the window goes when the showing ends
}

// Escape and Enter as in the system dialogs of Windows: Escape is the Cancel button (or the close
// box), Enter the Default button wherever the focus is, except on another push button, which
// Enter then presses. GTK alone would press a focused check box or open a focused list.
gboolean OnKey(GtkWidget*, GdkEventKey* event, TView* view) {
  if (event->keyval == GDK_KEY_Escape) {
    int cancel = view->Form.EscapeButton();
    Act(*view, cancel, cancel >= 0 ? TUserAction::Click : TUserAction::Close);
    return TRUE;
  }
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter &&
      event->keyval != GDK_KEY_ISO_Enter)
    return FALSE;
  int ok = view->Form.DefaultButton();
  if (ok < 0) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(view->Window));
  for (size_t i = 0; i < view->Widgets.size(); ++i)
    if (focus != nullptr && view->Widgets[i] == focus && view->Form.Controls[i].Kind == K::Button)
      return FALSE;
  if (view->Form.Controls[ok].Enabled) Act(*view, ok, TUserAction::Click);
  return TRUE;
}

// --- building

GtkWidget* Build(TView& view, int index) {
  TControl& c = view.Form.Controls[index];
  TRef* ref = &view.Refs[index];
  *ref = {&view, index};
  GtkWidget* widget = nullptr;
  GtkWidget* outer = nullptr;  // what goes into the parent, when not the widget itself
  switch (c.Kind) {
    case K::PageControl: {
      widget = view.Widgets[index] = gtk_notebook_new();
      for (size_t i = 0; i < view.Form.Controls.size(); ++i) {
        if (view.Form.Controls[i].Parent != index) continue;
        GtkWidget* page = Build(view, static_cast<int>(i));
        gtk_notebook_append_page(GTK_NOTEBOOK(widget), page, gtk_label_new(nullptr));
        Sync(view, static_cast<int>(i));  // a page takes its caption once it is in the notebook
      }
      g_signal_connect(widget, "switch-page", G_CALLBACK(OnSwitchPage), ref);
      break;
    }
    case K::Page:
      widget = Container(view, index, view.Form.Controls[c.Parent].Width - 8);
      gtk_container_set_border_width(GTK_CONTAINER(widget), 10);
      break;
    case K::GroupBox: {
      widget = gtk_frame_new(nullptr);
      GtkWidget* inner = Container(view, index, c.Width);
      gtk_container_set_border_width(GTK_CONTAINER(inner), 8);
      gtk_container_add(GTK_CONTAINER(widget), inner);
      break;
    }
    case K::Panel: {
      outer = Container(view, index, c.Width);
      break;
    }
    case K::Label:
      widget = gtk_label_new(nullptr);
      gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
      if (c.Note) {
        gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_END);
        gtk_label_set_width_chars(GTK_LABEL(widget), 12);
        SetStyle(widget, "ulvar-note", true);
      }
      break;
    case K::Edit:
      widget = gtk_entry_new();
      gtk_entry_set_width_chars(GTK_ENTRY(widget), std::max(8, c.Width / 9));
      gtk_entry_set_activates_default(GTK_ENTRY(widget), TRUE);
      g_signal_connect(widget, "changed", G_CALLBACK(OnTextChanged), ref);
      break;
    case K::SpinEdit: {
      bool limited = c.Max > c.Min;
      GtkAdjustment* range = gtk_adjustment_new(0, c.Min, limited ? c.Max : G_MAXINT32, 1, 10, 0);
      widget = gtk_spin_button_new(range, 1, 0);
      gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(widget), FALSE);
      gtk_entry_set_width_chars(GTK_ENTRY(widget), 7);
      gtk_entry_set_activates_default(GTK_ENTRY(widget), TRUE);
      g_signal_connect(widget, "input", G_CALLBACK(OnSpinInput), ref);
      g_signal_connect(widget, "output", G_CALLBACK(OnSpinOutput), ref);
      g_signal_connect(widget, "changed", G_CALLBACK(OnTextChanged), ref);
      outer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_box_pack_start(GTK_BOX(outer), widget, FALSE, FALSE, 0);
      break;
    }
    case K::ComboBox:
      widget = gtk_combo_box_text_new_with_entry();
      gtk_entry_set_width_chars(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widget))), std::max(8, c.Width / 9));
      gtk_entry_set_activates_default(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widget))), TRUE);
      g_signal_connect(widget, "changed", G_CALLBACK(OnTextChanged), ref);
      break;
    case K::DropDownList:
      widget = gtk_combo_box_text_new();
      g_signal_connect(widget, "changed", G_CALLBACK(OnSelected), ref);
      break;
    case K::CheckBox:
      widget = gtk_check_button_new();
      g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), ref);
      break;
    case K::Button:
      if (!c.Picture.empty()) {
        widget = gtk_button_new_from_icon_name((c.Picture + "-symbolic").c_str(), GTK_ICON_SIZE_BUTTON);
      } else {
        widget = gtk_button_new();
        // A button without a caption still wants its design width.
        gtk_widget_set_size_request(widget, c.Caption.empty() ? c.Width : -1, -1);
      }
      if (!c.Hint.empty()) gtk_widget_set_tooltip_text(widget, Utf8(c.Hint).c_str());
      gtk_widget_set_can_default(widget, c.ButtonKind == TButtonKind::Default);
      g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), ref);
      break;
  }
  if (widget != nullptr) {
    gtk_widget_set_name(widget, c.Name.c_str());
    view.Widgets[index] = widget;
    if (c.Kind != K::Page) Sync(view, index);
  }
  if (outer != nullptr) gtk_widget_set_name(outer, (c.Name + ".box").c_str());
  return outer != nullptr ? outer : widget;
}

// Widgets that show_all made visible although their control is not.
void HideInvisible(TView& view) {
  for (size_t i = 0; i < view.Form.Controls.size(); ++i)
    if (view.Widgets[i] != nullptr && !view.Form.Controls[i].Visible) gtk_widget_hide(view.Widgets[i]);
}

// The form opens where the user types, not on its tab strip (GTK's own first stop).
void FocusFirstField(TView& view) {
  int first = view.Form.FirstField();
  if (first < 0 || view.Widgets[first] == nullptr) return;
  GtkWidget* entry = EntryOf(view, first);
  gtk_widget_grab_focus(entry != nullptr ? entry : view.Widgets[first]);
  if (entry != nullptr) gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
}

// --- the module's views

const char* Unavailable() {
  static std::once_flag once;
  static std::string problem;
  std::call_once(once, [] {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool none = (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0');
    if (none) {
      problem = "no display (DISPLAY is not set)";
      return;
    }
    // The host's locale decides its number formats; GTK must not change it.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
      problem = std::string("cannot open display ") + (x11 != nullptr && *x11 != '\0' ? x11 : wayland);
      return;
    }
    GtkThread = g_thread_self();
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, Css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  });
  return problem.empty() ? nullptr : problem.c_str();
}

TModalResult ShowModal(TForm& form) {
  if (Unavailable() != nullptr || g_thread_self() != GtkThread) return TModalResult::None;
  TView view(form);
  view.Window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(view.Window);
  gtk_window_set_title(window, Utf8(form.Caption).c_str());
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(window, form.Sizeable);
  if (form.Sizeable) gtk_window_set_default_size(window, form.Width, form.Height);
  // Centred on the active window of this program, its owner, or else on the screen.
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (item->data != window && gtk_window_is_active(GTK_WINDOW(item->data))) {
      gtk_window_set_transient_for(window, GTK_WINDOW(item->data));
      gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
    }
  }
  g_list_free(windows);

  GtkWidget* content = Container(view, -1, form.Width);
  gtk_container_set_border_width(GTK_CONTAINER(content), 8);
  gtk_container_add(GTK_CONTAINER(view.Window), content);
  if (int ok = form.DefaultButton(); ok >= 0) gtk_window_set_default(window, view.Widgets[ok]);
  g_signal_connect(view.Window, "delete-event", G_CALLBACK(OnDelete), &view);
  g_signal_connect(view.Window, "key-press-event", G_CALLBACK(OnKey), &view);
  for (TControl& c : form.Controls) c.Changed = false;

  form.ModalResult = TModalResult::None;
  view.Loop = g_main_loop_new(nullptr, FALSE);
  gtk_widget_show_all(view.Window);
  HideInvisible(view);
  FocusFirstField(view);
  g_main_loop_run(view.Loop);
  g_main_loop_unref(view.Loop);
  gtk_widget_destroy(view.Window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return form.ModalResult;
}

const TFormViews Views{Unavailable, ShowModal};

}  // namespace

}  // namespace ulvar

extern "C" __attribute__((visibility("default"))) const ulvar::TFormViews* UlvarGtkFormViews(
    uint32_t layoutVersion, size_t formSize, size_t controlSize) {
  if (layoutVersion != ulvar::TForm::LayoutVersion || formSize != sizeof(ulvar::TForm) ||
      controlSize != sizeof(ulvar::TControl))
    return nullptr;
  return &ulvar::Views;
}
