#include "platform/FileAppend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Config.h"

#include "platform/SystemError.h"
#include "platform/Tick.h"

#if ULVAR_POSIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/FileSizeLimit.h"
#else
#include <process.h>
#include <windows.h>

#include "platform/win32/WidePath.h"
#endif

namespace ulvar {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder of this test's own, removed afterwards.
class FileAppendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
#if ULVAR_POSIX
    const unsigned long process = static_cast<unsigned long>(::getpid());
#else
    const unsigned long process = static_cast<unsigned long>(::_getpid());
#endif
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    Dir = fs::temp_directory_path() / ("ulvar-append-" + std::to_string(process) + "-" +
                                       std::to_string(counter++) + "-" + std::to_string(now));
    fs::create_directories(Dir);
  }
  void TearDown() override {
    SetAppendProbe(nullptr);
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }

  fs::path Dir;
};

// ---- a writer that fails, and another one that appends while it is under way

// One append that fails in its last step, while another writer appends its whole record at a
// chosen step of the failing one: between its open and its lock, or after it has let go of the file.
struct Interleaving {
  const char* name;
  TAppendStep otherWritesAt;
  std::string before;  // what the file held; empty: no file
};

struct TInterleaved {
  static inline std::string Path;
  static inline TAppendStep OtherWritesAt = TAppendStep::Opened;
  static inline bool InOther = false;
  static inline bool OtherDone = false;
  static inline bool OtherSaved = false;

  static bool Probe(TAppendStep step) {
    if (InOther) return true;
    if (step == OtherWritesAt && !OtherDone) {
      InOther = true;
      OtherSaved = AppendWholeToFile(Path, "other's record");
      InOther = false;
      OtherDone = true;
    }
    return step != TAppendStep::Written;  // the failing writer's disk is full
  }
};

class FileAppendInterleavingTest : public FileAppendTest,
                                   public ::testing::WithParamInterface<Interleaving> {};

TEST_P(FileAppendInterleavingTest, AFailedAppendKeepsWhatAnotherWriterAppended) {
  const fs::path file = Dir / "records.txt";
  if (!GetParam().before.empty()) std::ofstream(file, std::ios::binary) << GetParam().before;
  TInterleaved::Path = file.string();
  TInterleaved::OtherWritesAt = GetParam().otherWritesAt;
  TInterleaved::OtherDone = false;
  SetAppendProbe(&TInterleaved::Probe);
  EXPECT_FALSE(AppendWholeToFile(file.string(), "failing record"));
  SetAppendProbe(nullptr);
  ASSERT_TRUE(TInterleaved::OtherDone);
  EXPECT_TRUE(TInterleaved::OtherSaved);
  EXPECT_EQ(Slurp(file), GetParam().before + "other's record");
}

INSTANTIATE_TEST_SUITE_P(Steps, FileAppendInterleavingTest,
                         ::testing::Values(Interleaving{"BeforeTheLockOnANewFile", TAppendStep::Opened, ""},
                                           Interleaving{"BeforeTheLock", TAppendStep::Opened, "old|"},
                                           Interleaving{"AfterTheCloseOnANewFile", TAppendStep::Closed, ""},
                                           Interleaving{"AfterTheClose", TAppendStep::Closed, "old|"}),
                         [](const auto& info) { return std::string(info.param.name); });

#if ULVAR_POSIX

// Runs Append in a child process that waits for Start to close before it begins; the child's exit
// code is 0 when the append succeeded.
template <typename TAppend>
pid_t Writer(const int (&start)[2], TAppend append) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(start[1]);
  char byte;
  while (::read(start[0], &byte, 1) < 0) {
  }
  ::_exit(append() ? 0 : 1);
}

