// Dialog views for tests without a display: showing a form runs a script that acts on it as the
// user would through a view (comm/uf_Form.h), and the form's result is what the script left.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "comm/uf_Form.h"

namespace ulvar::test {

using TFormScript = std::function<void(TForm& form)>;

// While it lives, forms are shown through Script; a form the script leaves open is closed with
// the close box. One at a time.
class TScriptedViews {
 public:
  explicit TScriptedViews(TFormScript script) {
    Current() = this;
    Script = std::move(script);
    SetFormViews({[]() -> const char* { return nullptr; }, &Show});
  }
  ~TScriptedViews() {
    ClearFormViews();
    Current() = nullptr;
  }
  TScriptedViews(const TScriptedViews&) = delete;
  TScriptedViews& operator=(const TScriptedViews&) = delete;

  int Shown = 0;
  std::string LastCaption;

 private:
  static TScriptedViews*& Current() {
    static TScriptedViews* current = nullptr;
    return current;
  }
  static TModalResult Show(TForm& form) {
    TScriptedViews& self = *Current();
    ++self.Shown;
    self.LastCaption = form.Caption;
    self.Script(form);
    if (form.ModalResult == TModalResult::None) form.UserClose();
    return form.ModalResult;
  }

  TFormScript Script;
};

}  // namespace ulvar::test
