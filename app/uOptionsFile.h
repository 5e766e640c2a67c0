// Options kept in a file: a service or a scheduled task names one file instead of a command line,
// so options with blanks, quotes and braces need no quoting and survive every shell and unit file.
//
// The file holds one argument a line, as it would be typed after the program's name. Its text is
// UTF-8 (with or without a byte order mark) or UTF-16 with a byte order mark (what Notepad and
// PowerShell save); the arguments are UTF-8. On each line:
// - blanks (spaces, tabs) at either end and the CR of a CR LF are dropped;
// - a line whose first non-blank character is '#' is a comment, as is the rest of a line from a
//   '#' that follows a blank and is outside double quotes ("/name=Kessel  # Halle 2"); any other
//   '#' belongs to the argument ("/file=C:\data\#1.csv");
// - a line wholly in double quotes, or a value (what follows the first '=') wholly in double quotes,
//   loses them as on a command line: "/file=C:\data\x.csv" and /file="C:\data\x.csv" both name
//   C:\data\x.csv. Quotes anywhere else are the argument's own;
// - a NUL byte is refused.
// Empty lines are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ulvar {

// The option that names a file, written /options=FILE or -options=FILE (any case).
inline constexpr std::string_view OptionsFileOption = "options=";

struct TOptionsLine {
  std::string Argument;  // UTF-8
  size_t Line = 0;       // counted from 1
};

// The arguments of the file's text. False, with Error saying why ("line 3: ..."), when the text
// cannot be read as options.
bool ParseOptionsText(std::string_view text, std::vector<TOptionsLine>& lines, std::string& error);

// Arguments with each /options=FILE replaced by the file's arguments, in place. Paths holds the
// arguments item for item in the form for file names (TArgumentForm::Path): the files are opened
// by that form, and ExpandedPaths gets the same items as Expanded in that form. Origins gets, item
// for item, "FILE:LINE: " for an argument from a file and "" for one from the command line, to put
// in front of a message about it. False, with a message in Error, when a file cannot be read or
// names another options file (files do not nest, so no file can include itself). A file larger
// than 1 MiB is refused.
bool ExpandOptionsFiles(const std::vector<std::string>& arguments, const std::vector<std::string>& paths,
                        std::vector<std::string>& expanded, std::vector<std::string>& expandedPaths,
                        std::vector<std::string>& origins, std::string& error);
// The same, with the arguments as their own paths and no origins.
bool ExpandOptionsFiles(const std::vector<std::string>& arguments, std::vector<std::string>& expanded,
                        std::string& error);

}  // namespace ulvar
