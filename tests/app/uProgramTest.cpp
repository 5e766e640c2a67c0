#include "app/uProgram.h"

#include <gtest/gtest.h>

#include "platform/Config.h"

#if ULVAR_WINDOWS
#include <windows.h>

#include <string>

#include "platform/DynLib.h"
#endif

namespace ulvar {
namespace {

TEST(ProgramTest, ConsoleEventNames) {
  const char* expected[] = {"CTRL_C_EVENT",  "CTRL_BREAK_EVENT",  "CTRL_CLOSE_EVENT",    "UNKNOWN_EVENT",
                            "UNKNOWN_EVENT", "CTRL_LOGOFF_EVENT", "CTRL_SHUTDOWN_EVENT", "UNKNOWN_EVENT"};
  for (uint32_t event = 0; event < 8; ++event)
    EXPECT_STREQ(ConsoleEventName(event), expected[event]) << event;
  EXPECT_STREQ(ConsoleEventName(0xFFFFFFFFu), "UNKNOWN_EVENT");
}

TEST(ProgramTest, HelpRule) {
  TParamRec p;
  EXPECT_TRUE(HelpWanted(p));  // nothing to do
  p.Logging = false;
  p.SaveToFile = true;
  EXPECT_TRUE(HelpWanted(p));  // /nolog, /file=, /format= alone
  p.AllUsbDevices = true;
  EXPECT_FALSE(HelpWanted(p));
  p.AllUsbDevices = false;
  p.AllComPorts = true;
  EXPECT_FALSE(HelpWanted(p));
  p.AllComPorts = false;
  p.HasConnection = true;
  EXPECT_FALSE(HelpWanted(p));
  p.ShowHelp = true;
  EXPECT_TRUE(HelpWanted(p));  // /? wins over everything
}

#if ULVAR_WINDOWS
// Ulvarconsole /? in a console of yellow on blue: the title green on that blue, the rest and the
// console afterwards in the console's own colours.
TEST(ProgramTest, TheHelpKeepsTheConsolesColours) {
  // A console of this test's own (the one of a test run may be nobody's screen), given back after.
  const DWORD stdIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE std[3];
  for (int i = 0; i < 3; ++i) std[i] = ::GetStdHandle(stdIds[i]);
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole());
  struct TGiveBack {
    const DWORD* Ids;
    HANDLE* Handles;
    ~TGiveBack() {
      ::FreeConsole();
      ::AttachConsole(ATTACH_PARENT_PROCESS);
      for (int i = 0; i < 3; ++i) ::SetStdHandle(Ids[i], Handles[i]);
    }
  } giveBack{stdIds, std};
  HANDLE console = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  ::SetConsoleScreenBufferSize(console, {120, 300});  // the whole help without scrolling
  ASSERT_TRUE(::SetConsoleTextAttribute(console, 0x1E));
  CONSOLE_SCREEN_BUFFER_INFO start{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &start));

  std::string command = '"' + ExecutableFolder() + "\\..\\app\\Ulvarconsole.exe\" /?";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  CONSOLE_SCREEN_BUFFER_INFO end{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &end));
  EXPECT_EQ(end.wAttributes, 0x1E);
  // Line 1 is the title, line 4 the program's name.
  auto line = [&](SHORT offset, std::string& text, WORD& attribute) {
    COORD at{2, static_cast<SHORT>(start.dwCursorPosition.Y + offset)};
    char chars[16] = {};
    DWORD count = 0;
    ::ReadConsoleOutputCharacterA(console, chars, sizeof chars - 1, at, &count);
    ::ReadConsoleOutputAttribute(console, &attribute, 1, at, &count);
    text = chars;
  };
  std::string text;
  WORD attribute = 0;
  line(1, text, attribute);
  EXPECT_EQ(text, "Thermometer rea");
  EXPECT_EQ(attribute, 0x12);
  line(4, text, attribute);
  EXPECT_EQ(text, "Ulvarconsole.ex");
  EXPECT_EQ(attribute, 0x1E);
  ::CloseHandle(console);
}
#endif

}  // namespace
}  // namespace ulvar
