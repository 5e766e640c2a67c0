/*
 * Tests the layer that loads the FTDI D2XX library at run time, against a stub library built
 * twice: complete, and without five entry points. Each FT_ wrapper either forwards its arguments
 * to the loaded entry point and returns its status, or returns NotLoaded when the library or that
 * entry is absent. TFtStubControl loads the same stub file itself, resets it, scripts devices and
 * statuses, and returns a log of calls that the tests compare line by line. Every fixture's
 * TearDown calls FinalizeD2XXUnit, so no loaded library carries into the next test.
 */
#include "comm/uD2XX.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/Config.h"
#include "tools/ftd2xx_stub/FtStubControl.h"

namespace ulvar {
namespace {

using ftstub::BesideExecutable;
using ftstub::TFtStubControl;

// Log lines print the handle as a full pointer and results are compared as 32-bit statuses, so
// both sizes are pinned here.
static_assert(sizeof(TFtHandle) == sizeof(void*), "the D2XX handle is pointer-sized");
static_assert(sizeof(TFtStatus) == 4);

// The complete build's file name, placed beside the test executable.
std::string StubPath() {
  return BesideExecutable(ftstub::CompleteName);
}

// Formats an address as the stub's log is expected to: lower-case hex after 0x with no leading
// zeros, so a null pointer gives 0x0. The buffer holds every hex digit of a uintptr_t, so to_chars
// cannot run out of room.
std::string Hex(const void* pointer) {
  char text[2 * sizeof(uintptr_t)];
  auto result = std::to_chars(text, text + sizeof(text), reinterpret_cast<uintptr_t>(pointer), 16);
  return "0x" + std::string(text, result.ptr);
}

// A handle no real call hands out, wider than 32 bits on 64-bit builds so a cut-down handle shows.
TFtHandle TestHandle() {
  // On 32-bit builds a 32-bit value is used, since the wider one would not fit a pointer.
  return reinterpret_cast<TFtHandle>(
      static_cast<uintptr_t>(sizeof(void*) > 4 ? 0x7E5700000000ABCDull : 0x7E57ABCDu));
}

// Arguments with addresses of their own, so the log shows that each pointer arrived unchanged.
struct TArgs {
  // Each out-value starts at a marker of its own, so a wrapper that writes one when it must not is
  // caught later.
  TFtHandle OpenedHandle = reinterpret_cast<TFtHandle>(uintptr_t{0x1111});
  uint32_t Waiting = 0xAAAA;
  char ReadBuffer[16] = {};
  uint32_t ReadCount = 0xBBBB;
  char WriteData[4] = "abc";
  uint32_t WrittenCount = 0xCCCC;
  int EventObject = 0;
};

// One row per wrapper: its name, used for SetStatus and failure messages; a call bound to fixed
// arguments; and the log line expected if the call reaches the stub.
struct TWrapperCall {
  const char* Name;
  std::function<TFtStatus()> Call;
  std::string Log;  // the stand-in's line for the call
  bool Partial;     // exported by the partial build as well
};

// Every wrapper, with the line the stand-in logs for it.
std::vector<TWrapperCall> AllWrappers(TArgs& a) {
  // Most log lines are the name, a blank and the handle's hex, so hh carries the blank with it.
  const TFtHandle h = TestHandle();
  const std::string hh = ' ' + Hex(h);
  // Static so the capture-less lambda can use it after AllWrappers returns, and its address stays
  // the one the log line records.
  static const char serial[] = "A1B2";
  return {
      {"FT_OpenEx", [&a] { return FT_OpenEx(serial, 1, &a.OpenedHandle); },
       "FT_OpenEx " + Hex(serial) + " \"A1B2\" 1 " + Hex(&a.OpenedHandle), true},
      {"FT_Close", [h] { return FT_Close(h); }, "FT_Close" + hh, true},
      {"FT_ResetDevice", [h] { return FT_ResetDevice(h); }, "FT_ResetDevice" + hh, true},
      {"FT_SetBaudRate", [h] { return FT_SetBaudRate(h, 921600); }, "FT_SetBaudRate" + hh + " 921600", true},
      {"FT_SetDataCharacteristics", [h] { return FT_SetDataCharacteristics(h, 7, 2, 4); },
       "FT_SetDataCharacteristics" + hh + " 7 2 4", true},
      {"FT_SetDtr", [h] { return FT_SetDtr(h); }, "FT_SetDtr" + hh, true},
      {"FT_ClrDtr", [h] { return FT_ClrDtr(h); }, "FT_ClrDtr" + hh, false},
      {"FT_SetRts", [h] { return FT_SetRts(h); }, "FT_SetRts" + hh, true},
      {"FT_ClrRts", [h] { return FT_ClrRts(h); }, "FT_ClrRts" + hh, false},
      {"FT_Purge", [h] { return FT_Purge(h, 2); }, "FT_Purge" + hh + " 2", true},
      {"FT_GetQueueStatus", [h, &a] { return FT_GetQueueStatus(h, &a.Waiting); },
       "FT_GetQueueStatus" + hh + " " + Hex(&a.Waiting), true},
      {"FT_Read", [h, &a] { return FT_Read(h, a.ReadBuffer, 16, &a.ReadCount); },
       "FT_Read" + hh + " " + Hex(a.ReadBuffer) + " 16 " + Hex(&a.ReadCount), true},
      {"FT_Write", [h, &a] { return FT_Write(h, a.WriteData, 3, &a.WrittenCount); },
       "FT_Write" + hh + " " + Hex(a.WriteData) + " \"abc\" 3 " + Hex(&a.WrittenCount), true},
      {"FT_SetEventNotification", [h, &a] { return FT_SetEventNotification(h, 3, &a.EventObject); },
       "FT_SetEventNotification" + hh + " 3 " + Hex(&a.EventObject), true},
      {"FT_EraseEE", [h] { return FT_EraseEE(h); }, "FT_EraseEE" + hh, false},
      {"FT_CreateDeviceInfoList", [&a] { return FT_CreateDeviceInfoList(&a.Waiting); },
       "FT_CreateDeviceInfoList " + Hex(&a.Waiting), false},
      {"FT_GetDeviceInfoDetail",
       [&a] {
         // Only known addresses matter for the log, so buffers are reused and Waiting is passed
         // twice.
         return FT_GetDeviceInfoDetail(1, &a.Waiting, &a.ReadCount, &a.WrittenCount, &a.Waiting, a.ReadBuffer,
                                       a.WriteData, &a.OpenedHandle);
       },
       "FT_GetDeviceInfoDetail 1 " + Hex(&a.Waiting) + " " + Hex(&a.ReadCount) + " " + Hex(&a.WrittenCount) +
           " " + Hex(&a.Waiting) + " " + Hex(a.ReadBuffer) + " " + Hex(a.WriteData) + " " +
           Hex(&a.OpenedHandle),
       false},
  };
}

class D2XXTest : public ::testing::Test {
 protected:
  // Reset puts the stub back to a fresh state, so no log line or scripted status from an earlier
  // test leaks in.
  void SetUp() override {
    ASSERT_TRUE(Stub.Loaded()) << "the stand-in library is missing: " << StubPath();
    Stub.Reset();
  }
  // Releases whatever library the test loaded.
  void TearDown() override { FinalizeD2XXUnit(); }

