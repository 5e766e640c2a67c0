/*
 * Implements an in-memory link for tests: Inbound holds bytes fed to the link, and Outbound
 * collects everything it sent. The link's state changes under its comm lock and the buffers under
 * DataLock, so a test thread may Feed, Arrive or read Sent while the link is in use.
 */
#include "support/MemoryLink.h"

#include "platform/SysUtils.h"

namespace ulvar::test {

bool TMemoryLink::GetActive() {
  TCommLock lock(SelfLink());
  return IsOpen;
}

bool TMemoryLink::Open() {
  TCommLock lock(SelfLink());
  ++OpenCalls;
  // Every call is counted, but an open link or a forced failure returns the current state without
  // firing Opened.
  if (IsOpen || OpenFails) return IsOpen;
  IsOpen = true;
  FireOpened();
  return true;
}

bool TMemoryLink::Close(bool) {
  TCommLock lock(SelfLink());
  ++CloseCalls;
  if (!IsOpen) return false;
  IsOpen = false;
  FireClosed();
  return true;
}

int32_t TMemoryLink::Send(const std::string& data) {
  {
    TCommLock lock(SelfLink());
    TraceData(1, data);
    std::lock_guard guard(DataLock);
    Outbound += data;
  }
  // OnSend runs after both locks are released.
  if (OnSend) OnSend(data);
  return static_cast<int32_t>(data.size());
}

std::string TMemoryLink::Receive() {
  TCommLock lock(SelfLink());
  std::string data;
  if (IsOpen) {
    std::lock_guard guard(DataLock);
    // Swapping empties Inbound in one step; a closed link returns nothing and keeps its buffered
    // bytes.
    data.swap(Inbound);
  }
  TraceData(2, data);
  return data;
}

int32_t TMemoryLink::BytesAvailable() {
  TCommLock lock(SelfLink());
  std::lock_guard guard(DataLock);
  return IsOpen ? static_cast<int32_t>(Inbound.size()) : 0;
}

void TMemoryLink::SetConnectionString(const std::string& text) {
  TConnectionItems items = SplitConnectionString(text);
  std::string value;
  if (FindConnectionValue(items, "port", value)) Port = StrToInt(value);
  FireSettingsChanged();
  if (FindConnectionValue(items, "active", value) && IsActiveValue(value)) Open();
}

void TMemoryLink::Feed(const std::string& bytes) {
  std::lock_guard guard(DataLock);
  Inbound += bytes;
}

void TMemoryLink::Arrive(const std::string& bytes) {
  Feed(bytes);
  FireDataReceived();
}

std::string TMemoryLink::Sent() {
  std::lock_guard guard(DataLock);
  return Outbound;
}

}  // namespace ulvar::test
