/*
 * Tests the behaviour shared by every communication interface, using an in-memory link whose Feed
 * injects incoming data and whose OnSend hook lets a helper thread act as the device. It checks
 * the order of single handlers against listener lists and how a throwing handler affects the rest,
 * lazy listener lists, SetActive, buffered reads, and SendAndReceive deadlines, including
 * character time and a tick wrap. It also checks the connection string's trip through an XML
 * element and the trace switch and hook. The tick offset and TraceHook are process-wide, so the
 * tests that change them put them back before ending.
 */
#include "comm/uci_ICommunicationInterface.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Tick.h"
#include "support/MemoryLink.h"

namespace ulvar::test {
namespace {

// Records every notification it receives, in order.
struct TRecorder {
  // Labels are kept in arrival order, and tests compare the whole vector, so both order and count
  // are checked.
  std::vector<std::string> Calls;
  void Single(ICommunicationInterface*) { Calls.push_back("single"); }
  void ListenerA(ICommunicationInterface*) { Calls.push_back("A"); }
  void ListenerB(ICommunicationInterface*) { Calls.push_back("B"); }
  // It records before throwing, so the trace shows that it ran even when the exception cuts the
  // dispatch short.
  void Fails(ICommunicationInterface*) {
    Calls.push_back("fails");
    throw std::runtime_error("handler failure");
  }
  void Line(ICommunicationInterface*, int32_t line, bool state) {
    Calls.push_back("line " + std::to_string(line) + (state ? " on" : " off"));
  }
  void SingleLine(ICommunicationInterface*, int32_t, bool) { Calls.push_back("single line"); }
};

class CommunicationInterfaceTest : public ::testing::Test {
 protected:
  // An empty connection string leaves the link closed, which the closed-link SendAndReceive test
  // relies on.
  IPtr<TMemoryLink> Link = CreateObject<TMemoryLink>(std::string());
  TRecorder Rec;
};

TEST_F(CommunicationInterfaceTest, DataReceivedCallsTheSingleHandlerFirst) {
  Link->SetOnDataReceived(MakeMethod<&TRecorder::Single>(&Rec));
  Link->GetDataReceivedListeners()->Add(MakeMethod<&TRecorder::ListenerA>(&Rec));
  Link->GetDataReceivedListeners()->Add(MakeMethod<&TRecorder::ListenerB>(&Rec));
  Link->FireDataReceived();
  EXPECT_EQ(Rec.Calls, (std::vector<std::string>{"single", "A", "B"}));
}

// FireDataReceived still returns normally here, since gtest would report an escaping exception as
// a failure, yet the listener added after the throwing single handler never runs.
TEST_F(CommunicationInterfaceTest, AFailingSingleHandlerKeepsTheDataListenersFromRunning) {
  Link->SetOnDataReceived(MakeMethod<&TRecorder::Fails>(&Rec));
  Link->GetDataReceivedListeners()->Add(MakeMethod<&TRecorder::ListenerA>(&Rec));
  Link->FireDataReceived();
  EXPECT_EQ(Rec.Calls, (std::vector<std::string>{"fails"}));
}

TEST_F(CommunicationInterfaceTest, AFailingListenerDoesNotStopTheOthers) {
  Link->GetDataReceivedListeners()->Add(MakeMethod<&TRecorder::Fails>(&Rec));
  Link->GetDataReceivedListeners()->Add(MakeMethod<&TRecorder::ListenerA>(&Rec));
  Link->FireDataReceived();
  EXPECT_EQ(Rec.Calls, (std::vector<std::string>{"fails", "A"}));
}

TEST_F(CommunicationInterfaceTest, OpenedClosedAndLineChangedCallListenersBeforeTheSingleHandler) {
  Link->SetOnOpened(MakeMethod<&TRecorder::Single>(&Rec));
  Link->GetOpenedListeners()->Add(MakeMethod<&TRecorder::ListenerA>(&Rec));
  Link->FireOpened();
  Link->SetOnClosed(MakeMethod<&TRecorder::Single>(&Rec));
  Link->GetClosedListeners()->Add(MakeMethod<&TRecorder::Fails>(&Rec));
  Link->GetClosedListeners()->Add(MakeMethod<&TRecorder::ListenerB>(&Rec));
  Link->FireClosed();
  Link->SetOnLineChanged(MakeMethod<&TRecorder::SingleLine>(&Rec));
  Link->GetLineChangedListeners()->Add(MakeMethod<&TRecorder::Line>(&Rec));
  Link->FireLineChanged(3, true);
  Link->GetSettingsChangedListeners()->Add(MakeMethod<&TRecorder::ListenerA>(&Rec));
  Link->FireSettingsChanged();
  EXPECT_EQ(Rec.Calls, (std::vector<std::string>{"A", "single", "fails", "B", "single", "line 3 on",
                                                 "single line", "A"}));
  // The getters hand back a method equal to the one set, compared by target and context.
  EXPECT_EQ(Link->GetOnOpened(), MakeMethod<&TRecorder::Single>(&Rec));
  EXPECT_EQ(Link->GetOnClosed(), MakeMethod<&TRecorder::Single>(&Rec));
}

TEST_F(CommunicationInterfaceTest, ListsExistOnlyOnceRequested) {
  Link->FireOpened();  // nothing to fire, nothing made
  // The list is created on first request and the same pointer comes back afterwards; firing before
  // any request is harmless.
  TeventerCiNotify* first = Link->GetOpenedListeners();
  EXPECT_EQ(first, Link->GetOpenedListeners());
}

// Open and Close run only on a real change of state, counted by OpenCalls and CloseCalls.
TEST_F(CommunicationInterfaceTest, SetActiveDoesNothingWhenTheStateMatches) {
  Link->SetActive(false);
  EXPECT_EQ(Link->OpenCalls + Link->CloseCalls, 0);
  Link->SetActive(true);
  EXPECT_EQ(Link->OpenCalls, 1);
  Link->SetActive(true);
  EXPECT_EQ(Link->OpenCalls, 1);
  Link->SetActive(false);
  Link->SetActive(false);
  EXPECT_EQ(Link->CloseCalls, 1);
}

TEST_F(CommunicationInterfaceTest, BufferedReads) {
  Link->Open();
  Link->Feed("abc");
  // A zero-length read still moves the pending input into the buffer, which is why BytesAvailable
  // drops to 0.
  EXPECT_EQ(Link->ReadBuffered(0), "");  // nothing returned, but pulled into the buffer
  EXPECT_EQ(Link->BytesAvailable(), 0);
  EXPECT_EQ(Link->BufferedCount(false), 3);
  EXPECT_EQ(Link->PeekBuffered(5), "abc");  // more than there is: all, kept
  EXPECT_EQ(Link->PeekBuffered(2), "ab");
  EXPECT_EQ(Link->ReadBuffered(2), "ab");
  Link->Feed("de");
  // With "c" left in the buffer and "de" pending, false counts only the buffer (1) and true also
  // takes in the pending bytes (3); reading -1 then returns all three.
  EXPECT_EQ(Link->BufferedCount(false), 1);
  EXPECT_EQ(Link->BufferedCount(true), 3);
  EXPECT_EQ(Link->ReadBuffered(-1), "cde");
  EXPECT_EQ(Link->BufferedCount(true), 0);
}

// On a closed link it returns at once, well inside the 1000 ms time-out, and sends nothing.
TEST_F(CommunicationInterfaceTest, SendAndReceiveOnAClosedLinkSendsNothing) {
  uint32_t start = GetTickCount();
  EXPECT_EQ(Link->SendAndReceive("ping", 1000), "");
  EXPECT_EQ(Link->Sent(), "");
  EXPECT_LT(GetTickCount() - start, 500u);
}

// Time an exchange; the device answers "ok" in chunks at the given delays after the request.
uint32_t TimedExchange(TMemoryLink* link, int32_t timeout, std::vector<int> chunkDelays, std::string& reply,
                       TCiContinueFunc cont = nullptr) {
  // The device thread is started from OnSend, so chunk delays count from the moment the request
  // goes out; it captures the delays by value.
  std::thread device;
  link->OnSend = [&](const std::string&) {
    device = std::thread([link, chunkDelays] {
      uint32_t sent = GetTickCount();
      for (int delay : chunkDelays) {
        while (TickBefore(GetTickCount(), sent + static_cast<uint32_t>(delay))) Sleep(1);
        link->Feed("ok");
      }
    });
  };
  uint32_t start = GetTickCount();
  reply = link->SendAndReceive("ping", timeout, cont);
  uint32_t elapsed = GetTickCount() - start;
  // The thread exists only if OnSend ran; joining before returning keeps it from outliving the
  // link or the reply.
  if (device.joinable()) device.join();
  return elapsed;
}

TEST_F(CommunicationInterfaceTest, SendAndReceiveWaitsTheTimeOutWithoutAReply) {
  Link->Open();
  std::string reply;
  // The upper bounds are loose so that slow machines do not fail the timing.
  uint32_t elapsed = TimedExchange(Link.Get(), 150, {}, reply);
  EXPECT_EQ(Link->Sent(), "ping");
  EXPECT_EQ(reply, "");
  EXPECT_GE(elapsed, 150u);
  EXPECT_LT(elapsed, 400u);
}

// Deadline trace: 120 ms at first, the chunk at 100 moves it to 150, the chunk at 140 moves it to
// 190, so the exchange ends near 190 ms.
TEST_F(CommunicationInterfaceTest, EachChunkExtendsTheDeadlineBy50MsWithCharTimeZero) {
  Link->Open();
  std::string reply;
  // Chunks at 100 and 140 ms keep it going past the 120 ms time-out, until 50 ms after the last.
  uint32_t elapsed = TimedExchange(Link.Get(), 120, {100, 140}, reply);
  EXPECT_EQ(reply, "okok");
  EXPECT_GE(elapsed, 190u);
  EXPECT_LT(elapsed, 450u);
}

TEST_F(CommunicationInterfaceTest, CharTimeLengthensBothDeadlines) {
  Link->Open();
  Link->SetCharTime(20.0);  // request allowance (4 + 5) * 20 = 180 ms; after a chunk 200 + 50 ms
  std::string reply;
  // First exchange: 50 ms time-out plus the 180 ms allowance gives at least 230 ms; second: the
  // chunk at 100 ms adds 250 ms, giving at least 350 ms.
  uint32_t elapsed = TimedExchange(Link.Get(), 50, {}, reply);
  EXPECT_GE(elapsed, 230u);
  EXPECT_LT(elapsed, 500u);
  elapsed = TimedExchange(Link.Get(), 0, {100}, reply);
  EXPECT_EQ(reply, "ok");
  EXPECT_GE(elapsed, 350u);
  EXPECT_LT(elapsed, 650u);
}

TEST_F(CommunicationInterfaceTest, AContinueFunctionThatSaysStopEndsAfterTheFirstPoll) {
  Link->Open();
  Link->Feed("early");  // already waiting when the first poll comes
  std::string reply;
  // The continue function gets the data so far; returning false ends the wait at once with the
  // pre-fed "early" as the reply.
  uint32_t elapsed = TimedExchange(Link.Get(), 5000, {}, reply, [](const std::string&) { return false; });
  EXPECT_EQ(reply, "early");
  EXPECT_LT(elapsed, 1000u);
}

TEST_F(CommunicationInterfaceTest, DeadlinesHoldAcrossTheTickWrap) {
  Link->Open();
  // The 150 ms deadline lands past the wrap; the offset is reset right after the exchange so later
  // tests see normal ticks.
  SetTickOffset(0u - (GetTickCount() - GetTickOffset()) - 60);  // the tick wraps 60 ms from now
  std::string reply;
  uint32_t elapsed = TimedExchange(Link.Get(), 150, {}, reply);
  SetTickOffset(0);
  EXPECT_GE(elapsed, 150u);  // an unsigned comparison would end at once
  EXPECT_LT(elapsed, 400u);
}

TEST_F(CommunicationInterfaceTest, TheConnectionStringTravelsThroughTheXmlElement) {
  IPtr<IXMLNode> element = NewXmlElement();
  element->SetAttribute("name", "link1");
  element->SetAttribute("connectionstring", "port=7");
  // Load reads both the name and the connection string; SaveToXml later writes the current Port
  // back into the same element.
  Link->LoadFromXml(element.Get(), true, false);
  EXPECT_EQ(Link->Port, 7);
  EXPECT_EQ(Link->GetNodeName(), "link1");
  Link->Port = 9;
  Link->SaveToXml();
  EXPECT_EQ(element->GetAttribute("connectionstring").AsText(), "port=9");
}

TEST_F(CommunicationInterfaceTest, TheNodeConstructorLoadsTheElementThroughTheProvidersParser) {
  IPtr<IXMLNode> element = NewXmlElement();
  element->SetAttribute("connectionstring", "port=12");
  // The node constructor parses the element's connection string; Reset destroys the link, and
  // destruction saves it back.
  IPtr<TMemoryLink> link = CreateObject<TMemoryLink>(element.Get(), static_cast<IUnknown*>(nullptr));
  EXPECT_EQ(link->Port, 12);
  link.Reset();  // the final save writes the provider's text back
  EXPECT_EQ(element->GetAttribute("connectionstring").AsText(), "port=12");
}

// The element is shared with the node's own attributes: saving the link on one thread while its
// name changes on another must not touch the element unguarded (the thread sanitizer build shows
// it).
TEST_F(CommunicationInterfaceTest, SavingWhileTheNameChangesKeepsTheElementWhole) {
  // Fifty rounds raise the chance that the save and the renames interleave; the last name set is
  // "link19".
  for (int round = 0; round < 50; ++round) {
    IPtr<IXMLNode> element = NewXmlElement();
    IPtr<TMemoryLink> link = CreateObject<TMemoryLink>(std::string());
    link->AttachXmlNode(element.Get());
    std::thread saver([&] { link->SaveToXml(); });
    for (int i = 0; i < 20; ++i) link->SetNodeName("link" + std::to_string(i));
    saver.join();
    EXPECT_EQ(element->GetAttribute("name").AsText(), "link19");
    EXPECT_TRUE(element->HasAttribute("connectionstring"));
  }
}

TEST(TraceSwitchTest, ItemsThatSwitchTracingOn) {
  // Accepted: DST in any case, with one optional "/" or "-" and surrounding whitespace; rejected:
  // values, doubled prefixes, trailing letters, empty or bare prefix, spaced letters.
  for (const char* on : {"DST", "/dst", "-Dst", "  DST\t", "\r\n/DST "}) EXPECT_TRUE(IsTraceSwitch(on)) << on;
  for (const char* off : {"DST=1", "//DST", "--dst", "/DSTX", "", "/", "D S T"})
    EXPECT_FALSE(IsTraceSwitch(off)) << off;
}

struct TTraceRecorder {
  std::vector<std::pair<uint8_t, std::string>> Traces;
  void Trace(ICommunicationInterface*, const std::string& data, uint8_t kind) {
    Traces.emplace_back(kind, data);
  }
};

TEST(TraceSwitchTest, TheHookSeesSendsAndReceivesWithTheirKinds) {
  TTraceRecorder recorder;
  // The hook is cleared before the assertions, so a failure cannot leave it pointing at the
  // destroyed recorder.
  TraceHook = MakeMethod<&TTraceRecorder::Trace>(&recorder);
  // "active=1" opens the link at construction so Send goes through.
  IPtr<TMemoryLink> link = CreateObject<TMemoryLink>(std::string("active=1"));
  link->Send("out");
  link->Feed("in");
  link->Receive();
  TraceHook = {};
  ASSERT_EQ(recorder.Traces.size(), 2u);
  // Sends are traced with kind 1 and receives with kind 2; Feed itself is not traced, only
  // Receive.
  EXPECT_EQ(recorder.Traces[0], std::make_pair(uint8_t{1}, std::string("out")));
  EXPECT_EQ(recorder.Traces[1], std::make_pair(uint8_t{2}, std::string("in")));
}

TEST(TraceSwitchTest, CheckTraceSwitchSetsTheTerminalHookOnlyForTheSwitch) {
  TraceHook = {};
  // The first item is the program name; "DST=1" is not a switch, so the hook stays empty until
  // "-dst" sets it to the terminal hook, which has no context object.
  CheckTraceSwitch({"prog", "/COM=1", "DST=1"});
  EXPECT_FALSE(TraceHook);
  CheckTraceSwitch({"prog", "/COM=1", "-dst"});
  EXPECT_EQ(TraceHook, TerminalTraceHook());
  EXPECT_EQ(TerminalTraceHook().Context, nullptr);
  TraceHook = {};
}

}  // namespace
}  // namespace ulvar::test
