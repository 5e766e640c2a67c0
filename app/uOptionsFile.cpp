#include "app/uOptionsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/FileRead.h"

namespace ulvar {

namespace {

constexpr size_t MaxOptionsFileSize = 1 << 20;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The file's path (perhaps empty) when Argument is /options=FILE.
std::optional<std::string_view> NamedFile(std::string_view argument) {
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

}  // namespace

std::vector<std::string> ParseOptionsText(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> arguments;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    arguments.emplace_back(line);
  }
  return arguments;
}

namespace {

// Opens the file by Path; messages name it as Shown (the name as the console writes it).
bool ReadOptionsFileAs(const std::string& path, const std::string& shown, std::vector<std::string>& arguments,
                       std::string& error) {
  auto fail = [&](const std::string& reason) {
    error = "Cannot read the options file '" + shown + "': " + reason;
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
    if (text.size() > MaxOptionsFileSize) return fail("larger than 1 MiB");
    if (n < sizeof buffer) break;
  }
  // A folder opens on some systems and fails only when read.
  if (std::ferror(file.get())) return fail(std::strerror(errno ? errno : EIO));
  arguments = ParseOptionsText(text);
  return true;
}

}  // namespace

bool ReadOptionsFile(const std::string& path, std::vector<std::string>& arguments, std::string& error) {
  return ReadOptionsFileAs(path, path, arguments, error);
}

bool ExpandOptionsFiles(const std::vector<std::string>& arguments, std::vector<std::string>& expanded,
                        std::string& error) {
  std::vector<std::string> expandedPaths;
  return ExpandOptionsFiles(arguments, arguments, expanded, expandedPaths, error);
}

bool ExpandOptionsFiles(const std::vector<std::string>& arguments, const std::vector<std::string>& paths,
                        std::vector<std::string>& expanded, std::vector<std::string>& expandedPaths,
                        std::string& error) {
  std::vector<std::string> result, resultPaths;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const std::string& pathForm = i < paths.size() ? paths[i] : argument;
    std::optional<std::string_view> path = NamedFile(argument);
    if (!path) {
      result.push_back(argument);
      resultPaths.push_back(pathForm);
      continue;
    }
    if (path->empty()) {
      error = argument + " needs the name of an options file";
      return false;
    }
    // The file is opened by its exact name; messages show the name as the console writes it.
    std::optional<std::string_view> exactPath = NamedFile(pathForm);
    std::vector<std::string> fromFile;
    if (!ReadOptionsFileAs(std::string(exactPath ? *exactPath : *path), std::string(*path), fromFile, error))
      return false;
    for (const std::string& inner : fromFile) {
      if (NamedFile(inner)) {
        error = "The options file '" + std::string(*path) + "' names another options file: " + inner;
        return false;
      }
    }
    // A file's bytes are both forms of its arguments.
    result.insert(result.end(), fromFile.begin(), fromFile.end());
    resultPaths.insert(resultPaths.end(), fromFile.begin(), fromFile.end());
  }
  expanded = std::move(result);
  expandedPaths = std::move(resultPaths);
  return true;
}

}  // namespace ulvar
