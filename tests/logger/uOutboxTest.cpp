#include "logger/outputs/uOutbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Config.h"
#include "platform/Tick.h"
#if ULVAR_POSIX
#include <sys/resource.h>

#include <csignal>
#endif

namespace ulvar {
namespace {

namespace fs = std::filesystem;

class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("ulvar-outbox-" + std::to_string(GetTickCount()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }

  // Opens the outbox afresh, as a restarted logger does.
  std::unique_ptr<TOutbox> Open(uint64_t limit = TOutbox::kDefaultLimit) {
    auto outbox = std::make_unique<TOutbox>();
    std::string error;
    EXPECT_TRUE(outbox->Open(Folder.string(), limit, error)) << error;
    return outbox;
  }

  static void Add(TOutbox& outbox, int64_t due, std::vector<std::string> bodies) {
    std::vector<std::pair<int64_t, std::string>> messages;
    for (std::string& body : bodies) messages.emplace_back(due, std::move(body));
    std::string error;
    ASSERT_TRUE(outbox.Append(messages, error)) << error;
    ASSERT_TRUE(outbox.Sync(error)) << error;
  }

  static std::vector<std::string> Bodies(const std::vector<TOutboxMessage>& messages) {
    std::vector<std::string> bodies;
    for (const TOutboxMessage& message : messages) bodies.push_back(message.Body);
    return bodies;
  }

  std::vector<fs::path> Journals() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(Folder))
      if (entry.path().extension() == ".box") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path Folder;
};

TEST_F(OutboxTest, WhatIsNotAcknowledgedOutlivesARestartInOrder) {
  {
    auto outbox = Open();
    Add(*outbox, 1000, {"a1", "b1"});
    Add(*outbox, 2000,
        {"a2", std::string("b\0"
                           "2",
                           3)});
    std::vector<TOutboxMessage> sent = outbox->Next(3);
    ASSERT_EQ(Bodies(sent), (std::vector<std::string>{"a1", "b1", "a2"}));
    EXPECT_EQ(sent[2].DueMs, 2000);
    outbox->Acknowledge(sent[1].Number);  // the third went out but was never acknowledged
    std::string error;
    ASSERT_TRUE(outbox->Sync(error)) << error;
    EXPECT_EQ(outbox->Pending(), 2u);
  }
  auto outbox = Open();
  EXPECT_EQ(outbox->Pending(), 2u);
  std::vector<TOutboxMessage> again = outbox->Next(10);
  ASSERT_EQ(Bodies(again), (std::vector<std::string>{"a2", std::string("b\0"
                                                                       "2",
                                                                       3)}));
  EXPECT_EQ(again[0].Number, 3u);
  EXPECT_EQ(again[1].DueMs, 2000);
  // New messages number on after the old ones, and come after them.
  Add(*outbox, 3000, {"a3"});
  std::vector<TOutboxMessage> next = outbox->Next(10);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].Number, 5u);
  // A lost link: what was handed out and not acknowledged comes again, from the oldest.
  outbox->Acknowledge(3);
  outbox->Rewind();
  EXPECT_EQ(Bodies(outbox->Next(10)), (std::vector<std::string>{std::string("b\0"
                                                                            "2",
                                                                            3),
                                                                "a3"}));
  outbox->Acknowledge(5);
  EXPECT_EQ(outbox->Pending(), 0u);
  EXPECT_TRUE(outbox->Next(10).empty());
}

TEST_F(OutboxTest, AFrameCutOffByACrashGoesAndTheRestStays) {
  {
    auto outbox = Open();
    Add(*outbox, 1000, {"one", "two"});
  }
  std::vector<fs::path> files = Journals();
  ASSERT_EQ(files.size(), 1u);
  const auto sound = fs::file_size(files[0]);
  // Half of a third frame, as a crash in the middle of a write leaves it; then a whole frame
  // whose content does not match its checksum.
  const std::string torn = std::string("UOB1\x05\0\0\0\x03", 9);
  const std::string damaged = "UOB1" + std::string("\x01\0\0\0\x03", 5) + std::string(19, '\0') + "x";
  for (const std::string& tail : {torn, damaged}) {
    {
      std::ofstream out(files[0], std::ios::binary | std::ios::app);
      out << tail;
    }
    {
      auto outbox = Open();
      EXPECT_EQ(fs::file_size(files[0]), sound);
      EXPECT_EQ(Bodies(outbox->Next(10)), (std::vector<std::string>{"one", "two"}));
      Add(*outbox, 2000, {"three"});
      outbox->Rewind();
      EXPECT_EQ(Bodies(outbox->Next(10)), (std::vector<std::string>{"one", "two", "three"}));
    }
    fs::resize_file(files[0], sound);
  }
}

