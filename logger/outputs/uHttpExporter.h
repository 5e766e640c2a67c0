// The logger's HTTP exporter: what the devices hold now, for Prometheus (GET /metrics, the text
// exposition format 0.0.4), for people (GET /, a page that updates itself) and for scripts
// (GET /devices.json). It serves from the devices' status (logger/uDeviceStatus.h) and never holds
// up a round: requests are served by threads of its own, and a client gets a thread only once its
// whole request head has come, within a time limit and a size limit, so that slow or idle
// connections cost a buffer each, never a thread, and only so many of them are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logger/outputs/uLogOutput.h"
#include "logger/uDeviceStatus.h"
#include "logger/uLogConfig.h"

namespace ulvar {

// Outside the port ranges that the exporters' port-allocation list gives out.
constexpr uint16_t kDefaultListenPort = 8745;
// Connections the exporter holds at most, whatever its clients do: those still sending their
// request head, those waiting for a thread, and those being answered.
constexpr size_t kExporterPendingLimit = 256;
constexpr size_t kExporterReadyLimit = 64;
constexpr size_t kExporterWorkers = 4;
constexpr size_t kExporterConnectionLimit = kExporterPendingLimit + 1 + kExporterReadyLimit + kExporterWorkers;

// /listen='s value: PORT, HOST:PORT, [IPV6]:PORT; HOST or [IPV6] alone take the default port, and
// so does an empty value (every interface). False, with Error set, for anything else.
bool ParseListenAddress(const std::string& value, TListenAddress& address, std::string& error);

// A sample value: shortest exact digits, always with a decimal point ("23.0", never "23" or "23,0").
std::string FormatMetricNumber(double value);
// Milliseconds since 1970 as seconds with three decimals.
std::string FormatUnixSeconds(int64_t unixMs);
// A label value as the exposition format escapes it: backslash, double quote and line feed.
std::string EscapeLabelValue(std::string_view text);

std::string RenderMetrics(const std::vector<TDeviceSnapshot>& devices, std::string_view version,
                          const std::vector<TOutboxFigures>& outboxes = {});
std::string RenderStatusJson(const std::vector<TDeviceSnapshot>& devices, int64_t nowMs, uint32_t validMs,
                             std::string_view version);
// The page at /, whole: it fetches /devices.json itself.
std::string_view StatusPage();

// The version the exporter reports in ulvar_build_info.
std::string_view ExporterVersion();

class THttpExporter {
 public:
  // Clock gives the wall clock in milliseconds since 1970 (the logger's own).
  THttpExporter(std::shared_ptr<TDeviceStatus> status, std::function<int64_t()> clock);
  ~THttpExporter();  // stops
  THttpExporter(const THttpExporter&) = delete;
  THttpExporter& operator=(const THttpExporter&) = delete;

  // Binds every address, then serves them all. False, with Error set (one line), when one cannot
  // be bound; nothing is served then.
  bool Listen(const std::vector<TListenAddress>& addresses, std::string& error);
  void Stop();
  // Where /metrics takes the network outputs' outbox figures from; may be set while serving.
  void SetOutboxFigures(std::function<std::vector<TOutboxFigures>()> figures);

  // What a GET of Path answers, as the server sends it: status and body (for the benchmark).
  int Answer(const std::string& path, std::string& body, std::string& contentType);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl;
};

}  // namespace ulvar
