#include "device/uKelvo.h"

#include <gtest/gtest.h>

namespace ulvar {
namespace {

struct ParseCase {
  std::string buffer;
  char separator;
  bool ok;
  double value;
  std::string rest;  // what stays in the buffer
};

class ParseReadingTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseReadingTest, TakesCompleteLines) {
  const ParseCase& c = GetParam();
  std::string buffer = c.buffer;
  double value = 99;
  EXPECT_EQ(ParseReading(buffer, value, c.separator), c.ok);
  EXPECT_DOUBLE_EQ(value, c.ok ? c.value : 99);
  EXPECT_EQ(buffer, c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseReadingTest,
    ::testing::Values(ParseCase{"+023.5C\r", '.', true, 23.5, ""},
                      ParseCase{"+023.5C\r-001.0C\r", '.', true, -1.0, ""},  // the last line wins
                      ParseCase{"+02", '.', false, 0, "+02"},                // completed by a later call
                      ParseCase{"abc\r+21.0C\r", '.', true, 21.0, ""},       // a line without sign is skipped
                      ParseCase{"+023.5C\r", ',', true, 23.5, ""},           // comma locale
                      ParseCase{"-004,2C\r", '.', true, -4.2, ""},           // comma on the wire
                      ParseCase{"-004,2C\r", ',', true, -4.2, ""},
                      ParseCase{"Kavrine +023.5C\r", '.', true, 23.5, ""},
                      ParseCase{"*B1E1+21,7\r", '.', true, 21.7, ""},
                      ParseCase{"+023.5C\r+02", '.', true, 23.5, "+02"},  // a partial line stays
                      ParseCase{"abc\r+02", '.', false, 0, "+02"},        // waits for the line's CR
                      ParseCase{"x\ry\r", '.', false, 0, ""},
                      ParseCase{"+C\r", '.', false, 0, ""},     // a sign without digits
                      ParseCase{"+1-2C\r", '.', false, 0, ""},  // does not convert
                      ParseCase{"+12.3.4C\r+5\r", '.', true, 5, ""},
                      ParseCase{"+23.5\r\n", '.', true, 23.5, "\n"},  // LF after CR starts the next line
                      ParseCase{std::string("\0\xff+7\r", 5), '.', true, 7, ""}));

}  // namespace
}  // namespace ulvar
