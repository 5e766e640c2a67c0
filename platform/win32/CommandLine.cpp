#include "platform/CommandLine.h"

#include <windows.h>

#include "platform/win32/WidePath.h"

namespace ulvar {

void SetProcessArguments(int, char**) {}

std::vector<std::string> GetProcessArguments(TArgumentForm form) {
  // Split while wide: the ANSI command line has lost what the code page cannot hold.
  std::vector<std::wstring> wide = SplitCommandLine(std::wstring_view(::GetCommandLineW()));
  // Item 0 is the program's file, not the name it was started by.
  if (wide.empty()) wide.emplace_back();
  wide[0] = ProgramFileWide();
  std::vector<std::string> items;
  items.reserve(wide.size());
  for (const std::wstring& item : wide) {
    switch (form) {
      case TArgumentForm::Text:
        items.push_back(AnsiFromWide(item));
        break;
      case TArgumentForm::Path:
        items.push_back(PathFromWide(item));
        break;
      case TArgumentForm::Utf8:
        items.push_back(Utf8FromWide(item));
        break;
    }
  }
  return items;
}

std::string PathFromUtf8(std::string_view utf8) {
  return PathFromWide(WideFromUtf8(utf8));
}

bool TextFromUtf8(std::string_view utf8, std::string& text) {
  bool exact = false;
  text = AnsiFromWide(WideFromUtf8(utf8), &exact);
  return exact;
}

}  // namespace ulvar
