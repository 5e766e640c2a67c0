/*
 * Checks the behaviour of TEventerOf, a list of method handlers that Fire calls in order. Handlers
 * are built with MakeMethod from a member function and an object, and entries are matched on both
 * of these. The tests cover duplicate entries, removal that matches only exact entries, a throwing
 * handler that does not stop later ones, and changes to the list made from inside a handler during
 * Fire. They also check that Fire keeps the sender alive for the whole pass, and that the list
 * stays consistent while other threads add and remove entries during firing.
 */
#include "core/uEventer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/SysUtils.h"

namespace ulvar {
namespace {

// Reference-counted sender interface, so that a test can pass a real object to Fire and watch when
// it is freed.
struct ISender : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{5A0E2C71-3B9D-4F48-8E16-C27D94A0B3E5}");
  virtual std::string Name() = 0;
};

class TSender : public TInterfacedObject, public ISender {
  ULVAR_INTERFACES(TSender, TInterfacedObject, ISender)
 public:
  explicit TSender(bool* freed) : Freed(freed) {}
  // Sets the caller's flag, so the test sees the moment the last reference is released.
  ~TSender() override { *Freed = true; }
  std::string Name() override { return "sender"; }
  bool* Freed;
};

using TTestList = TEventerOf<void(ISender*, int)>;

// A subscriber: its handler records "<tag><value>" and then runs its optional action.
struct TListener {
  std::string Tag;
  std::vector<std::string>* Calls;
  std::function<void()> Action;

  // Runs Action after recording, which lets a test change the list while Fire is still walking it.
  void Handle(ISender*, int value) {
    Calls->push_back(Tag + std::to_string(value));
    if (Action) Action();
  }
  // Records before throwing, so the log proves the handler ran even though it failed.
  void Fail(ISender*, int) {
    Calls->push_back(Tag + "!");
    throw Exception("handler failed");
  }
  // Each call builds an equal handler from the same code and object, so a later Remove can match
  // an earlier Add.
  TTestList::THandler Method() { return MakeMethod<&TListener::Handle>(this); }
};

// Add does not filter duplicates, so two entries exist and fire twice. Remove takes out only one
// of them, which leaves one entry: a1, a1, then a2, and a count of 1.
TEST(EventerTest, HandlerAddedTwiceIsCalledTwiceAndRemoveTakesOneEntry) {
  std::vector<std::string> calls;
  TListener a{"a", &calls, {}};
  TTestList list;
  list.Add(a.Method());
  list.Add(a.Method());
  list.Fire(nullptr, 1);
  list.Remove(a.Method());
  list.Fire(nullptr, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "a1", "a2"}));
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(EventerTest, RemoveMatchesCodeAndContextAndIgnoresStrangers) {
  std::vector<std::string> calls;
  TListener a{"a", &calls, {}}, b{"b", &calls, {}};
  TTestList list;
  list.Add(a.Method());
  list.Add(b.Method());
  // The context matches but the code differs, so no entry matches and Remove changes nothing.
  list.Remove(MakeMethod<&TListener::Fail>(&a));  // same context, other code: not in the list
  list.Remove(b.Method());
  list.Fire(nullptr, 7);
  EXPECT_EQ(calls, (std::vector<std::string>{"a7"}));
}

TEST(EventerTest, FailingHandlerDoesNotStopTheOthers) {
  std::vector<std::string> calls;
  TListener a{"a", &calls, {}}, b{"b", &calls, {}};
  TTestList list;
  list.Add(MakeMethod<&TListener::Fail>(&a));
  list.Add(b.Method());
  // Fire absorbs a's exception and still calls b, giving a!, b3.
  EXPECT_NO_THROW(list.Fire(nullptr, 3));
  EXPECT_EQ(calls, (std::vector<std::string>{"a!", "b3"}));
}

// Four subscribers a, b, c, d; b changes the list during its first call.
struct ReentrantCase {
  const char* name;
  std::function<void(TTestList&, std::vector<TListener>&)> changeFromB;
  std::vector<std::string> firstPass;
  std::vector<std::string> secondPass;
};

class EventerReentrantTest : public ::testing::TestWithParam<ReentrantCase> {};

TEST_P(EventerReentrantTest, ChangesDuringFireFollowTheIndexRules) {
  std::vector<std::string> calls;
  std::vector<TListener> listeners;
  // All five listeners are pushed before any Method() call, because later growth of the vector
  // would move them and leave the stored object pointers dangling. Only a to d are added; x is
  // kept for the add case.
  for (const char* tag : {"a", "b", "c", "d", "x"}) listeners.push_back({tag, &calls, {}});
  TTestList list;
  for (int i = 0; i < 4; ++i) list.Add(listeners[i].Method());
  bool done = false;
  // The exchange lets the change run only on b's first call, so the second Fire shows the list as
  // it settled.
  listeners[1].Action = [&] {
    if (!std::exchange(done, true)) GetParam().changeFromB(list, listeners);
  };

  list.Fire(nullptr, 1);
  EXPECT_EQ(calls, GetParam().firstPass);
  calls.clear();
  list.Fire(nullptr, 2);
  EXPECT_EQ(calls, GetParam().secondPass);
}

