// The stand-in D2XX library. See FtStub.h.
#include "FtStub.h"

#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#if defined(_WIN32)
#define FTSTUB_EXPORT extern "C" __declspec(dllexport)
#define FTSTUB_API __stdcall  // the library's own convention on Windows
#else
#define FTSTUB_EXPORT extern "C" __attribute__((visibility("default")))
#define FTSTUB_API
#endif

namespace {

struct TStubState {
  std::mutex Lock;  // a provider's reader thread calls in too
  std::string Log;
  std::string Input;
  std::map<std::string, uint32_t> Statuses;
};

TStubState& State() {
  static TStubState state;
  return state;
}

std::string Hex(uintptr_t value) {
  char text[2 + 2 * sizeof(value)];
  auto result = std::to_chars(text, text + sizeof(text), value, 16);
  return "0x" + std::string(text, result.ptr);
}
std::string Hex(const void* pointer) {
  return Hex(reinterpret_cast<uintptr_t>(pointer));
}
std::string Dec(uint32_t value) {
  return std::to_string(value);
}

// Logs one call and answers the status set for the entry point. Callers start the arguments with
// a ' ' character: a string literal added to a temporary string draws a false -Wrestrict from g++ 12.
uint32_t Record(TStubState& state, const char* name, const std::string& arguments) {
  state.Log += name;
  state.Log += arguments;
  state.Log += '\n';
  auto found = state.Statuses.find(name);
  return found == state.Statuses.end() ? 0 : found->second;
}

uint32_t HandleOnly(const char* name, void* handle) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  return Record(state, name, ' ' + Hex(handle));
}

}  // namespace

// ---- D2XX entry points (a subset) ----

FTSTUB_EXPORT uint32_t FTSTUB_API FT_OpenEx(void* arg, uint32_t flags, void** handle) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  // Flags 1 names a zero-terminated serial number; other forms are logged by address only.
  std::string serial = flags == 1 && arg ? " \"" + std::string(static_cast<const char*>(arg)) + "\"" : "";
  uint32_t status =
      Record(state, "FT_OpenEx", ' ' + Hex(arg) + serial + " " + Dec(flags) + " " + Hex(handle));
  if (status == 0 && handle) *handle = FtStubDeviceHandle();
  return status;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_Close(void* handle) {
  return HandleOnly("FT_Close", handle);
}
FTSTUB_EXPORT uint32_t FTSTUB_API FT_ResetDevice(void* handle) {
  return HandleOnly("FT_ResetDevice", handle);
}
FTSTUB_EXPORT uint32_t FTSTUB_API FT_SetDtr(void* handle) {
  return HandleOnly("FT_SetDtr", handle);
}
FTSTUB_EXPORT uint32_t FTSTUB_API FT_SetRts(void* handle) {
  return HandleOnly("FT_SetRts", handle);
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_SetBaudRate(void* handle, uint32_t baudRate) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  return Record(state, "FT_SetBaudRate", ' ' + Hex(handle) + " " + Dec(baudRate));
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_SetDataCharacteristics(void* handle, uint8_t wordLength,
                                                            uint8_t stopBits, uint8_t parity) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  return Record(state, "FT_SetDataCharacteristics",
                ' ' + Hex(handle) + " " + Dec(wordLength) + " " + Dec(stopBits) + " " + Dec(parity));
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_Purge(void* handle, uint32_t mask) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  return Record(state, "FT_Purge", ' ' + Hex(handle) + " " + Dec(mask));
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_GetQueueStatus(void* handle, uint32_t* bytesWaiting) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  uint32_t status = Record(state, "FT_GetQueueStatus", ' ' + Hex(handle) + " " + Hex(bytesWaiting));
  if (status == 0 && bytesWaiting) *bytesWaiting = static_cast<uint32_t>(state.Input.size());
  return status;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_Read(void* handle, void* buffer, uint32_t bytesToRead,
                                          uint32_t* bytesRead) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  uint32_t status =
      Record(state, "FT_Read",
             ' ' + Hex(handle) + " " + Hex(buffer) + " " + Dec(bytesToRead) + " " + Hex(bytesRead));
  if (status != 0) return status;
  uint32_t count = bytesToRead < state.Input.size() ? bytesToRead : static_cast<uint32_t>(state.Input.size());
  if (count) std::memcpy(buffer, state.Input.data(), count);
  state.Input.erase(0, count);
  if (bytesRead) *bytesRead = count;
  return status;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_Write(void* handle, void* buffer, uint32_t bytesToWrite,
                                           uint32_t* bytesWritten) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  std::string data(static_cast<const char*>(buffer), bytesToWrite);
  uint32_t status = Record(state, "FT_Write",
                           ' ' + Hex(handle) + " " + Hex(buffer) + " \"" + data + "\" " + Dec(bytesToWrite) +
                               " " + Hex(bytesWritten));
  if (status == 0 && bytesWritten) *bytesWritten = bytesToWrite;
  return status;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_SetEventNotification(void* handle, uint32_t eventMask,
                                                          void* eventObject) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  return Record(state, "FT_SetEventNotification",
                ' ' + Hex(handle) + " " + Dec(eventMask) + " " + Hex(eventObject));
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  return Record(state, "FT_ListDevices", ' ' + Hex(arg1) + " " + Hex(arg2) + " " + Dec(flags));
}

// ---- control ----

FTSTUB_EXPORT uint32_t FTSTUB_CALL FtStubLog(char* buffer, uint32_t size) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  size_t count = size < state.Log.size() ? size : state.Log.size();
  if (count) std::memcpy(buffer, state.Log.data(), count);
  return static_cast<uint32_t>(state.Log.size());
}

FTSTUB_EXPORT void FTSTUB_CALL FtStubReset() {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  state.Log.clear();
  state.Input.clear();
  state.Statuses.clear();
}

FTSTUB_EXPORT void FTSTUB_CALL FtStubSetStatus(const char* name, uint32_t status) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  state.Statuses[name] = status;
}

FTSTUB_EXPORT void FTSTUB_CALL FtStubSetInput(const char* data, uint32_t size) {
  TStubState& state = State();
  std::lock_guard lock(state.Lock);
  state.Input.assign(data, size);
}
