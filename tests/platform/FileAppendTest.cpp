#include "platform/FileAppend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Config.h"

#if ULVAR_POSIX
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
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }

  fs::path Dir;
};

#if ULVAR_WINDOWS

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
