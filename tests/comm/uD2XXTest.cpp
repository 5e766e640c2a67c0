#include "comm/uD2XX.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/Config.h"
#include "platform/DynLib.h"
#include "tools/ftd2xx_stub/FtStub.h"

#if ULVAR_WINDOWS
#include <windows.h>
#else
#include <unistd.h>
#include <climits>
#endif

namespace ulvar {
namespace {

static_assert(sizeof(TFtHandle) == sizeof(void*), "the D2XX handle is pointer-sized");
static_assert(sizeof(TFtStatus) == 4);

// The folder of this test executable, where the build puts the stand-in library.
std::string TestDir() {
#if ULVAR_WINDOWS
  char path[MAX_PATH];
  DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  return text.substr(0, text.find_last_of("\\/"));
#else
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path));
  std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
  return text.substr(0, text.find_last_of('/'));
#endif
}

std::string InTestDir(const std::string& name) {
  return TestDir() + (ULVAR_WINDOWS ? "\\" : "/") + name;
}
std::string StubPath() {
  return InTestDir(D2XXLibraryName);
}

std::string Hex(const void* pointer) {
  char text[2 * sizeof(uintptr_t)];
  auto result = std::to_chars(text, text + sizeof(text), reinterpret_cast<uintptr_t>(pointer), 16);
  return "0x" + std::string(text, result.ptr);
}

// A handle no real call hands out, wider than 32 bits on 64-bit builds so a cut-down handle shows.
TFtHandle TestHandle() {
  return reinterpret_cast<TFtHandle>(
      static_cast<uintptr_t>(sizeof(void*) > 4 ? 0x7E5700000000ABCDull : 0x7E57ABCDu));
}

// Arguments with addresses of their own, so the log shows that each pointer arrived unchanged.
struct TArgs {
  TFtHandle OpenedHandle = reinterpret_cast<TFtHandle>(uintptr_t{0x1111});
  uint32_t Waiting = 0xAAAA;
  char ReadBuffer[16] = {};
  uint32_t ReadCount = 0xBBBB;
  char WriteData[4] = "abc";
  uint32_t WrittenCount = 0xCCCC;
  int EventObject = 0;
};

struct TWrapperCall {
  const char* Name;
  std::function<TFtStatus()> Call;
  std::string Log;  // the stand-in's line for the call
};

// Every wrapper, with the line the stand-in logs for it.
std::vector<TWrapperCall> AllWrappers(TArgs& a) {
  const TFtHandle h = TestHandle();
  const std::string hh = ' ' + Hex(h);
  static const char serial[] = "A1B2";
  return {
      {"FT_OpenEx", [&a] { return FT_OpenEx(serial, 1, &a.OpenedHandle); },
       "FT_OpenEx " + Hex(serial) + " \"A1B2\" 1 " + Hex(&a.OpenedHandle)},
      {"FT_Close", [h] { return FT_Close(h); }, "FT_Close" + hh},
      {"FT_ResetDevice", [h] { return FT_ResetDevice(h); }, "FT_ResetDevice" + hh},
      {"FT_SetBaudRate", [h] { return FT_SetBaudRate(h, 921600); }, "FT_SetBaudRate" + hh + " 921600"},
      {"FT_SetDataCharacteristics", [h] { return FT_SetDataCharacteristics(h, 7, 2, 4); },
       "FT_SetDataCharacteristics" + hh + " 7 2 4"},
      {"FT_SetDtr", [h] { return FT_SetDtr(h); }, "FT_SetDtr" + hh},
      {"FT_ClrDtr", [h] { return FT_ClrDtr(h); }, ""},
      {"FT_SetRts", [h] { return FT_SetRts(h); }, "FT_SetRts" + hh},
      {"FT_ClrRts", [h] { return FT_ClrRts(h); }, ""},
      {"FT_Purge", [h] { return FT_Purge(h, 2); }, "FT_Purge" + hh + " 2"},
      {"FT_GetQueueStatus", [h, &a] { return FT_GetQueueStatus(h, &a.Waiting); },
       "FT_GetQueueStatus" + hh + " " + Hex(&a.Waiting)},
      {"FT_Read", [h, &a] { return FT_Read(h, a.ReadBuffer, 16, &a.ReadCount); },
       "FT_Read" + hh + " " + Hex(a.ReadBuffer) + " 16 " + Hex(&a.ReadCount)},
      {"FT_Write", [h, &a] { return FT_Write(h, a.WriteData, 3, &a.WrittenCount); },
       "FT_Write" + hh + " " + Hex(a.WriteData) + " \"abc\" 3 " + Hex(&a.WrittenCount)},
      {"FT_SetEventNotification", [h, &a] { return FT_SetEventNotification(h, 3, &a.EventObject); },
       "FT_SetEventNotification" + hh + " 3 " + Hex(&a.EventObject)},
      {"FT_EraseEE", [h] { return FT_EraseEE(h); }, ""},
      {"FT_CreateDeviceInfoList", [&a] { return FT_CreateDeviceInfoList(&a.Waiting); }, ""},
      {"FT_GetDeviceInfoDetail",
       [&a] {
         return FT_GetDeviceInfoDetail(1, &a.Waiting, &a.Waiting, &a.Waiting, &a.Waiting, a.ReadBuffer,
                                       a.ReadBuffer, &a.OpenedHandle);
       },
       ""},
  };
}

