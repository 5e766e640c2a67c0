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

}  // namespace ulvar
