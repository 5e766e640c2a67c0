#include "device/usKelvo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Tick.h"
#include "support/MemoryLink.h"

namespace ulvar::test {
namespace {

class KelvoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetTickOffset(0);
    SetSuspendedForTest(0);
  }

  // Moves the tick forward by Ms without waiting.
  static void Advance(uint32_t ms) { SetTickOffset(GetTickOffset() + ms); }

  IPtr<TKelvo> Kelvo = CreateObject<TKelvo>();
  IPtr<TMemoryLink> Link = CreateObject<TMemoryLink>(std::string("active=1"));
};

TEST_F(KelvoTest, ANewThermometerHasNoReading) {
  EXPECT_EQ(Kelvo->GetNodeName(), "TKelvo");
  EXPECT_EQ(Kelvo->GetValidTime(), 30000);
  EXPECT_FALSE(Kelvo->GetValid());
  EXPECT_EQ(Kelvo->GetTemperature(), 0);
  EXPECT_FALSE(Kelvo->GetActive());
  EXPECT_FALSE(Kelvo->GetCommunicationInterface());
}

TEST_F(KelvoTest, AReadingStaysValidForTheValidTime) {
  Kelvo->SetCommunicationInterface(Link.Get());
  EXPECT_EQ(Link->GetOnDataReceived(), MakeMethod<&TKelvo::DataReceived>(Kelvo.Get()));
  Link->Arrive("+023.5C\r");
  EXPECT_TRUE(Kelvo->GetValid());
  EXPECT_DOUBLE_EQ(Kelvo->GetTemperature(), 23.5);
  Advance(29990);
  EXPECT_TRUE(Kelvo->GetValid());
  Advance(20);
  EXPECT_FALSE(Kelvo->GetValid());
  EXPECT_EQ(Kelvo->GetTemperature(), 0);
}

// The plain tick stops while Linux is suspended: a reading from before an hour asleep is stale.
TEST_F(KelvoTest, TimeSuspendedCountsAgainstAReading) {
  Kelvo->SetCommunicationInterface(Link.Get());
  Link->Arrive("+023.5C\r");
  SetSuspendedForTest(29000);
  EXPECT_TRUE(Kelvo->GetValid());
  SetSuspendedForTest(3600000);
  EXPECT_FALSE(Kelvo->GetValid());
  Link->Arrive("+024.0C\r");  // a reading after the wake-up is fresh again
  EXPECT_TRUE(Kelvo->GetValid());
  EXPECT_DOUBLE_EQ(Kelvo->GetTemperature(), 24.0);
}

TEST_F(KelvoTest, ValidityHoldsAcrossTheTickWrap) {
  SetTickOffset(0u - (GetBootTickCount() - GetTickOffset()) - 100);  // wraps 100 ms from now
  EXPECT_FALSE(Kelvo->GetValid());  // nothing valid before the first reading, whatever the tick
  Kelvo->SetCommunicationInterface(Link.Get());
  Link->Arrive("-001.5C\r");
  Advance(20000);  // now past the wrap
  EXPECT_TRUE(Kelvo->GetValid());
  EXPECT_DOUBLE_EQ(Kelvo->GetTemperature(), -1.5);
  Advance(10100);
  EXPECT_FALSE(Kelvo->GetValid());
}

TEST_F(KelvoTest, ValidTimeAppliesToReadingsParsedAfterwards) {
  Kelvo->SetCommunicationInterface(Link.Get());
  Link->Arrive("+1\r");
  Kelvo->SetValidTime(100);
  Advance(200);
  EXPECT_TRUE(Kelvo->GetValid());  // parsed under 30000
  Link->Arrive("+2\r");
  Advance(200);
  EXPECT_FALSE(Kelvo->GetValid());
}

TEST_F(KelvoTest, TextWithoutAReadingKeepsTheOldOne) {
  Kelvo->SetCommunicationInterface(Link.Get());
  Link->Arrive("+20.0C\r");
  Advance(10000);
  Link->Arrive("garbage\r+x\r");
  EXPECT_TRUE(Kelvo->GetValid());
  Advance(20001);
  EXPECT_FALSE(Kelvo->GetValid());  // still timed from the first reading
}

TEST_F(KelvoTest, ALongLineWithoutEndIsDropped) {
  Kelvo->SetCommunicationInterface(Link.Get());
  Link->Arrive(std::string(1001, 'x'));
  Link->Arrive("+21.5C\r");  // parses, because the 1001 bytes were dropped
  EXPECT_DOUBLE_EQ(Kelvo->GetTemperature(), 21.5);
  Link->Arrive("+" + std::string(997, '0') + "42");  // 1000 bytes of an unfinished line stay
  Link->Arrive("\r");
  EXPECT_DOUBLE_EQ(Kelvo->GetTemperature(), 42);
}

