#include "platform/TraceMirror.h"

#include <windows.h>
#include <string>

namespace ulvar {

void SendTraceToTerminal(uint8_t kind, std::string_view data) {
  if (data.empty()) return;
  HWND terminal = ::FindWindowA(TerminalWindowClass, nullptr);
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
  ::SendMessageTimeoutA(terminal, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                        SMTO_BLOCK | SMTO_ABORTIFHUNG, TraceWindowTimeoutMs, &answer);
}

}  // namespace ulvar
