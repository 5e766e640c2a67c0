// Loads the GTK views on first use, so that a program that never asks for a dialog never loads a
// GUI library.
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/DynLib.h"
#include "ui/FormViews.h"

namespace ulvar {

namespace {

std::once_flag LoadOnce;
const TFormViews* Module = nullptr;
std::string Problem;

void Load() {
  std::string folder = ExecutableFolder();
  if (folder.empty()) {
    Problem = "the program's folder is unknown, so is the dialog module";
    return;
  }
  // Only beside the program (build tree) or in its installed library folder.
  for (const std::string& path :
       {folder + "/" + GtkModuleFile, folder + "/../lib/ulvarconsole/" + GtkModuleFile}) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    // Never unloaded: GTK cannot be taken out of a process again.
    TDynLibHandle library = LoadDynLib(path);
    if (library == nullptr) {
      Problem = "the dialog module " + path + " cannot be loaded (is GTK 3 installed?)";
      return;
    }
    auto entry = reinterpret_cast<TGtkModuleEntry>(GetDynLibProc(library, GtkModuleEntry));
    Module = entry != nullptr ? entry(TForm::LayoutVersion, sizeof(TForm), sizeof(TControl)) : nullptr;
    if (Module == nullptr) Problem = "the dialog module " + path + " does not belong to this program";
    return;
  }
  Problem = std::string("the dialog module ") + GtkModuleFile + " is not installed";
}

const char* Unavailable() {
  std::call_once(LoadOnce, Load);
  return Module != nullptr ? Module->Unavailable() : Problem.c_str();
}

TModalResult ShowModal(TForm& form) {
  if (Unavailable() != nullptr) return TModalResult::None;
  return Module->ShowModal(form);
}

}  // namespace

void InstallFormViews() {
  SetFormViews({Unavailable, ShowModal});
}

}  // namespace ulvar
