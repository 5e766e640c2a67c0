#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Tick.h"

namespace ulvar {
namespace {

TEST(MessagesTest, MessagesRunOnlyWhenTheOwnerProcessesThem) {
  TMessageQueueRef queue = CurrentMessageQueue();
  std::atomic<int> ran{0};
  std::thread::id ranOn;
  bool delivered = true;
  std::thread sender([&] {
    delivered = DeliverMessage(
        queue, [&] { ++ran, ranOn = std::this_thread::get_id(); }, 100);
  });
  sender.join();  // nobody processed: withdrawn after its time-out, never run
  EXPECT_FALSE(delivered);
  ProcessMessages();
  EXPECT_EQ(ran, 0);

  std::thread second([&] {
    delivered = DeliverMessage(
        queue, [&] { ++ran, ranOn = std::this_thread::get_id(); }, 5000);
  });
  while (PendingMessages(queue) == 0) Sleep(1);
  ProcessMessages();
  second.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MessagesTest, AnEndedThreadsQueueRunsNothingAnywhere) {
  TMessageQueueRef dead;
  std::thread([&] { dead = CurrentMessageQueue(); }).join();
  // A new thread may get the ended thread's system id; it must still not run the dead queue's
  // messages: they are withdrawn after their time-outs, as for any thread that does not process.
  for (int i = 0; i < 20; ++i) {
    bool delivered = true;
    bool ran = false;
    std::thread([&] {
      delivered = DeliverMessage(
          dead, [&] { ran = true; }, 20);
    }).join();
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(PendingMessages(dead), 0u);
}

TEST(MessagesTest, PollersRunInsideProcessMessagesAndMayRemoveThemselves) {
  int polls = 0;
  TPollerId id = 0;
  id = AddPoller([&] {
    if (++polls == 2) RemovePoller(id);
  });
  ProcessMessages();
  ProcessMessages();
  ProcessMessages();
  EXPECT_EQ(polls, 2);
}

}  // namespace
}  // namespace ulvar
