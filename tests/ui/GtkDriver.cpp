// The GTK side of the driver: the dialog's widgets in this process, found by their names, acted on
// from timer callbacks inside the dialog's own main loop.
#include "platform/Config.h"

#if ULVAR_POSIX

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <stdexcept>

#include "support/Pump.h"
#include "ui/Driver.h"

namespace ulvar::test {

namespace {

// How long Poll keeps looking for the modal dialog after Drive starts. Once it has passed, Poll
// stops and Drive reports that no dialog appeared.
constexpr guint AppearMs = 10000;
// The grace period after the steps before CloseLeftOpen closes a dialog that is still open and
// marks Closed.
constexpr guint CloseMs = 3000;

// Searches depth first by widget name, checking the widget itself before its children. It returns
// the first match in child order, or null when nothing matches.
GtkWidget* Find(GtkWidget* widget, const std::string& name) {
  if (name == gtk_widget_get_name(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct TSearch {
    const std::string* Name;
    GtkWidget* Found;
  } search{&name, nullptr};
  // The callback cannot stop gtk_container_forall, so once a match is set it skips the remaining
  // children.
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<TSearch*>(data);
        if (s->Found == nullptr) s->Found = Find(child, *s->Name);
      },
      &search);
  if (search.Found == nullptr && GTK_IS_NOTEBOOK(widget)) {
    // Tab labels are no children of the notebook's container.
    for (int i = 0; i < gtk_notebook_get_n_pages(GTK_NOTEBOOK(widget)) && !search.Found; ++i)
      search.Found = Find(gtk_notebook_get_nth_page(GTK_NOTEBOOK(widget), i), name);
  }
  return search.Found;
}

// The dialog is taken to be a visible modal toplevel. When several qualify, the last one in GTK's
// list wins; the result is null while none is shown.
GtkWidget* TheDialog() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next)
    if (gtk_widget_get_visible(GTK_WIDGET(item->data)) && gtk_window_get_modal(GTK_WINDOW(item->data)))
      found = GTK_WIDGET(item->data);
  // Only the list is freed; GTK still owns the windows in it.
  g_list_free(windows);
  return found;
}

// Each lookup starts again from Window, so widgets created after the driver was built are still
// found.
class TGtkDriver : public TDriver {
 public:
  explicit TGtkDriver(GtkWidget* window) : Window(window) {}

  // Throws instead of returning null, so a misspelled name ends the steps through Poll's catch as
  // a single test failure.
  GtkWidget* Widget(const std::string& name) {
    GtkWidget* widget = Find(Window, name);
    if (widget == nullptr) throw std::runtime_error("no widget " + name);
    return widget;
  }
  // For a combo box the entry is its child. Any other name must name a GtkEntry or a subclass of
  // it.
  GtkEntry* Entry(const std::string& name) {
    GtkWidget* widget = Widget(name);
    if (GTK_IS_COMBO_BOX(widget)) widget = gtk_bin_get_child(GTK_BIN(widget));
    return GTK_ENTRY(widget);
  }

  void Type(const std::string& control, const std::string& text) override {
    gtk_entry_set_text(Entry(control), text.c_str());
  }
  void Click(const std::string& control) override { gtk_button_clicked(GTK_BUTTON(Widget(control))); }
  // Makes one call per step. For example, steps of -3 moves backward three times by the step
  // increment.
  void Spin(const std::string& control, int steps) override {
    for (int i = 0; i < std::abs(steps); ++i)
      gtk_spin_button_spin(GTK_SPIN_BUTTON(Widget(control)),
                           steps > 0 ? GTK_SPIN_STEP_FORWARD : GTK_SPIN_STEP_BACKWARD, 1);
  }
  void Select(const std::string& control, int item) override {
    gtk_combo_box_set_active(GTK_COMBO_BOX(Widget(control)), item);
  }
  void SelectPage(const std::string& pageControl, const std::string& page) override {
    GtkNotebook* notebook = GTK_NOTEBOOK(Widget(pageControl));
    gtk_notebook_set_current_page(notebook, gtk_notebook_page_num(notebook, Widget(page)));
  }
  void CloseBox() override { gtk_window_close(GTK_WINDOW(Window)); }