// A device that goes halfway through a line and comes back: the next connection starts afresh
// ("+02" and "+024.5C" together would read as 2).
TEST_F(KelvoTest, AnUnfinishedLineEndsWithItsConnection) {
  Kelvo->SetCommunicationInterface(Link.Get());
  Link->Arrive("+02");
  Link->Close(false);
  Link->Open();
  Link->Arrive("+024.5C\r");
  EXPECT_DOUBLE_EQ(Kelvo->GetTemperature(), 24.5);

  // Only the attached link's openings count, and only while it is attached.
  IPtr<TMemoryLink> other = CreateObject<TMemoryLink>(std::string());
  Link->Arrive("+03");
  other->Open();
  Link->Arrive("1.5C\r");
  EXPECT_DOUBLE_EQ(Kelvo->GetTemperature(), 31.5);
  Kelvo->SetCommunicationInterface(other.Get());
  Kelvo.Reset();
  EXPECT_EQ(Link->GetOpenedListeners()->GetCount(), 0);
  EXPECT_EQ(other->GetOpenedListeners()->GetCount(), 0);
}

struct TReadingRecorder {
  std::vector<double> Values;
  IKelvo* Kelvo = nullptr;
  void OnReading(IKelvo* sender) {
    EXPECT_EQ(sender, Kelvo);
    // Outside the thermometer's lock: another thread could read; here the handler reads itself.
    Values.push_back(sender->GetTemperature());
  }
};

TEST_F(KelvoTest, OnReadingFollowsEachParsedReading) {
  TReadingRecorder recorder;
  recorder.Kelvo = Kelvo.Get();
  Kelvo->SetOnReading(MakeMethod<&TReadingRecorder::OnReading>(&recorder));
  Kelvo->SetCommunicationInterface(Link.Get());
  Link->Arrive("+1\r+2\r");
  Link->Arrive("x\r");
  Link->Arrive("-3\r");
  EXPECT_EQ(recorder.Values, (std::vector<double>{2, -3}));
}

struct TValueRecorder {
  std::vector<double> Values;
  void OnValue(IKelvo*, double value) { Values.push_back(value); }
};

TEST_F(KelvoTest, EachValueOfABatchReachesTheHandlerInOrder) {
  TValueRecorder recorder;
  Kelvo->SetOnEachValue(MakeMethod<&TValueRecorder::OnValue>(&recorder));
  Kelvo->SetCommunicationInterface(Link.Get());
  Link->Arrive("+1\r+2,5\rx\r-3\r+4");  // lines that came in one go, and half of one
  EXPECT_EQ(recorder.Values, (std::vector<double>{1, 2.5, -3}));
  EXPECT_DOUBLE_EQ(Kelvo->GetTemperature(), -3);  // the reading held is still the last one
  Link->Arrive("\r");
  EXPECT_EQ(recorder.Values, (std::vector<double>{1, 2.5, -3, 4}));
  Kelvo->SetOnEachValue({});
  Link->Arrive("+5\r");
  EXPECT_EQ(recorder.Values.size(), 4u);
}

TEST_F(KelvoTest, AttachingTheSameLinkAgainChangesNothing) {
  Kelvo->SetCommunicationInterface(Link.Get());
  Kelvo->SetActive(true);
  EXPECT_TRUE(Kelvo->GetActive());
  Kelvo->SetCommunicationInterface(Link.Get());
  EXPECT_TRUE(Link->GetActive());
  EXPECT_EQ(Link->GetOnDataReceived(), MakeMethod<&TKelvo::DataReceived>(Kelvo.Get()));
  EXPECT_TRUE(Kelvo->GetActive());
}

TEST_F(KelvoTest, DetachingClearsTheHandlerAndClosesTheLink) {
  Kelvo->SetCommunicationInterface(Link.Get());
  Kelvo->SetCommunicationInterface(nullptr);
  EXPECT_FALSE(Link->GetOnDataReceived());
  EXPECT_FALSE(Link->GetActive());
  EXPECT_EQ(Link->GetRefCount(), 1);  // only the test's reference is left
}

TEST_F(KelvoTest, DestructionLetsGoOfTheLink) {
  Kelvo->SetCommunicationInterface(Link.Get());
  Kelvo.Reset();
  EXPECT_FALSE(Link->GetOnDataReceived());
  EXPECT_FALSE(Link->GetActive());
  EXPECT_EQ(Link->GetRefCount(), 1);
}

