/*
 * Tests SplitAt, which divides text at the first separator into head and tail, and the IPv4
 * parsing and checking built on it.
 */
#include "app/uStrUtils.h"

#include <gtest/gtest.h>

namespace ulvar {
namespace {

TEST(SplitAtTest, SplitsAtTheFirstSeparator) {
  std::string head = "h", tail = "t";
  // Only empty text gives false, and both outputs are cleared even then.
  EXPECT_FALSE(SplitAt("", head, tail, ":"));
  EXPECT_EQ(head, "");
  EXPECT_EQ(tail, "");
  EXPECT_TRUE(SplitAt("a:b:c", head, tail, ":"));
  EXPECT_EQ(head, "a");
  EXPECT_EQ(tail, "b:c");
  // Text without a separator still succeeds: all of it goes to head and tail is left empty.
  EXPECT_TRUE(SplitAt("abc", head, tail, ":"));
  EXPECT_EQ(head, "abc");
  EXPECT_EQ(tail, "");
  EXPECT_TRUE(SplitAt(":", head, tail, ":"));
  EXPECT_EQ(head, "");
  EXPECT_EQ(tail, "");
}

TEST(SplitAtTest, HeadMayBeTheTextVariable) {
  std::string text = "1.2.3", tail;
  // The text is read before head or tail is written, so either output may be the same variable as
  // the input.
  EXPECT_TRUE(SplitAt(text, text, tail, "."));
  EXPECT_EQ(text, "1");
  EXPECT_EQ(tail, "2.3");
  text = "1.2.3";
  std::string head;
  EXPECT_TRUE(SplitAt(text, head, text, "."));  // the rest into the same variable, as ParseIPv4 does
  EXPECT_EQ(head, "1");
  EXPECT_EQ(text, "2.3");
}

TEST(ParseIPv4Test, AcceptsFourIntegerOctets) {
  uint8_t a = 0, b = 0, c = 0, d = 0;
  EXPECT_TRUE(ParseIPv4("192.168.1.254", a, b, c, d));
  EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({192, 168, 1, 254}));
  EXPECT_TRUE(ParseIPv4("$7F.0.0.x1", a, b, c, d));  // the integer rule allows hexadecimal parts
  EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({127, 0, 0, 1}));
  // Trailing spaces, ports, missing or extra parts, values over 255, signs and letters are all
  // refused.
  for (const char* bad : {"", "1.2.3", "1..2.3", "1.2.3.4.5", "10.0.0.256", "-1.0.0.0", "a.b.c.d", "1.2.3.4 ",
                          "1.2.3.", ".1.2.3", "...", "1.2.3.4:80"})
    EXPECT_FALSE(IsIPv4Address(bad)) << bad;
}

}  // namespace
}  // namespace ulvar
