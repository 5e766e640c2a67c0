/*
 * Replaces each /options=FILE argument with the lines of that file. ExpandOptionsFiles finds such
 * arguments with NamedFile and reads each file through ReadOptionsFileAs, which applies the size
 * limit. ParseOptionsText then decodes UTF-16 through Utf8FromUtf16 and AppendUtf8 or strips a
 * UTF-8 mark, splits the text into lines, drops blanks and comments, and removes quotes. The
 * expanded arguments, their path forms and their origins are built as three parallel vectors and
 * handed out only when every file succeeded.
 */
#include "app/uOptionsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "logger/uLogFunctions.h"
#include "platform/CommandLine.h"
#include "platform/FileRead.h"

namespace ulvar {

namespace {

// 1 << 20 is 1,048,576 bytes; a file of exactly that size is accepted.
constexpr size_t MaxOptionsFileSize = 1 << 20;

bool IsBlank(char c) {
  // '\r' counts as a blank, so the CR of a CR LF line is trimmed along with the other blanks.
  return c == ' ' || c == '\t' || c == '\r';
}

// The file's path (perhaps empty) when Argument is /options=FILE.
std::optional<std::string_view> NamedFile(std::string_view argument) {
  // Needs at least the '/' or '-' and the 8 characters of "options=". Letters are lower-cased one
  // by one, so "/OPTIONS=" and "-Options=" match. "/options=" alone yields an empty name, which
  // the caller refuses.
  if (argument.size() < 1 + OptionsFileOption.size() || (argument[0] != '/' && argument[0] != '-')) {
    return std::nullopt;
  }
  for (size_t i = 0; i < OptionsFileOption.size(); ++i) {
    char c = argument[1 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != OptionsFileOption[i]) return std::nullopt;
  }
  return argument.substr(1 + OptionsFileOption.size());
}

// Writes one code point in 1 to 4 bytes: U+00E9 becomes C3 A9 (0xC0|3, then 0x80|0x29).
// Utf8FromUtf16 never passes more than U+10FFFF.
void AppendUtf8(std::string& text, uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 (after its byte order mark) as UTF-8; a lone surrogate becomes U+FFFD.
bool Utf8FromUtf16(std::string_view bytes, bool bigEndian, std::string& text, std::string& error) {
  // The text after the two-byte mark must consist of whole two-byte units.
  if (bytes.size() % 2 != 0) {
    error = "the file is UTF-16 by its byte order mark, but ends in half a character";
    return false;
  }
  auto unit = [&](size_t i) -> uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    // In an FF FE file the low byte comes first, so the bytes 41 00 give 0x0041.
    return bigEndian ? (uint32_t{a} << 8 | b) : (uint32_t{b} << 8 | a);
  };
  text.clear();
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t code = unit(i);
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and i then skips the low unit.
    if (code >= 0xD800 && code < 0xDC00 && i + 2 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    AppendUtf8(text, code);
  }
  return true;
}

// The line without its comment: from a '#' after a blank, outside double quotes.
std::string_view WithoutComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    // Every '"' toggles the state, so a '#' after an odd number of quotes is kept.
    if (line[i] == '"') quoted = !quoted;
    // The caller has already removed leading blanks and skipped lines that start with '#', so only
    // a later '#' is cut here.
    if (line[i] == '#' && !quoted && i > 0 && (line[i - 1] == ' ' || line[i - 1] == '\t'))
      return line.substr(0, i);
  }
  return line;
}

bool WhollyQuoted(std::string_view text) {
  // There may be no inner quote, so "a"b" is not wholly quoted and keeps its quotes. Two quotes
  // alone do count, and leave an empty text.
  return text.size() >= 2 && text.front() == '"' && text.back() == '"' &&
         text.substr(1, text.size() - 2).find('"') == std::string_view::npos;
}

std::string Unquoted(std::string_view line) {
  if (WhollyQuoted(line)) return std::string(line.substr(1, line.size() - 2));
  size_t equals = line.find('=');
  // Only the first '=' counts. Tracing "/a=\"b\"": the size is 6 and equals is 2, so substr(4, 1)
  // gives "b" and the result is "/a=b".
  if (equals != std::string_view::npos && WhollyQuoted(line.substr(equals + 1)))
    return std::string(line.substr(0, equals + 1)) +
           std::string(line.substr(equals + 2, line.size() - equals - 3));
  return std::string(line);
}

}  // namespace

