// Prints how the serial-port component performs on pseudo-terminals served by the simulator:
// the delay from a device's line to the receive queue, reading throughput against a flooding
// device, the time of an open and close, and the memory of many open ports with large queues.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/AfComPort.h"
#include "platform/Tick.h"
#include "tools/thermosim/PtyDevice.h"

using namespace ulvar;
using thermosim::TPtyDevice;
using thermosim::TPtyDeviceConfig;
using thermosim::TPtyMode;
using Clock = std::chrono::steady_clock;

namespace {

// Temporary directory made by main. Each simulated device's link is created inside it, and main
// exports it as ULVAR_COM_DIR before the first device is served.
std::string dir;

long Micros(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// The link is named "<dir>/com<number>"; each test gives the port the same number through
// SetComNumber.
std::unique_ptr<TPtyDevice> Serve(int number, TPtyMode mode, uint32_t periodMs = 1000) {
  TPtyDeviceConfig config;
  config.LinkPath = dir + "/com" + std::to_string(number);
  config.Mode = mode;
  config.PeriodMs = periodMs;
  return std::make_unique<TPtyDevice>(config);
}

// The second field of /proc/self/statm is the resident page count. For example, 2500 pages of 4096
// bytes give 10000 KiB. If the file cannot be read, both fields stay 0.
size_t ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// A silent device is used so that only the lines sent here reach the queue. Each sample spans from
// Send to the first nonzero InQueCount. With 200 samples, the median is index 100, the 99th
// percentile index 198 and the maximum index 199.
void Latency() {
  auto device = Serve(1, TPtyMode::Silent);
  TAfComPort port;
  port.SetComNumber(1);
  port.Open();
  std::vector<long> samples;
  for (int i = 0; i < 200; ++i) {
    auto sent = Clock::now();
    device->Send("+023.5C\r");
    while (port.InQueCount() == 0) std::this_thread::yield();
    samples.push_back(Micros(Clock::now() - sent));
    // Empties the queue so the next round's wait starts from a count of zero; without it that wait
    // would end at once.
    port.ReadString();
  }
  std::sort(samples.begin(), samples.end());
  std::cout << "line to receive queue: median " << samples[samples.size() / 2] << " us, 99th "
            << samples[samples.size() * 99 / 100] << " us, max " << samples.back() << " us\n";
}

void Throughput() {
  auto device = Serve(2, TPtyMode::Flood);
  TAfComPort port;
  port.SetComNumber(2);
  port.SetInBufSize(10'000'000);
  port.Open();
  size_t bytes = 0;
  auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(2)) {
    bytes += port.ReadString().size();
    Sleep(1);
  }
  // The loop ran for two seconds, so dividing by 2 gives a per-second rate. For example, 4 MiB
  // read gives 2048 KiB/s.
  std::cout << "reading a flooding device: " << bytes / 2 / 1024 << " KiB/s\n";
}

void OpenClose() {
  // The device sends every 50 ms, so lines keep arriving while the port opens and closes again and
  // again.
  auto device = Serve(3, TPtyMode::Normal, 50);
  TAfComPort port;
  port.SetComNumber(3);
  constexpr int Rounds = 200;
  auto start = Clock::now();
  for (int i = 0; i < Rounds; ++i) {
    port.Open();
    port.Close();
  }
  std::cout << "open and close: " << Micros(Clock::now() - start) / Rounds << " us\n";
}

void Memory() {
  constexpr int Ports = 128;
  std::vector<std::unique_ptr<TPtyDevice>> devices;
  // Devices are served before the first residency reading, so their own memory stays out of the
  // difference; ports 100 to 227 stay clear of ports 1 to 3 used by the earlier tests.
  for (int n = 0; n < Ports; ++n) devices.push_back(Serve(100 + n, TPtyMode::Normal, 200));
  size_t before = ResidentKiB();
  std::vector<std::unique_ptr<TAfComPort>> ports;
  auto start = Clock::now();
  for (int n = 0; n < Ports; ++n) {
    ports.push_back(std::make_unique<TAfComPort>());
    ports.back()->SetComNumber(static_cast<int16_t>(100 + n));
    ports.back()->SetInBufSize(10'000'000);
    ports.back()->SetOutBufSize(10'000'000);
    ports.back()->Open();
  }
  long opening = Micros(Clock::now() - start);
  Sleep(1000);
  // The growth in resident memory is spread evenly over the 128 ports.
  std::cout << Ports << " open ports with 10,000,000-byte queues: " << (ResidentKiB() - before) / Ports
            << " KiB each, opened in " << opening / 1000 << " ms\n";
  start = Clock::now();
  for (auto& port : ports) port->Close();
  std::cout << "closing them: " << Micros(Clock::now() - start) / 1000 << " ms\n";
}

}  // namespace

int main() {
  char pattern[] = "/tmp/serialbench-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, and the path becomes the directory name used by all
  // tests.
  if (::mkdtemp(pattern) == nullptr) return 1;
  dir = pattern;
  ::setenv("ULVAR_COM_DIR", dir.c_str(), 1);
  // Each test creates and destroys its own device and ports, so the tests run one after another on
  // separate port numbers.
  Latency();
  Throughput();
  OpenClose();
  Memory();
  ::rmdir(dir.c_str());
  return 0;
}
