#include "platform/TraceMirror.h"

#include <windows.h>
#include <string>

namespace ulvar {

namespace {

using TFindWindow = HWND(WINAPI*)(LPCSTR, LPCSTR);
using TSendMessageTimeout = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);

struct TUser32 {
  TFindWindow FindWindow = nullptr;
  TSendMessageTimeout SendMessageTimeout = nullptr;
};

// user32 is loaded only once a trace is sent: a console process that has loaded it no longer gets
// the shutdown event, and the logger needs that event to write what it holds before a reboot.
const TUser32& User32() {
  static const TUser32 functions = [] {
    TUser32 found;
    HMODULE module = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) module = ::LoadLibraryW(L"user32.dll");  // a system without the safe search flags
    if (!module) return found;
    found.FindWindow =
        reinterpret_cast<TFindWindow>(reinterpret_cast<void (*)()>(::GetProcAddress(module, "FindWindowA")));
    found.SendMessageTimeout = reinterpret_cast<TSendMessageTimeout>(
        reinterpret_cast<void (*)()>(::GetProcAddress(module, "SendMessageTimeoutA")));
    return found;
  }();
  return functions;
}

}  // namespace

void SendTraceToTerminal(uint8_t kind, std::string_view data) {
  if (data.empty()) return;
  const TUser32& user32 = User32();
  if (!user32.FindWindow || !user32.SendMessageTimeout) return;
  HWND terminal = user32.FindWindow(TerminalWindowClass, nullptr);
  if (!terminal) return;

  std::string text;
  text.reserve(data.size() + 1);
  text += static_cast<char>(kind);
  text += data;
  if (text.size() > MAXDWORD) return;
  COPYDATASTRUCT copy{};
  copy.dwData = 0;
  copy.cbData = static_cast<DWORD>(text.size());  // no terminating zero
  copy.lpData = text.data();
  // wParam names the sending window; a console program has none. A terminal that does not answer
  // in time, or is already known to hang, loses this trace instead of stopping the link.
  DWORD_PTR answer = 0;
  user32.SendMessageTimeout(terminal, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                            SMTO_BLOCK | SMTO_ABORTIFHUNG, TraceWindowTimeoutMs, &answer);
}

}  // namespace ulvar