  // Checks labels, frames and entries before buttons. Check boxes are buttons, so their caption
  // comes from the button branch, and a button without a label gives "".
  std::string Text(const std::string& control) override {
    GtkWidget* widget = Widget(control);
    if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
    if (GTK_IS_FRAME(widget)) return gtk_frame_get_label(GTK_FRAME(widget));
    if (GTK_IS_ENTRY(widget) || GTK_IS_COMBO_BOX(widget)) return gtk_entry_get_text(Entry(control));
    if (GTK_IS_BUTTON(widget)) {
      const char* label = gtk_button_get_label(GTK_BUTTON(widget));
      return label != nullptr ? label : "";
    }
    throw std::runtime_error(control + " shows no text");
  }
  bool Enabled(const std::string& control) override { return gtk_widget_is_sensitive(Widget(control)); }
  bool Visible(const std::string& control) override { return gtk_widget_get_visible(Widget(control)); }
  // Reports the page's widget name, the same name that Widget and SelectPage take.
  std::string ActivePage(const std::string& pageControl) override {
    GtkNotebook* notebook = GTK_NOTEBOOK(Widget(pageControl));
    GtkWidget* page = gtk_notebook_get_nth_page(notebook, gtk_notebook_get_current_page(notebook));
    return page != nullptr ? gtk_widget_get_name(page) : "";
  }
  TCheckState Check(const std::string& control) override {
    GtkToggleButton* button = GTK_TOGGLE_BUTTON(Widget(control));
    // Checks the inconsistent state first, because a grayed toggle still has an active value
    // underneath.
    if (gtk_toggle_button_get_inconsistent(button)) return TCheckState::Grayed;
    return gtk_toggle_button_get_active(button) ? TCheckState::Checked : TCheckState::Unchecked;
  }
  std::string Title() override { return gtk_window_get_title(GTK_WINDOW(Window)); }

 private:
  GtkWidget* Window;
};

// Shared by Drive's stack frame and the timer callbacks. It lives only while Drive runs, so Drive
// removes any pending source before it returns.
struct TDrive {
  const std::function<void(TDriver&)>* Steps;
  gint64 Started;
  bool Ran = false;
  bool Closed = false;  // by the guard, after the steps left the dialog open
  // The id of the pending timeout, either Poll or the guard, or 0 when none is pending. Each
  // callback clears it as it removes itself.
  guint Source = 0;
};

// When the steps have already closed the dialog, this finds nothing and Closed stays false.
gboolean CloseLeftOpen(gpointer data) {
  auto* drive = static_cast<TDrive*>(data);
  drive->Source = 0;
  if (GtkWidget* dialog = TheDialog()) {
    drive->Closed = true;
    gtk_window_close(GTK_WINDOW(dialog));
  }
  return G_SOURCE_REMOVE;
}

gboolean Poll(gpointer data) {
  auto* drive = static_cast<TDrive*>(data);
  GtkWidget* dialog = TheDialog();
  if (dialog == nullptr) {
    // g_get_monotonic_time counts microseconds, hence the factor of 1000. For example, 5 s after
    // the start, 5000000 < 10000000, so polling goes on every 20 ms.
    if (g_get_monotonic_time() - drive->Started < gint64{AppearMs} * 1000) return G_SOURCE_CONTINUE;
    drive->Source = 0;
    return G_SOURCE_REMOVE;
  }
  // Set before the steps run, so a dialog that was found counts as having appeared even when the
  // steps throw.
  drive->Ran = true;
  TGtkDriver driver(dialog);
  try {
    (*drive->Steps)(driver);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  // Returning G_SOURCE_REMOVE drops Poll's own source, so Source now holds the guard's id.
  drive->Source = g_timeout_add(CloseMs, CloseLeftOpen, drive);
  return G_SOURCE_REMOVE;
}

}  // namespace

// The timers fire only while a GLib main loop runs, here the one that show runs while the dialog
// is open. After show returns, any pending source still points at drive on this stack and has to
// go.
void Drive(const TForm&, const std::function<void(TDriver&)>& steps, const std::function<void()>& show) {
  TDrive drive{&steps, g_get_monotonic_time()};
  drive.Source = g_timeout_add(20, Poll, &drive);
  show();
  if (drive.Source != 0) g_source_remove(drive.Source);
  EXPECT_TRUE(drive.Ran) << "no dialog appeared";
  EXPECT_FALSE(drive.Closed) << "the dialog stayed open after the steps";
}

}  // namespace ulvar::test

#endif
