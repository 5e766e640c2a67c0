#include "app/uUlvarConsole.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "app/uStartup.h"
#include "convert/uConvertor.h"
#include "platform/FormatSettings.h"
#include "platform/Messages.h"
#include "platform/Tick.h"
#include "support/FileSizeLimit.h"
#include "support/MemoryLink.h"

namespace ulvar::test {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The number as the system's regional settings write it (the tests run in any locale).
std::string Local(std::string text) {
  for (char& c : text)
    if (c == '.') c = FormatSettings().DecimalSeparator;
  return text;
}

class UlvarConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test processes run side by side: a random name each, made exclusively.
    std::random_device random;
    do {
      Dir = fs::temp_directory_path() /
            ("ulvar-console-" + std::to_string(random()) + std::to_string(random()));
    } while (!fs::create_directory(Dir));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }

  // The link the controller built (the memory provider's object).
  TMemoryLink* LinkOf(TUlvarConsole& controller) {
    return static_cast<TMemoryLink*>(
        QueryAs<INodedInterface>(controller.GetThermometer()->GetCommunicationInterface())->GetObject());
  }

  std::string Expand(const std::string& text) {
    std::string result;
    ExpandTemplate(text, result, Convertor.Get());
    return result;
  }

  TUnits Units;
  TMemoryProvider Memory;
  fs::path Dir;
};

TEST_F(UlvarConsoleTest, TryReadWithoutALinkLeavesTheValueAlone) {
  TUlvarConsole controller;
  double value = 7;
  EXPECT_FALSE(controller.TryRead(value));
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(controller.GetValid());
  EXPECT_EQ(controller.GetTemperature(), 0);
}

TEST_F(UlvarConsoleTest, ConnectRefusesWhatTheRegistryRefuses) {
  TUlvarConsole controller;
  EXPECT_FALSE(controller.Connect("provider=NOSUCH"));
  EXPECT_FALSE(controller.Connect("provider=MEMORY;port=x"));  // a value that does not convert
  EXPECT_EQ(controller.GetConnectionString(), "");
  EXPECT_FALSE(controller.GetThermometer()->GetCommunicationInterface());
}

TEST_F(UlvarConsoleTest, ConnectOpensAndEachReadPollsTheThermometer) {
  TUlvarConsole controller;
  ASSERT_TRUE(controller.Connect("provider=MEMORY;port=3"));
  EXPECT_EQ(controller.GetConnectionString(), "provider=MEMORY;port=3");
  TMemoryLink* link = LinkOf(controller);
  EXPECT_TRUE(link->GetActive());
  double value = 0;
  EXPECT_FALSE(controller.TryRead(value));
  link->Feed("+023.5C\r");  // arrives without an announcement, as on a console main thread
  EXPECT_TRUE(controller.TryRead(value));
  EXPECT_DOUBLE_EQ(value, 23.5);
}

// A reading ends the wait at once, whether the link announces it on a thread of its own or through
// the waiting thread's messages; without one the wait lasts until the deadline.
TEST_F(UlvarConsoleTest, WaitingForAReadingEndsWhenOneArrives) {
  TMessageQueueRef waiter = CurrentMessageQueue();
  const std::vector<std::function<void(TMemoryLink*)>> arrivals = {
      [](TMemoryLink* link) { link->Arrive("+1\r"); },
      [waiter](TMemoryLink* link) { QueueMessage(waiter, [link] { link->Arrive("+2\r"); }); },
  };
  for (size_t i = 0; i < arrivals.size(); ++i) {
    TUlvarConsole controller;
    ASSERT_TRUE(controller.Connect("provider=MEMORY"));
    TMemoryLink* link = LinkOf(controller);
    std::thread device([&, i] {
      Sleep(100);
      arrivals[i](link);
    });
    uint32_t start = GetTickCount();
    EXPECT_TRUE(controller.WaitForReading(start + 10000)) << i;
    uint32_t took = GetTickCount() - start;
    device.join();
    EXPECT_GE(took, 90u) << i;
    EXPECT_LT(took, 3000u) << i;  // far from the deadline
    EXPECT_DOUBLE_EQ(controller.GetTemperature(), static_cast<double>(i + 1));
  }
  TUlvarConsole controller;
  ASSERT_TRUE(controller.Connect("provider=MEMORY"));
  uint32_t start = GetTickCount();
  EXPECT_FALSE(controller.WaitForReading(start + 200));
  EXPECT_GE(GetTickCount() - start, 195u);
}

