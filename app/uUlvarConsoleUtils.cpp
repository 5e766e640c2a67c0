#include "app/uUlvarConsoleUtils.h"

#include <atomic>
#include <memory>
#include <thread>

#include "comm/uCommunicationRegistry.h"
#include "device/uKelvo.h"
#include "platform/FormatSettings.h"
#include "platform/SysUtils.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace ulvar {

TScanEntry TScanTable::Get(int port) const {
  std::lock_guard guard(Lock);
  return Entries.at(static_cast<size_t>(port));
}

void TScanTable::Store(int port, bool found, double value) {
  std::lock_guard guard(Lock);
  TScanEntry& entry = Entries.at(static_cast<size_t>(port));
  entry.Found = found;
  if (found) entry.Value = value;
}

void TScanTable::ClearFound() {
  std::lock_guard guard(Lock);
  for (TScanEntry& entry : Entries) entry.Found = false;
}

namespace {

// Counts the scan's threads, so the program can let them end before it takes down the units.
TThreadCount& ScanThreads() {
  static TThreadCount count;
  return count;
}

// Runs Body on a thread that nobody waits for (free on terminate), counted while it runs.
template <class F>
void StartFreeThread(F body) {
  ScanThreads().Started();
  try {
    std::thread([body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
      }
      ScanThreads().Ended();
    }).detach();
  } catch (...) {
    ScanThreads().Ended();  // no thread could be made: the scan goes on with those it has
  }
}

// The claim counter and its lock, shared by the coordinator and every worker, so they stay valid
// until the last worker has finished with them.
struct TPortClaims {
  std::mutex PortLock;
  std::atomic<int32_t> NextPort{0};  // read by the coordinator without the lock

  int32_t Claim() {
    std::lock_guard guard(PortLock);
    return NextPort.fetch_add(1);
  }
};

class TScanThread {
 public:
  TScanThread(TScanTable& table, std::shared_ptr<TPortClaims> claims, uint32_t deadline)
      : Table(table), Claims(std::move(claims)), Deadline(deadline) {}

  void Execute() {
    int32_t port = Claims->Claim();
    while (port <= 255) {
      try {
        if (Listen(port)) return;  // a worker keeps the first port that opens
      } catch (...) {
        // One bad port must not end the scan: go on with the next number.
      }
      port = Claims->Claim();
    }
  }

 private:
  // True when the port opened and its outcome is stored.
  bool Listen(int32_t port) {
    IPtr<ICommunicationInterface> link;
    if (!CreateCommunicationInterface(
            "provider=SERIAL_PORT;comport=" + std::to_string(port) + ";baudrate=9600", link))
      return false;
    if (!link->Open()) return false;
    Sleep(TickRemaining(Deadline - 200, GetTickCount()));
    std::string text = link->Receive();
    double value = 0;
    bool found = ParseScanReply(text, value, FormatSettings().DecimalSeparator);
    Table.Store(port, found, value);
    try {
      link->Close(false);
    } catch (...) {
    }
    return true;
  }

  TScanTable& Table;
  std::shared_ptr<TPortClaims> Claims;
  uint32_t Deadline;
};

class TScanManagerThread {
 public:
  TScanManagerThread(TScanTable& table, uint32_t deadline) : Table(table), Deadline(deadline) {}

  void Execute() {
    Table.ClearFound();
    auto claims = std::make_shared<TPortClaims>();
    // While numbers up to 255 remain: with "below 255", port 255 had no worker of its own when
    // the workers that claimed the last numbers all found their ports.
    while (claims->NextPort.load() <= 255 && TickBefore(GetTickCount(), Deadline)) {
      for (int i = 0; i < 4; ++i)
        StartFreeThread([worker = TScanThread(Table, claims, Deadline)]() mutable { worker.Execute(); });
      Sleep(100);
    }
    Sleep(TickRemaining(Deadline - 100, GetTickCount()));
  }

 private:
  TScanTable& Table;
  uint32_t Deadline;
};

}  // namespace

void StartScan(TScanTable& table, uint32_t timeout) {
  uint32_t deadline = GetTickCount() + timeout;
  StartFreeThread([manager = TScanManagerThread(table, deadline)]() mutable { manager.Execute(); });
}

bool WaitForScanThreads(uint32_t timeoutMs) {
  return ScanThreads().WaitForNone(timeoutMs);
}

bool ParseScanReply(const std::string& text, double& value, char decimalSeparator) {
  static constexpr std::string_view kMakerPrefix = "Kavrine ";
  static constexpr std::string_view kReplyMarker = "*B1E1";
  std::string rest;
  char end = 'C';
  if (size_t at = text.find(kMakerPrefix); at != std::string::npos) {
    rest = text.substr(at + kMakerPrefix.size());
  } else if (at = text.find(kReplyMarker); at != std::string::npos) {
    rest = text.substr(at + kReplyMarker.size());
    end = '\r';
  } else {
    return false;
  }
  if (rest.empty()) return false;
  if (rest[0] == '+') rest.erase(0, 1);
  size_t stop = rest.find(end);
  if (stop == std::string::npos) return false;
  rest.resize(stop);
  NormaliseDecimalMark(rest, decimalSeparator);
  double number = 0;
  if (!TryStrToFloat(rest, number, decimalSeparator)) return false;
  value = number;
  return true;
}

}  // namespace ulvar