class D2XXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A load of our own keeps the stand-in (and its log) in memory while the unit loads and
    // releases it.
    Stub = LoadDynLib(StubPath());
    ASSERT_NE(Stub, nullptr) << "the stand-in library is missing: " << StubPath();
    Log = reinterpret_cast<TFtStubLog>(GetDynLibProc(Stub, "FtStubLog"));
    Reset = reinterpret_cast<TFtStubReset>(GetDynLibProc(Stub, "FtStubReset"));
    SetStatus = reinterpret_cast<TFtStubSetStatus>(GetDynLibProc(Stub, "FtStubSetStatus"));
    SetInput = reinterpret_cast<TFtStubSetInput>(GetDynLibProc(Stub, "FtStubSetInput"));
    ASSERT_TRUE(Log && Reset && SetStatus && SetInput);
    Reset();
  }
  void TearDown() override {
    FinalizeD2XXUnit();
    FreeDynLib(Stub);
  }

  std::string StubLog() {
    std::string text(Log(nullptr, 0), '\0');
    Log(text.data(), static_cast<uint32_t>(text.size()));
    return text;
  }

  TDynLibHandle Stub = nullptr;
  TFtStubLog Log = nullptr;
  TFtStubReset Reset = nullptr;
  TFtStubSetStatus SetStatus = nullptr;
  TFtStubSetInput SetInput = nullptr;
};

TEST_F(D2XXTest, LooksUpTheNamesInOrder) {
  const std::vector<std::string> expected = {"FT_Write",
                                             "FT_Open",
                                             "FT_Close",
                                             "FT_Read",
                                             "FT_SetBaudRate",
                                             "FT_SetDataCharacteristics",
                                             "FT_SetFlowControl",
                                             "FT_ResetDevice",
                                             "FT_SetDtr",
                                             "FT_ClrDtr",
                                             "FT_SetRts",
                                             "FT_ClrRts",
                                             "FT_GetModemStatus",
                                             "FT_SetChars",
                                             "FT_Purge",
                                             "FT_SetTimeouts",
                                             "FT_GetQueueStatus",
                                             "FT_ListDevices",
                                             "FT_ListDevices",
                                             "FT_ListDevices",
                                             "FT_OpenEx",
                                             "FT_GetDeviceInfoList",
                                             "FT_CreateDeviceInfoList",
                                             "FT_GetDeviceInfoDetail",
                                             "FT_SetEventNotification",
                                             "FT_EraseEE",
                                             "FT_EE_Read",
                                             "FT_EE_Program"};
  EXPECT_EQ(std::vector<std::string>(D2XXEntryNames.begin(), D2XXEntryNames.end()), expected);
  EXPECT_EQ(std::string(D2XXEntryNames[static_cast<size_t>(TD2XXEntry::OpenEx)]), "FT_OpenEx");
  EXPECT_EQ(std::string(D2XXEntryNames[static_cast<size_t>(TD2XXEntry::EE_Program)]), "FT_EE_Program");
}

TEST_F(D2XXTest, FillsExactlyTheSlotsTheLibraryExports) {
  ASSERT_TRUE(LoadD2XXLibrary(StubPath()));
  EXPECT_TRUE(D2XXLibraryLoaded());
  const std::set<std::string> exported = {"FT_Write",
                                          "FT_Close",
                                          "FT_Read",
                                          "FT_SetBaudRate",
                                          "FT_SetDataCharacteristics",
                                          "FT_ResetDevice",
                                          "FT_SetDtr",
                                          "FT_SetRts",
                                          "FT_Purge",
                                          "FT_GetQueueStatus",
                                          "FT_ListDevices",
                                          "FT_OpenEx",
                                          "FT_SetEventNotification"};
  for (size_t i = 0; i < D2XXEntryCount; ++i)
    EXPECT_EQ(D2XXEntryLoaded(static_cast<TD2XXEntry>(i)), exported.count(D2XXEntryNames[i]) == 1)
        << D2XXEntryNames[i];
}

