#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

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

// A wait ends when there is something to process, woken from another thread, and otherwise at its
// deadline; a wake-up that came first ends the next wait at once.
TEST(MessagesTest, WaitingEndsOnAMessageOrAWakeUpOrTheDeadline) {
  TMessageQueueRef queue = CurrentMessageQueue();
  ProcessMessages();  // what earlier tests of this thread left
  const std::vector<std::function<void()>> wakers = {
      [queue] { QueueMessage(queue, [] {}); },
      [queue] { WakeMessageQueue(queue); },
  };
  for (size_t i = 0; i < wakers.size(); ++i) {
    std::thread other([&, i] {
      Sleep(50);
      wakers[i]();
    });
    uint32_t start = GetTickCount();
    WaitForMessages(start + 10000);
    uint32_t took = GetTickCount() - start;
    other.join();
    EXPECT_GE(took, 40u) << i;
    EXPECT_LT(took, 5000u) << i;
    ProcessMessages();
  }

  WakeMessageQueue(queue);
  uint32_t start = GetTickCount();
  WaitForMessages(start + 10000);
  WaitForMessages(GetTickCount() + 100);  // that wake-up is spent
  uint32_t took = GetTickCount() - start;
  EXPECT_GE(took, 95u);
  EXPECT_LT(took, 5000u);
}

TEST(MessagesTest, WaitLimitsNestAndTheEarliestCounts) {
  const uint32_t now = GetTickCount();
  EXPECT_EQ(LimitWaitDeadline(now + 500), now + 500);
  {
    TWaitLimit outer(now + 100);
    EXPECT_EQ(LimitWaitDeadline(now + 500), now + 100);
    EXPECT_EQ(LimitWaitDeadline(now + 50), now + 50);
    {
      TWaitLimit inner(now + 300);  // later than the outer one: the outer one still counts
      EXPECT_EQ(LimitWaitDeadline(now + 500), now + 100);
    }
    std::thread([now] { EXPECT_EQ(LimitWaitDeadline(now + 500), now + 500); }).join();  // per thread
  }
  EXPECT_EQ(LimitWaitDeadline(now + 500), now + 500);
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
