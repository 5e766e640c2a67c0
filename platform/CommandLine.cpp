/*
 * Splits a command line into items by two rules, the console's simple one and the Microsoft C run
 * time's escaping one, and quotes an argument for the latter. Each rule is one template over the
 * character type, which the narrow and wide public overloads only pick. Both walk the line once
 * with an index and build each item in a local string.
 */
#include "platform/CommandLine.h"

#include <type_traits>

namespace ulvar {

namespace {

template <typename TChar>
bool IsSeparator(TChar c) {
  // The unsigned cast keeps a byte above 127 in a signed char from counting as a separator: 0xE9
  // would otherwise be -23, which is below 32.
  return static_cast<std::make_unsigned_t<TChar>>(c) <= 32;
}

template <typename TChar>
std::vector<std::basic_string<TChar>> Split(std::basic_string_view<TChar> line) {
  const TChar quote = '"';
  std::vector<std::basic_string<TChar>> items;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    for (;;) {
      while (i < n && IsSeparator(line[i])) ++i;
      // For example, `"" a` gives the single item a.
      if (i + 1 < n && line[i] == quote && line[i + 1] == quote) {
        i += 2;  // an empty quoted pair at the start of an item is no item
        continue;
      }
      break;
    }
    if (i >= n) break;
    std::basic_string<TChar> item;
    while (i < n && !IsSeparator(line[i])) {
      if (line[i] == quote) {
        ++i;
        while (i < n && line[i] != quote) item += line[i++];
        if (i < n) ++i;
      } else {
        item += line[i++];
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

template <typename TChar>
std::vector<std::basic_string<TChar>> SplitMs(std::basic_string_view<TChar> line) {
  const TChar quote = '"', backslash = '\\';
  auto blank = [](TChar c) { return c == ' ' || c == '\t'; };
  std::vector<std::basic_string<TChar>> items;
  size_t i = 0;
  const size_t n = line.size();
  // The program's name: no escapes, since a file name holds no quote.
  {
    std::basic_string<TChar> name;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == quote)
        quoted = !quoted;
      else
        name += line[i];
      ++i;
    }
    // An empty line gives no items, but a line that starts with a blank gives an empty program
    // name.
    if (n > 0) items.push_back(std::move(name));
  }
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::basic_string<TChar> item;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == backslash) {
        size_t count = 0;
        while (i < n && line[i] == backslash) ++count, ++i;
        if (i < n && line[i] == quote) {
          item.append(count / 2, backslash);
          if (count % 2 == 1) {
            item += quote;
            ++i;
          }
          // An even run leaves the quote to act below.
        } else {
          item.append(count, backslash);
        }
        continue;
      }
      if (line[i] == quote) {
        // Inside a quoted stretch, `"a""b"` gives a"b.
        if (quoted && i + 1 < n && line[i + 1] == quote) {
          item += quote;
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      item += line[i++];
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::vector<std::string> SplitCommandLineMs(std::string_view line) {
  return SplitMs(line);
}

std::vector<std::wstring> SplitCommandLineMs(std::wstring_view line) {
  return SplitMs(line);
}

std::string QuoteArgumentMs(std::string_view argument) {
  // The empty argument is quoted as "", which SplitMs reads back as an empty item.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos)
    return std::string(argument);
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote gets one of its own.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Before the closing quote, too.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  return Split(line);
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  return Split(line);
}

}  // namespace ulvar
