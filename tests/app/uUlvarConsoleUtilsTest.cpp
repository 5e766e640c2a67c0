/*
 * Runs ParseScanReply over a table of replies, each with a decimal separator, the expected success
 * and the expected reading. Value starts at 99, which no successful case expects, so a failing
 * case must also leave it unchanged.
 */
#include "app/uUlvarConsoleUtils.h"

#include <gtest/gtest.h>

namespace ulvar {
namespace {

struct ReplyCase {
  std::string text;
  char separator;
  bool ok;
  double value;
};

class ParseScanReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ParseScanReplyTest, FindsTheReading) {
  const ReplyCase& c = GetParam();
  double value = 99;
  EXPECT_EQ(ParseScanReply(c.text, value, c.separator), c.ok) << c.text;
  EXPECT_DOUBLE_EQ(value, c.ok ? c.value : 99);
}

// Both reply forms parse with a comma or a point in the text under either separator. The Kavrine
// form needs its trailing C, the *B1E1 form a trailing carriage return, and the prefix match is
// case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseScanReplyTest,
    ::testing::Values(ReplyCase{"Kavrine +023.5C", '.', true, 23.5},
                      ReplyCase{"xx*B1E1+21,7\r", '.', true, 21.7},
                      ReplyCase{"*B1E1+21,7\r", ',', true, 21.7},
                      ReplyCase{"Kavrine -4.25C\r\n", ',', true, -4.25},
                      ReplyCase{"Kavrine +023.5\r", '.', false, 0},     // no C
                      ReplyCase{"*B1E1+21.7", '.', false, 0},           // no CR
                      ReplyCase{"*B1E1+9\rKavrine +1C", '.', true, 1},  // "Kavrine " wins wherever it stands
                      ReplyCase{"Kavrine ", '.', false, 0}, ReplyCase{"*B1E1", '.', false, 0},
                      ReplyCase{"Kavrine +C", '.', false, 0}, ReplyCase{"Kavrine 12 C", '.', true, 12},
                      ReplyCase{"kavrine +1C", '.', false, 0}, ReplyCase{"", '.', false, 0},
                      ReplyCase{"Kavrine +1x5C", '.', false, 0}));

}  // namespace
}  // namespace ulvar
