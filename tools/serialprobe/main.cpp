// serialprobe: drives one serial-port component step by step and prints one result line per step.
//
//   serialprobe COMNUMBER STEP...
//
// Steps:
//   open, close, isopen, lost, avail, lines, purge-rx, purge-tx, second (open another component on
//   the same number)
//   close:MS      close, and say so when that took longer than MS
//   read:MS       wait up to MS for a CR, then take everything
//   read:MS:N     wait up to MS for N bytes, then take everything
//   write:TEXT    queue TEXT (escapes \r \n \t \\ \xHH)
//   dtr:0|1, rts:0|1, baud:N (user rate), insize:N, outsize:N, com:N, sleep:MS
//   events:MS     process messages for MS and tell whether data notifications arrived
//   cpu:MS        wait MS and tell whether this process kept a core busy meanwhile (over a third)
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Config.h"
#if ULVAR_WINDOWS
#include <windows.h>
#endif

#include "platform/AfComPort.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"
#include "platform/Tick.h"
#include "tools/thermosim/ByteText.h"

using namespace ulvar;

namespace {

int dataNotifications = 0;

struct TCounter {
  void DataRecived(TAfComPort*) { ++dataNotifications; }
};
TCounter counter;

// Processor time this process has used, in milliseconds.
uint64_t CpuMs() {
#if ULVAR_WINDOWS
  FILETIME created, exited, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ms = [](const FILETIME& t) { return ((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 10000; };
  return ms(kernel) + ms(user);
#else
  return static_cast<uint64_t>(std::clock()) * 1000 / CLOCKS_PER_SEC;
#endif
}

uint32_t Number(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value) || value < 0) throw Exception("not a number: " + text);
  return static_cast<uint32_t>(value);
}

// Splits "name:a:b" into its parts.
std::vector<std::string> Parts(const std::string& step) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = step.find(':', start);
    // A write takes the whole rest, colons included.
    if (colon == std::string::npos || (!parts.empty() && parts[0] == "write")) {
      parts.push_back(step.substr(start));
      return parts;
    }
    parts.push_back(step.substr(start, colon - start));
    start = colon + 1;
  }
}

std::string Run(TAfComPort& port, const std::string& step) {
  std::vector<std::string> p = Parts(step);
  const std::string& name = p[0];
  auto arg = [&](size_t i) -> const std::string& {
    if (p.size() <= i) throw Exception("missing argument");
    return p[i];
  };
  if (name == "open") {
    port.Open();
    return "ok";
  }
  if (name == "close") {
    bool wasOpen = port.IsOpen();
    uint32_t started = ulvar::GetTickCount();
    port.Close();
    uint32_t took = ulvar::GetTickCount() - started;
    if (p.size() > 1 && took > Number(p[1])) return "slow (" + std::to_string(took) + " ms)";
    return wasOpen ? "ok" : "not open";
  }
  if (name == "isopen") return port.IsOpen() ? "1" : "0";
  if (name == "lost") return port.DeviceLost() ? "1" : "0";
  if (name == "read") {
    uint32_t deadline = ulvar::GetTickCount() + Number(arg(1));
    size_t want = p.size() > 2 ? Number(p[2]) : 0;
    std::string got;
    for (;;) {
      got += port.ReadString();
      bool enough = want ? got.size() >= want : got.find('\r') != std::string::npos;
      if (enough || !TickBefore(ulvar::GetTickCount(), deadline)) break;
      ulvar::Sleep(10);
    }
    return thermosim::EscapeBytes(got);
  }
  if (name == "avail") return std::to_string(port.InQueCount());
  if (name == "write") {
    std::string bytes;
    if (!thermosim::UnescapeBytes(arg(1), bytes)) throw Exception("bad escape");
    port.WriteString(bytes);
    return "ok";
  }
  if (name == "dtr") {
    port.SetDTR(Number(arg(1)) != 0);
    return port.GetDTR() ? "1" : "0";
  }
  if (name == "rts") {
    port.SetRTS(Number(arg(1)) != 0);
    return port.GetRTS() ? "1" : "0";
  }
  if (name == "lines") {
    auto bit = [](bool on) { return on ? "1" : "0"; };
    return std::string("cts=") + bit(port.GetCTS()) + " dsr=" + bit(port.GetDSR()) +
           " ring=" + bit(port.GetRING()) + " rlsd=" + bit(port.GetRLSD());
  }
  if (name == "purge-rx") {
    port.PurgeRX();
    return "ok";
  }
  if (name == "purge-tx") {
    port.PurgeTX();
    return "ok";
  }
  if (name == "sleep") {
    ulvar::Sleep(Number(arg(1)));
    return "ok";
  }
  if (name == "second") {
    TAfComPort second;
    second.SetComNumber(port.GetComNumber());
    second.Open();
    return "ok";
  }
  if (name == "baud") {
    port.SetBaudRate(brUser);
    port.SetUserBaudRate(Number(arg(1)));
    return std::to_string(port.GetEffectiveBaudRate());
  }
  if (name == "insize") {
    port.SetInBufSize(static_cast<int32_t>(Number(arg(1))));
    return "ok";
  }
  if (name == "outsize") {
    port.SetOutBufSize(static_cast<int32_t>(Number(arg(1))));
    return "ok";
  }
  if (name == "com") {
    port.SetComNumber(static_cast<int16_t>(Number(arg(1))));
    return "ok";
  }
  if (name == "cpu") {
    uint32_t span = Number(arg(1));
    uint64_t before = CpuMs();
    ulvar::Sleep(span);
    uint64_t used = CpuMs() - before;
    return used * 3 > span ? "high (" + std::to_string(used) + " ms)" : "low";
  }
  if (name == "events") {
    dataNotifications = 0;
    uint32_t deadline = ulvar::GetTickCount() + Number(arg(1));
    do {
      ProcessMessages();
      ulvar::Sleep(10);
    } while (TickBefore(ulvar::GetTickCount(), deadline));
    return std::string("data=") + (dataNotifications > 0 ? "yes" : "no");
  }
  throw Exception("unknown step");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: serialprobe COMNUMBER STEP...\n";
    return 2;
  }
  int32_t number = 0;
  if (!TryStrToInt(argv[1], number)) {
    std::cerr << "serialprobe: bad port number " << argv[1] << "\n";
    return 2;
  }
  TAfComPort port;
  port.SetComNumber(static_cast<int16_t>(number));
  port.SetOnDataRecived(MakeMethod<&TCounter::DataRecived>(&counter));
  for (int i = 2; i < argc; ++i) {
    std::string step = argv[i];
    std::string result;
    try {
      result = Run(port, step);
    } catch (const std::exception& e) {
      result = std::string("error ") + e.what();
    }
    std::cout << step.substr(0, step.find(':')) << ": " << result << "\n" << std::flush;
  }
  return 0;
}
