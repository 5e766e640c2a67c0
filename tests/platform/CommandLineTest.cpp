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

}  // namespace
}  // namespace ulvar