  // A load of our own keeps the stand-in (and its log) in memory while the unit loads and
  // releases it.
  TFtStubControl Stub{StubPath()};
};

// Both builds of the stand-in: the complete one and the one that lacks some names.
class D2XXLibraryTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Stub.Loaded());
    Stub.Reset();
    // Each test in this suite starts with the build under test already loaded.
    ASSERT_TRUE(LoadD2XXLibrary(Path()));
    EXPECT_TRUE(D2XXLibraryLoaded());
  }
  void TearDown() override { FinalizeD2XXUnit(); }

  // True selects the partial build.
  static bool Partial() { return GetParam(); }
  static std::string Path() {
    return BesideExecutable(Partial() ? ftstub::PartialName : ftstub::CompleteName);
  }
  // An entry exists when it is in both builds or the complete build is loaded.
  bool Exported(const TWrapperCall& w) const { return w.Partial || !Partial(); }

  // Controls the same file SetUp loads, so its log records the calls made through the wrappers.
  TFtStubControl Stub{Path()};
};

// D2XXEntryLoaded must be true exactly for the names the build exports and false for the rest of
// the table, such as FT_Open. FT_ListDevices appears three times in the name table, so one export
// fills all three slots.
TEST_P(D2XXLibraryTest, FillsExactlyTheSlotsTheLibraryExports) {
  std::set<std::string> exported = {"FT_Write",
                                    "FT_Close",
                                    "FT_Read",
                                    "FT_SetBaudRate",
                                    "FT_ResetDevice",
                                    "FT_SetDataCharacteristics",
                                    "FT_SetDtr",
                                    "FT_SetRts",
                                    "FT_Purge",
                                    "FT_GetQueueStatus",
                                    "FT_ListDevices",
                                    "FT_OpenEx",
                                    "FT_SetEventNotification"};
  // The complete build adds the five names the partial one lacks.
  if (!Partial())
    exported.insert(
        {"FT_ClrDtr", "FT_ClrRts", "FT_EraseEE", "FT_CreateDeviceInfoList", "FT_GetDeviceInfoDetail"});
  for (size_t i = 0; i < D2XXEntryCount; ++i)
    EXPECT_EQ(D2XXEntryLoaded(static_cast<TD2XXEntry>(i)), exported.count(D2XXEntryNames[i]) == 1)
        << D2XXEntryNames[i];
}

