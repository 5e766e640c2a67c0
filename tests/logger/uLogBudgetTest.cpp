// The logger's count of the open files its devices need, held against the limit.
#include "logger/uLogBudget.h"

#include <gtest/gtest.h>

#include "logger/outputs/uHttpExporter.h"

namespace ulvar {
namespace {

TLogParams WithDevices(const std::vector<std::string>& connections, size_t listeners = 0) {
  TLogParams params;
  params.Listen.resize(listeners);
  for (const std::string& connection : connections) params.Devices.push_back({connection, connection, {}});
  return params;
}

TEST(LogBudget, CountsWhatEachKindOfLinkHolds) {
  struct TCase {
    std::vector<std::string> Devices;
    uint64_t Listeners;
    uint64_t Need;
  };
  const TCase cases[] = {
      {{}, 0, kBaseDescriptors},
      // Its socket, and the waiter of the thread that serves it.
      {{"provider=TCP_CLIENT;host=10.0.0.7;port=10001"}, 0, kBaseDescriptors + 2},
      {{"provider=TCP_CLIENT;host=fe80::1;port=1"}, 0, kBaseDescriptors + 2},
      // A host name is looked up, which takes a socket of its own for a moment.
      {{"provider=TCP_CLIENT;host=sensor-7.lab;port=10001"},
       0,
       kBaseDescriptors + 2 + kNameLookupDescriptors},
      {{"provider=SERIAL_PORT;comport=3;baudrate=9600", "provider=FTD_USB;serial_number=A1;baudrate=9600"},
       2,
       // The exporter's listening sockets, and the connections it keeps at most.
       kBaseDescriptors + kSerialLinkDescriptors + kUsbLinkDescriptors + 2 + kExporterConnectionLimit},
  };
  for (const TCase& c : cases) EXPECT_EQ(LogDescriptorNeed(WithDevices(c.Devices, c.Listeners)), c.Need);
  // A TCP device holds its socket, and shares a waiter with those served on its thread.
  std::vector<std::string> many(1001, "provider=TCP_CLIENT;host=127.0.0.1;port=4000");
  EXPECT_EQ(LogDescriptorNeed(WithDevices(many)), kBaseDescriptors + 1001 + 3);
}

}  // namespace
}  // namespace ulvar
