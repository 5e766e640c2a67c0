// thermosim: serves fake thermometers until killed (or for --duration).
//
//   thermosim [defaults] (--pty LINK | --tcp PORT) [options] ... [--duration MS]
//
// Options after a --pty or --tcp apply to that device; options before the first are defaults for all.
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/Tick.h"
#include "tools/thermosim/ByteText.h"
#include "tools/thermosim/Curve.h"
#include "tools/thermosim/PtyDevice.h"
#include "tools/thermosim/TcpDevice.h"
#include "tools/thermosim/TcpFleet.h"

using ulvar::TTcpDevice;
using ulvar::TTcpDeviceConfig;
using ulvar::thermosim::TPtyDevice;
using ulvar::thermosim::TPtyDeviceConfig;
using ulvar::thermosim::TPtyMode;

namespace {

const char* const Usage =
    "usage: thermosim [defaults] (--pty LINK | --tcp PORT) [options] ... [--duration MS]\n"
    "  --pty LINK                  serve a thermometer on a pseudo-terminal, linked at LINK\n"
    "                              (e.g. $ULVAR_COM_DIR/com7 or $WINEPREFIX/dosdevices/com7)\n"
    "  --tcp PORT                  serve a thermometer on 127.0.0.1:PORT (0: any free port)\n"
    "  --value V                   the reading, default +023.5\n"
    "  --curve LOW:HIGH:SECONDS    instead of a fixed value, a day's temperature curve compressed\n"
    "                              into SECONDS: LOW at 05:00, HIGH at 17:00, the simulator's\n"
    "                              start at midnight; e.g. --curve 14.5:23:600 (a day in 10 min)\n"
    "  --text T                    the line sent in normal mode, default V followed by C and CR;\n"
    "                              escapes \\r \\n \\t \\\\ \\xHH\n"
    "  --period MS                 time between lines, default 1000\n"
    "  --mode M                    normal, kavrine, b1e1, silent, garbage or flood\n"
    "  --garbage-bytes N           bytes per period in garbage mode (pty), default 16\n"
    "  --disconnect-after MS       vanish after MS milliseconds (tcp: close each client then)\n"
    "  --disconnect-after-lines N  vanish after N lines (tcp: close each client then)\n"
    "  --fleet N                   N more thermometers on TCP ports of the system's choice, all\n"
    "                              served by one event loop (the defaults' --period, --value,\n"
    "                              --text); on its end the simulator prints its CPU share\n"
    "  --fleet-silent N            N more on that loop that accept and never send\n"
    "  --fleet-noaccept N          N more that listen and never accept\n"
    "  --fleet-trickle N           N more that send their line a byte a second\n"
    "  --duration MS               end after MS milliseconds (default: run until killed)\n";

// Exits with status 2 after the message and usage; failures while starting devices return 1
// instead.
[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "thermosim: " << message << "\n" << Usage;
  std::exit(2);
}

// Accepts only values that fit int32_t and are not negative, so at most 2147483647.
uint32_t Number(const std::string& option, const std::string& text) {
  int32_t value = 0;
  if (!ulvar::TryStrToInt(text, value) || value < 0) Fail(option + " needs a number, not '" + text + "'");
  return static_cast<uint32_t>(value);
}

// Config begins as a copy of the defaults at the point where the device is named, and for a TCP
// device it is translated by TcpConfig.
struct TDeviceSpec {
  bool Tcp = false;
  uint16_t Port = 0;
  TPtyDeviceConfig Config;  // the options of either kind
};

// The same options for the TCP device: it sends whole lines in the line modes.
TTcpDeviceConfig TcpConfig(const TDeviceSpec& spec) {
  const TPtyDeviceConfig& c = spec.Config;
  TTcpDeviceConfig tcp;
  tcp.Port = spec.Port;
  tcp.IntervalMs = c.PeriodMs;
  tcp.Text = ulvar::thermosim::DeviceLine(c);
  // With a value source, each call builds a fresh line from a copy of c holding the current value.
  if (c.ValueSource) {
    tcp.TextSource = [c] {
      TPtyDeviceConfig now = c;
      now.Value = c.ValueSource();
      return ulvar::thermosim::DeviceLine(now);
    };
  }
  switch (c.Mode) {
    case TPtyMode::Silent:
      tcp.Output = TTcpDeviceConfig::TOutput::Silent;
      break;
    case TPtyMode::Garbage:
      tcp.Output = TTcpDeviceConfig::TOutput::Garbage;
      break;
    case TPtyMode::Flood:
      tcp.Output = TTcpDeviceConfig::TOutput::Flood;
      break;
    // The remaining pty modes send the DeviceLine text as a reading every period.
    default:
      tcp.Output = TTcpDeviceConfig::TOutput::Reading;
  }
  tcp.CloseAfterMs = c.DisconnectAfterMs;
  // For example, 3 lines of an 8-byte text give 24 bytes; 0 lines give 0, which means no limit.
  tcp.CloseAfterBytes = uint64_t{c.DisconnectAfterLines} * tcp.Text.size();
  return tcp;
}

// One served device: what it is called in the output and how to read what it received.
struct TServed {
  std::string Name;
  std::function<std::string()> Received;
  // Keeps the device alive alongside the Received closure; both are released when served is
  // destroyed.
  std::shared_ptr<void> Device;
  // Received bytes already printed.
  size_t Reported = 0;
};

}  // namespace