bool Succeeded(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same with no seam, as it happens: two processes append to a file that does not exist yet,
// started at the same moment; one of them fails (its disk is full after 50 bytes). Whoever makes
// the file, and in whatever order they take the lock, the other's record must come through whole.
TEST_F(FileAppendTest, AWriterThatFailsNeverTakesAnotherWritersRecord) {
  const std::string failing(100, 'a');
  const std::string record(100, 'b');
  // Enough to have caught the writer that deleted a file it had made (two dozen losses in 2000
  // trials); a process under a sanitizer forks many times slower and is here for other faults.
#if defined(ULVAR_SANITIZED)
  constexpr int Trials = 200;
#else
  constexpr int Trials = 2000;
#endif
  int lost = 0;
  for (int trial = 0; trial < Trials; ++trial) {
    const std::string path = (Dir / ("race" + std::to_string(trial) + ".txt")).string();
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t a = Writer(start, [&] {
      test::TFileSizeLimit limit(50);
      return AppendWholeToFile(path, failing);
    });
    pid_t b = Writer(start, [&] { return AppendWholeToFile(path, record); });
    ::close(start[0]);
    ::close(start[1]);
    EXPECT_FALSE(Succeeded(a));
    // A record refused because of the other writer's failure is as lost as one deleted.
    if (!Succeeded(b) || Slurp(path) != record) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << Trials << " trials";
}

TEST_F(FileAppendTest, AFailedFirstRecordLeavesAnEmptyFile) {
  const fs::path file = Dir / "fresh.txt";
  {
    test::TFileSizeLimit limit(100);
    EXPECT_FALSE(AppendWholeToFile(file.string(), std::string(200, 'x')));
  }
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

// As a shell's ">>": a link to a file that does not exist yet makes that file.
TEST_F(FileAppendTest, ALinkToAFileNotMadeYetMakesIt) {
  fs::create_directory(Dir / "data");
  fs::create_symlink("data/log.txt", Dir / "log.txt");  // relative to the link's folder
  fs::create_symlink(Dir / "data" / "abs.txt", Dir / "abs.txt");
  fs::create_symlink("missing/log.txt", Dir / "nowhere.txt");
  EXPECT_TRUE(AppendWholeToFile((Dir / "log.txt").string(), "first|"));
  EXPECT_TRUE(AppendWholeToFile((Dir / "log.txt").string(), "second|"));
  EXPECT_TRUE(AppendWholeToFile((Dir / "abs.txt").string(), "x"));
  EXPECT_TRUE(fs::is_symlink(Dir / "log.txt"));
  EXPECT_EQ(Slurp(Dir / "data" / "log.txt"), "first|second|");
  EXPECT_EQ(Slurp(Dir / "data" / "abs.txt"), "x");
  // A folder that does not exist is not made, as ">>" makes none either.
  EXPECT_FALSE(AppendWholeToFile((Dir / "nowhere.txt").string(), "x"));
  EXPECT_FALSE(fs::exists(Dir / "missing"));
}

// A lock that another writer never lets go costs a bounded wait, ended early by a cancel, and the
// failure says why; a pipe that nobody reads fails the open at once.
TEST_F(FileAppendTest, NoAppendWaitsUnboundedly) {
  const fs::path file = Dir / "locked.txt";
  const int held = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::string reason;
  uint32_t start = GetTickCount();
  EXPECT_FALSE(AppendWholeToFile(file.string(), "x", {}, &reason, {300, nullptr}));
  EXPECT_GE(GetTickCount() - start, 250u);
  EXPECT_LT(GetTickCount() - start, 3000u);
  EXPECT_EQ(reason, "locked by another program");

  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    Sleep(200);
    cancel = true;
  });
  start = GetTickCount();
  EXPECT_FALSE(AppendWholeToFile(file.string(), "x", {}, &reason, {60000, &cancel}));
  EXPECT_LT(GetTickCount() - start, 3000u);
  canceller.join();
  ::close(held);
  EXPECT_TRUE(AppendWholeToFile(file.string(), "x", {}, &reason, {0, nullptr}));  // free: no wait needed
  EXPECT_EQ(Slurp(file), "x");

  ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0666), 0);
  start = GetTickCount();
  EXPECT_FALSE(AppendWholeToFile((Dir / "fifo").string(), "x", {}, &reason));
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_EQ(reason, "a pipe that nobody reads");

  EXPECT_FALSE(AppendWholeToFile((Dir / "no" / "such.txt").string(), "x", {}, &reason));
  EXPECT_EQ(reason, "No such file or directory");
}

#else  // ULVAR_WINDOWS

