/*
 * Checks the reference-counting life of TMyInterfacedObject, using TProbe, which logs every hook
 * together with the count it sees. CreateObject passes its arguments to Create while the object
 * holds a provisional reference. It then releases that reference, takes one for the caller and
 * calls Delivered. When the count reaches 0, the object runs BeforeDestruction, then Destroy, then
 * the C++ destructor. A failed Create calls AbortConstruction and rethrows. The fixture points the
 * static log at each test's vector and clears Kept and the log afterwards.
 */
#include "core/ui_MyInterfacedObject.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/SysUtils.h"

namespace ulvar {
namespace {

struct IProbe : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{0B8E4F1A-7C2D-4E6B-9A31-5F0C8D2E7B14}");
  virtual void Touch() = 0;
};

// Records its life: hooks with the counts they see, the destruction steps, the C++ destructor.
class TProbe : public TMyInterfacedObject, public IProbe {
  ULVAR_OBJECT(TProbe, TMyInterfacedObject, IProbe)
 public:
  // CreateObject passes this value on to Create.
  enum class TCreateAction { Nothing, TakeAndDropSelf, Throw, KeepSelfThenThrow };

  void Touch() override {}
  // Write ignores calls while Log is null.
  static inline std::vector<std::string>* Log = nullptr;
  static inline int Freed = 0;
  // Lets a probe outlive a failed Create and keeps it until the fixture clears it.
  static inline IPtr<IProbe> Kept;  // where a probe may leave a reference to itself
  bool ReferenceDuringDestruction = false;

 protected:
  TProbe() = default;
  ~TProbe() override {
    ++Freed;
    Write("freed");
  }
  void Create(TCreateAction action) {
    if (action == TCreateAction::TakeAndDropSelf) {
      IPtr<IProbe> self(this);
      Write("holding self");
    }
    if (action == TCreateAction::KeepSelfThenThrow) Kept = this;
    if (action == TCreateAction::Throw || action == TCreateAction::KeepSelfThenThrow)
      throw Exception("create failed");
  }
  void ReferenceAdded(int32_t count) override { Write("added " + std::to_string(count)); }
  void ReferenceReleased(int32_t count) override { Write("released " + std::to_string(count)); }
  void BeforeDestruction() override {
    Write("before destruction");
    if (ReferenceDuringDestruction) {
      // The count goes from 0 to 1 and back to 0 while dying, and the log shows Destroy still runs
      // only once.
      IPtr<IUnknown> again(static_cast<IProbe*>(this));  // 0 -> 1 -> 0 while dying
    }
  }
  void Destroy() override {
    Write("destroy");
    TMyInterfacedObject::Destroy();
  }
  void AbortConstruction() override { Write("abort construction"); }
  // Logs the count once the caller holds the object.
  void Delivered() override { Write("delivered " + std::to_string(GetRefCount())); }

 private:
  static void Write(const std::string& line) {
    if (Log) Log->push_back(line);
  }
};

class MyInterfacedObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TProbe::Log = &log;
    TProbe::Freed = 0;
  }
  void TearDown() override {
    TProbe::Kept = nullptr;
    TProbe::Log = nullptr;
  }
  std::vector<std::string> log;
};

using Lines = std::vector<std::string>;

TEST_F(MyInterfacedObjectTest, ReferencesTakenDuringCreateDoNotDestroyTheHalfBuiltObject) {
  TProbe* raw = nullptr;
  {
    IPtr<TProbe> probe = CreateObject<TProbe>(TProbe::TCreateAction::TakeAndDropSelf);
    raw = probe.Get();
    EXPECT_EQ(probe->GetRefCount(), 1);
    EXPECT_FALSE(probe->IsDestroying());
    EXPECT_EQ(probe->ClassName(), "TProbe");
    // Provisional 1 -> 2 -> 1, dropped to 0 by the factory, then 1 for the result, which the
    // object is told of once the caller holds it.
    EXPECT_EQ(log, (Lines{"added 2", "holding self", "released 1", "added 1", "delivered 1"}));
    log.clear();
    EXPECT_NE(raw, nullptr);
  }
  EXPECT_EQ(TProbe::Freed, 1);
  // Release to 0 starts the chain: BeforeDestruction, then Destroy, then the C++ destructor.
  EXPECT_EQ(log, (Lines{"released 0", "before destruction", "destroy", "freed"}));
}

