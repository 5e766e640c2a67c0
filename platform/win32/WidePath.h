// The program's byte strings and the UTF-16 of the Windows API: texts in UTF-8 or the ANSI code
// page, and file names, which must reach the file system exactly as the user typed them.
//
// The program's form for file names is the ANSI code page with one addition: a character that the
// code page cannot hold (and U+001B itself) is carried as the byte 0x1B followed by three bytes of
// 0x80 plus seven bits of its code point, highest bits first. Nothing in such a group is a brace,
// parenthesis, separator, blank, digit or letter, so the template engine and the date and number
// masks pass it through untouched, and every name that the code page can spell keeps its bytes.
#pragma once

#include <string>
#include <string_view>

namespace ulvar {

// UTF-8 and UTF-16; an invalid sequence becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// The ANSI code page as the system converts to it: a character that the code page cannot hold
// becomes a look-alike or "?". Exact, when given, tells whether every character was held.
std::string AnsiFromWide(std::wstring_view text, bool* exact = nullptr);

// Into and out of the program's form for file names. A byte 0x1B that does not start a group
// stands for itself; a name ends at its first NUL, as it did for the system's ANSI functions.
std::string PathFromWide(std::wstring_view name);
std::wstring WideFromPath(std::string_view name);

// The logger's texts are UTF-8 (UseUtf8Text of platform/CommandLine.h): its form for file names is
// then plain UTF-8, in both directions.
void SetUtf8FileNames(bool utf8);
bool Utf8FileNames();

// The program's text (ANSI, or UTF-8 for the logger) as UTF-16, for the system's W functions.
std::wstring WideFromText(std::string_view text);

// A file name of the program (the form above) as the W file functions take it: unchanged when the
// whole path is short enough for the plain form; otherwise made absolute and given the "\\?\"
// prefix ("\\?\UNC\" for a share), which lifts the MAX_PATH limit. A name that already starts
// with "\\?\" or "\\.\" is left as it is. Never use it for a bare library name, which must stay
// bare for the system's library search.
std::wstring WidePath(std::string_view name);

// The running program's file, whatever the length of its path.
std::wstring ProgramFileWide();

}  // namespace ulvar
