// Many fake thermometers on loopback TCP ports, all served by one thread and one event loop, so that
// a thousand of them cost the machine little besides what their clients cost.
//
// Each device listens on 127.0.0.1 on a port of the system's choice and behaves as its kind says.
// What clients send is read and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ulvar::thermosim {

enum class TFleetKind {
  Talking,   // the line every period, the first at once
  Silent,    // accepts and never sends
  NoAccept,  // listens and never accepts: the system completes a connection or so, then none
  Trickle,   // the line one byte a second, over and over
};

class TTcpFleet {
 public:
  TTcpFleet(std::string line = "+023.5C\r", uint32_t periodMs = 200);
  ~TTcpFleet();  // stops
  TTcpFleet(const TTcpFleet&) = delete;
  TTcpFleet& operator=(const TTcpFleet&) = delete;

  // Starts listening for one more device and gives its port; before Start only. Throws
  // std::system_error when it cannot listen (out of descriptors, say).
  uint16_t Add(TFleetKind kind);
  void Start();
  // Closes every client and listener and joins the thread; also repeatedly.
  void Stop();

  size_t Accepted() const;
  std::vector<uint16_t> Ports() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl;
};

}  // namespace ulvar::thermosim
