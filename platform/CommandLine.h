// The process command line as a list of items; item 0 is the program itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ulvar {

// The forms in which a program takes its arguments. On POSIX all three are argv's bytes.
enum class TArgumentForm {
  // The program's text, for what it prints, compares or records: on Windows the ANSI code page,
  // as a program that reads its command line in ANSI sees it.
  Text,
  // For file names: on Windows the Text form, except that a character the code page cannot hold
  // is carried in a way that the file functions turn back into it (platform/win32/WidePath.h), so
  // a name reaches the file system exactly as typed. Goes through the template engine like Text.
  Path,
  // UTF-8: the encoding of the dialogs' texts.
  Utf8,
};

// POSIX: main() hands over argv, which the shell has already split. Windows ignores it and
// splits the wide command line itself.
void SetProcessArguments(int argc, char** argv);
std::vector<std::string> GetProcessArguments(TArgumentForm form = TArgumentForm::Text);

// For a program whose texts are UTF-8 on every system (the logger): from here on the Text and Path
// forms are UTF-8 as well, and every file function of platform/ takes its names in UTF-8. Call first
// in main(), before anything takes an argument or a file name. Windows only; POSIX has nothing to do.
void UseUtf8Text();
bool TextIsUtf8();

// How GetProcessArguments splits the Windows command line: by the console's rule (SplitCommandLine,
// the default) or by the Microsoft C run time's (SplitCommandLineMs). POSIX: argv as given.
enum class TSplitRule { Console, MicrosoftC };
void SetCommandLineRule(TSplitRule rule);

// UTF-8 Text in the Text form. False when the Text form cannot hold a character of it (Text then
// holds the system's nearest); POSIX: the bytes unchanged, always true.
bool TextFromUtf8(std::string_view utf8, std::string& text);

// A file name in UTF-8 (from a file the program reads) in the Path form; POSIX: the bytes unchanged.
std::string PathFromUtf8(std::string_view utf8);

// The run time's splitting rule: items are separated by runs of characters with code 32 or below;
// a double quote starts a stretch up to the next double quote in which such characters belong to
// the item; the quotes are dropped; there is no escape character; a pair of double quotes right at
// the start of an item is skipped.
std::vector<std::string> SplitCommandLine(std::string_view line);
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

// The Microsoft C run time's rule, which callers quote for (C programs, Python, PowerShell 7):
// the program's name (item 0) ends at the next blank, or at its closing quote, and takes no escape;
// after it, items are separated by spaces and tabs; a double quote starts or ends a quoted stretch;
// 2n backslashes before a double quote give n backslashes and the quote acts, 2n+1 give n and a
// literal quote; backslashes elsewhere are literal; inside a quoted stretch "" gives one literal
// quote; "" on its own is an empty item.
std::vector<std::string> SplitCommandLineMs(std::string_view line);
std::vector<std::wstring> SplitCommandLineMs(std::wstring_view line);

// Argument quoted so that SplitCommandLineMs gives it back unchanged (as an item after the first).
std::string QuoteArgumentMs(std::string_view argument);

}  // namespace ulvar
