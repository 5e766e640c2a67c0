// The dialog views of this platform for the setup forms (comm/uf_Form.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "comm/uf_Form.h"

namespace ulvar {

// Plugs this platform's views into the forms. Windows: Win32 dialogs. Linux: the GTK views of the
// module ulvar-gtk.so, loaded on the first question about dialogs (never before), from the
// executable's folder or from ../lib/ulvarconsole beside it; without the module, GTK or a display,
// no form is shown.
void InstallFormViews();

// Win32: control n of a form has the dialog identifier Win32FirstControlId + n.
inline constexpr int Win32FirstControlId = 1000;

// The GTK module's one export, looked up by GtkModuleEntry: its views, or nullptr when the module
// was built for another shape of TForm.
using TGtkModuleEntry = const TFormViews* (*)(uint32_t layoutVersion, size_t formSize, size_t controlSize);
inline constexpr const char* GtkModuleEntry = "UlvarGtkFormViews";
inline constexpr const char* GtkModuleFile = "ulvar-gtk.so";

}  // namespace ulvar
