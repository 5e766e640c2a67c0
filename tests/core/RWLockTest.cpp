#include "platform/RWLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ulvar {
namespace {

using namespace std::chrono_literals;

TEST(RWLockTest, OneThreadNestsEveryWayTheNodesNeed) {
  TRWLock lock;
  lock.BeginRead();
  lock.BeginRead();
  EXPECT_TRUE(lock.IsReading());
  EXPECT_FALSE(lock.IsWriting());
  lock.EndRead();
  lock.EndRead();
  EXPECT_FALSE(lock.IsReading());

  EXPECT_TRUE(lock.BeginWrite());
  EXPECT_TRUE(lock.BeginWrite());
  lock.BeginRead();
  lock.EndWrite();
  lock.EndWrite();
  // The nested read outlasts the write: still a reader, no longer the writer.
  EXPECT_TRUE(lock.IsReading());
  EXPECT_FALSE(lock.IsWriting());
  EXPECT_TRUE(lock.BeginWrite());  // nobody wrote in between
  lock.EndWrite();
  lock.EndRead();
  EXPECT_FALSE(lock.IsReading());

  // Everything was released: another thread writes at once.
  std::thread other([&] {
    lock.BeginWrite();
    lock.EndWrite();
  });
  other.join();
}

TEST(RWLockTest, ReaderReadsAgainWhileAWriterWaits) {
  TRWLock lock;
  std::atomic<bool> written{false};
  lock.BeginRead();
  std::thread writer([&] {
    lock.BeginWrite();
    written = true;
    lock.EndWrite();
  });
  std::this_thread::sleep_for(20ms);  // let the writer queue up
  lock.BeginRead();                   // must not wait for the queued writer
  EXPECT_FALSE(written);
  lock.EndRead();
  lock.EndRead();
  writer.join();
  EXPECT_TRUE(written);
}

TEST(RWLockTest, TwoReadersAskingToWriteDoNotDeadlockAndTheSecondLearnsOfTheFirst) {
  TRWLock lock;
  std::atomic<int> reading{0};
  std::atomic<int> intact{0};
  int value = 0;
  auto upgrader = [&] {
    lock.BeginRead();
    ++reading;
    while (reading < 2) std::this_thread::yield();  // both read before either asks to write
    if (lock.BeginWrite()) ++intact;
    ++value;
    lock.EndWrite();
    lock.EndRead();
  };
  std::thread a(upgrader), b(upgrader);
  a.join();
  b.join();
  EXPECT_EQ(value, 2);
  EXPECT_EQ(intact, 1);  // the one that wrote second was told
}

TEST(RWLockTest, ReadersShare) {
  TRWLock lock;
  lock.BeginRead();
  std::thread other([&] {
    lock.BeginRead();  // would hang here if readers excluded each other
    lock.EndRead();
  });
  other.join();
  lock.EndRead();
}

TEST(RWLockTest, WritersExcludeReadersAndEachOther) {
  TRWLock lock;
  int first = 0, second = 0;  // written together under the write lock
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        lock.BeginWrite();
        lock.BeginRead();  // a writer may read
        ++first;
        ++second;
        lock.EndRead();
        lock.EndWrite();
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        lock.BeginRead();
        lock.BeginRead();
        if (first != second) torn = true;
        lock.EndRead();
        lock.EndRead();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(first, 6000);
  EXPECT_EQ(second, 6000);
}

}  // namespace
}  // namespace ulvar
