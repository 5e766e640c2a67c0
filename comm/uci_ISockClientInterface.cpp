/*
 * Reports a local port of 0 for every socket client and ignores any local port it is given.
 */
#include "comm/uci_ISockClientInterface.h"

namespace ulvar {

int32_t TSockClientCoreInterface::GetLocalPort() {
  return 0;
}

void TSockClientCoreInterface::SetLocalPort(int32_t) {}

}  // namespace ulvar
