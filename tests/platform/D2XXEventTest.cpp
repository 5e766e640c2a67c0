#include "platform/D2XXEvent.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Tick.h"

namespace ulvar {
namespace {

TEST(D2XXEventTest, ASignalIsTakenByOneWaitAndWakesAWaiter) {
  TD2XXEvent event;
  EXPECT_NE(event.NotificationObject(), nullptr);

  uint32_t start = GetTickCount();
  EXPECT_FALSE(event.Wait(30));  // not signalled: the whole wait
  EXPECT_GE(GetTickCount() - start, 25u);

  event.Signal();
  event.Signal();  // still one: the event is set, not counted
  EXPECT_TRUE(event.Wait(1000));
  EXPECT_FALSE(event.Wait(0));  // the wait that took it reset it

  // A waiter is woken at once, long before its time runs out.
  std::thread signaller([&] {
    Sleep(20);
    event.Signal();
  });
  start = GetTickCount();
  EXPECT_TRUE(event.Wait(5000));
  EXPECT_LT(GetTickCount() - start, 2000u);
  signaller.join();
}

}  // namespace
}  // namespace ulvar