// Fire walks the list by index. With a, b, c, d and b at index 1: adding x appends it, and the
// same pass reaches it. Removing b or a shifts c to index 1, so the next index 2 is d and c is
// skipped this pass. Removing c leaves d at index 2, so c is never called. The second pass then
// shows the list after the change.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventerReentrantTest,
    ::testing::Values(ReentrantCase{"AddedHandlerRunsInTheSamePass",
                                    [](TTestList& l, std::vector<TListener>& s) { l.Add(s[4].Method()); },
                                    {"a1", "b1", "c1", "d1", "x1"},
                                    {"a2", "b2", "c2", "d2", "x2"}},
                      ReentrantCase{"RemovingItselfSkipsTheNextEntryThisPass",
                                    [](TTestList& l, std::vector<TListener>& s) { l.Remove(s[1].Method()); },
                                    {"a1", "b1", "d1"},
                                    {"a2", "c2", "d2"}},
                      ReentrantCase{"RemovingAnEarlierEntrySkipsTheNextEntryThisPass",
                                    [](TTestList& l, std::vector<TListener>& s) { l.Remove(s[0].Method()); },
                                    {"a1", "b1", "d1"},
                                    {"b2", "c2", "d2"}},
                      ReentrantCase{"RemovingALaterEntryMeansItIsNotCalled",
                                    [](TTestList& l, std::vector<TListener>& s) { l.Remove(s[2].Method()); },
                                    {"a1", "b1", "d1"},
                                    {"a2", "b2", "d2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventerTest, FireKeepsTheSenderAliveThroughThePass) {
  bool freed = false;
  // This pointer holds the only reference outside Fire.
  IPtr<ISender> sender(new TSender(&freed));
  std::vector<std::string> calls;
  // Releases the outside reference during the pass, before the reader runs.
  TListener dropper{"drop", &calls, [&] { sender = nullptr; }};
  std::string seenByNext;
  TTestList list;
  list.Add(dropper.Method());
  struct TReader {
    std::string* Seen;
    bool* Freed;
    // Reports "freed" if the destructor has already run, so Name is never called on a freed
    // object.
    void Read(ISender* s, int) { *Seen = *Freed ? "freed" : s->Name(); }
  } reader{&seenByNext, &freed};
  list.Add(MakeMethod<&TReader::Read>(&reader));

  ISender* raw = sender.Get();
  // Only a raw pointer is passed in. The reader still sees "sender", so Fire held its own
  // reference through the pass, and releasing that reference when the pass ends freed the object.
  list.Fire(raw, 0);
  EXPECT_EQ(seenByNext, "sender");
  EXPECT_TRUE(freed);  // the pass's own reference was the last
}

TEST(EventerTest, ListStaysConsistentWhileOtherThreadsAddAndRemoveDuringFiring) {
  std::atomic<int> calls{0};
  struct TCounter {
    std::atomic<int>* Calls;
    void Count(ISender*, int) { Calls->fetch_add(1, std::memory_order_relaxed); }
  };
  std::vector<TCounter> counters(8, TCounter{&calls});
  TTestList list;
  // counters[0] is the only lasting entry; the threads use counters 1 to 3.
  list.Add(MakeMethod<&TCounter::Count>(&counters[0]));

  std::atomic<bool> stop{false};
  // Fires at least once: on a busy machine the changers may be done before this thread runs.
  std::thread firer([&] {
    do list.Fire(nullptr, 0);
    while (!stop);
  });
  std::vector<std::thread> changers;
  for (int t = 1; t <= 3; ++t) {
    changers.emplace_back([&, t] {
      // Each changer removes exactly what it added, so its net effect on the count is zero.
      for (int i = 0; i < 2000; ++i) {
        list.Add(MakeMethod<&TCounter::Count>(&counters[t]));
        list.Remove(MakeMethod<&TCounter::Count>(&counters[t]));
      }
    });
  }
  for (std::thread& t : changers) t.join();
  stop = true;
  firer.join();
  // After all the balanced pairs only counters[0] is left. calls is above zero because the firer
  // fires at least once while counters[0] is listed.
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_GT(calls.load(), 0);
}

}  // namespace
}  // namespace ulvar
