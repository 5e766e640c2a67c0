// The HTTP exporter's answer to a scrape of N devices (1,000 by default), each with an hour of
// history: time to build /metrics and /devices.json from the devices' status, and their size.
//   bench_exporter [DEVICES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logger/outputs/uHttpExporter.h"
#include "platform/LocalTime.h"
#include "platform/Tick.h"

using namespace ulvar;

namespace {

void Measure(THttpExporter& exporter, const char* path) {
  std::string body, type;
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
    const auto start = std::chrono::steady_clock::now();
    exporter.Answer(path, body, type);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  %-14s %9zu bytes   median %.3f ms   95th %.3f ms   max %.3f ms\n", path, body.size(),
              ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int devices = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::vector<std::string> names;
  for (int i = 0; i < devices; ++i)
    names.push_back("192.168.1." + std::to_string(i % 250) + ":" + std::to_string(10001 + i));
  auto status = std::make_shared<TDeviceStatus>(names, 30000);
  const int64_t now = UnixTimeMs();
  const uint32_t tick = GetTickCount();
  // An hour of readings every 5 s, the last just now; every tenth device down.
  for (int64_t t = now - 3600000; t <= now; t += 5000)
    for (int i = 0; i < devices; ++i)
      status->Reading(i, 20.0 + (i % 17) * 0.1 + (t % 60000) / 60000.0, t,
                      i % 10 == 9 ? tick - 60000 : tick - static_cast<uint32_t>(now - t));
  THttpExporter exporter(status, UnixTimeMs);
  std::printf("a scrape of %d devices (server time to answer, 200 times):\n", devices);
  Measure(exporter, "/metrics");
  Measure(exporter, "/devices.json");
  return 0;
}
