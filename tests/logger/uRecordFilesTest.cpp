#include "logger/outputs/uLogOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
  constexpr size_t kFit = TRecordFiles::kKeptLimit / (kRecordSize + TRecordFiles::kRecordOverhead);
  auto record = [&](int n) {
    std::string text = std::to_string(n) + ":";
    text.resize(kRecordSize - 1, '.');
    return text + "\n";
  };
  TRecordFiles files;
  for (int n = 1; n <= 20; ++n) {
    files.Append({{file.string(), record(n), "header\n", n}});
    EXPECT_LE(files.KeptBytes(), TRecordFiles::kKeptLimit);
  }
  EXPECT_EQ(files.KeptRecords(), kFit);

  fs::remove(file);
  files.Append({{file.string(), record(21), "header\n", 21}});
  EXPECT_EQ(files.Finish(), 0u);
  EXPECT_EQ(files.KeptRecords(), 0u);

  std::istringstream lines(Read(file));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "header");  // the new file's header, once, before the oldest kept record
  std::vector<int> numbers;
  while (std::getline(lines, line)) numbers.push_back(std::stoi(line.substr(0, line.find(':'))));
  // In order, ending with the newest. A try that was under way when the folder went may still
  // write what the bound has dropped meanwhile: the bound limits what is held, never what is written.
  ASSERT_GE(numbers.size(), kFit);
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

}  // namespace
}  // namespace ulvar