// The file open without sharing it for writing, as a spreadsheet keeps a log it shows, for HoldMs
// (or until released). Sharing is checked between handles, so one of this process serves.
class THolder {
 public:
  THolder(const fs::path& file, DWORD holdMs) {
    Handle = ::CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (holdMs != INFINITE)
      Releaser = std::thread([this, holdMs] {
        ::Sleep(holdMs);
        Release();
      });
  }
  ~THolder() {
    if (Releaser.joinable()) Releaser.join();
    Release();
  }
  bool Holds() const { return Handle != INVALID_HANDLE_VALUE; }
  void Release() {
    HANDLE handle = Handle.exchange(INVALID_HANDLE_VALUE);
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }

 private:
  std::atomic<HANDLE> Handle;
  std::thread Releaser;
};

TEST_F(FileAppendTest, AFileHeldByAnotherProgramIsWaitedFor) {
  const fs::path file = Dir / "held.txt";
  std::ofstream(file, std::ios::binary) << "old|";
  THolder holder(file, 700);
  ASSERT_TRUE(holder.Holds());
  EXPECT_TRUE(AppendWholeToFile(file.string(), "new|"));
  EXPECT_EQ(Slurp(file), "old|new|");
}

TEST_F(FileAppendTest, AFileNeverLetGoIsGivenUpAfterAWhile) {
  const fs::path file = Dir / "kept.txt";
  std::ofstream(file, std::ios::binary) << "old|";
  THolder holder(file, INFINITE);
  ASSERT_TRUE(holder.Holds());
  std::string reason;
  EXPECT_FALSE(AppendWholeToFile(file.string(), "new|", {}, &reason));
  // In the system's own words.
  EXPECT_EQ(reason, SystemErrorText(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find("error "), std::string::npos) << reason;
  // A cancelled wait gives up at once.
  std::atomic<bool> cancel{true};
  const uint32_t start = GetTickCount();
  EXPECT_FALSE(AppendWholeToFile(file.string(), "new|", {}, nullptr, {AppendRetryMs, &cancel}));
  EXPECT_LT(GetTickCount() - start, 1000u);
  holder.Release();
  EXPECT_EQ(Slurp(file), "old|");
}

// Names reach the file system exactly, whatever the code page holds and however long they are.
TEST_F(FileAppendTest, NamesOutsideTheCodePageAndLongPathsAreWrittenExactly) {
  const std::wstring folder(150, L'd');
  const std::string outer = PathFromWide((Dir / folder).wstring());
  const std::string inner = PathFromWide((Dir / folder / folder).wstring());
  ASSERT_TRUE(::CreateDirectoryW(WidePath(outer).c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(WidePath(inner).c_str(), nullptr));
  const std::vector<std::string> files = {
      PathFromWide((Dir / L"\u0141\u00f3d\u017a.txt").wstring()),                   // Łódź.txt
      PathFromWide((Dir / L"\u0436\u0443\u0440\u043d\u0430\u043b.txt").wstring()),  // журнал.txt
      inner + "\\" + PathFromWide(L"\u00fcber.txt"),
  };
  ASSERT_GT(WideFromPath(files.back()).size(), size_t{MAX_PATH});
  for (const std::string& file : files) {
    EXPECT_TRUE(AppendWholeToFile(file, "first|")) << file;
    EXPECT_TRUE(AppendWholeToFile(file, "second|")) << file;
    // Read back by the exact name, whatever its length.
    HANDLE handle = ::CreateFileW(WidePath(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    char content[64] = {};
    DWORD read = 0;
    EXPECT_TRUE(handle != INVALID_HANDLE_VALUE &&
                ::ReadFile(handle, content, sizeof content, &read, nullptr));
    ::CloseHandle(handle);
    EXPECT_EQ(std::string(content, read), "first|second|") << file;
  }
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(Dir)) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 2u);  // and no file of a look-alike name
  // The tear-down's removal is bound by the short form.
  ::DeleteFileW(WidePath(files.back()).c_str());
  ::RemoveDirectoryW(WidePath(inner).c_str());
  ::RemoveDirectoryW(WidePath(outer).c_str());
}

#endif

}  // namespace
}  // namespace ulvar
