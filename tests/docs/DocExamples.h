// The examples of the README and of the manual pages, read as a user reads them: every code block of
// the README that runs one of the programs, and every code block of a manual page's EXAMPLES
// section, split into the commands to run and the output the text shows for them.
//
// How a block is read:
// - A line "$ command" is a command whose output the text shows: the lines after it, up to the next
//   prompt. A block with prompts has nothing before its first one.
// - In a block without prompts every line is a command, and no output is shown.
// - A command that is not complete on its line (a trailing backslash, an open quote, an if without
//   its fi) goes on over the next lines; a leading "> " there is the shell's second prompt.
// - A line at a Windows prompt, such as "C:\>command", is for Windows only: shown, never run here.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ulvar::test {

struct TDocBlock {
  std::string File;                // README.md, Ulvarconsole.1, ...
  int Line = 0;                    // of the block's first line
  std::vector<std::string> Lines;  // as a reader sees them (roff escapes resolved)
  std::string Error;               // why the text cannot be read as an example, if it cannot
};

struct TDocCommand {
  std::string Text;                 // for the shell, continuation lines joined by line ends
  bool Windows = false;             // at a Windows prompt
  bool ShowsOutput = false;         // at a prompt: Output is what it prints
  std::vector<std::string> Output;  // the lines the text shows after it
};

// The README's code blocks in which one of Programs is run.
std::vector<TDocBlock> ReadmeExamples(const std::string& file, const std::string& markdown,
                                      const std::vector<std::string>& programs);
// The code blocks (.EX/.EE or .nf/.fi) of a manual page's EXAMPLES section.
std::vector<TDocBlock> ManualExamples(const std::string& file, const std::string& roff);

// A line of roff text as it is shown; throws std::runtime_error on an escape it does not know.
std::string RoffText(const std::string& line);

// The commands of a block. Complete tells whether a text is a whole shell command. Throws
// std::runtime_error, naming the line, where the block cannot be read by the rules above.
std::vector<TDocCommand> SplitCommands(const TDocBlock& block,
                                       const std::function<bool(const std::string&)>& complete);

}  // namespace ulvar::test