bool ParseOptionsText(std::string_view text, std::vector<TOptionsLine>& lines, std::string& error) {
  // UTF-16 without its byte order mark has a NUL in its first character.
  const bool looksUtf16 = text.size() >= 2 && (text[0] == '\0' || text[1] == '\0');
  std::string decoded;
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    // FE FF marks big-endian, FF FE little-endian. Decoded owns the converted text, and Text views
    // it for the rest of the function.
    if (!Utf8FromUtf16(text.substr(2), text[0] == '\xFE', decoded, error)) return false;
    text = decoded;
  } else if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  std::vector<TOptionsLine> result;
  // Number counts every physical line, including skipped blanks and comments, so errors and
  // origins point at the real line of the file. A final '\n' ends the loop without producing an
  // extra empty line.
  for (size_t number = 1; !text.empty(); ++number) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Checked before comment lines are skipped, so a NUL anywhere in the file refuses it.
    if (line.find('\0') != std::string_view::npos) {
      error = "line " + std::to_string(number) + " holds a NUL byte" +
              (looksUtf16 ? " (a file in UTF-16 needs its byte order mark)" : "");
      return false;
    }
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // Blanks that stood before a cut '#' are trimmed by the next step.
    line = WithoutComment(line);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    result.push_back({Unquoted(line), number});
  }
  // Lines is replaced only on success; on failure it keeps what it held.
  lines = std::move(result);
  return true;
}

namespace {

// Opens the file by Path; messages name it as Shown.
bool ReadOptionsFileAs(const std::string& path, const std::string& shown, std::vector<TOptionsLine>& lines,
                       std::string& error) {
  auto fail = [&](const std::string& reason) {
    error = "Cannot read the options file '" + ShownInLine(shown) + "': " + ShownInLine(reason);
    return false;
  };
  // Binary: the text is taken byte for byte on both platforms, CR LF or LF.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFileForReading(path), &std::fclose);
  if (!file) return fail(std::strerror(errno));
  std::string text;
  char buffer[4096];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, n);
    // Checked after each chunk of up to 4096 bytes, so at most 1 MiB plus one chunk is read before
    // the file is refused.
    if (text.size() > MaxOptionsFileSize) return fail("larger than 1 MiB");
    // A short read means either the end of the file or an error; ferror below tells them apart.
    if (n < sizeof buffer) break;
  }
  // A folder opens on some systems and fails only when read.
  if (std::ferror(file.get())) return fail(std::strerror(errno ? errno : EIO));
  std::string why;
  if (!ParseOptionsText(text, lines, why)) return fail(why);
  return true;
}

}  // namespace

bool ExpandOptionsFiles(const std::vector<std::string>& arguments, std::vector<std::string>& expanded,
                        std::string& error) {
  std::vector<std::string> expandedPaths, origins;
  // The arguments serve as their own paths, and the path and origin outputs are discarded.
  return ExpandOptionsFiles(arguments, arguments, expanded, expandedPaths, origins, error);
}

bool ExpandOptionsFiles(const std::vector<std::string>& arguments, const std::vector<std::string>& paths,
                        std::vector<std::string>& expanded, std::vector<std::string>& expandedPaths,
                        std::vector<std::string>& origins, std::string& error) {
  std::vector<std::string> result, resultPaths, resultOrigins;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A path list shorter than the arguments falls back to the argument itself.
    const std::string& pathForm = i < paths.size() ? paths[i] : argument;
    std::optional<std::string_view> path = NamedFile(argument);
    if (!path) {
      result.push_back(argument);
      resultPaths.push_back(pathForm);
      // An empty origin marks a command-line argument and keeps the three vectors aligned item for
      // item.
      resultOrigins.emplace_back();
      continue;
    }
    if (path->empty()) {
      error = ShownInLine(argument) + " needs the name of an options file";
      return false;
    }
    // The file is opened by its exact name; messages show the name as the console writes it.
    std::optional<std::string_view> exactPath = NamedFile(pathForm);
    const std::string shown(*path);
    std::vector<TOptionsLine> lines;
    if (!ReadOptionsFileAs(std::string(exactPath ? *exactPath : *path), shown, lines, error)) return false;
    for (const TOptionsLine& line : lines) {
      const std::string origin = ShownInLine(shown) + ":" + std::to_string(line.Line) + ": ";
      // Refusing this means files never nest, so no file can include itself.
      if (NamedFile(line.Argument)) {
        error = origin + "an options file cannot name another options file: " + ShownInLine(line.Argument);
        return false;
      }
      // The file's text is UTF-8; its file names go to the file functions in their own form.
      result.push_back(line.Argument);
      resultPaths.push_back(PathFromUtf8(line.Argument));
      resultOrigins.push_back(origin);
    }
  }
  // The outputs are replaced only after every file has been read; on failure they keep their
  // previous contents.
  expanded = std::move(result);
  expandedPaths = std::move(resultPaths);
  origins = std::move(resultOrigins);
  return true;
}

}  // namespace ulvar
