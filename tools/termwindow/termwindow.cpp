// A stand-in terminal window for the trace mirror's tests (Windows only).
//
//   termwindow <record file> [time-out ms] [delay ms]
//
// Registers the window class "TfMainMarlitTerm", makes one hidden top-level window of it and appends
// one line per WM_COPYDATA to the record file:
//   wparam=<hex> dwdata=<hex> size=<decimal> data=<hex bytes>
// Ends on WM_CLOSE, or after the time-out (default 30000 ms) so a failed test leaves nothing behind.
// With a delay, it sleeps that long before answering each WM_COPYDATA: a terminal that hangs.
// Prints "ready" once the window exists. Exit code 0; 2 for bad arguments; 3 when the window cannot be made
// (wine without a display needs its null graphics driver).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string recordPath;
DWORD delayMs = 0;
constexpr UINT_PTR TimeoutTimer = 1;

void Record(WPARAM wParam, const COPYDATASTRUCT& copy) {
  static const char digits[] = "0123456789abcdef";
  char head[96];
  std::snprintf(head, sizeof(head),
                "wparam=%llx dwdata=%llx size=%lu data=", static_cast<unsigned long long>(wParam),
                static_cast<unsigned long long>(copy.dwData), static_cast<unsigned long>(copy.cbData));
  std::string line = head;
  const auto* bytes = static_cast<const unsigned char*>(copy.lpData);
  for (DWORD i = 0; i < copy.cbData; ++i) {
    line += digits[bytes[i] >> 4];
    line += digits[bytes[i] & 15];
  }
  line += '\n';
  if (FILE* file = std::fopen(recordPath.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA:
      if (delayMs) ::Sleep(delayMs);
      Record(wParam, *reinterpret_cast<const COPYDATASTRUCT*>(lParam));
      return TRUE;
    case WM_TIMER:
      if (wParam == TimeoutTimer) ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: termwindow <record file> [time-out ms] [delay ms]\n");
    return 2;
  }
  recordPath = argv[1];
  UINT timeoutMs = argc > 2 ? static_cast<UINT>(std::strtoul(argv[2], nullptr, 10)) : 30000;
  delayMs = argc > 3 ? static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)) : 0;

  HINSTANCE instance = ::GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "TfMainMarlitTerm";
  if (!::RegisterClassA(&windowClass)) return 3;
  // Top-level (FindWindow does not see message-only windows) and never shown.
  HWND window = ::CreateWindowExA(0, windowClass.lpszClassName, "termwindow", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                  100, nullptr, nullptr, instance, nullptr);
  if (!window) return 3;
  ::SetTimer(window, TimeoutTimer, timeoutMs, nullptr);
  // A harness outside wine cannot look for the window itself: tell it that senders may start.
  std::puts("ready");
  std::fflush(stdout);

  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  return 0;
}