TEST_F(UlvarConsoleTest, ReadAttemptsReopenALinkThatDidNotOpen) {
  TUlvarConsole controller;
  ASSERT_TRUE(controller.Connect("provider=MEMORY"));
  TMemoryLink* made = LinkOf(controller);
  made->Close(false);
  int opens = made->OpenCalls;
  double value = 0;
  EXPECT_FALSE(controller.TryRead(value));
  EXPECT_EQ(made->OpenCalls, opens + 1);
  EXPECT_TRUE(made->GetActive());
}

TEST_F(UlvarConsoleTest, ASecondConnectClosesTheFirstLink) {
  TUlvarConsole controller;
  ASSERT_TRUE(controller.Connect("provider=MEMORY;port=1"));
  IPtr<ICommunicationInterface> first = controller.GetThermometer()->GetCommunicationInterface();
  ASSERT_TRUE(controller.Connect("provider=MEMORY;port=2"));
  EXPECT_FALSE(first->GetActive());
  EXPECT_FALSE(first->GetOnDataReceived());
  EXPECT_EQ(controller.GetThermometer()->GetCommunicationInterface()->GetName(), "MEM2");
}

TEST_F(UlvarConsoleTest, DestructionClosesAndReleasesTheLink) {
  IPtr<ICommunicationInterface> link;
  {
    TUlvarConsole controller;
    ASSERT_TRUE(controller.Connect("provider=MEMORY"));
    link = controller.GetThermometer()->GetCommunicationInterface();
  }
  EXPECT_FALSE(link->GetActive());
  EXPECT_FALSE(link->GetOnDataReceived());
  TMemoryLink* object = static_cast<TMemoryLink*>(QueryAs<INodedInterface>(link)->GetObject());
  EXPECT_EQ(object->GetRefCount(), 1);  // the test's own reference only
}

TEST_F(UlvarConsoleTest, ValueFormatsTheValidReadingOrSaysErr) {
  TUlvarConsole controller;
  EXPECT_EQ(Expand("{VALUE}"), "err");
  ASSERT_TRUE(controller.Connect("provider=MEMORY"));
  LinkOf(controller)->Arrive("+23.45\r");
  EXPECT_EQ(Expand("{VALUE(0.000)}"), Local("23.450"));
  EXPECT_EQ(Expand("{VALUE}|{VALUE.0}"), Local("23.4|23"));  // 23.45 is stored just below the half
}

TEST_F(UlvarConsoleTest, AFreedControllersValueNeverAnswers) {
  {
    TUlvarConsole gone;
    ASSERT_TRUE(gone.Connect("provider=MEMORY"));
    LinkOf(gone)->Arrive("+1\r");
    EXPECT_EQ(Expand("{VALUE}"), Local("1.0"));
  }
  std::string result;
  EXPECT_FALSE(ExpandTemplate("{VALUE}", result, Convertor.Get()));  // harmless: fails, no text
  EXPECT_EQ(result, "");
  TUlvarConsole later;  // a later controller's registration answers
  EXPECT_EQ(Expand("{VALUE}"), "err");
}

TEST_F(UlvarConsoleTest, SaveRecordWritesTheDefaultRecordAndAppends) {
  TUlvarConsole controller;
  ASSERT_TRUE(controller.Connect("provider=MEMORY"));
  LinkOf(controller)->Arrive("+23.5C\r");
  fs::path file = Dir / "t.txt";
  ASSERT_TRUE(controller.SaveRecord(file.string(), ""));
  ASSERT_TRUE(controller.SaveRecord(file.string(), "{VALUE(0.00)};{CHR(13)}{CHR(10)}"));
  std::string content = Slurp(file);
  // Date and time as the mask asks, whatever the system's separators; the value in its notation.
  std::regex expected(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d 23.5 C\r\n23.50;\r\n)");
  std::string plain = content;
  for (char& c : plain)
    if (c == FormatSettings().DecimalSeparator) c = '.';
  EXPECT_TRUE(std::regex_match(plain, expected)) << content;
}

