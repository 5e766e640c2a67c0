/*
 * Pulls runnable examples out of documentation text and splits them into shell commands with the
 * output the text shows for them. ReadmeExamples and ManualExamples each turn a document into
 * TDocBlock records. The first takes fenced Markdown blocks; the second takes .EX/.EE and .nf/.fi
 * blocks under a roff EXAMPLES heading and resolves escapes through RoffText. A kept block that is
 * malformed carries its reason in Error instead of being dropped. SplitCommands then reads one
 * block's lines into TDocCommand records, using the caller's completeness test to join
 * continuation lines, and throws on text it cannot place.
 */
#include "docs/DocExamples.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/TextLines.h"

namespace ulvar::test {

namespace {

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// Runs Program, not merely mentions a longer name: Ulvarconsole or Ulvarconsole.exe as a word.
bool Runs(const std::string& line, const std::string& program) {
  // Word characters are letters, digits, '_' and '-', so a hit that borders one is part of a
  // longer word: "Ulvarconsole-1.0.0-win64.zip" does not run Ulvarconsole, because '-' follows the
  // name.
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
  for (size_t at = line.find(program); at != std::string::npos; at = line.find(program, at + 1)) {
    size_t end = at + program.size();
    // A ".exe" right after the name is taken into the match before the boundary test, so
    // "Ulvarsetup.exe" counts as running Ulvarsetup; at the end of the line the compare simply
    // fails.
    if (line.compare(end, 4, ".exe") == 0) end += 4;
    if ((at == 0 || !word(line[at - 1])) && (end == line.size() || !word(line[end]))) return true;
  }
  return false;
}

// The characters that man pages name, as they are shown.
const std::map<std::string, std::string> RoffCharacters = {
    {"aq", "'"}, {"dq", "\""}, {"rs", "\\"}, {"ga", "`"}, {"ti", "~"}, {"ha", "^"}, {"lq", "“"}, {"rq", "”"},
    {"oq", "‘"}, {"cq", "’"},  {"em", "—"},  {"en", "–"}, {"bu", "•"}, {"de", "°"}, {"co", "©"}, {"mu", "×"},
    {"Fo", "«"}, {"Fc", "»"},  {"at", "@"},  {"sl", "/"}, {"ul", "_"}, {"lB", "["}, {"rB", "]"}, {"lC", "{"},
    {"rC", "}"}, {"la", "⟨"},  {"ra", "⟩"},  {"hy", "-"}, {"mi", "-"}, {"pl", "+"}, {"eq", "="}, {"Do", "$"},
    {"sh", "#"}, {"ba", "|"},  {"ss", "ß"},  {"'e", "é"},
};

bool IsRequest(const std::string& line) {
  return !line.empty() && (line[0] == '.' || line[0] == '\'');
}

bool IsComment(const std::string& line) {
  return line.rfind(".\\\"", 0) == 0 || line.rfind("'\\\"", 0) == 0 || line.rfind(".\\#", 0) == 0;
}

// The first word of a request line: ".SH" for ".SH EXAMPLES".
std::string Request(const std::string& line) {
  std::string name = line.substr(0, line.find_first_of(" \t"));
  return name;
}

// The text of a .SH line, quotes and escapes resolved.
std::string Heading(const std::string& line) {
  // Skips the four characters of ".SH ", and a bare ".SH" yields an empty heading. For .SH "SEE
  // ALSO" the quotes are removed after escapes are resolved, giving SEE ALSO. RoffText may throw
  // here.
  std::string rest = line.size() > 3 ? line.substr(4) : "";
  rest.erase(0, rest.find_first_not_of(" \t"));
  std::string text = RoffText(rest);
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return TrimRight(text);
}

}  // namespace

std::string RoffText(const std::string& line) {
  std::string shown;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      shown += line[i];
      continue;
    }
    if (++i == line.size()) throw std::runtime_error("a line ends in a lone backslash: " + line);
    char c = line[i];
    std::string name;
    switch (c) {
      // \&, \% and \: add nothing; \& is what lets a shown line start with a dot, so "\&." gives
      // ".".
      case '&':
      case '%':
      case ':':
        break;
      case '-':
        shown += '-';
        break;
      case 'e':
      case '\\':
        shown += '\\';
        break;
      case ' ':
      case '~':
        shown += ' ';
        break;
      case '"':  // a comment to the end of the line
        return TrimRight(shown);
      // Font changes produce no text. For \f( the index moves onto the second name letter, so the
      // loop's ++i steps past it. For \f[ it lands on the ']'. Otherwise one letter is skipped,
      // such as the B of \fB.
      case 'f':  // a change of font: f B, f(CW, f[BI]
        if (i + 1 < line.size() && line[i + 1] == '(') {
          i += 3;
        } else if (i + 1 < line.size() && line[i + 1] == '[') {
          i = line.find(']', i);
          if (i == std::string::npos) throw std::runtime_error("an unclosed \\f[ in: " + line);
        } else {
          ++i;
        }
        break;
      case '(':
        if (i + 2 >= line.size()) throw std::runtime_error("a cut-off \\( in: " + line);
        name = line.substr(i + 1, 2);
        i += 2;
        break;
      case '[': {
        size_t end = line.find(']', i);
        if (end == std::string::npos) throw std::runtime_error("an unclosed \\[ in: " + line);
        name = line.substr(i + 1, end - i - 1);
        i = end;
        break;
      }
      default:
        throw std::runtime_error(std::string("the escape \\") + c + " cannot be shown as text: " + line);
    }
    if (!name.empty()) {
      auto known = RoffCharacters.find(name);
      if (known == RoffCharacters.end())
        throw std::runtime_error("unknown character \\(" + name + " in: " + line);
      shown += known->second;
    }
  }
  return shown;
}

