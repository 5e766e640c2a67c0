#include "logger/outputs/uStandardOutput.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>

#include "platform/Config.h"
#include "platform/Tick.h"

namespace ulvar {
namespace {

// A reader that takes nothing until let go, and then everything; or one that has gone.
class TReader {
 public:
  bool Take(std::string_view text) {
    std::unique_lock lock(Lock);
    Reading.wait(lock, [this] { return Open || Gone; });
    if (Gone) return false;
    Taken += text;
    return true;
  }
  void LetGo() {
    std::lock_guard lock(Lock);
    Open = true;
    Reading.notify_all();
  }
  void Leave() {
    std::lock_guard lock(Lock);
    Gone = true;
    Reading.notify_all();
  }
  std::string Text() {
    std::lock_guard lock(Lock);
    return Taken;
  }

 private:
  std::mutex Lock;
  std::condition_variable Reading;
  bool Open = false;
  bool Gone = false;
  std::string Taken;
};

TLogBatch Round(int n, const std::string& header = {}) {
  TLogBatch batch;
  batch.DueMs = n;
  batch.Records.push_back({0, std::to_string(n) + std::string(90, '.') + "\n", {}, header});
  batch.RoundComplete = true;
  return batch;
}

// A stalled reader holds up no caller; past the bound the oldest queued records go, counted, and
// what the reader gets once it reads is in order and ends with the newest.
TEST(StandardOutputTest, AStalledReaderCostsTheOldestRecordsPastTheBound) {
  TReader reader;
  ::testing::internal::CaptureStderr();
  TStandardOutput output([&](std::string_view text) { return reader.Take(text); }, 2000);
  for (int n = 1; n <= 100; ++n) output.Write(Round(n, "header\n"));
  EXPECT_LT(output.QueuedRecords(), 20u);
  reader.LetGo();
  const TOutputLoss loss = output.Finish(5000);
  const std::string reports = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loss.Abandoned);
  EXPECT_EQ(loss.Unwritten, 0u);
  EXPECT_FALSE(output.Closed());

  const std::string text = reader.Text();
  ASSERT_EQ(text.substr(0, 7), "header\n");  // once, before the first record
  std::vector<int> numbers;
  for (size_t at = 7; at < text.size(); at = text.find('\n', at) + 1)
    numbers.push_back(std::stoi(text.substr(at)));
  ASSERT_GE(numbers.size(), 2u);
  EXPECT_EQ(numbers.back(), 100);
  for (size_t i = 2; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
#if ULVAR_POSIX  // Windows reports through the console handle, which the capture does not see
  // Each drop is told; together they count every record that did not come.
  const std::regex told("standard output: the oldest (\\d+) records? (?:were|was) dropped");
  size_t dropped = 0;
  for (std::sregex_iterator it(reports.begin(), reports.end(), told), end; it != end; ++it)
    dropped += std::stoul((*it)[1]);
  EXPECT_GT(dropped, 0u) << reports;
  EXPECT_EQ(dropped + numbers.size(), 100u) << reports;
#endif
}

// A reader that has gone closes the output: the program ends, and what was not taken is counted.
TEST(StandardOutputTest, AReaderThatHasGoneClosesIt) {
  TReader reader;
  reader.Leave();
  ::testing::internal::CaptureStderr();
  TStandardOutput output([&](std::string_view text) { return reader.Take(text); });
  output.Write(Round(1));
  for (int i = 0; i < 200 && !output.Closed(); ++i) Sleep(10);
  EXPECT_TRUE(output.Closed());
  output.Write(Round(2));
  const TOutputLoss loss = output.Finish(5000);
  const std::string reports = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(loss.Unwritten, 2u);
  EXPECT_FALSE(loss.Abandoned);
#if ULVAR_POSIX
  EXPECT_NE(reports.find("standard output is closed (its reader has gone): 1 record not written"),
            std::string::npos)
      << reports;
#endif
}

// A reader that never reads again does not keep the end waiting: the output gives up in time.
TEST(StandardOutputTest, AReaderThatNeverReadsIsLeftAtTheEnd) {
  auto reader = std::make_shared<TReader>();  // outlives the test: the writer is left in its call
  ::testing::internal::CaptureStderr();
  // Never freed, since its thread is left in its call; reachable, so no leak.
  static TStandardOutput* output = nullptr;
  output = new TStandardOutput([reader](std::string_view text) { return reader->Take(text); });
  output->Write(Round(1));
  output->Write(Round(2));
  const uint32_t start = GetTickCount();
  const TOutputLoss loss = output->Finish(300);
  ::testing::internal::GetCapturedStderr();
  EXPECT_LT(GetTickCount() - start, 2000u);
  EXPECT_TRUE(loss.Abandoned);
  EXPECT_EQ(loss.Unwritten, 2u);
  reader->Leave();  // the writer's call comes back, and its thread ends
}

}  // namespace
}  // namespace ulvar
