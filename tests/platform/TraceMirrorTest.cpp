/*
 * Tests SendTraceToTerminal, which hands a kind byte and trace data to a terminal outside the
 * process. On POSIX a fixture creates a private runtime directory, points XDG_RUNTIME_DIR at it,
 * and binds a Unix datagram socket at the name the sender looks for. The tests then read datagrams
 * with a time-out and check the framing, the splitting into TraceDatagramData-sized pieces, that
 * empty data sends nothing, that a socket with another owner, a symlink or a plain file receives
 * nothing, that sends never block, and the fallback to /tmp. On Windows a helper program opens a
 * window of TerminalWindowClass and records every message it receives to a file, which the test
 * reads after closing the window.
 */
#include "platform/TraceMirror.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/Config.h"
#include "platform/DynLib.h"

#if ULVAR_WINDOWS
#include <windows.h>

#include <fstream>
#include <sstream>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace ulvar {
namespace {

using namespace std::string_literals;

// Uses steady_clock, so changes to the wall clock cannot distort the elapsed time.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

#if ULVAR_POSIX

// A terminal of our own: a Unix datagram socket in a fresh XDG_RUNTIME_DIR.
class TraceMirrorTest : public ::testing::Test {
 protected:
  // The previous value is kept so TearDown can restore it, or unset the variable if it was absent.
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created directory.
  void SetUp() override {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) OldRuntimeDir = old;
    char pattern[] = "/tmp/ulvar-trace-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
    Dir = pattern;
    ::setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
    // The sender looks for this name inside XDG_RUNTIME_DIR, and Listen binds here.
    SocketPath = Dir + "/TfMainMarlitTerm";
  }
  // Order matters: the socket is closed and its file unlinked before rmdir, which fails on a
  // directory that is not empty.
  void TearDown() override {
    if (Listener >= 0) ::close(Listener);
    ::unlink(SocketPath.c_str());
    ::rmdir(Dir.c_str());
    if (OldRuntimeDir)
      ::setenv("XDG_RUNTIME_DIR", OldRuntimeDir->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

  // Binds the terminal's socket at Path; false when the name is taken.
  bool Listen(const std::string& path) {
    // SOCK_CLOEXEC keeps the descriptor out of any child process.
    Listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-initialised and strncpy copies at most one byte less than the field, so
    // the path always ends in a zero byte; a longer path is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return ::bind(Listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }

  // The next datagram, or nothing within TimeoutMs.
  std::optional<std::string> Receive(int timeoutMs = 2000) {
    // poll returns 0 on time-out and -1 on error, and both yield nullopt.
    pollfd wait{Listener, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) != 1) return std::nullopt;
    // The buffer is 1024 bytes larger than any valid piece, so an oversize datagram shows up as a
    // wrong length instead of being cut to the expected size.
    std::string buffer(TraceDatagramData + 1024, '\0');
    ssize_t length = ::recv(Listener, buffer.data(), buffer.size(), 0);
    if (length < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(length));
    return buffer;
  }

  std::optional<std::string> OldRuntimeDir;
  std::string Dir;
  std::string SocketPath;
  int Listener = -1;
};

TEST_F(TraceMirrorTest, KindAndDataArriveAsOneDatagram) {
  ASSERT_TRUE(Listen(SocketPath));
  // One datagram holds the kind byte followed by the data.
  SendTraceToTerminal(2, "abc");
  EXPECT_EQ(Receive(),
            "\x02"
            "abc"s);
  // The s literal keeps the embedded NUL, and the NUL and high bytes must arrive unchanged.
  SendTraceToTerminal(1, "\0\xff\r\n"s);
  EXPECT_EQ(Receive(), "\x01\0\xff\r\n"s);
  // The trace must not produce a second datagram.
  EXPECT_EQ(Receive(50), std::nullopt);
}

TEST_F(TraceMirrorTest, AnEmptyTraceSendsNothing) {
  ASSERT_TRUE(Listen(SocketPath));
  // Because nothing is sent for the empty data, the first datagram received belongs to the second
  // call.
  SendTraceToTerminal(2, "");
  SendTraceToTerminal(1, "x");
  EXPECT_EQ(Receive(), "\x01x"s);
}

TEST_F(TraceMirrorTest, ALongTraceArrivesInPiecesEachLedByTheKind) {
  ASSERT_TRUE(Listen(SocketPath));
  // For example, 2*TraceDatagramData+1000 bytes arrive as pieces of TraceDatagramData,
  // TraceDatagramData and 1000 bytes, each one byte longer for the leading kind.
  std::string data(2 * TraceDatagramData + 1000, '\0');
  // Multiplying by 7 makes each byte depend on its position, so a lost, repeated or reordered
  // piece changes the joined result.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  SendTraceToTerminal(1, data);
  std::string joined;
  for (size_t expected : {TraceDatagramData, TraceDatagramData, size_t{1000}}) {
    std::optional<std::string> piece = Receive();
    ASSERT_TRUE(piece);
    ASSERT_EQ(piece->size(), expected + 1);
    EXPECT_EQ((*piece)[0], '\x01');
    joined += piece->substr(1);
  }
  EXPECT_EQ(joined, data);
}

TEST_F(TraceMirrorTest, OnlyASocketOfOurOwnReceives) {
  // Another user's socket: we run as root in CI and hand it to nobody.
  ASSERT_TRUE(Listen(SocketPath));
  // The socket is bound before the check so it belongs to this process; handing it to another
  // owner needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  ASSERT_EQ(::chown(SocketPath.c_str(), 65534, 65534), 0) << std::strerror(errno);
  SendTraceToTerminal(2, "abc");
  EXPECT_EQ(Receive(100), std::nullopt);
}

TEST_F(TraceMirrorTest, ASymlinkOrPlainFileInTheSocketsPlaceReceivesNothing) {
  // A symlink, even one of ours and to a socket of ours, is not the terminal's socket.
  std::string real = Dir + "/real";
  ASSERT_TRUE(Listen(real));
  // The expected name now points through a symlink to a real socket that is bound.
  ASSERT_EQ(::symlink(real.c_str(), SocketPath.c_str()), 0);
  SendTraceToTerminal(2, "abc");
  EXPECT_EQ(Receive(100), std::nullopt);
  ::unlink(real.c_str());

  // The symlink is replaced by a regular file at the same name.
  ASSERT_EQ(::unlink(SocketPath.c_str()), 0);
  FILE* file = std::fopen(SocketPath.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  SendTraceToTerminal(2, "abc");  // nothing to check but that it returns
  // The sender must leave the plain file in place and not remove or replace it.
  EXPECT_EQ(::access(SocketPath.c_str(), F_OK), 0);
}

TEST_F(TraceMirrorTest, AFullOrAbsentTerminalNeverHoldsUpTheSender) {
  // No socket exists yet, and the call must simply return.
  SendTraceToTerminal(2, "nobody listens");

  ASSERT_TRUE(Listen(SocketPath));
  auto start = std::chrono::steady_clock::now();
  // Nothing reads during this loop, so once the receiver's queue is full, further sends must give
  // up instead of waiting.
  for (int i = 0; i < 500; ++i) SendTraceToTerminal(2, std::string(4000, 'x'));
  // A blocking send would wait for a reader forever; this bound only catches that.
  EXPECT_LT(MillisecondsSince(start), 10000.0);
  std::optional<std::string> first = Receive();
  ASSERT_TRUE(first);
  // The first queued datagram arrives whole even though later sends may have been dropped.
  EXPECT_EQ(*first, "\x02" + std::string(4000, 'x'));
}

TEST_F(TraceMirrorTest, WithoutARuntimeDirTheSocketLivesInTmp) {
  const std::string tmpSocket = "/tmp/TfMainMarlitTerm";
  struct stat existing;
  // Both checks skip the test instead of disturbing a shared path that is already in use.
  if (::lstat(tmpSocket.c_str(), &existing) == 0) GTEST_SKIP() << tmpSocket << " is in use";
  if (!Listen(tmpSocket)) GTEST_SKIP() << tmpSocket << " is in use";
  // An unset, empty or relative XDG_RUNTIME_DIR all make the sender use /tmp.
  for (const char* runtimeDir : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    if (runtimeDir)
      ::setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    SendTraceToTerminal(2, "abc");
    EXPECT_EQ(Receive(),
              "\x02"
              "abc"s)
        << (runtimeDir ? runtimeDir : "(unset)");
  }
  ::unlink(tmpSocket.c_str());
}

#else  // ULVAR_WINDOWS

// The stand-in terminal (tools/termwindow), started beside this executable.
class TermWindow {
 public:
  // GetTempFileNameA creates a unique name, and the file is deleted so that the helper creates the
  // record itself. The command passes the record path and delayMs to the helper.
  explicit TermWindow(DWORD delayMs = 0) {
    char dir[MAX_PATH];
    char file[MAX_PATH];
    ::GetTempPathA(MAX_PATH, dir);
    ::GetTempFileNameA(dir, "trc", 0, file);
    RecordPath = file;
    ::DeleteFileA(file);
    std::string command = '"' + ExecutableFolder() + "\\termwindow.exe\" \"" + RecordPath + "\" 30000 " +
                          std::to_string(delayMs);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    Started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &Process);
  }
  // Close runs first so the helper has ended before its handles are closed and its record is
  // deleted.
  ~TermWindow() {
    Close();
    if (Started) {
      ::CloseHandle(Process.hThread);
      ::CloseHandle(Process.hProcess);
    }
    ::DeleteFileA(RecordPath.c_str());
  }

  // Waits for the window; explains why when it does not come.
  ::testing::AssertionResult WaitForWindow() {
    if (!Started) return ::testing::AssertionFailure() << "termwindow.exe did not start";
    // Polls up to 200 times at 50 ms intervals, and stops early if the helper has already exited.
    for (int i = 0; i < 200; ++i) {
      if ((Window = ::FindWindowA(TerminalWindowClass, nullptr))) return ::testing::AssertionSuccess();
      DWORD code = STILL_ACTIVE;
      if (::GetExitCodeProcess(Process.hProcess, &code) && code != STILL_ACTIVE)
        return ::testing::AssertionFailure() << "termwindow.exe ended with " << code
                                             << (code == 3 ? " (no window: wine without a display needs "
                                                             "HKCU\\Software\\Wine\\Drivers Graphics=null)"
                                                           : "");
      ::Sleep(50);
    }
    return ::testing::AssertionFailure() << "no window of the class TfMainMarlitTerm";
  }

  // Closes the window, waits for the program's end and returns what it recorded.
  std::string Close() {
    // Only the first call does the work; later calls, including the one in the destructor, return
    // empty.
    if (!Started || Closed) return {};
    Closed = true;
    if (Window) ::PostMessageA(Window, WM_CLOSE, 0, 0);
    // If the helper is still running after 15 s, it is terminated so the test cannot hang; the
    // record is read in either case.
    if (::WaitForSingleObject(Process.hProcess, 15000) != WAIT_OBJECT_0)
      ::TerminateProcess(Process.hProcess, 1);
    std::ifstream in(RecordPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string RecordPath;
  PROCESS_INFORMATION Process{};
  BOOL Started = FALSE;
  bool Closed = false;
  HWND Window = nullptr;
};

TEST(TraceMirrorTest, KindAndDataReachTheTerminalWindow) {
  // A window that is already open would receive this test's traces instead of the helper's.
  ASSERT_EQ(::FindWindowA(TerminalWindowClass, nullptr), nullptr) << "a terminal window is already open";
  SendTraceToTerminal(2, "no window yet");  // nothing to check but that it returns

  TermWindow terminal;
  ASSERT_TRUE(terminal.WaitForWindow());
  SendTraceToTerminal(2, "abc");
  // The empty trace leaves no record, which is why only two lines are expected.
  SendTraceToTerminal(2, "");
  SendTraceToTerminal(1, "\0\xff"s);
  // The size counts the kind byte, so "abc" gives 4, and the data is dumped in hex.
  EXPECT_EQ(terminal.Close(),
            "wparam=0 dwdata=0 size=4 data=02616263\n"
            "wparam=0 dwdata=0 size=3 data=0100ff\n");
}

TEST(TraceMirrorTest, AHungTerminalWindowHoldsUpTheSenderOnlyBriefly) {
  // The helper delays its handling, and the sender must give up well before that delay ends.
  TermWindow terminal(3000);
  ASSERT_TRUE(terminal.WaitForWindow());
  auto start = std::chrono::steady_clock::now();
  SendTraceToTerminal(2, "abc");
  EXPECT_LT(MillisecondsSince(start), 2500.0);
}

#endif

}  // namespace
}  // namespace ulvar