int main(int argc, char** argv) {
  TPtyDeviceConfig defaults;
  std::vector<TDeviceSpec> specs;
  int64_t durationMs = -1;  // run until killed
  std::vector<std::pair<ulvar::thermosim::TFleetKind, uint32_t>> fleet;
  // Program start stands for midnight of every curve's day.
  const auto midnight = std::chrono::steady_clock::now();  // of a curve's day

  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << Usage;
      return 0;
    }
    // Every option but --help takes a value, so a trailing option without one fails.
    if (i + 1 >= argc) Fail("incomplete option " + option);
    std::string value = argv[++i];
    // Before the first --pty or --tcp, options change the defaults; after it, only the last named
    // device.
    TPtyDeviceConfig& target = specs.empty() ? defaults : specs.back().Config;
    if (option == "--pty") {
      // The new device copies the defaults as they stand at this point.
      specs.push_back({false, 0, defaults});
      specs.back().Config.LinkPath = value;
    } else if (option == "--tcp") {
      uint32_t port = Number(option, value);
      if (port > 65535) Fail("--tcp needs a port number, not '" + value + "'");
      specs.push_back({true, static_cast<uint16_t>(port), defaults});
    } else if (option == "--value") {
      target.Value = value;
      // Clearing the source lets a later --value override an earlier --curve.
      target.ValueSource = nullptr;
    } else if (option == "--curve") {
      ulvar::thermosim::TCurve curve;
      if (!ulvar::thermosim::ParseCurve(value, curve))
        Fail("--curve needs LOW:HIGH:SECONDS, not '" + value + "'");
      // Computes the value from milliseconds since midnight on each call, on whatever thread asks
      // for it.
      target.ValueSource = [curve, midnight] {
        auto elapsed = std::chrono::steady_clock::now() - midnight;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        return ulvar::thermosim::DeviceValue(
            ulvar::thermosim::CurveTemperature(curve, static_cast<uint64_t>(ms)));
      };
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
    } else if (option == "--fleet") {
      fleet.emplace_back(ulvar::thermosim::TFleetKind::Talking, Number(option, value));
    } else if (option == "--fleet-silent") {
      fleet.emplace_back(ulvar::thermosim::TFleetKind::Silent, Number(option, value));
    } else if (option == "--fleet-noaccept") {
      fleet.emplace_back(ulvar::thermosim::TFleetKind::NoAccept, Number(option, value));
    } else if (option == "--fleet-trickle") {
      fleet.emplace_back(ulvar::thermosim::TFleetKind::Trickle, Number(option, value));
    } else if (option == "--duration") {
      durationMs = Number(option, value);
    } else {
      Fail("unknown option " + option);
    }
  }
  if (specs.empty() && fleet.empty()) Fail("nothing to serve");

  // Signals are taken in this thread only, so every device is closed and unlinked on the way out.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
  // Blocked before any device thread exists; new threads inherit this mask, so the signals stay
  // pending for sigtimedwait below instead of killing the process.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::vector<TServed> served;
  for (const TDeviceSpec& spec : specs) {
    try {
      if (spec.Tcp) {
        auto device = std::make_shared<TTcpDevice>(TcpConfig(spec));
        // Start gives the bound port, which is the system's choice for --tcp 0; the printed line
        // tells callers where to connect.
        std::string name = "127.0.0.1:" + std::to_string(device->Start());
        std::cout << "tcp " << name << std::endl;
        served.push_back({name, [device] { return device->Received(); }, device});
      } else {
        auto device = std::make_shared<TPtyDevice>(spec.Config);
        std::cout << "pty " << spec.Config.LinkPath << " -> " << device->SlavePath() << std::endl;
        served.push_back({spec.Config.LinkPath, [device] { return device->Received(); }, device});
      }
    } catch (const std::exception& e) {
      std::cerr << "thermosim: " << e.what() << "\n";
      return 1;
    }
  }
  std::unique_ptr<ulvar::thermosim::TTcpFleet> loop;
  if (!fleet.empty()) {
    try {
      // Fleet devices take the line and period from the defaults only, not from any device's
      // options.
      loop = std::make_unique<ulvar::thermosim::TTcpFleet>(ulvar::thermosim::DeviceLine(defaults),
                                                           defaults.PeriodMs);
      for (const auto& [kind, count] : fleet)
        for (uint32_t n = 0; n < count; ++n) std::cout << "tcp 127.0.0.1:" << loop->Add(kind) << "\n";
      loop->Start();
    } catch (const std::exception& e) {
      std::cerr << "thermosim: " << e.what() << "\n";
      return 1;
    }
  }
  // Printed once every device listens, so a caller may connect as soon as it reads this.
  std::cout << "ready" << std::endl;
  const auto wallStart = std::chrono::steady_clock::now();

  const uint32_t started = ulvar::GetTickCount();
  for (;;) {
    timespec tick{0, 100 * 1000 * 1000};
    // Waits up to 100 ms for a stop signal; a positive return is the signal number, while a
    // timeout returns -1 and polling goes on.
    if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) break;
    for (TServed& device : served) {
      std::string received = device.Received();
      // A record shorter than what was printed restarts printing from its start.
      if (received.size() < device.Reported) device.Reported = 0;  // the device trimmed its record
      if (received.size() > device.Reported) {
        // Only the new tail is printed, escaped so control bytes show.
        std::cout << "received " << device.Name << ": "
                  << ulvar::thermosim::EscapeBytes(received.substr(device.Reported)) << std::endl;
        device.Reported = received.size();
      }
    }
    // The unsigned difference of 32-bit ticks survives a wraparound: from 4294967000 to 200 it is
    // 496.
    if (durationMs >= 0 && ulvar::GetTickCount() - started >= static_cast<uint32_t>(durationMs)) break;
  }
  if (loop) {
    // Stopped before measuring, so the fleet thread's time is counted in full.
    loop->Stop();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // User plus system time of the whole process: all threads, the other devices included.
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // Wall time is floored at 1 ms so the division never divides by zero; 0.5 s of CPU in 10 s
    // prints 5 % of a core.
    std::cout << "cpu " << cpu << " s in " << wall << " s: " << 100 * cpu / std::max(wall, 1e-3)
              << " % of a core, " << loop->Accepted() << " clients" << std::endl;
  }
  // Returning destroys loop and served, which releases every device.
  return 0;
}
