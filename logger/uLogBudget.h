// The logger's open-descriptor budget: what its devices, outputs and listeners need at most, held
// against the process's limit before anything is opened.
#pragma once

#include <cstdint>
#include <string>

#include "logger/uLogConfig.h"

namespace ulvar {

// Network devices are served together, this many on a thread (Windows waits on at most 1,024
// sockets at once, the thread's wake-up socket among them).
constexpr uint64_t kNetworkDevicesPerThread = 500;
// What each kind of link holds while open: a TCP link its socket (one more for a moment while a host
// name is looked up), and each thread serving them a waiter; a serial port its terminal and a
// wake-up pipe; a USB converter its device, a pipe and an epoll set.
constexpr uint64_t kTcpLinkDescriptors = 1;
constexpr uint64_t kNetworkThreadDescriptors = 1;
constexpr uint64_t kNameLookupDescriptors = 1;
constexpr uint64_t kSerialLinkDescriptors = 3;
constexpr uint64_t kUsbLinkDescriptors = 4;
// The standard streams, the sockets' shared event loop, a record file and its folder while
// replaced, and room for what the run-time libraries open (name service files, locale data).
constexpr uint64_t kBaseDescriptors = 3 + 3 + 2 + 16;
uint64_t LogDescriptorNeed(const TLogParams& params);

// Raises the soft limit of open files to the hard one and checks the need against it. False with
// one line saying the need, the limit and how to raise it when it does not fit.
bool CheckLogDescriptorBudget(const TLogParams& params, std::string& error);

}  // namespace ulvar