TEST_F(UlvarConsoleTest, ARecordWithoutAReadingSaysErr) {
  TUlvarConsole controller;
  fs::path file = Dir / "err.txt";
  ASSERT_TRUE(controller.SaveRecord(file.string(), "{VALUE} C"));
  EXPECT_EQ(Slurp(file), "err C");
}

TEST_F(UlvarConsoleTest, TheFileNameIsATemplateToo) {
  TUlvarConsole controller;
  ASSERT_TRUE(controller.SaveRecord((Dir / "{DATETIME(YYYY)}-{CHR(65)}.txt").string(), "x"));
  bool found = false;
  for (const auto& entry : fs::directory_iterator(Dir))
    found = found || std::regex_match(entry.path().filename().string(), std::regex(R"(\d{4}-A\.txt)"));
  EXPECT_TRUE(found);
}

TEST_F(UlvarConsoleTest, AnExistingFileIsOnlyAppendedTo) {
  fs::path file = Dir / "keep.txt";
  std::ofstream(file, std::ios::binary) << "old\n";
  TUlvarConsole controller;
  ASSERT_TRUE(controller.SaveRecord(file.string(), "new"));
  EXPECT_EQ(Slurp(file), "old\nnew");
}

TEST_F(UlvarConsoleTest, FailuresGiveFalseSilently) {
  TUlvarConsole controller;
  EXPECT_FALSE(controller.SaveRecord((Dir / "missing" / "t.txt").string(), "x"));
  EXPECT_FALSE(controller.SaveRecord(Dir.string(), "x"));  // a directory
  EXPECT_FALSE(controller.SaveRecord("", "x"));            // the current directory itself
  ASSERT_TRUE(controller.Connect("provider=MEMORY"));
  LinkOf(controller)->Arrive("+1\r");
  fs::path file = Dir / "long.txt";
  EXPECT_FALSE(controller.SaveRecord(file.string(), "{VALUE(" + std::string(225, '0') + ")}"));
  EXPECT_FALSE(fs::exists(file));  // the mask failed before anything was opened
}

#if ULVAR_POSIX
// A record that cannot be written whole leaves the file exactly as it was: the next record must
// not run into half of this one. (The Windows code is run so by the end-to-end tests.)
TEST_F(UlvarConsoleTest, ARecordGoesInWholeOrNotAtAll) {
  fs::path file = Dir / "full.txt";
  const std::string before(4096, 'a');
  std::ofstream(file, std::ios::binary) << before;
  TUlvarConsole controller;
  bool saved = true;
  {
    TFileSizeLimit limit(8192);  // as a disk that fills up in the middle of the record
    saved = controller.SaveRecord(file.string(), std::string(6144, 'r') + "{CHR(13)}{CHR(10)}");
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(Slurp(file), before);
  ASSERT_TRUE(controller.SaveRecord(file.string(), "next{CHR(13)}{CHR(10)}"));
  EXPECT_EQ(Slurp(file), before + "next\r\n");

  fs::path fresh = Dir / "fresh.txt";
  {
    TFileSizeLimit limit(100);
    EXPECT_FALSE(controller.SaveRecord(fresh.string(), std::string(200, 'x')));
  }
  // Made by the failed append and left empty: removing it could take another writer's record.
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(Slurp(fresh), "");
}
#endif

TEST_F(UlvarConsoleTest, ABareNameLandsInTheCurrentDirectory) {
  fs::path previous = fs::current_path();
  fs::current_path(Dir);
  TUlvarConsole controller;
  bool saved = controller.SaveRecord("bare.txt", "x");
  fs::current_path(previous);
  EXPECT_TRUE(saved);
  EXPECT_EQ(Slurp(Dir / "bare.txt"), "x");
}

}  // namespace
}  // namespace ulvar::test