// Each wrapper gets a failing status of its own, so a result from the wrong entry point would
// show. For example, index 3, FT_SetBaudRate, must return 0x80000103. A missing entry returns
// NotLoaded and leaves no log line.
TEST_P(D2XXLibraryTest, PassesArgumentsAndStatusesThroughOrAnswersNotLoaded) {
  TArgs args;
  std::vector<TWrapperCall> wrappers = AllWrappers(args);
  // A status of its own for every entry point, none of them success or NotLoaded.
  for (size_t i = 0; i < wrappers.size(); ++i)
    Stub.SetStatus(wrappers[i].Name, 0x80000100u + static_cast<uint32_t>(i));

  std::string expectedLog;
  for (size_t i = 0; i < wrappers.size(); ++i) {
    const TWrapperCall& w = wrappers[i];
    EXPECT_EQ(w.Call(), Exported(w) ? 0x80000100u + i : NotLoaded) << w.Name;
    if (Exported(w)) expectedLog += w.Log + "\n";
  }
  EXPECT_EQ(Stub.Log(), expectedLog);
}

// Names the instances Complete and Partial instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Builds, D2XXLibraryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Partial" : "Complete"; });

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
  // D2XXEntryNames must list the looked-up names in TD2XXEntry order; OpenEx and EE_Program must
  // index their own names.
  EXPECT_EQ(std::vector<std::string>(D2XXEntryNames.begin(), D2XXEntryNames.end()), expected);
  EXPECT_EQ(std::string(D2XXEntryNames[static_cast<size_t>(TD2XXEntry::OpenEx)]), "FT_OpenEx");
  EXPECT_EQ(std::string(D2XXEntryNames[static_cast<size_t>(TD2XXEntry::EE_Program)]), "FT_EE_Program");
}

TEST_F(D2XXTest, OutValuesComeBackFromTheLibrary) {
  // Two devices by serial number and description. The second serial is longer than the
  // serial-number buffer takes and comes back as its first 15 characters.
  ASSERT_EQ(Stub.LoadScenario("device A1B2 First converter\ndevice C3D4ABCDEFGHIJKLMNOP Second\n"), 0u);
  ASSERT_TRUE(LoadD2XXLibrary(StubPath()));
  TFtHandle handle = nullptr;
  ASSERT_EQ(FT_OpenEx("A1B2", 1, &handle), 0u);
  EXPECT_EQ(handle, FtStubDeviceHandle());  // all of its bits

  // Five bytes queue for A1B2. A 3-byte read takes "hel", and a read allowing 8 returns the
  // remaining "lo" with read set to 2.
  ASSERT_TRUE(Stub.Arrive("A1B2", "hello"));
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

  // The device list, cut to the library's buffer sizes.
  uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), 0u);
  EXPECT_EQ(count, 2u);
  uint32_t flags = 99, type = 0, id = 0, location = 0;
  char serialNumber[D2XXSerialNumberSize];
  char description[D2XXDescriptionSize];
  TFtHandle listed = nullptr;
  ASSERT_EQ(FT_GetDeviceInfoDetail(0, &flags, &type, &id, &location, serialNumber, description, &listed), 0u);
  EXPECT_EQ(std::string(serialNumber), "A1B2");
  EXPECT_EQ(std::string(description), "First converter");
  // Bit 0 of the flags is set for the device opened above and clear for the other.
  EXPECT_EQ(flags & 1, 1u);  // open
  EXPECT_EQ(listed, handle);
  ASSERT_EQ(FT_GetDeviceInfoDetail(1, &flags, &type, &id, &location, serialNumber, description, &listed), 0u);
  EXPECT_EQ(std::string(serialNumber), "C3D4ABCDEFGHIJK");
  EXPECT_EQ(flags & 1, 0u);
  // Index 2 is past the two listed devices, so a non-zero status is expected.
  EXPECT_NE(FT_GetDeviceInfoDetail(2, &flags, &type, &id, &location, serialNumber, description, &listed), 0u);
}

