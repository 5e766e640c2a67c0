// The COM port scan: every port number 0..255 tried in parallel through the serial provider, each
// port that opens listened to until shortly before a common deadline, its text parsed once.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace ulvar {

struct TScanEntry {
  bool Found = false;  // a reading was parsed from this port's text
  double Value = 0;    // meaningful only when Found
};

// The result table, indexed by COM port number. Entries are published whole: a reader sees the old
// entry or the complete new one.
class TScanTable {
 public:
  static constexpr int kPorts = 256;

  TScanEntry Get(int port) const;
  void Store(int port, bool found, double value);  // Value is kept when nothing was found
  void ClearFound();

 private:
  mutable std::mutex Lock;
  std::array<TScanEntry, kPorts> Entries{};
};

// Starts the scan on its own threads and returns at once; the scan ends Timeout ms from now.
// The table must outlive the scan's threads (see WaitForScanThreads).
void StartScan(TScanTable& table, uint32_t timeout);

// Waits at most TimeoutMs for every scan thread to end; true when none is left. The threads end
// on their own; a program waits for them only before it takes down what they use.
bool WaitForScanThreads(uint32_t timeoutMs);

// Takes a temperature out of what one port sent during the scan: after "Kavrine " up to "C", or
// after "*B1E1" up to CR. Value is written only when the result is true.
bool ParseScanReply(const std::string& text, double& value, char decimalSeparator);

}  // namespace ulvar
