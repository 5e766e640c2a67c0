// Options kept in a file: a service or a scheduled task names one file instead of a command line,
// so options with blanks, quotes and braces need no quoting and survive every shell and unit file.
//
// The file holds one argument a line, exactly as it would be typed after the program's name but
// without quotes. Blanks (spaces, tabs) at either end of a line and the CR of a CR LF are dropped,
// as is a UTF-8 byte order mark at the start. Empty lines and lines whose first non-blank
// character is '#' are skipped; a '#' anywhere else belongs to the argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ulvar {

// The option that names a file, written /options=FILE or -options=FILE (any case).
inline constexpr std::string_view OptionsFileOption = "options=";

// The arguments of the file's text.
std::vector<std::string> ParseOptionsText(std::string_view text);

// Reads the file at Path into Arguments. False, with a message naming the file and the reason in
// Error, when it cannot be read (missing, a folder, no permission, larger than 1 MiB).
bool ReadOptionsFile(const std::string& path, std::vector<std::string>& arguments, std::string& error);

// Arguments with each /options=FILE replaced by the file's arguments, in place. False, with a
// message in Error, when a file cannot be read or names another options file (files do not nest,
// so no file can include itself).
bool ExpandOptionsFiles(const std::vector<std::string>& arguments, std::vector<std::string>& expanded,
                        std::string& error);
// The same, with Paths holding the arguments item for item in the form for file names
// (TArgumentForm::Path): the files are opened by that form, and ExpandedPaths gets the same items
// as Expanded in that form.
bool ExpandOptionsFiles(const std::vector<std::string>& arguments, const std::vector<std::string>& paths,
                        std::vector<std::string>& expanded, std::vector<std::string>& expandedPaths,
                        std::string& error);

}  // namespace ulvar
