#include "platform/AfCircularBuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace ulvar {
namespace {

TEST(AfCircularBuffer, KeepsOrderAcrossTheWrapAndDropsBeyondTheLimit) {
  TAfCircularBuffer queue(10);
  EXPECT_EQ(queue.Write("abcdefgh"), 8u);
  queue.Consume(6);                          // head near the end of the block
  EXPECT_EQ(queue.Write("ijklmnopqr"), 8u);  // wraps; the last two bytes do not fit
  EXPECT_EQ(queue.Size(), 10u);
  EXPECT_EQ(queue.Free(), 0u);
  EXPECT_EQ(queue.Write("x"), 0u);
  EXPECT_EQ(queue.ReadAll(), "ghijklmnop");
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(queue.ReadAll(), "");
}

TEST(AfCircularBuffer, FrontAndConsumeWalkTheBytesInPieces) {
  TAfCircularBuffer queue(8);
  queue.Write("123456");
  queue.Consume(5);
  queue.Write("7890ab");  // "6" at the end of the block, the rest wrapped to the start
  std::string seen;
  while (queue.Size()) {
    std::string_view piece = queue.Front();
    ASSERT_FALSE(piece.empty());
    seen.append(piece.substr(0, 2));
    queue.Consume(std::min<size_t>(2, piece.size()));
  }
  EXPECT_EQ(seen, "67890ab");
  queue.Consume(3);  // more than stored: nothing happens
  EXPECT_TRUE(queue.Front().empty());
}

TEST(AfCircularBuffer, ReservesMemoryOnlyAsItFillsAndGivesALargeBlockBackWhenEmptied) {
  TAfCircularBuffer queue(10'000'000);
  EXPECT_EQ(queue.Capacity(), 0u);
  queue.Write(std::string(100, 'a'));
  EXPECT_LE(queue.Capacity(), 4096u);
  queue.Write(std::string(3'000'000, 'b'));
  EXPECT_GE(queue.Capacity(), 3'000'100u);
  EXPECT_LE(queue.Capacity(), 10'000'000u);
  queue.Write(std::string(9'000'000, 'c'));  // grows to the limit, no further
  EXPECT_EQ(queue.Capacity(), 10'000'000u);
  EXPECT_EQ(queue.Size(), 10'000'000u);
  std::string all = queue.ReadAll();
  EXPECT_EQ(all.size(), 10'000'000u);
  EXPECT_EQ(all.substr(0, 100), std::string(100, 'a'));
  EXPECT_EQ(all.back(), 'c');
  EXPECT_LE(queue.Capacity(), 64u * 1024);
}

TEST(AfCircularBuffer, ClearAndASmallerLimitDropData) {
  TAfCircularBuffer queue(100);
  queue.Write("abcdef");
  queue.SetLimit(3);
  EXPECT_EQ(queue.ReadAll(), "abc");
  queue.Write("xyz");
  queue.Clear();
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(queue.Write("12345"), 3u);
}

}  // namespace
}  // namespace ulvar
