// Socket clients: the communication interface plus the peer's host and port.
#pragma once

#include <cstdint>
#include <string>

#include "comm/uci_ICommunicationInterface.h"

namespace ulvar {

// Derives ICommunicationInterface virtually, so that a link class implements the communication
// operations once (in TCommunicationInterface) for every interface it offers.
struct ISockClientInterface : virtual ICommunicationInterface {
  using Parent = ICommunicationInterface;
  static constexpr TGUID IID = TGUID::Of("{0BEEB427-CA65-4A48-BF7F-EE22465C2164}");

  // Host name or dotted address of the peer.
  virtual std::string GetHost() = 0;
  virtual void SetHost(const std::string& host) = 0;
  // The remote port as a 16-bit number (a wider stored port gives its low 16 bits).
  virtual uint16_t GetPort() = 0;
  virtual void SetPort(uint16_t port) = 0;
  virtual int32_t GetLocalPort() = 0;
  virtual void SetLocalPort(int32_t port) = 0;
};

// The abstract base of socket clients; the concrete client supplies the transport.
class TSockClientCoreInterface : public TCommunicationInterface, public virtual ISockClientInterface {
  ULVAR_OBJECT(TSockClientCoreInterface, TCommunicationInterface, ISockClientInterface)

 public:
  // 0: a client without a socket of its own has no local port to report.
  int32_t GetLocalPort() override;
  // The local port is the system's choice; nothing to set.
  void SetLocalPort(int32_t port) override;

 protected:
  TSockClientCoreInterface() = default;
};

}  // namespace ulvar