TEST_F(KelvoTest, SetActiveReadsTheLinksStateBack) {
  Kelvo->SetActive(true);  // no link: stays false
  EXPECT_FALSE(Kelvo->GetActive());
  IPtr<TMemoryLink> closed = CreateObject<TMemoryLink>(std::string());
  closed->SetOpenFails(true);
  Kelvo->SetCommunicationInterface(closed.Get());
  Kelvo->SetActive(true);
  EXPECT_FALSE(Kelvo->GetActive());
  closed->SetOpenFails(false);
  Kelvo->SetActive(true);
  EXPECT_TRUE(Kelvo->GetActive());
  Kelvo->SetCommunicationInterface(nullptr);
}

TEST_F(KelvoTest, OnlyALinkMayOwnTheThermometer) {
  IPtr<TKelvo> other = CreateObject<TKelvo>();
  try {
    Kelvo->SetOwner(static_cast<INodedInterface*>(other.Get()));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "IKelvo Owner can be only ICommunicationInterface");
  }
  EXPECT_TRUE(SameObject(Kelvo->GetOwner().Get(), static_cast<INodedInterface*>(other.Get())));
  Kelvo->SetOwner(nullptr);

  Kelvo->SetOwner(static_cast<ICommunicationInterface*>(Link.Get()));
  EXPECT_TRUE(SameObject(Kelvo->GetCommunicationInterface().Get(),
                         static_cast<ICommunicationInterface*>(Link.Get())));
  Kelvo->SetOwner(nullptr);  // the link stays attached
  EXPECT_TRUE(Kelvo->GetCommunicationInterface());
  Kelvo->SetCommunicationInterface(nullptr);
}

TEST_F(KelvoTest, AThermometerBuiltWithALinkAsOwnerIsAttached) {
  IPtr<TKelvo> owned = CreateObject<TKelvo>(static_cast<IXMLNode*>(nullptr),
                                            static_cast<ICommunicationInterface*>(Link.Get()));
  EXPECT_TRUE(owned->GetCommunicationInterface());
  EXPECT_EQ(owned->GetValidTime(), 30000);
  owned->SetOwner(nullptr);
  owned->SetCommunicationInterface(nullptr);
}

// A link that announces arrivals on its own thread while holding CommLock (as the USB provider
// does) must not deadlock with a main thread that polls, re-attaches and switches the link.
// A link that announces on its own thread while holding its CommLock (as the USB provider does)
// against every path of the thermometer that reaches its link: polling, opening, detaching,
// re-attaching and being attached through an owner.
TEST_F(KelvoTest, NoDeadlockBetweenAnnouncingThreadAndPollingThread) {
  IPtr<TMemoryLink> owner = CreateObject<TMemoryLink>(std::string("active=1"));
  Kelvo->SetCommunicationInterface(Link.Get());
  std::atomic<bool> stop{false};
  std::thread announcer([&] {
    while (!stop) {
      TCommLock lock(Link.Get());
      Link->Feed("+1.0\r");
      Link->FireDataReceived();
    }
  });
  uint32_t until = GetTickCount() + 300;
  int rounds = 0;
  while (TickBefore(GetTickCount(), until)) {
    Kelvo->DataReceived(Link.Get());
    Kelvo->SetActive(true);
    Kelvo->SetCommunicationInterface(nullptr);
    Kelvo->SetCommunicationInterface(Link.Get());
    Kelvo->GetTemperature();
    owner->AddChild(static_cast<IKelvo*>(Kelvo.Get()));  // the owner becomes the link
    owner->RemoveChild(static_cast<IKelvo*>(Kelvo.Get()));
    Kelvo->SetCommunicationInterface(Link.Get());
    ++rounds;
  }
  stop = true;
  announcer.join();
  EXPECT_GT(rounds, 0);
  Kelvo->SetCommunicationInterface(nullptr);
}

// An announcement under way on another thread when the thermometer goes must end before the
// thermometer is freed (the sanitizer build shows a use after free otherwise).
TEST_F(KelvoTest, AThermometerFreedWhileItsLinkAnnouncesIsNotCalledAfterwards) {
  std::atomic<bool> stop{false};
  std::thread announcer([&] {
    while (!stop) {
      Link->Feed("+1.0\r");
      Link->FireDataReceived();
    }
  });
  uint32_t until = GetTickCount() + 300;
  while (TickBefore(GetTickCount(), until)) {
    IPtr<TKelvo> kelvo = CreateObject<TKelvo>();
    kelvo->SetCommunicationInterface(Link.Get());
    kelvo = nullptr;
  }
  stop = true;
  announcer.join();
  EXPECT_FALSE(Link->GetOnDataReceived());
}

}  // namespace
}  // namespace ulvar::test
