// thermosim: serves fake thermometers until killed (or for --duration).
//
//   thermosim [defaults] --pty LINK [options] [--pty LINK2 [options]] ... [--duration MS]
//
// Options after a --pty apply to that device; options before the first --pty are defaults for all.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/Tick.h"
#include "tools/thermosim/ByteText.h"
#include "tools/thermosim/PtyDevice.h"

using ulvar::thermosim::TPtyDevice;
using ulvar::thermosim::TPtyDeviceConfig;

namespace {

const char* const Usage =
    "usage: thermosim [defaults] --pty LINK [options] [--pty LINK ...] [--duration MS]\n"
    "  --pty LINK                serve a thermometer on a pseudo-terminal, linked at LINK\n"
    "                            (e.g. $ULVAR_COM_DIR/com7 or $WINEPREFIX/dosdevices/com7)\n"
    "  --value V                 the reading, default +023.5\n"
    "  --text T                  the line sent in normal mode, default V followed by C and CR;\n"
    "                            escapes \\r \\n \\t \\\\ \\xHH\n"
    "  --period MS               time between lines, default 1000\n"
    "  --mode M                  normal, kavrine, b1e1, silent, garbage or flood\n"
    "  --garbage-bytes N         bytes per period in garbage mode, default 16\n"
    "  --disconnect-after MS     vanish after MS milliseconds\n"
    "  --disconnect-after-lines N  vanish after N lines\n"
    "  --duration MS             end after MS milliseconds (default: run until killed)\n";

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "thermosim: " << message << "\n" << Usage;
  std::exit(2);
}

uint32_t Number(const std::string& option, const std::string& text) {
  int32_t value = 0;
  if (!ulvar::TryStrToInt(text, value) || value < 0) Fail(option + " needs a number, not '" + text + "'");
  return static_cast<uint32_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  TPtyDeviceConfig defaults;
  std::vector<TPtyDeviceConfig> devices;
  int64_t durationMs = -1;  // run until killed

  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << Usage;
      return 0;
    }
    if (i + 1 >= argc)
      Fail(option == "--pty" ? "--pty needs a link path" : "unknown or incomplete option " + option);
    std::string value = argv[++i];
    TPtyDeviceConfig& target = devices.empty() ? defaults : devices.back();
    if (option == "--pty") {
      devices.push_back(defaults);
      devices.back().LinkPath = value;
    } else if (option == "--value") {
      target.Value = value;
    } else if (option == "--text") {
      if (!ulvar::thermosim::UnescapeBytes(value, target.Text)) Fail("bad escape in '" + value + "'");
    } else if (option == "--period") {
      target.PeriodMs = Number(option, value);
    } else if (option == "--mode") {
      if (!ulvar::thermosim::ParsePtyMode(value, target.Mode)) Fail("unknown mode " + value);
    } else if (option == "--garbage-bytes") {
      target.GarbageBytes = Number(option, value);
    } else if (option == "--disconnect-after") {
      target.DisconnectAfterMs = Number(option, value);
    } else if (option == "--disconnect-after-lines") {
      target.DisconnectAfterLines = Number(option, value);
    } else if (option == "--duration") {
      durationMs = Number(option, value);
    } else {
      Fail("unknown option " + option);
    }
  }
  if (devices.empty()) Fail("nothing to serve");

  // Signals are taken in this thread only, so every device is closed and unlinked on the way out.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::vector<std::unique_ptr<TPtyDevice>> served;
  for (const TPtyDeviceConfig& config : devices) {
    try {
      served.push_back(std::make_unique<TPtyDevice>(config));
    } catch (const std::exception& e) {
      std::cerr << "thermosim: " << e.what() << "\n";
      return 1;
    }
    std::cout << "pty " << config.LinkPath << " -> " << served.back()->SlavePath() << std::endl;
  }
  std::cout << "ready" << std::endl;

  std::vector<size_t> reported(served.size(), 0);
  const uint32_t started = ulvar::GetTickCount();
  for (;;) {
    timespec tick{0, 100 * 1000 * 1000};
    if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) break;
    for (size_t d = 0; d < served.size(); ++d) {
      std::string received = served[d]->Received();
      if (received.size() < reported[d]) reported[d] = 0;  // the device trimmed its record
      if (received.size() > reported[d]) {
        std::cout << "received " << devices[d].LinkPath << ": "
                  << ulvar::thermosim::EscapeBytes(received.substr(reported[d])) << std::endl;
        reported[d] = received.size();
      }
    }
    if (durationMs >= 0 && ulvar::GetTickCount() - started >= static_cast<uint32_t>(durationMs)) break;
  }
  return 0;
}
