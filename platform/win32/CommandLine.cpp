/*
 * Gives the program's arguments, split from the wide command line by the chosen rule, and converts
 * text from UTF-8 into the program's forms. SetCommandLineRule picks the Microsoft C splitter or
 * the console one. UseUtf8Text switches file names to UTF-8, and TextIsUtf8 then follows.
 */
#include "platform/CommandLine.h"

#include <windows.h>

#include "platform/win32/WidePath.h"

namespace ulvar {

namespace {
TSplitRule splitRule = TSplitRule::Console;
}

// Ignores main's arguments: GetProcessArguments always reads the command line from the system.
void SetProcessArguments(int, char**) {}

void SetCommandLineRule(TSplitRule rule) {
  splitRule = rule;
}

void UseUtf8Text() {
  SetUtf8FileNames(true);
}

bool TextIsUtf8() {
  return Utf8FileNames();
}

std::vector<std::string> GetProcessArguments(TArgumentForm form) {
  // Split while wide: the ANSI command line has lost what the code page cannot hold.
  const std::wstring_view line(::GetCommandLineW());
  std::vector<std::wstring> wide =
      splitRule == TSplitRule::MicrosoftC ? SplitCommandLineMs(line) : SplitCommandLine(line);
  // Item 0 is the program's file, not the name it was started by.
  if (wide.empty()) wide.emplace_back();
  wide[0] = ProgramFileWide();
  std::vector<std::string> items;
  items.reserve(wide.size());
  for (const std::wstring& item : wide) {
    switch (form) {
      case TArgumentForm::Text:
        items.push_back(TextIsUtf8() ? Utf8FromWide(item) : AnsiFromWide(item));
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
  if (TextIsUtf8()) {
    text = utf8;
    return true;
  }
  bool exact = false;
  // exact is false when the ANSI form could not hold the text unchanged.
  text = AnsiFromWide(WideFromUtf8(utf8), &exact);
  return exact;
}

}  // namespace ulvar