std::vector<TDocBlock> ReadmeExamples(const std::string& file, const std::string& markdown,
                                      const std::vector<std::string>& programs) {
  static const std::regex fence(R"(^( {0,3})(`{3,}|~{3,})\s*([^\s`]*).*$)");
  std::vector<TDocBlock> blocks;
  std::vector<std::string> lines = SplitLines(markdown);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch open;
    if (!std::regex_match(lines[i], open, fence)) continue;
    const size_t indent = open[1].length();
    const std::string marks = open[2];
    TDocBlock block{file, static_cast<int>(i + 2), {}, {}};
    bool closed = false;
    for (++i; i < lines.size(); ++i) {
      std::string line = lines[i];
      size_t start = line.find_first_not_of(' ');
      // A closing fence is indented at most three spaces and begins with the opening run. After
      // that it holds only the fence character, so it may be longer but carries no other text or
      // trailing spaces, and a ``` line never closes a ~~~ block.
      if (start != std::string::npos && start <= 3 && line.compare(start, marks.size(), marks) == 0 &&
          line.find_first_not_of(marks[0], start) == std::string::npos) {
        closed = true;
        break;
      }
      // Removes at most the opening fence's indent of leading spaces, and fewer if the line has
      // fewer.
      size_t dedent =
          std::min(indent, line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                            : line.find_first_not_of(' '));
      block.Lines.push_back(line.substr(dedent));
    }
    if (!closed) block.Error = "the code block is not closed";
    // A block that names another language (text, an options file, gnuplot) is shown, not run.
    const std::string language = open[3];
    bool example = false;
    // Unlabelled blocks and the shell labels stay candidates; of those, only blocks in which some
    // line runs one of Programs are returned, closed or not.
    if (!language.empty() && language != "sh" && language != "shell" && language != "console" &&
        language != "bash")
      continue;
    for (const std::string& line : block.Lines)
      for (const std::string& program : programs) example = example || Runs(line, program);
    if (example) blocks.push_back(block);
  }
  return blocks;
}

