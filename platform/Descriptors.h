// The process's limit of open descriptors (files, sockets, terminals): what a program that opens
// many at once checks before it starts.
#pragma once

#include <cstdint>
#include <string>

namespace ulvar {

struct TDescriptorLimit {
  uint64_t Soft = 0;  // what the process may open now
  uint64_t Hard = 0;  // what the soft limit may be raised to without privileges
  bool Unlimited = false;
};

// Raises the soft limit to the hard one where the system has such limits, and gives both as they
// stand afterwards. Where descriptors are bounded by memory only, Unlimited is set.
TDescriptorLimit RaiseDescriptorLimit();

// True when a failure's system error code means that the process or the system has no descriptor
// (file or socket handle) left.
bool IsOutOfDescriptors(int systemError);

}  // namespace ulvar
