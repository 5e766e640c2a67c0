// The real Ulvarsetup.exe given texts beyond ASCII on its command line: its dialog shows them as
// they were given, and it prints them back in the encoding its caller gave them in.
#include "platform/Config.h"

#if ULVAR_WINDOWS

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "comm/uf_TCPSetup.h"
#include "platform/DynLib.h"
#include "platform/win32/WidePath.h"
#include "ui/Driver.h"

namespace ulvar::test {
namespace {

struct TSetupResult {
  DWORD ExitCode = 0;
  std::string Output;
  std::string Errors;
};

// Reads a pipe to its end on a thread of its own, so that the program never waits for it.
class TPipeReader {
 public:
  TPipeReader() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    ::CreatePipe(&Read, &Write, &inherit, 0);
    ::SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
  }
  ~TPipeReader() {
    CloseWriteEnd();
    if (Reader.joinable()) Reader.join();
    ::CloseHandle(Read);
  }
  HANDLE WriteEnd() const { return Write; }
  // After the program has started with the write end.
  void Start() {
    CloseWriteEnd();
    Reader = std::thread([this] {
      char buffer[256];
      DWORD count = 0;
      while (::ReadFile(Read, buffer, sizeof buffer, &count, nullptr) && count > 0)
        Text.append(buffer, count);
    });
  }
  std::string Finish() {
    if (Reader.joinable()) Reader.join();
    return Text;
  }

 private:
  void CloseWriteEnd() {
    if (Write != nullptr) ::CloseHandle(Write);
    Write = nullptr;
  }
  HANDLE Read = nullptr;
  HANDLE Write = nullptr;
  std::thread Reader;
  std::string Text;
};

// Starts Ulvarsetup.exe with Argument, takes Steps on its TCP dialog and waits for its end.
TSetupResult RunSetup(const std::wstring& argument, const std::function<void(TDriver&)>& steps) {
  const std::wstring program = WideFromPath(ExecutableFolder()) + L"\\..\\app\\Ulvarsetup.exe";
  std::wstring command = L"\"" + program + L"\" \"" + argument + L"\"";
  TPipeReader out, err;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out.WriteEnd();
  startup.hStdError = err.WriteEnd();
  PROCESS_INFORMATION process{};
  TSetupResult result;
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    ADD_FAILURE() << "Ulvarsetup.exe did not start: " << ::GetLastError();
    return result;
  }
  out.Start();
  err.Start();
  DriveThread(process.dwThreadId, TfTCPIPDialog(), steps);
  if (::WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "Ulvarsetup.exe did not end";
    ::TerminateProcess(process.hProcess, 99);
  }
  ::GetExitCodeProcess(process.hProcess, &result.ExitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  result.Output = out.Finish();
  result.Errors = err.Finish();
  return result;
}

// A keystroke in the host field and its undo: the dialog takes the field's text back.
void KeystrokeAndOk(TDriver& user) {
  Win32TypeAtEnd(user, "txtHost", "x\b");
  user.Click("cmdOK");
}

TEST(SetupProgramText, WhatTheCodePageHoldsIsShownAndPrintedBackUnchanged) {
  const std::wstring host = L"ger\u00e4t-\u00fc.local";
  bool exact = false;
  const std::string ansiHost = AnsiFromWide(host, &exact);
  ASSERT_TRUE(exact) << "the ANSI code page " << ::GetACP() << " lacks a letter of the host";
  TSetupResult run = RunSetup(L"provider=TCP_CLIENT;host=" + host + L";port=10001", [&](TDriver& user) {
    EXPECT_EQ(user.Text("txtHost"), Utf8FromWide(host));
    KeystrokeAndOk(user);
  });
  EXPECT_EQ(run.ExitCode, 0u) << run.Errors;
  EXPECT_EQ(run.Output, "provider=TCP_CLIENT;host=" + ansiHost + ";port=10001\r\n");
}

// Letters that the code page lacks are shown as given; printed, they would turn into others, so
// the program says so instead.
TEST(SetupProgramText, WhatTheCodePageLacksIsShownButNeverPrintedAltered) {
  const std::wstring host = L"\u0436\u0443\u0440\u043d\u0430\u043b.local";  // журнал
  bool exact = true;
  AnsiFromWide(host, &exact);
  if (exact) GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " holds the host";
  TSetupResult run = RunSetup(L"provider=TCP_CLIENT;host=" + host + L";port=10001", [&](TDriver& user) {
    EXPECT_EQ(user.Text("txtHost"), Utf8FromWide(host));
    KeystrokeAndOk(user);
  });
  EXPECT_EQ(run.ExitCode, 2u);
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(run.Errors,
            "Ulvarsetup: the connection string holds characters that the system's ANSI code page cannot "
            "hold\r\n");
}

}  // namespace
}  // namespace ulvar::test

#endif