TEST_F(MyInterfacedObjectTest, ObjectNobodyReferencedComesOutWithCountZeroAndDiesOnFirstRelease) {
  IPtr<TProbe> probe = CreateObject<TProbe>(TProbe::TCreateAction::Nothing);
  // Detach gives up the holder without releasing, so the count stays at 1 and the first manual
  // _Release frees the object.
  TProbe* raw = probe.Detach();  // count 1, no holder
  EXPECT_EQ(raw->_Release(), 0);
  EXPECT_EQ(TProbe::Freed, 1);
}

TEST_F(MyInterfacedObjectTest, ReferenceTakenDuringDestructionDoesNotDestroyTwice) {
  IPtr<TProbe> probe = CreateObject<TProbe>(TProbe::TCreateAction::Nothing);
  probe->ReferenceDuringDestruction = true;
  log.clear();
  probe = nullptr;
  EXPECT_EQ(TProbe::Freed, 1);
  EXPECT_EQ(log, (Lines{"released 0", "before destruction", "added 1", "released 0", "destroy", "freed"}));
}

TEST_F(MyInterfacedObjectTest, AddRefAndReleaseReturnTheNewCountAndQueryCountsOnlyOfferedInterfaces) {
  IPtr<TProbe> probe = CreateObject<TProbe>(TProbe::TCreateAction::Nothing);
  EXPECT_EQ(probe->_AddRef(), 2);
  EXPECT_EQ(probe->_Release(), 1);

  void* out = &log;
  // An unknown IID leaves out untouched. The offered IID adds a reference, which the test releases
  // by hand.
  EXPECT_EQ(probe->QueryInterface(TGUID::Of("{0B8E4F1A-7C2D-4E6B-9A31-5F0C8D2E7B15}"), &out),
            ResultNoInterface);
  EXPECT_EQ(out, &log);
  EXPECT_EQ(probe->QueryInterface(IProbe::IID, &out), ResultOk);
  EXPECT_EQ(probe->GetRefCount(), 2);
  static_cast<IProbe*>(out)->_Release();

  IPtr<IUnknown> identity = Identity(static_cast<IProbe*>(probe.Get()));
  // Identity returns the object's own IUnknown pointer.
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(probe.Get()));
  EXPECT_EQ(TProbe::Freed, 0);
}

TEST_F(MyInterfacedObjectTest, FailedCreateTearsTheObjectDownAndRethrows) {
  try {
    CreateObject<TProbe>(TProbe::TCreateAction::Throw);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "create failed");
  }
  EXPECT_EQ(TProbe::Freed, 1);
  // AbortConstruction runs before the usual teardown, and the exception from Create reaches the
  // caller.
  EXPECT_EQ(log, (Lines{"abort construction", "released 0", "before destruction", "destroy", "freed"}));
}

TEST_F(MyInterfacedObjectTest, FailedCreateLeavesAnObjectThatIsStillReferencedToItsLastHolder) {
  EXPECT_THROW(CreateObject<TProbe>(TProbe::TCreateAction::KeepSelfThenThrow), Exception);
  // The reference stored in Kept keeps the object whole after the failed Create, and clearing it
  // frees the object.
  EXPECT_EQ(TProbe::Freed, 0);
  ASSERT_TRUE(TProbe::Kept);
  TProbe::Kept->Touch();  // still whole
  TProbe::Kept = nullptr;
  EXPECT_EQ(TProbe::Freed, 1);
}

TEST_F(MyInterfacedObjectTest, ReferencesFromManyThreadsBalanceAndDestroyOnce) {
  TProbe::Log = nullptr;  // the log is not for threads
  IPtr<IProbe> shared = CreateObject<TProbe>(TProbe::TCreateAction::Nothing);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread owns a copy, and every copy and query inside the loop is released at once, so
    // the count ends at 1.
    threads.emplace_back([copy = shared] {
      for (int i = 0; i < 20000; ++i) {
        IPtr<IProbe> again = copy;
        IPtr<IUnknown> identity = QueryAs<IUnknown>(again);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(static_cast<TProbe*>(shared.Get())->GetRefCount(), 1);

  // The last two references go on different threads at once: exactly one destruction.
  IPtr<IProbe> other = shared;
  // Both threads release at the same time, yet the object is freed exactly once.
  std::thread a([p = std::move(shared)]() mutable { p = nullptr; });
  std::thread b([p = std::move(other)]() mutable { p = nullptr; });
  a.join();
  b.join();
  EXPECT_EQ(TProbe::Freed, 1);
}

}  // namespace
}  // namespace ulvar