TEST_F(D2XXTest, PassesArgumentsAndStatusesThroughOrAnswersNotLoaded) {
  ASSERT_TRUE(LoadD2XXLibrary(StubPath()));
  TArgs args;
  std::vector<TWrapperCall> wrappers = AllWrappers(args);
  // A status of its own for every entry point, none of them success or NotLoaded.
  for (size_t i = 0; i < wrappers.size(); ++i)
    SetStatus(wrappers[i].Name, 0x80000100u + static_cast<uint32_t>(i));

  std::string expectedLog;
  for (size_t i = 0; i < wrappers.size(); ++i) {
    const TWrapperCall& w = wrappers[i];
    bool exported = !w.Log.empty();
    EXPECT_EQ(w.Call(), exported ? 0x80000100u + i : NotLoaded) << w.Name;
    if (exported) expectedLog += w.Log + "\n";
  }
  EXPECT_EQ(StubLog(), expectedLog);
}

TEST_F(D2XXTest, OutValuesComeBackFromTheLibrary) {
  ASSERT_TRUE(LoadD2XXLibrary(StubPath()));
  TFtHandle handle = nullptr;
  ASSERT_EQ(FT_OpenEx("A1B2", 1, &handle), 0u);
  EXPECT_EQ(handle, FtStubDeviceHandle());  // all of its bits

  SetInput("hello", 5);
  uint32_t waiting = 0;
  ASSERT_EQ(FT_GetQueueStatus(handle, &waiting), 0u);
  EXPECT_EQ(waiting, 5u);
  char buffer[8] = {};
  uint32_t read = 0;
  ASSERT_EQ(FT_Read(handle, buffer, 3, &read), 0u);
  EXPECT_EQ(std::string(buffer, read), "hel");
  ASSERT_EQ(FT_Read(handle, buffer, sizeof(buffer), &read), 0u);
  EXPECT_EQ(std::string(buffer, read), "lo");

  uint32_t written = 0;
  ASSERT_EQ(FT_Write(handle, "xyz", 3, &written), 0u);
  EXPECT_EQ(written, 3u);
}

TEST_F(D2XXTest, ResetDeviceNeverAsksTheLibraryAboutHandleZero) {
  ASSERT_TRUE(LoadD2XXLibrary(StubPath()));
  EXPECT_EQ(FT_ResetDevice(nullptr), NotLoaded);
  EXPECT_EQ(StubLog(), "");
  EXPECT_EQ(FT_ResetDevice(TestHandle()), 0u);
  EXPECT_EQ(StubLog(), "FT_ResetDevice " + Hex(TestHandle()) + "\n");
}

TEST_F(D2XXTest, WithoutTheLibraryEveryWrapperAnswersNotLoaded) {
  // Loaded first, so slots left over from an earlier library would show.
  ASSERT_TRUE(LoadD2XXLibrary(StubPath()));
  EXPECT_FALSE(LoadD2XXLibrary(InTestDir(std::string("missing-") + D2XXLibraryName)));
  EXPECT_FALSE(D2XXLibraryLoaded());
  for (size_t i = 0; i < D2XXEntryCount; ++i) EXPECT_FALSE(D2XXEntryLoaded(static_cast<TD2XXEntry>(i)));

  TArgs args;
  for (const TWrapperCall& w : AllWrappers(args)) EXPECT_EQ(w.Call(), NotLoaded) << w.Name;
  EXPECT_EQ(StubLog(), "");
  // Out-values stay as they were.
  EXPECT_EQ(args.OpenedHandle, reinterpret_cast<TFtHandle>(uintptr_t{0x1111}));
  EXPECT_EQ(args.Waiting, 0xAAAAu);
  EXPECT_EQ(args.ReadCount, 0xBBBBu);
  EXPECT_EQ(args.WrittenCount, 0xCCCCu);
}

TEST_F(D2XXTest, UnitEndReleasesTheLibrary) {
  ASSERT_TRUE(LoadD2XXLibrary(StubPath()));
  FinalizeD2XXUnit();
  EXPECT_FALSE(D2XXLibraryLoaded());
  EXPECT_EQ(FT_SetBaudRate(TestHandle(), 9600), NotLoaded);
  EXPECT_EQ(StubLog(), "");
}

TEST_F(D2XXTest, UnitStartLoadsTheLibraryByItsBareName) {
  // The stand-in lies beside this executable: in the program's own folder on Windows, on the run
  // path elsewhere.
  InitD2XXUnit();
  ASSERT_TRUE(D2XXLibraryLoaded());
  EXPECT_EQ(FT_SetBaudRate(TestHandle(), 9600), 0u);
  EXPECT_EQ(StubLog(), "FT_SetBaudRate " + Hex(TestHandle()) + " 9600\n");
}

}  // namespace
}  // namespace ulvar
