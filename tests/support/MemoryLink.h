// An in-memory link for tests: bytes fed by the test arrive as if from a device, and what the link
// sends is recorded. Its connection string reads "port" (an integer) and "active".
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comm/uCommunicationRegistry.h"
#include "comm/uci_ICommunicationInterface.h"

namespace ulvar::test {

class TMemoryLink : public TCommunicationInterface {
  ULVAR_OBJECT(TMemoryLink, TCommunicationInterface)

 public:
  bool GetActive() override;
  bool Open() override;
  bool Close(bool force) override;
  int32_t Send(const std::string& data) override;
  std::string Receive() override;
  int32_t BytesAvailable() override;
  // Not "MEM" + std::to_string(...): mingw g++ 12 crashes on that form here at -O3.
  std::string GetName() override { return std::string("MEM") + std::to_string(Port); }
  std::string GetConnectionString() override { return "port=" + std::to_string(Port); }
  void SetConnectionString(const std::string& text) override;

  // Bytes that arrive from the "device" (no notification).
  void Feed(const std::string& bytes);
  // Bytes that arrive, announced as a transport would.
  void Arrive(const std::string& bytes);
  std::string Sent();
  void SetCharTime(double value) { CharTime = value; }
  void SetOpenFails(bool fails) { OpenFails = fails; }
  // Called after each Send with the data (a test's device may answer through Feed).
  std::function<void(const std::string&)> OnSend;

  int OpenCalls = 0;
  int CloseCalls = 0;
  int32_t Port = 0;

  // Announcements, callable from tests.
  using TCommunicationInterface::FireClosed;
  using TCommunicationInterface::FireDataReceived;
  using TCommunicationInterface::FireLineChanged;
  using TCommunicationInterface::FireOpened;
  using TCommunicationInterface::FireSettingsChanged;

 protected:
  TMemoryLink() = default;

 private:
  bool IsOpen = false;
  bool OpenFails = false;
  // The "device" side never takes CommLock, as a transport's own reading thread does not.
  std::mutex DataLock;
  std::string Inbound;
  std::string Outbound;
};

// Registers TMemoryLink as "MEMORY" for the life of the object.
class TMemoryProvider {
 public:
  TMemoryProvider() { RegisterProvider(ProviderClass<TMemoryLink>(), "MEMORY"); }
  ~TMemoryProvider() { UnregisterProvider(ProviderClass<TMemoryLink>()); }
};

}  // namespace ulvar::test
