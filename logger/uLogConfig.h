// What the logger is asked to do: its devices, schedule, records and outputs, as the program's
// options give them (app/uLogParams reads them from the command line).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logger/uAlarm.h"
#include "logger/uCalibration.h"

namespace ulvar {

// Alarm options as given, for one device or for all; what is not given comes from all's, then
// from the defaults.
struct TAlarmOptions {
  std::optional<double> High, Low;
  std::optional<int64_t> HighHoldMs, LowHoldMs;
  std::optional<double> Hysteresis;
  std::optional<int64_t> StaleMs;
};
// A device's limits: its own options over those for all.
TAlarmLimits MergeAlarmOptions(const TAlarmOptions& all, const TAlarmOptions& own);

struct TLogDeviceArg {
  std::string Argument;                       // as given, for messages
  std::string ConnectionString;               // as the provider registry reads it
  std::string Name;                           // from /name=; empty: the device's own name
  std::optional<TCalibration> Calibration{};  // from /offset= or /calibrate=
  TAlarmOptions Alarm{};                      // its own alarm options
  // Its link can be served among many on one thread (a network link), found when it was checked.
  bool Paced = false;
};

// An address the HTTP exporter listens on (/listen=[HOST:]PORT); an empty Host: every interface.
struct TListenAddress {
  std::string Text;  // as given, for messages
  std::string Host;  // without the brackets of an IPv6 address
  uint16_t Port = 0;
};

struct TLogParams {
  bool ShowHelp = false;
  bool ShowVersion = false;
  std::vector<TLogDeviceArg> Devices;  // in the order given
  // Item for item with Devices (when given): "FILE:LINE: " for one from an options file, for messages.
  std::vector<std::string> DeviceOrigins;
  int32_t Every = 0;  // seconds between rounds; 0: one round, at once
  bool HasFile = false;
  std::string FileName;           // file name template
  std::string RecordFormat;       // record template; empty: the default record
  std::string Header;             // template written before the first record of a new or empty file
  bool Replace = false;           // each round's records replace the file's content
  std::string ErrorText = "err";  // what VALUE gives for a device without a value
  bool RegionalDecimal = false;   // /decimal=region: numbers with the region's separators

  // Where the program runs and reports (app/uLogService).
  std::string ServiceName;  // /service=: run under the Windows service control manager
  std::string ReportFile;   // /log=: report lines appended to this file, not standard error
  bool AnsiText = false;    // /encoding=ansi: Windows' ANSI code page, not UTF-8

  TAlarmOptions Alarm;  // for all devices
  std::string OnAlarm;  // the program run at each start and end of an alarm (file-name form)

  // The HTTP exporter: where it listens; none, no exporter.
  std::vector<TListenAddress> Listen;

  // Network outputs: each round to an MQTT broker and to a line-protocol database, through an
  // outbox on the disk. Secrets come from files, never from the command line.
  std::string Mqtt;              // /mqtt=URL; empty: none
  std::string MqttPasswordFile;  // /mqtt-password-file=
  std::string MqttCa;            // /mqtt-ca=: the authority that signs the broker's certificate
  bool MqttDiscovery = false;    // /mqtt-discovery: Home Assistant's discovery documents
  std::string Influx;            // /influx=URL; empty: none
  std::string InfluxTokenFile;   // /influx-token-file=
  std::string Outbox;            // /outbox=DIR; empty: beside the record files, or the service's state folder
  uint64_t OutboxLimit = 100ull * 1024 * 1024;  // /outbox-limit=, for each network output
};

// The record a logger writes when no /format= is given: the due time in UTC as ISO 8601, the
// device's name, the value with one decimal, CR LF.
extern const char* const kDefaultLogRecord;

}  // namespace ulvar
