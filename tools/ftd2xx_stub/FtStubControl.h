// The control side of the stand-in D2XX library for tests and benchmarks in the same process: loads
// the stand-in by its path and reaches its control functions (FtStub.h). A load of its own keeps
// the stand-in, with its state, in memory while the program's binding loads and releases it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Config.h"
#include "platform/DynLib.h"
#include "tools/ftd2xx_stub/FtStub.h"

namespace ftstub {

// A file beside the running executable.
inline std::string BesideExecutable(const std::string& name) {
  return ulvar::ExecutableFolder() + (ULVAR_WINDOWS ? "\\" : "/") + name;
}

// The file names of the two builds.
#if ULVAR_WINDOWS
inline const char* const CompleteName = "ftd2xx.dll";
inline const char* const PartialName = "ftd2xx_partial.dll";
#else
inline const char* const CompleteName = "libftd2xx.so";
inline const char* const PartialName = "libftd2xx_partial.so";
#endif

class TFtStubControl {
 public:
  explicit TFtStubControl(const std::string& path) : Library(ulvar::LoadDynLib(path)) {
    LogFn = Find<TFtStubLog>("FtStubLog");
    ResetFn = Find<TFtStubReset>("FtStubReset");
    LoadScenarioFn = Find<TFtStubLoadScenario>("FtStubLoadScenario");
    SetStatusFn = Find<TFtStubSetStatus>("FtStubSetStatus");
    ArriveFn = Find<TFtStubArrive>("FtStubArrive");
    ArriveDuringReadFn = Find<TFtStubArrive>("FtStubArriveDuringRead");
    SetPluggedFn = Find<TFtStubSetPlugged>("FtStubSetPlugged");
  }
  ~TFtStubControl() {
    if (ResetFn) ResetFn();  // stops the stand-in's own thread before it may be unloaded
    ulvar::FreeDynLib(Library);
  }
  TFtStubControl(const TFtStubControl&) = delete;
  TFtStubControl& operator=(const TFtStubControl&) = delete;

  bool Loaded() const {
    return LogFn && ResetFn && LoadScenarioFn && SetStatusFn && ArriveFn && ArriveDuringReadFn &&
           SetPluggedFn;
  }

  std::string Log() const {
    std::string text(LogFn(nullptr, 0), '\0');
    LogFn(text.data(), static_cast<uint32_t>(text.size()));
    return text;
  }
  void Reset() const { ResetFn(); }
  uint32_t LoadScenario(const std::string& text) const { return LoadScenarioFn(text.c_str()); }
  void SetStatus(const char* name, uint32_t status) const { SetStatusFn(name, status); }
  bool Arrive(const std::string& serial, const std::string& data) const {
    return ArriveFn(serial.c_str(), data.data(), static_cast<uint32_t>(data.size()));
  }
  bool ArriveDuringRead(const std::string& serial, const std::string& data) const {
    return ArriveDuringReadFn(serial.c_str(), data.data(), static_cast<uint32_t>(data.size()));
  }
  bool SetPlugged(const std::string& serial, bool plugged) const {
    return SetPluggedFn(serial.c_str(), plugged);
  }

 private:
  template <class F>
  F Find(const char* name) {
    return reinterpret_cast<F>(ulvar::GetDynLibProc(Library, name));
  }

  ulvar::TDynLibHandle Library;
  TFtStubLog LogFn = nullptr;
  TFtStubReset ResetFn = nullptr;
  TFtStubLoadScenario LoadScenarioFn = nullptr;
  TFtStubSetStatus SetStatusFn = nullptr;
  TFtStubArrive ArriveFn = nullptr;
  TFtStubArrive ArriveDuringReadFn = nullptr;
  TFtStubSetPlugged SetPluggedFn = nullptr;
};

}  // namespace ftstub
