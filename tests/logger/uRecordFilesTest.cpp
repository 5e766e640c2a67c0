#include "logger/outputs/uRecordFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/Config.h"
#include "platform/Tick.h"

namespace ulvar {
namespace {

namespace fs = std::filesystem;

class RecordFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("ulvar-records-" + std::to_string(GetTickCount()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }

  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  fs::path Folder;
};

// Nothing is lost while a file cannot be written, nor is anything out of order once it can; past the
// bound the oldest records go.
TEST_F(RecordFilesTest, KeptRecordsAreBoundedOldestFirstAndArriveInOrder) {
  const fs::path file = Folder / "log.txt";
  fs::create_directory(file);  // in the way of the file
  constexpr size_t kRecordSize = 1024 * 1024;
  auto record = [&](int n) {
    std::string text = std::to_string(n) + ":";
    text.resize(kRecordSize - 1, '.');
    return text + "\n";
  };
  // Held as Append's copy holds it: no room to spare.
  const std::string sample = record(1);
  const size_t fit = TRecordFiles::kKeptLimit / TRecordFiles::KeptSize(std::string(sample));
  TRecordFiles files;
  ::testing::internal::CaptureStderr();
  for (int n = 1; n <= 20; ++n) {
    files.Append({{file.string(), record(n), "header\n", n}});
    EXPECT_LE(files.KeptBytes(), TRecordFiles::kKeptLimit);
  }
  EXPECT_EQ(files.KeptRecords(), fit);

  fs::remove(file);
  files.Append({{file.string(), record(21), "header\n", 21}});
  EXPECT_EQ(files.Finish(), 0u);
  EXPECT_EQ(files.KeptRecords(), 0u);
  const std::string reports = ::testing::internal::GetCapturedStderr();
#if ULVAR_POSIX  // Windows reports through the console handle, which the capture does not see
  // Told as it is: the oldest went.
  EXPECT_TRUE(std::regex_search(
      reports,
      std::regex(
          "the oldest \\d+ records? (were|was) dropped: more than 16 MiB of records could not be written")))
      << reports;
  EXPECT_TRUE(std::regex_search(
      reports, std::regex("cannot write to [^:]+log\\.txt: Is a directory; \\d+ records kept")))
      << reports;
#endif

  std::istringstream lines(Read(file));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "header");  // the new file's header, once, before the oldest kept record
  std::vector<int> numbers;
  while (std::getline(lines, line)) numbers.push_back(std::stoi(line.substr(0, line.find(':'))));
  // In order, ending with the newest. A try that was under way when the folder went may still
  // write what the bound has dropped meanwhile: the bound limits what is held, never what is written.
  ASSERT_GE(numbers.size(), fit);
  EXPECT_EQ(numbers.back(), 21);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

TEST_F(RecordFilesTest, EachFileKeepsItsOwnRecordsAndAReplacementTakesTheNewestContent) {
  const fs::path blocked = Folder / "blocked.txt", open = Folder / "open.txt",
                 current = Folder / "current.txt";
  fs::create_directory(blocked);
  TRecordFiles files;
  files.Append({{blocked.string(), "b1\n", "", 1}, {open.string(), "o1\n", "h\n", 1}});
  files.Replace(current.string(), "first\n");
  files.Replace(current.string(), "second\n");
  files.Append({{open.string(), "o2\n", "h\n", 2}, {blocked.string(), "b2\n", "", 2}});
  EXPECT_EQ(files.Finish(), 2u);  // b1 and b2, still in the way at the end
  EXPECT_EQ(Read(open), "h\no1\no2\n");
  EXPECT_EQ(Read(current), "second\n");
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 3)
      << "no temporary file is left behind";
}

#if defined(__GLIBC__) && !defined(ULVAR_SANITIZED)
// The bound counts what keeping records really takes: many small records, to a long name, hold about
// what is counted, not several times that.
TEST_F(RecordFilesTest, TheBoundCountsWhatKeptRecordsReallyHold) {
  const fs::path file = Folder / "a-record-file-with-a-name-as-long-as-real-ones-have-2026-12-17.csv";
  fs::create_directory(file);
  ::testing::internal::CaptureStderr();
  {
    TRecordFiles files;
    const size_t before = ::mallinfo2().uordblks;
    {
      std::vector<TFileRecord> records;
      for (int n = 0; n < 100000; ++n)
        records.push_back({file.string(),
                           "2026-12-17T10:00:00Z 127.0.0.1:40000 " + std::to_string(n) + "\r\n",
                           "time,device,celsius\r\n", n});
      files.Append(std::move(records));
    }
    Sleep(500);  // the writer's try, and what it took for it, are over
    const size_t held = ::mallinfo2().uordblks - before;
    EXPECT_EQ(files.KeptRecords(), 100000u);
    EXPECT_LE(held, files.KeptBytes() * 6 / 5) << "counted " << files.KeptBytes();
    EXPECT_GE(held, files.KeptBytes() * 4 / 5) << "counted " << files.KeptBytes();
  }
  ::testing::internal::GetCapturedStderr();
}
#endif

}  // namespace
}  // namespace ulvar
