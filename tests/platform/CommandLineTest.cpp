#include "platform/CommandLine.h"

#include <gtest/gtest.h>

namespace ulvar {
namespace {

struct SplitCase {
  std::string line;
  std::vector<std::string> items;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

// Each byte as the character of that code, for the wide command line.
std::wstring Widened(const std::string& text) {
  std::wstring wide;
  for (char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

TEST_P(SplitCommandLineTest, FollowsTheRunTimeRule) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().items);
  std::vector<std::wstring> wide;
  for (const std::string& item : GetParam().items) wide.push_back(Widened(item));
  EXPECT_EQ(SplitCommandLine(std::wstring_view(Widened(GetParam().line))), wide);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"   \t ", {}},
                      SplitCase{"prog /COM=3 /nolog", {"prog", "/COM=3", "/nolog"}},
                      SplitCase{"prog\t\x01/a\r\n/b", {"prog", "/a", "/b"}},
                      SplitCase{"prog /format=\"{DATETIME(YYYY MM.DD. HH.MM.SS)} - {VALUE}\" /x",
                                {"prog", "/format={DATETIME(YYYY MM.DD. HH.MM.SS)} - {VALUE}", "/x"}},
                      SplitCase{"\"C:\\Program Files\\U.exe\" /?", {"C:\\Program Files\\U.exe", "/?"}},
                      SplitCase{"a \"\" b", {"a", "b"}},             // an empty argument is no argument
                      SplitCase{"a \"\"\"\" b", {"a", "b"}},         // nor are two of them
                      SplitCase{"a \"\"x b", {"a", "x", "b"}},       // a leading pair is skipped
                      SplitCase{"a x\"\" b", {"a", "x", "b"}},       // an inner pair is just dropped
                      SplitCase{"a \"b c", {"a", "b c"}},            // an unclosed quote runs to the end
                      SplitCase{"a \\\"b c\\\"", {"a", "\\b c\\"}},  // no escape character
                      SplitCase{"a b\"c d\"e f", {"a", "bc de", "f"}},
                      SplitCase{"\xff\xfe \xa0", {"\xff\xfe", "\xa0"}}));  // bytes above 127 are ordinary

class SplitCommandLineMsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineMsTest, FollowsTheMicrosoftRule) {
  EXPECT_EQ(SplitCommandLineMs(GetParam().line), GetParam().items);
  std::vector<std::wstring> wide;
  for (const std::string& item : GetParam().items) wide.push_back(Widened(item));
  EXPECT_EQ(SplitCommandLineMs(std::wstring_view(Widened(GetParam().line))), wide);
}

// What a C program's argv, CommandLineToArgvW, Python's subprocess and PowerShell 7 agree on.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineMsTest,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"prog", {"prog"}},
                      SplitCase{"prog  a\tb ", {"prog", "a", "b"}},
                      // The program's name takes no escapes and ends at its closing quote.
                      SplitCase{R"("C:\Program Files\U\\" /?)", {R"(C:\Program Files\U\\)", "/?"}},
                      SplitCase{R"(p "/format={UTC(yyyy-mm-dd\"T\"hh\":\"nn)}")",
                                {"p", R"(/format={UTC(yyyy-mm-dd"T"hh":"nn)})"}},
                      SplitCase{R"(p a\\b a\\\\"b c" d)",
                                {"p", R"(a\\b)", R"(a\\b c)", "d"}},     // 2n backslashes: n, quote acts
                      SplitCase{R"(p a\\\"b)", {"p", R"(a\"b)"}},        // 2n+1: n and a quote
                      SplitCase{R"(p "" x)", {"p", "", "x"}},            // an empty item
                      SplitCase{R"(p "a""b" c)", {"p", R"(a"b)", "c"}},  // "" inside quotes: a quote
                      SplitCase{R"(p "C:\dir\\" x)",
                                {"p", R"(C:\dir\)", "x"}},     // a folder's trailing backslash
                      SplitCase{"p a\r\nb", {"p", "a\r\nb"}},  // only blanks and tabs separate
                      SplitCase{R"(p "unclosed x)", {"p", "unclosed x"}}));

TEST(QuoteArgumentMs, SplitsBackUnchanged) {
  for (std::string argument : {"plain", "", "two words", R"(a"quote)", R"(C:\Program Files\)", R"(x\"y \)",
                               R"({UTC(yyyy-mm-dd"T"hh)})", "tab\there"}) {
    const std::vector<std::string> items = SplitCommandLineMs("prog " + QuoteArgumentMs(argument));
    ASSERT_EQ(items.size(), 2u) << argument;
    EXPECT_EQ(items[1], argument);
  }
  EXPECT_EQ(QuoteArgumentMs("/service=lab"), "/service=lab");
}

}  // namespace
}  // namespace ulvar