TEST_F(OutboxTest, PastTheBoundTheOldestGoAndAreCounted) {
  auto outbox = Open(64 * 1024);
  const std::string body(200, 'x');
  int64_t due = 0;
  for (int round = 0; round < 1000; ++round) Add(*outbox, due += 1000, {body + std::to_string(round)});
  EXPECT_LE(outbox->DiskBytes(), 64u * 1024);
  uint64_t onDisk = 0;
  for (const fs::path& file : Journals()) onDisk += fs::file_size(file);
  EXPECT_EQ(onDisk, outbox->DiskBytes());
  const uint64_t dropped = outbox->Dropped();
  EXPECT_GT(dropped, 600u);
  EXPECT_EQ(outbox->TakeNewlyDropped(), dropped);
  EXPECT_EQ(outbox->TakeNewlyDropped(), 0u);
  EXPECT_EQ(outbox->Pending() + dropped, 1000u);
  // What is left is the newest, in order, with nothing missing between.
  std::vector<TOutboxMessage> left = outbox->Next(2000);
  ASSERT_EQ(left.size(), outbox->Pending());
  EXPECT_EQ(left.back().Body, body + "999");
  for (size_t i = 1; i < left.size(); ++i) EXPECT_EQ(left[i].Number, left[i - 1].Number + 1);
  EXPECT_EQ(left.front().Number, dropped + 1);
  // Acknowledged journal files go from the disk.
  outbox->Acknowledge(left.back().Number);
  std::string error;
  ASSERT_TRUE(outbox->Sync(error));
  EXPECT_EQ(Journals().size(), 1u);
  // A second logger on the same outbox is turned away while the first has it.
  TOutbox second;
  EXPECT_FALSE(second.Open(Folder.string(), 64 * 1024, error));
  EXPECT_NE(error.find("in use by another running logger"), std::string::npos) << error;
  outbox.reset();
  auto reopened = Open(64 * 1024);
  EXPECT_EQ(reopened->Pending(), 0u);
  Add(*reopened, due + 1000, {"after"});
  ASSERT_EQ(reopened->Next(5).size(), 1u);
}

TEST_F(OutboxTest, LargeMessagesAndManyReadInPieces) {
  auto outbox = Open();
  const std::string big(700 * 1024, 'b');
  Add(*outbox, 1, {"small", big, "small again"});
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back("m" + std::to_string(i));
  Add(*outbox, 2, many);
  std::vector<TOutboxMessage> first = outbox->Next(2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].Body, big);
  size_t count = 2;
  for (std::vector<TOutboxMessage> part; !(part = outbox->Next(333)).empty();) {
    EXPECT_EQ(part.front().Number, count + 1);
    count += part.size();
  }
  EXPECT_EQ(count, 5003u);
}

#if ULVAR_POSIX
// A full disk, played by a file size limit: the round's messages are dropped and counted, and the
// outbox goes on as it was.
TEST_F(OutboxTest, AWriteThatFailsLeavesTheOutboxAsItWas) {
  auto outbox = Open();
  Add(*outbox, 1000, {"kept"});
  const fs::path journal = Journals().at(0);
  const auto size = fs::file_size(journal);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = size + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  std::string error;
  const bool appended = outbox->Append({{2000, "lost in a full disk"}}, error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(appended);
  EXPECT_NE(error.find("cannot keep 1 message(s)"), std::string::npos) << error;
  EXPECT_EQ(fs::file_size(journal), size);
  EXPECT_EQ(outbox->Dropped(), 1u);
  Add(*outbox, 3000, {"after"});
  EXPECT_EQ(Bodies(outbox->Next(5)), (std::vector<std::string>{"kept", "after"}));
}
#endif

TEST(OutboxLimitTest, SizesAreBytesOrKMG) {
  const std::pair<const char*, uint64_t> cases[] = {{"100M", 100ull << 20},
                                                    {"64k", 64ull << 10},
                                                    {"2G", 2ull << 30},
                                                    {"1048576", 1ull << 20},
                                                    {"", 0},
                                                    {"10K", 0},
                                                    {"M", 0},
                                                    {"-5M", 0},
                                                    {"1.5M", 0},
                                                    {"99999999999999M", 0}};
  for (const auto& [text, expected] : cases) {
    uint64_t bytes = 0;
    EXPECT_EQ(ParseOutboxLimit(text, bytes), expected != 0) << text;
    if (expected != 0) {
      EXPECT_EQ(bytes, expected) << text;
    }
  }
}

}  // namespace
}  // namespace ulvar
