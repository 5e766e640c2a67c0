#include "platform/Config.h"

#if ULVAR_WINDOWS

#include "platform/win32/WidePath.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/CommandLine.h"

namespace ulvar {
namespace {

const std::vector<std::wstring> kNames = {
    L"plain.txt",
    L"\u0141\u00f3d\u017a.txt",                   // Łódź: two of its letters are not in code page 1252
    L"\u0436\u0443\u0440\u043d\u0430\u043b.txt",  // журнал
    L"ger\u00e4t-\u00fc.local",
    L"\U0001F600 face",  // beyond the first 65536 characters: two UTF-16 units
    L"lone \xD800 half",
    L"\x1B and \u00e4\x1B",  // the marker's own byte
};

TEST(WidePathTest, EveryNameComesBackExactly) {
  for (const std::wstring& name : kNames) {
    const std::string path = PathFromWide(name);
    EXPECT_EQ(WideFromPath(path), name) << path;
    // Nothing in the form would mean something to the template engine or a mask.
    for (char c : path) {
      auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x80 || byte == 0x1B) continue;
      EXPECT_NE(name.find(static_cast<wchar_t>(byte)), std::wstring::npos) << path;
    }
  }
}

TEST(WidePathTest, WhatTheCodePageHoldsKeepsItsBytes) {
  for (const std::wstring& name : kNames) {
    bool exact = false;
    std::string ansi = AnsiFromWide(name, &exact);
    if (exact && name.find(L'\x1B') == std::wstring::npos) {
      EXPECT_EQ(PathFromWide(name), ansi);
    }
  }
  if (::GetACP() != 1252) GTEST_SKIP() << "the bytes below are those of code page 1252";
  EXPECT_EQ(PathFromWide(L"\u0141\u00f3d\u017a.txt"),
            "\x1B\x80\x82\xC1\xF3"
            "d\x1B\x80\x82\xFA.txt");
  EXPECT_EQ(PathFromWide(L"\U0001F600"), "\x1B\x87\xEC\x80");
  // A single byte, such as CHR(233) gives, is the code page's character, as for the ANSI functions.
  EXPECT_EQ(WideFromPath("caf\xE9"), L"caf\u00e9");
  EXPECT_EQ(WideFromPath("\x1B\x80\x80"), L"\x1B\u20AC\u20AC");  // too short for a group
}

TEST(WidePathTest, BytesThatAreNoGroupStandForThemselves) {
  EXPECT_EQ(WideFromPath("a\x1B"
                         "b"),
            L"a\x1B"
            L"b");
  EXPECT_EQ(WideFromPath("\x1B\xFF\xFF\xFF").substr(0, 1), L"\x1B");  // beyond the last character
  EXPECT_EQ(WideFromPath(std::string("name\0rest", 9)), L"name");     // where an ANSI name ended
  EXPECT_EQ(WideFromPath(""), L"");
}

TEST(WidePathTest, OnlyLongNamesGetTheLongForm) {
  for (const char* name : {"a.txt", ".\\a.txt", "NUL", "CON", "\\\\.\\COM3", "\\\\?\\C:\\x.txt", ""})
    EXPECT_EQ(WidePath(name), WideFromPath(name)) << name;

  const std::string folder(200, 'f');
  const std::wstring wideFolder(200, L'f');
  std::wstring relative = WidePath(folder + "\\" + folder + "\\r.txt");
  wchar_t current[MAX_PATH];
  DWORD length = ::GetCurrentDirectoryW(MAX_PATH, current);
  std::wstring expected = std::wstring(L"\\\\?\\") + std::wstring(current, length);
  if (expected.back() != L'\\') expected += L'\\';
  EXPECT_EQ(relative, expected + wideFolder + L"\\" + wideFolder + L"\\r.txt");

  EXPECT_EQ(WidePath("C:\\" + folder + "/./" + folder + "/x/../r.txt"),
            L"\\\\?\\C:\\" + wideFolder + L"\\" + wideFolder + L"\\r.txt");
  EXPECT_EQ(WidePath("\\\\server\\share\\" + folder + "\\" + folder),
            L"\\\\?\\UNC\\server\\share\\" + wideFolder + L"\\" + wideFolder);
}

// The program's text is what the system's ANSI command line holds, item for item; an ASCII
// command line (this test's) reads the same in every form.
TEST(CommandLineFormsTest, TheTextIsTheAnsiCommandLine) {
  std::vector<std::string> text = GetProcessArguments();
  std::vector<std::string> ansi = SplitCommandLine(::GetCommandLineA());
  ASSERT_EQ(text.size(), ansi.size());
  for (size_t i = 1; i < text.size(); ++i) EXPECT_EQ(text[i], ansi[i]);
  EXPECT_EQ(GetProcessArguments(TArgumentForm::Path), text);
  EXPECT_EQ(GetProcessArguments(TArgumentForm::Utf8), text);
  EXPECT_EQ(text[0], AnsiFromWide(ProgramFileWide()));
}

TEST(CommandLineFormsTest, Utf8BecomesTheTextWhenTheCodePageHoldsIt) {
  std::string text;
  EXPECT_TRUE(TextFromUtf8("host=ger\xC3\xA4t", text));
  EXPECT_EQ(text, AnsiFromWide(L"host=ger\u00e4t"));
  bool exact = true;
  std::string ansi = AnsiFromWide(L"\u0436", &exact);
  EXPECT_EQ(TextFromUtf8("\xD0\xB6", text), exact);
  EXPECT_EQ(text, ansi);
}

}  // namespace
}  // namespace ulvar

#endif
