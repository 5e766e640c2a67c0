// Reading the examples out of the documents: what is run, what is shown, and what is refused
// rather than skipped.
#include "docs/DocExamples.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ulvar::test {
namespace {

TEST(RoffTextTest, ShowsWhatTheReaderSees) {
  const struct {
    const char* roff;
    const char* shown;
  } cases[] = {
      {R"(\(aq/file={DATETIME(YYYYMMDD)}.txt\(aq)", "'/file={DATETIME(YYYYMMDD)}.txt'"},
      {R"(tr \-d \(aq\(rsr\(aq | tail \-n 1)", R"(tr -d '\r' | tail -n 1)"},
      {R"(\&....................)", "...................."},
      {R"(\fBbold\fP, \f[I]italic\fR and \e)", R"(bold, italic and \)"},
      {R"(echo "$t"   \" shown without this comment)", R"(echo "$t")"},
  };
  // \& yields nothing so a line may begin with dots, \fB, \fP, \f[I] and \fR vanish, \e gives a
  // backslash, and a \" comment is cut together with the blanks before it.
  for (const auto& c : cases) EXPECT_EQ(RoffText(c.roff), c.shown) << c.roff;
  // \(zz is no known name, \* and \n are escapes RoffText does not handle, and the last ends in a
  // lone backslash.
  for (const char* unknown : {R"(\(zz)", R"(\*(Ab)", R"(\n[x])", R"(ends in \)"})
    EXPECT_THROW(RoffText(unknown), std::runtime_error) << unknown;
}

// An "if" is complete with its "fi", as far as these tests go.
bool Complete(const std::string& text) {
  // False only when the text starts with "if " and holds no "fi": "if b; then" is incomplete, "if
  // b; then\nc\nfi" complete.
  return text.rfind("if ", 0) != 0 || text.find("fi") != std::string::npos;
}

TEST(SplitCommandsTest, PromptsOutputContinuationAndWindows) {
  TDocBlock block{
      "README.md", 10, {"$ a /x \\", "    /y", ".", "23.5", "", "$ b", "C:\\>a.exe /x", "23.5"}, {}};
  std::vector<TDocCommand> commands = SplitCommands(block, Complete);
  // The trailing backslash joins "    /y" to the first command, and ".", "23.5" and the blank line
  // are its output. The last "23.5" belongs to the Windows command.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].Text, "a /x \\\n    /y");
  EXPECT_EQ(commands[0].Output, (std::vector<std::string>{".", "23.5", ""}));
  EXPECT_TRUE(commands[1].ShowsOutput);
  EXPECT_TRUE(commands[1].Output.empty());
  EXPECT_TRUE(commands[2].Windows);
  EXPECT_EQ(commands[2].Text, "a.exe /x");

  // Without prompts each line is a command with no output; the blank line is skipped and "> c"
  // joins the if as "c".
  block.Lines = {"a /x   # no output shown", "", "if b; then", "> c", "fi"};
  commands = SplitCommands(block, Complete);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_FALSE(commands[0].ShowsOutput);
  EXPECT_EQ(commands[1].Text, "if b; then\nc\nfi");

  // Refused in turn: output before any prompt, a trailing backslash on the last line, and an if
  // never closed by fi.
  for (std::vector<std::string> refused :
       {std::vector<std::string>{"output", "$ a"}, std::vector<std::string>{"a \\"},
        std::vector<std::string>{"if a"}}) {
    block.Lines = refused;
    EXPECT_THROW(SplitCommands(block, Complete), std::runtime_error) << refused[0];
  }
}

TEST(ReadmeExamplesTest, BlocksThatRunAProgram) {
  const std::string markdown =
      "```sh\nscripts/demo.sh\n```\n"
      "text Ulvarconsole\n"
      "```\nUlvarconsole /COM=3\n```\n"
      "  ```sh\n  mkdir x\n  Ulvarsetup.exe\n  ```\n"
      "```\nUlvarconsole-1.0.0-win64.zip\n```\n"
      "~~~\nUlvarconsole /COM\n";
  std::vector<TDocBlock> blocks = ReadmeExamples("R.md", markdown, {"Ulvarconsole", "Ulvarsetup"});
  // The demo.sh block runs no listed program, and the zip name is followed by '-', so three of
  // five blocks remain. The indented block is dedented, and the unclosed ~~~ block is kept with an
  // Error.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].Line, 6);
  EXPECT_EQ(blocks[0].Lines, std::vector<std::string>{"Ulvarconsole /COM=3"});
  EXPECT_EQ(blocks[1].Lines, (std::vector<std::string>{"mkdir x", "Ulvarsetup.exe"}));
  EXPECT_EQ(blocks[1].Error, "");
  EXPECT_NE(blocks[2].Error, "");  // never closed
}

TEST(ManualExamplesTest, TheBlocksOfTheExamplesSection) {
  const std::string roff =
      ".SH OPTIONS\n.EX\nnot an example\n.EE\n"
      ".SH EXAMPLES\nText.\n.PP\n.in +4n\n.EX\n$ Ulvarconsole /COM=3 /nolog\n\\&.\n.\\\" a "
      "comment\n23.5\n.EE\n"
      ".nf\nUlvarconsole /USB=A1B2C3\n.fi\n"
      ".EX\n.B bold\n.EE\n"
      ".SH \"SEE ALSO\"\n.EX\nnot one either\n.EE\n";
  std::vector<TDocBlock> blocks = ManualExamples("u.1", roff);
  ASSERT_EQ(blocks.size(), 3u);
  // The .EX blocks under OPTIONS and SEE ALSO are skipped. The first example's .EX sits at index
  // 8, so Line is 10, and "\&." shows as a dot once the comment line is dropped.
  EXPECT_EQ(blocks[0].Line, 10);
  EXPECT_EQ(blocks[0].Lines, (std::vector<std::string>{"$ Ulvarconsole /COM=3 /nolog", ".", "23.5"}));
  EXPECT_EQ(blocks[1].Lines, std::vector<std::string>{"Ulvarconsole /USB=A1B2C3"});
  EXPECT_NE(blocks[2].Error.find("a request inside an example"), std::string::npos);
}

}  // namespace
}  // namespace ulvar::test
