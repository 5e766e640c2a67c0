#include "platform/FileReplace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Config.h"
#include "platform/FileAppend.h"
#include "platform/Tick.h"

#if ULVAR_POSIX
#include <sys/stat.h>
#endif

namespace ulvar {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("ulvar-files-" + std::to_string(GetTickCount()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }

  std::string Path(const std::string& name) { return (Folder / name).string(); }
  std::string Read(const std::string& name) {
    std::ifstream in(Folder / name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(Folder / name, std::ios::binary) << content;
  }
  size_t Entries() { return std::distance(fs::directory_iterator(Folder), fs::directory_iterator()); }

  fs::path Folder;
};

TEST_F(FilesTest, AReplacementIsTheWholeNewContentAndLeavesNothingBeside) {
  EXPECT_TRUE(ReplaceWholeFile(Path("now.prom"), "first\n"));
  EXPECT_EQ(Read("now.prom"), "first\n");
  EXPECT_TRUE(ReplaceWholeFile(Path("now.prom"), "second, longer\n"));
  EXPECT_EQ(Read("now.prom"), "second, longer\n");
  EXPECT_TRUE(ReplaceWholeFile(Path("now.prom"), ""));
  EXPECT_EQ(Read("now.prom"), "");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FilesTest, WhatIsNoFileIsNotReplaced) {
  fs::create_directory(Folder / "folder");
  EXPECT_FALSE(ReplaceWholeFile(Path("folder"), "x"));
  EXPECT_TRUE(fs::is_directory(Folder / "folder"));
  EXPECT_FALSE(ReplaceWholeFile(Path("missing/now.prom"), "x"));
  EXPECT_EQ(Entries(), 1u);
}

#if ULVAR_POSIX
TEST_F(FilesTest, AReplacedFileKeepsItsPermissions) {
  Write("now.prom", "old");
  ::chmod(Path("now.prom").c_str(), 0640);
  EXPECT_TRUE(ReplaceWholeFile(Path("now.prom"), "new"));
  struct stat info {};
  ASSERT_EQ(::stat(Path("now.prom").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}
#endif

// A reader that opens the file while it is replaced over and over sees one whole content each time.
TEST_F(FilesTest, AReaderSeesTheOldContentOrTheNewNeverAPart) {
  const std::string a(65536, 'a'), b(100000, 'b');
  ASSERT_TRUE(ReplaceWholeFile(Path("now.prom"), a));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0}, refused{0};
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(Folder / "now.prom", std::ios::binary);
      if (!in.is_open()) {
        ++refused;
        continue;
      }
      std::ostringstream content;
      content << in.rdbuf();
      if (content.str() != a && content.str() != b) ++bad;
      ++reads;
      in.close();
      Sleep(5);
    }
  });
  int replaced = 0;
  for (int i = 0; i < 100; ++i) replaced += ReplaceWholeFile(Path("now.prom"), i % 2 ? a : b) ? 1 : 0;
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  if (ULVAR_POSIX) {
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(replaced, 100);
  } else {
    // Windows: a reader that opens the name at the moment of the swap may be refused and tries
    // again; a reader that has the file open holds a swap off (it waits a little, then gives up
    // until the next round).
    EXPECT_GT(replaced, 50);
  }
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FilesTest, AHeaderGoesOnlyInFrontOfANewOrEmptyFile) {
  EXPECT_TRUE(AppendWholeToFile(Path("t.csv"), "r1\n", "h\n"));
  EXPECT_TRUE(AppendWholeToFile(Path("t.csv"), "r2\n", "h\n"));
  EXPECT_EQ(Read("t.csv"), "h\nr1\nr2\n");
  Write("empty.csv", "");
  EXPECT_TRUE(AppendWholeToFile(Path("empty.csv"), "r\n", "h\n"));
  EXPECT_EQ(Read("empty.csv"), "h\nr\n");
  Write("old.csv", "old\n");
  EXPECT_TRUE(AppendWholeToFile(Path("old.csv"), "r\n", "h\n"));
  EXPECT_EQ(Read("old.csv"), "old\nr\n");
}

// The file written beside the replaced one has a short name: a name as long as the system allows
// can be replaced too.
TEST_F(FilesTest, TheLongestNameCanBeReplaced) {
  const std::string name = std::string(251, 'n') + ".txt";
  std::string reason;
  EXPECT_TRUE(ReplaceWholeFile(Path(name), "new", &reason)) << reason;
  EXPECT_EQ(Read(name), "new");
  EXPECT_EQ(Entries(), 1u);
  EXPECT_FALSE(ReplaceWholeFile(Path("missing/x.txt"), "x", &reason));
  EXPECT_FALSE(reason.empty());
}

#if ULVAR_POSIX
// A link stays a link: the file it leads to (through links, relative ones from their own folder)
// is replaced, and made when it does not exist yet.
TEST_F(FilesTest, AReplacedLinkReplacesItsTarget) {
  fs::create_directories(Folder / "data" / "deep");
  Write("data/deep/target.txt", "old");
  fs::create_symlink("deep/target.txt", Folder / "data" / "inner");
  fs::create_symlink("data/inner", Folder / "outer");
  fs::create_symlink("data/new.txt", Folder / "fresh");
  EXPECT_TRUE(ReplaceWholeFile(Path("outer"), "new"));
  EXPECT_TRUE(fs::is_symlink(Folder / "outer"));
  EXPECT_TRUE(fs::is_symlink(Folder / "data" / "inner"));
  EXPECT_EQ(Read("data/deep/target.txt"), "new");
  EXPECT_TRUE(ReplaceWholeFile(Path("fresh"), "made"));
  EXPECT_TRUE(fs::is_symlink(Folder / "fresh"));
  EXPECT_EQ(Read("data/new.txt"), "made");
  fs::create_symlink("loop", Folder / "loop");
  std::string reason;
  EXPECT_FALSE(ReplaceWholeFile(Path("loop"), "x", &reason));
  EXPECT_FALSE(reason.empty());
}
#endif

}  // namespace
}  // namespace ulvar