// A null handle is answered NotLoaded by the wrapper itself, though the library is loaded. The
// empty log shows the library was never called; a non-null handle goes through and is logged.
TEST_F(D2XXTest, ResetDeviceNeverAsksTheLibraryAboutHandleZero) {
  ASSERT_TRUE(LoadD2XXLibrary(StubPath()));
  EXPECT_EQ(FT_ResetDevice(nullptr), NotLoaded);
  EXPECT_EQ(Stub.Log(), "");
  EXPECT_NE(FT_ResetDevice(TestHandle()), NotLoaded);
  EXPECT_EQ(Stub.Log(), "FT_ResetDevice " + Hex(TestHandle()) + "\n");
}

TEST_F(D2XXTest, WithoutTheLibraryEveryWrapperAnswersNotLoaded) {
  // Loaded first, so slots left over from an earlier library would show.
  ASSERT_TRUE(LoadD2XXLibrary(StubPath()));
  // A failed load must also drop the earlier library and clear every entry slot, not keep the old
  // one.
  EXPECT_FALSE(LoadD2XXLibrary(BesideExecutable(std::string("missing-") + D2XXLibraryName)));
  EXPECT_FALSE(D2XXLibraryLoaded());
  for (size_t i = 0; i < D2XXEntryCount; ++i) EXPECT_FALSE(D2XXEntryLoaded(static_cast<TD2XXEntry>(i)));

  TArgs args;
  // Every wrapper answers NotLoaded and the stub logs nothing. The markers show no out-value was
  // written.
  for (const TWrapperCall& w : AllWrappers(args)) EXPECT_EQ(w.Call(), NotLoaded) << w.Name;
  EXPECT_EQ(Stub.Log(), "");
  // Out-values stay as they were.
  EXPECT_EQ(args.OpenedHandle, reinterpret_cast<TFtHandle>(uintptr_t{0x1111}));
  EXPECT_EQ(args.Waiting, 0xAAAAu);
  EXPECT_EQ(args.ReadCount, 0xBBBBu);
  EXPECT_EQ(args.WrittenCount, 0xCCCCu);
}

TEST_F(D2XXTest, UnitEndReleasesTheLibrary) {
  ASSERT_TRUE(LoadD2XXLibrary(StubPath()));
  // Releases the library; afterwards calls answer NotLoaded without reaching it.
  FinalizeD2XXUnit();
  EXPECT_FALSE(D2XXLibraryLoaded());
  EXPECT_EQ(FT_SetBaudRate(TestHandle(), 9600), NotLoaded);
  EXPECT_EQ(Stub.Log(), "");
}

TEST_F(D2XXTest, WhileAThreadUsesTheLibraryItIsNeitherReleasedNorReplaced) {
  ASSERT_TRUE(LoadD2XXLibrary(StubPath()));
  // While a use is open the library is pinned: finalizing leaves it loaded, a new load fails
  // without replacing it, UseD2XXBackend returns false, and calls still reach it.
  BeginD2XXUse();
  FinalizeD2XXUnit();
  EXPECT_FALSE(LoadD2XXLibrary(BesideExecutable(std::string("missing-") + D2XXLibraryName)));
  EXPECT_FALSE(UseD2XXBackend());
  EXPECT_TRUE(D2XXLibraryLoaded());
  EXPECT_NE(FT_SetBaudRate(TestHandle(), 9600), NotLoaded);
  // With the use ended, the next finalize releases the library.
  EndD2XXUse();
  FinalizeD2XXUnit();
  EXPECT_FALSE(D2XXLibraryLoaded());
  EXPECT_EQ(FT_SetBaudRate(TestHandle(), 9600), NotLoaded);
}

TEST_F(D2XXTest, UnitStartLoadsTheLibraryByItsBareName) {
  // The stand-in lies beside this executable: in the program's own folder on Windows, on the run
  // path elsewhere.
  InitD2XXUnit();
  // The log holds only the SetBaudRate line, so InitD2XXUnit itself called no entry point.
  ASSERT_TRUE(D2XXLibraryLoaded());
  EXPECT_NE(FT_SetBaudRate(TestHandle(), 9600), NotLoaded);
  EXPECT_EQ(Stub.Log(), "FT_SetBaudRate " + Hex(TestHandle()) + " 9600\n");
}

}  // namespace
}  // namespace ulvar
