// Prints how soon a line that the converter receives reaches the thermometer through the USB
// converter provider and its reader thread, on the stand-in library: when the library signals the
// arrival event, and when the event notification is refused and only the 100 ms poll finds it.
// Usage: bench_usb [samples per mode, default 100]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/uci_FTDIdirect.h"
#include "device/usKelvo.h"
#include "platform/Tick.h"
#include "tools/ftd2xx_stub/FtStubControl.h"

using namespace ulvar;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> Readings{0};

struct TReadingCounter {
  void Reading(IKelvo*) { ++Readings; }
};

// Microseconds from each arrival to the thermometer's reading, for SampleCount lines.
std::vector<long> Measure(const ftstub::TFtStubControl& stub, const std::string& scenario, int sampleCount) {
  stub.LoadScenario(scenario);
  TReadingCounter counter;
  IPtr<TKelvo> thermometer = CreateObject<TKelvo>();
  IPtr<TFTDIDevice> link = CreateObject<TFTDIDevice>("serial_number=BENCH;baudrate=9600");
  thermometer->SetCommunicationInterface(link.Get());
  thermometer->SetOnReading(MakeMethod<&TReadingCounter::Reading>(&counter));
  std::vector<long> samples;
  if (!link->Open()) {
    std::fprintf(stderr, "the stand-in converter did not open\n");
    return samples;
  }
  std::mt19937 random(42);
  for (int i = 0; i < sampleCount; ++i) {
    // Lines come at any point of the reader's wait.
    Sleep(random() % 100);
    int before = Readings;
    auto sent = Clock::now();
    stub.Arrive("BENCH", "+023.5C\r");
    while (Readings == before) {
      if (Clock::now() - sent > std::chrono::seconds(2)) break;
      std::this_thread::yield();
    }
    samples.push_back(static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count()));
  }
  thermometer->SetOnReading({});
  thermometer->SetCommunicationInterface(nullptr);
  return samples;
}

void Print(const char* mode, std::vector<long> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))] / 1000.0;
  };
  std::printf("%-34s %4zu lines: min %7.2f  median %7.2f  p90 %7.2f  max %7.2f ms\n", mode, samples.size(),
              at(0), at(0.5), at(0.9), at(1));
}

}  // namespace

int main(int argc, char** argv) {
  int sampleCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const std::string path = ftstub::BesideExecutable(ftstub::CompleteName);
  ftstub::TFtStubControl stub(path);
  if (!stub.Loaded() || !LoadD2XXLibrary(path)) {
    std::fprintf(stderr, "the stand-in library is missing: %s\n", path.c_str());
    return 1;
  }
  std::printf("time from a line's arrival at the converter to the thermometer's reading\n");
  Print("arrival event signalled", Measure(stub, "device BENCH\n", sampleCount));
  // The provider reports the refusal on the error stream once; the poll is all that is left.
  Print("no event, reader's poll only",
        Measure(stub, "device BENCH\nfail FT_SetEventNotification 1\n", sampleCount));
  WaitForFTDIReaders(2000);
  FinalizeD2XXUnit();
  return 0;
}
