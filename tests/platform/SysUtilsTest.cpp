/*
 * Tests the text conversions: integer and float parsing through the Try functions, the messages
 * that StrToInt and StrToBool raise, boolean words, trimming, and case handling. Each
 * parameterised suite runs a table of texts through one test body. That body presets the output
 * with a sentinel and compares it only when the parse should succeed, so a failing case does not
 * constrain the output.
 */
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

namespace ulvar {
namespace {

struct IntCase {
  const char* text;
  bool ok;
  int32_t value;
};

class StrToIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToIntTest, FollowsTheIntegerRule) {
  const IntCase& c = GetParam();
  // This sentinel is compared only for cases that should succeed.
  int32_t value = 12345;
  EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// Leading spaces are accepted but a leading tab or any trailing blank is not. The prefixes $, x,
// X, 0x and 0X mark hex, and a sign may come before $. Hex takes up to 32 bits and wraps into the
// signed range, so $FFFFFFFF gives -1 while $100000000 fails. Decimal must fit int32: 2147483648
// fails, but -2147483648 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrToIntTest,
    ::testing::Values(IntCase{"0", true, 0}, IntCase{"05", true, 5}, IntCase{"  -12", true, -12},
                      IntCase{"+7", true, 7}, IntCase{"$0D", true, 13}, IntCase{"x1f", true, 31},
                      IntCase{"X1F", true, 31}, IntCase{"0x10", true, 16}, IntCase{"0X10", true, 16},
                      IntCase{"-$10", true, -16}, IntCase{"$FFFFFFFF", true, -1},
                      IntCase{"$100000000", false, 0}, IntCase{"2147483647", true, 2147483647},
                      IntCase{"2147483648", false, 0}, IntCase{"-2147483648", true, INT32_MIN},
                      IntCase{"-2147483649", false, 0}, IntCase{"", false, 0}, IntCase{" ", false, 0},
                      IntCase{"+", false, 0}, IntCase{"$", false, 0}, IntCase{"0x", false, 0},
                      IntCase{"12 ", false, 0}, IntCase{"1.5", false, 0}, IntCase{"\t5", false, 0},
                      IntCase{"+-5", false, 0}, IntCase{"abc", false, 0},
                      IntCase{"99999999999999999999999", false, 0}));

TEST(SysUtilsTest, ConversionErrorsCarryTheRunTimeMessages) {
  try {
    StrToInt("x");
    FAIL();
  } catch (const EConvertError& e) {
    // what() carries the same text as Message().
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
  try {
    StrToBool("yes");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'yes' is not a valid boolean value");
  }
}

// Words are matched without regard to case, "0" is false, and any other number, negative ones
// included, is true.
TEST(SysUtilsTest, BooleanText) {
  EXPECT_TRUE(StrToBool("TRUE"));
  EXPECT_TRUE(StrToBool("true"));
  EXPECT_FALSE(StrToBool("False"));
  EXPECT_FALSE(StrToBool("0"));
  EXPECT_TRUE(StrToBool("-1"));
  EXPECT_TRUE(StrToBool("2"));
}

TEST(SysUtilsTest, TrimAndCase) {
  // Control bytes such as \x01 count as blanks along with space, tab, CR and LF.
  EXPECT_EQ(Trim(" \t\r\n/com=3 \x01"), "/com=3");
  EXPECT_EQ(Trim("\x80x\x80"), "\x80x\x80");  // bytes above 127 are no blanks
  // Only ASCII letters change case, so the byte \xe9 stays as it is.
  EXPECT_EQ(UpperCase("com=3\xe9"), "COM=3\xe9");
  EXPECT_TRUE(SameText("Serial_Port", "SERIAL_PORT"));
  EXPECT_FALSE(SameText("SERIAL_PORT", "SERIAL_PORTS"));
}

struct FloatCase {
  const char* text;
  char separator;
  bool ok;
  double value;
};

class StrToFloatTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(StrToFloatTest, FollowsTheFloatRule) {
  const FloatCase& c = GetParam();
  // The sentinel 99 is compared only when a parse should succeed.
  double value = 99;
  EXPECT_EQ(TryStrToFloat(c.text, value, c.separator), c.ok) << c.text;
  if (c.ok) {
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
  }
}

// The separator argument picks the decimal character, so "-004,2" parses with ',' but fails with
// '.'. Unlike integers, surrounding spaces are accepted here. Overflow such as 1e999 fails, while
// underflow gives 0 and succeeds. "1." and ".5" are numbers, but "." alone and "inf" are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrToFloatTest,
    ::testing::Values(FloatCase{"023.5", '.', true, 23.5}, FloatCase{"-004,2", ',', true, -4.2},
                      FloatCase{"-004,2", '.', false, 0}, FloatCase{" +1.5e2 ", '.', true, 150},
                      FloatCase{"1.", '.', true, 1}, FloatCase{".5", '.', true, 0.5},
                      FloatCase{".", '.', false, 0}, FloatCase{"", '.', false, 0},
                      FloatCase{"1.2.3", '.', false, 0}, FloatCase{"1e", '.', false, 0},
                      FloatCase{"1e999", '.', false, 0}, FloatCase{"1e-999", '.', true, 0},
                      FloatCase{"0.0001e-400", '.', true, 0}, FloatCase{"-", '.', false, 0},
                      FloatCase{"1-2", '.', false, 0}, FloatCase{"inf", '.', false, 0}));

}  // namespace
}  // namespace ulvar
