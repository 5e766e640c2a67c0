/*
 * Tests the dynamic-library wrapper: loading by full path, looking up exported symbols, freeing
 * handles (null included) and refusing a bare file name found only in the current directory.
 * StubLibrary finds the test library in the running executable's own folder, and ProcessId keeps
 * the temporary folder unique to this process.
 */
#include "platform/DynLib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Config.h"

#if ULVAR_WINDOWS
#include <windows.h>
#else
#include <unistd.h>
#include <climits>
#endif

namespace ulvar {
namespace {

namespace fs = std::filesystem;

// The stand-in D2XX library that the build puts beside this executable serves as a library to load.
fs::path StubLibrary() {
#if ULVAR_WINDOWS
  char path[MAX_PATH];
  // A null module asks for the running executable's path; the returned length excludes the
  // terminating null.
  DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(std::string(path, length)).parent_path() / "ftd2xx.dll";
#else
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path));
  // readlink adds no terminating null, so the string takes the returned length; a failure (-1)
  // gives an empty path.
  return fs::path(std::string(path, length > 0 ? static_cast<size_t>(length) : 0)).parent_path() /
         "libftd2xx.so";
#endif
}

unsigned long ProcessId() {
#if ULVAR_WINDOWS
  return ::GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

TEST(DynLibTest, TheExecutableFolderHoldsThisTest) {
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(ExecutableFolder(), StubLibrary().parent_path(), error)) << ExecutableFolder();
}

TEST(DynLibTest, FindsWhatALibraryExportsAndNothingElse) {
  TDynLibHandle library = LoadDynLib(StubLibrary().string());
  ASSERT_NE(library, nullptr);
  EXPECT_NE(GetDynLibProc(library, "FT_Close"), nullptr);
  EXPECT_EQ(GetDynLibProc(library, "FT_SetTimeouts"), nullptr);  // not exported
  EXPECT_EQ(GetDynLibProc(nullptr, "FT_Close"), nullptr);
  FreeDynLib(library);
  FreeDynLib(nullptr);
  EXPECT_EQ(LoadDynLib((StubLibrary().parent_path() / "no-such-library").string()), nullptr);
}

TEST(DynLibTest, ABareNameIsNeverLookedForInTheCurrentDirectory) {
  // A library that lies only in the current directory, where anyone may have left it.
  fs::path dir = fs::temp_directory_path() / ("ulvar-dynlib-" + std::to_string(ProcessId()));
  fs::create_directories(dir);
  // The name follows each platform's convention, so only the search rule decides whether it is
  // found.
  std::string name =
      std::string(ULVAR_WINDOWS ? "" : "lib") + "ulvarplanted" + (ULVAR_WINDOWS ? ".dll" : ".so");
  fs::copy_file(StubLibrary(), dir / name, fs::copy_options::overwrite_existing);
  fs::path oldDir = fs::current_path();
  fs::current_path(dir);

  TDynLibHandle planted = LoadDynLib(name);
  // The same file loaded by its full path shows that a null for the bare name comes from the
  // search rule alone.
  TDynLibHandle byPath = LoadDynLib((dir / name).string());

  // The old directory comes back before any check, so later tests run there and the folder can be
  // removed.
  fs::current_path(oldDir);
  EXPECT_EQ(planted, nullptr);
  EXPECT_NE(byPath, nullptr);  // the file itself is a good library
  FreeDynLib(planted);
  FreeDynLib(byPath);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace ulvar
