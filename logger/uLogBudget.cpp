/*
 * Counts the most open descriptors a logger run can need and checks that count against the
 * process's limit before anything is opened. LogDescriptorNeed starts from a fixed base and adds
 * the exporter's sockets, then each device's link by its provider, then one waiter for each thread
 * that serves network devices. CheckLogDescriptorBudget raises the soft limit first and compares
 * only after that.
 */
#include "logger/uLogBudget.h"

#include "comm/uCommunicationRegistry.h"
#include "logger/outputs/uHttpExporter.h"
#include "platform/Descriptors.h"
#include "platform/SysUtils.h"

namespace ulvar {

uint64_t LogDescriptorNeed(const TLogParams& params) {
  uint64_t need = kBaseDescriptors;
  // The exporter: its listening sockets and the connections it holds at most.
  if (!params.Listen.empty()) need += params.Listen.size() + kExporterConnectionLimit;
  uint64_t network = 0;
  for (const TLogDeviceArg& device : params.Devices) {
    const TConnectionItems items = SplitConnectionString(device.ConnectionString);
    std::string provider, host;
    FindConnectionValue(items, "provider", provider);
    FindConnectionValue(items, "host", host);
    if (SameText(provider, "TCP_CLIENT")) {
      ++network;
      need += kTcpLinkDescriptors + (host.find_first_not_of("0123456789.") != std::string::npos &&
                                             host.find(':') == std::string::npos
                                         ? kNameLookupDescriptors
                                         : 0);
    } else if (SameText(provider, "SERIAL_PORT"))
      need += kSerialLinkDescriptors;
    else
      need += kUsbLinkDescriptors;  // the most any link takes
  }
  // Network devices are rounded up to whole threads: 501 devices at 500 a thread make 2 threads
  // and 2 descriptors, and no network device adds nothing.
  return need +
         (network + kNetworkDevicesPerThread - 1) / kNetworkDevicesPerThread * kNetworkThreadDescriptors;
}

bool CheckLogDescriptorBudget(const TLogParams& params, std::string& error) {
  const TDescriptorLimit limit = RaiseDescriptorLimit();
  const uint64_t need = LogDescriptorNeed(params);
  if (limit.Unlimited || need <= limit.Soft) return true;
  const std::string wanted = std::to_string(need);
  error = std::to_string(params.Devices.size()) + " device(s) need up to " + wanted +
          " open files, but the limit is " + std::to_string(limit.Soft) + "; raise it to " + wanted +
          " or more: 'ulimit -n " + wanted + "' in the shell that starts it, LimitNOFILE=" + wanted +
          " in a service unit";
  return false;
}

}  // namespace ulvar