std::vector<TDocBlock> ManualExamples(const std::string& file, const std::string& roff) {
  std::vector<TDocBlock> blocks;
  std::vector<std::string> lines = SplitLines(roff);
  // Set at each .SH heading and held until the next, so blocks are taken only between an EXAMPLES
  // heading and the following .SH.
  bool inExamples = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string request = IsRequest(lines[i]) ? Request(lines[i]) : "";
    if (request == ".SH") {
      try {
        inExamples = Heading(lines[i]) == "EXAMPLES";
      } catch (const std::exception&) {
        inExamples = false;
      }
      continue;
    }
    if (!inExamples || (request != ".EX" && request != ".nf")) continue;
    const std::string end = request == ".EX" ? ".EE" : ".fi";
    TDocBlock block{file, static_cast<int>(i + 2), {}, {}};
    bool closed = false;
    for (++i; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (IsRequest(line) && Request(line) == end) {
        closed = true;
        break;
      }
      if (IsComment(line)) continue;
      // Any other request, even a .SH, does not end the block. Only the first problem is recorded,
      // the line is left out, and reading goes on to the matching closer.
      if (IsRequest(line) && block.Error.empty()) {
        block.Error = "line " + std::to_string(i + 1) + ": a request inside an example: " + line;
        continue;
      }
      try {
        block.Lines.push_back(RoffText(line));
      } catch (const std::exception& e) {
        if (block.Error.empty()) block.Error = "line " + std::to_string(i + 1) + ": " + e.what();
      }
    }
    if (!closed && block.Error.empty()) block.Error = "the example does not end with " + end;
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<TDocCommand> SplitCommands(const TDocBlock& block,
                                       const std::function<bool(const std::string&)>& complete) {
  static const std::regex linuxPrompt(R"(^\$(?: (.*))?$)");
  static const std::regex windowsPrompt(R"(^[A-Za-z]:\\[^>]*>(.*)$)");
  auto where = [&](size_t index) { return block.File + " line " + std::to_string(block.Line + index); };
  auto endsInBackslash = [](const std::string& text) {
    // Counts the trailing run of backslashes; for empty or all-backslash text, npos + 1 wraps to 0
    // and the run is the whole length. An odd run ends in an unescaped backslash: text ending in
    // one backslash continues, text ending in two does not.
    size_t run = text.size() - std::min(text.size(), text.find_last_not_of('\\') + 1);
    return run % 2 == 1;
  };

  // Decided over the whole block first: a single prompt anywhere makes every non-prompt line
  // output.
  bool prompts = false;
  for (const std::string& line : block.Lines)
    prompts = prompts || std::regex_match(line, linuxPrompt) || std::regex_match(line, windowsPrompt);

  std::vector<TDocCommand> commands;
  for (size_t i = 0; i < block.Lines.size(); ++i) {
    const std::string line = TrimRight(block.Lines[i]);
    std::smatch match;
    TDocCommand command;
    if (std::regex_match(line, match, windowsPrompt)) {
      command.Windows = command.ShowsOutput = true;
      command.Text = match[1];
      // cmd.exe goes on after a caret.
      while (!command.Text.empty() && command.Text.back() == '^' && i + 1 < block.Lines.size())
        command.Text += "\n" + TrimRight(block.Lines[++i]);
    } else if (prompts && !std::regex_match(line, match, linuxPrompt)) {
      // Output must belong to a command, so text ahead of the first prompt is refused rather than
      // dropped.
      if (commands.empty()) throw std::runtime_error(where(i) + ": text before the first prompt: " + line);
      commands.back().Output.push_back(line);
      continue;
    } else if (line.empty()) {
      continue;
    } else {
      command.ShowsOutput = prompts;
      // match holds the Linux prompt only when prompts is true; without prompts the whole trimmed
      // line is the command.
      command.Text = prompts ? std::string(match[1]) : line;
      size_t first = i;
      while (endsInBackslash(command.Text) || !complete(command.Text)) {
        if (i + 1 == block.Lines.size())
          throw std::runtime_error(where(first) + ": the command does not end: " + command.Text);
        std::string next = TrimRight(block.Lines[++i]);
        // Only a leading "> " is removed; the backslash and the line end between the parts stay in
        // Text.
        if (next.rfind("> ", 0) == 0) next.erase(0, 2);
        command.Text += "\n" + next;
      }
    }
    // A bare "$" gives empty text and adds no command; a Windows prompt with nothing after it is
    // still kept.
    if (command.Text.empty() && !command.Windows) {
      // A bare prompt ends a session; nothing may be shown after it.
      if (i + 1 < block.Lines.size() && !std::regex_match(block.Lines[i + 1], linuxPrompt) &&
          !std::regex_match(block.Lines[i + 1], windowsPrompt))
        throw std::runtime_error(where(i + 1) + ": output after an empty prompt");
      continue;
    }
    commands.push_back(command);
  }
  return commands;
}

}  // namespace ulvar::test
