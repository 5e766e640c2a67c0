// How long the thermometer's line parser takes for a large buffer of readings (a device or a
// network peer that sent a lot between two polls).
#include <chrono>
#include <cstdio>
#include <string>

#include "device/uKelvo.h"

int main() {
  for (size_t megabytes : {1, 4, 16}) {
    std::string line = "+21.5C\r";
    std::string buffer;
    buffer.reserve(megabytes << 20);
    while (buffer.size() + line.size() <= (megabytes << 20)) buffer += line;
    size_t bytes = buffer.size();
    double value = 0;
    auto start = std::chrono::steady_clock::now();
    bool ok = ulvar::ParseReading(buffer, value, '.');
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%2zu MB of readings: %8.1f ms (%.0f MB/s), value %.1f%s\n", megabytes, ms,
                bytes / 1048576.0 / (ms / 1000), value, ok ? "" : " (none)");
  }
}
