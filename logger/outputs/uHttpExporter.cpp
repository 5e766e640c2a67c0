/*
 * Serves thermometer status over HTTP: Prometheus-style text at /metrics, JSON at /devices.json,
 * and a self-refreshing HTML page at /. Listen binds one TServer per address. Each server's
 * accepting thread passes every connection straight to a shared TGate. The gate gathers the
 * request head, either at once or later on its watcher thread, and queues whole requests for
 * worker threads. A worker calls TServer::Serve with a TPrefixedStream that replays the head
 * before reading on from the socket, and the pre-routing handler answers from Answer. The gate
 * must exist before any server accepts and must outlive every listening thread, which is the order
 * Listen and Stop keep.
 */
#include "logger/outputs/uHttpExporter.h"

#include "logger/outputs/uHttplib.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "logger/uLogFunctions.h"
#include "platform/Tick.h"

#ifndef ULVAR_EXPORTER_VERSION
#define ULVAR_EXPORTER_VERSION "0"
#endif

namespace ulvar {

// When the build defines no ULVAR_EXPORTER_VERSION, the version reads "0".
std::string_view ExporterVersion() {
  return ULVAR_EXPORTER_VERSION;
}

// Accepts three shapes. "[v6]" or "[v6]:port" takes the host from between the brackets. All digits
// is a port alone on every interface, as in "9100" giving Host "" and Port 9100. Anything else is
// "host" or "host:port". The address is reset first, so a failure still leaves Text set. An empty
// value gives every interface on the default port.
bool ParseListenAddress(const std::string& value, TListenAddress& address, std::string& error) {
  address = TListenAddress();
  address.Text = value;
  std::string host, port;
  if (!value.empty() && value[0] == '[') {
    const size_t close = value.find(']');
    if (close == std::string::npos) {
      error = "an IPv6 address ends with ], as in [::1]:" + std::to_string(kDefaultListenPort);
      return false;
    }
    host = value.substr(1, close - 1);
    const std::string rest = value.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      error = "after ] comes :PORT";
      return false;
    }
    // "[::1]" with nothing after the bracket keeps the default port.
    if (!rest.empty()) port = rest.substr(1);
    if (host.empty()) {
      error = "the IPv6 address between [ and ] is missing";
      return false;
    }
  } else if (!value.empty() &&
             std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    port = value;
  } else {
    const size_t colon = value.find(':');
    // A second colon outside brackets means a bare IPv6 address, whose port could not be told
    // apart from its last group.
    if (colon != std::string::npos && value.find(':', colon + 1) != std::string::npos) {
      error = "write an IPv6 address in brackets, as in [::1]:" + std::to_string(kDefaultListenPort);
      return false;
    }
    // With no colon, substr(0, npos) takes the whole value. "host:" leaves port empty, so the
    // default port applies.
    host = value.substr(0, colon);
    if (colon != std::string::npos) port = value.substr(colon + 1);
  }
  address.Host = host;
  address.Port = kDefaultListenPort;
  if (!port.empty()) {
    unsigned number = 0;
    // from_chars takes no sign or space, the end check refuses trailing text such as "80x", and
    // the range refuses 0.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) {
      error = "the port is a number from 1 to 65535";
      return false;
    }
    address.Port = static_cast<uint16_t>(number);
  }
  return true;
}

// Uses the exposition format's spellings for NaN and the infinities. Otherwise to_chars gives the
// shortest text that reads back as the same double, and ".0" is added when it has no point, so 21
// becomes "21.0" and 1e20 becomes "1.0e+20".
std::string FormatMetricNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  std::string text(digits, result.ptr);
  if (text.find('.') == std::string::npos) {
    const size_t exponent = text.find('e');
    text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
  }
  return text;
}

// Seconds with exactly three decimals, rounded toward minus infinity. 1234 gives "1.234" and 5
// gives "0.005", padded with zeros. -1500 gives seconds -1 and millis -500, corrected to "-2.500".
std::string FormatUnixSeconds(int64_t unixMs) {
  int64_t seconds = unixMs / 1000;
  int64_t millis = unixMs % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::string fraction = std::to_string(millis);
  return std::to_string(seconds) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

// Escapes only backslash, double quote and newline, the three characters a label value may not
// hold as they are; every other byte passes through.
std::string EscapeLabelValue(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

// Each device's label text is built once and reused by every family, with the space that separates
// it from the value. The reserve is only a size estimate.
std::string RenderMetrics(const std::vector<TDeviceSnapshot>& devices, std::string_view version,
                          const std::vector<TOutboxFigures>& outboxes) {
  std::vector<std::string> labels;
  labels.reserve(devices.size());
  for (const TDeviceSnapshot& device : devices)
    labels.push_back("{device=\"" + EscapeLabelValue(device.Name) + "\"} ");
  std::string text;
  text.reserve(devices.size() * 400 + 1200);
  // Writes a family's HELP and TYPE lines. Its samples must follow before the next family starts.
  auto family = [&](const char* name, const char* type, const char* help) {
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
  };
  // Index must be below devices.size(), since labels has exactly one entry per device.
  auto sample = [&](const char* name, size_t index, const std::string& value) {
    text += name;
    text += labels[index];
    text += value;
    text += '\n';
  };
  family("ulvar_temperature_celsius", "gauge",
         "Latest valid reading of the thermometer; absent while it holds none.");
  // The temperature sample is left out while a device is down, so a scraper sees no value rather
  // than a stale one.
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].Up) sample("ulvar_temperature_celsius", i, FormatMetricNumber(devices[i].Value));
  family("ulvar_device_up", "gauge", "1 while the thermometer holds a valid reading, else 0.");
  for (size_t i = 0; i < devices.size(); ++i) sample("ulvar_device_up", i, devices[i].Up ? "1" : "0");
  family("ulvar_device_last_reading_timestamp_seconds", "gauge",
         "When the thermometer last gave a valid reading, in seconds since 1970.");
  // No timestamp until the first reading, because LastReadingMs means nothing before it.
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].Readings > 0)
      sample("ulvar_device_last_reading_timestamp_seconds", i, FormatUnixSeconds(devices[i].LastReadingMs));
  family("ulvar_device_readings_total", "counter", "Readings received from the thermometer.");
  for (size_t i = 0; i < devices.size(); ++i)
    sample("ulvar_device_readings_total", i, std::to_string(devices[i].Readings));
  family("ulvar_device_link_losses_total", "counter", "Times the link to the thermometer was lost.");
  for (size_t i = 0; i < devices.size(); ++i)
    sample("ulvar_device_link_losses_total", i, std::to_string(devices[i].LinkLosses));
  // The alarm family appears only when some device has an alarm. Such a device gets one sample per
  // kind: Alarm "low" gives high 0, low 1, stale 0, and any other text gives three zeros.
  bool alarms = false;
  for (const TDeviceSnapshot& device : devices) alarms = alarms || !device.Alarm.empty();
  if (alarms) {
    family("ulvar_device_alarm", "gauge", "1 while the device is in this kind of alarm, else 0.");
    for (size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].Alarm.empty()) continue;
      for (const char* kind : {"high", "low", "stale"}) {
        text +=
            "ulvar_device_alarm{device=\"" + EscapeLabelValue(devices[i].Name) + "\",kind=\"" + kind + "\"} ";
        text += devices[i].Alarm == kind ? "1\n" : "0\n";
      }
    }
  }
  // The outbox families are written only when the figures callback returned entries.
  if (!outboxes.empty()) {
    family("ulvar_outbox_messages", "gauge",
           "Messages in the outbox that the peer has not acknowledged yet.");
    for (const TOutboxFigures& outbox : outboxes)
      text +=
          "ulvar_outbox_messages{output=\"" + outbox.Output + "\"} " + std::to_string(outbox.Messages) + "\n";
    family("ulvar_outbox_dropped_total", "counter",
           "Messages dropped from the outbox: past its bound, not writable, or refused by the peer.");
    for (const TOutboxFigures& outbox : outboxes)
      text += "ulvar_outbox_dropped_total{output=\"" + outbox.Output + "\"} " +
              std::to_string(outbox.Dropped) + "\n";
  }
  family("ulvar_build_info", "gauge", "The logger's version; always 1.");
  text += "ulvar_build_info{version=\"" + EscapeLabelValue(version) + "\"} 1\n";
  return text;
}

// The time is wall-clock seconds from the caller's nowMs. valid_seconds comes from validMs, so
// 30000 gives "30.0". The page uses it to break the history line at gaps longer than that.
std::string RenderStatusJson(const std::vector<TDeviceSnapshot>& devices, int64_t nowMs, uint32_t validMs,
                             std::string_view version) {
  std::string text = "{\"version\":\"" + JsonStringContent(version) +
                     "\",\"time\":" + FormatUnixSeconds(nowMs) +
                     ",\"valid_seconds\":" + FormatMetricNumber(validMs / 1000.0) + ",\"devices\":[";
  for (size_t i = 0; i < devices.size(); ++i) {
    const TDeviceSnapshot& device = devices[i];
    if (i > 0) text += ',';
    // Each device starts on a new line, behind a comma for every one after the first.
    text += "\n{\"name\":\"" + JsonStringContent(device.Name) + "\",\"up\":" + (device.Up ? "true" : "false");
    text += ",\"celsius\":" + (device.Up ? FormatMetricNumber(device.Value) : std::string("null"));
    // last_reading and age_seconds are null until the first reading. The age in milliseconds goes
    // through FormatUnixSeconds only for its seconds-with-decimals form.
    const bool any = device.Readings > 0;
    text += ",\"last_reading\":" + (any ? FormatUnixSeconds(device.LastReadingMs) : std::string("null"));
    text += ",\"age_seconds\":" + (any ? FormatUnixSeconds(device.AgeMs) : std::string("null"));
    text += ",\"readings\":" + std::to_string(device.Readings);
    text += ",\"link_losses\":" + std::to_string(device.LinkLosses);
    text += ",\"history\":[";
    // The history becomes [seconds, value] pairs in the order stored, and the page draws them in
    // that order.
    for (size_t p = 0; p < device.History.size(); ++p) {
      if (p > 0) text += ',';
      text += "[" + FormatUnixSeconds(device.History[p].UnixMs) + "," +
              FormatMetricNumber(device.History[p].Value) + "]";
    }
    text += "]}";
  }
  text += "]}\n";
  return text;
}

// The page fetches devices.json, shows each device in a row created once per name, and draws its
// history as a 160×32 line. It schedules the next fetch two seconds after each attempt ends, so
// only one request is ever outstanding. The Content-Security-Policy that Listen adds for "/"
// allows exactly what this page uses: inline script and style and fetches to its own origin.
std::string_view StatusPage() {
  static const char* const kPage = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Ulvarlog</title>
<style>
body { font: 15px/1.4 system-ui, sans-serif; margin: 1.5em; color: #1c2430; background: #f6f7f9; }
h1 { font-size: 1.3em; margin: 0 0 .2em; }
header p { margin: 0 0 1em; color: #5a6472; }
table { border-collapse: collapse; background: #fff; box-shadow: 0 1px 3px #0002; }
th, td { padding: .45em .9em; text-align: left; border-bottom: 1px solid #e3e6ea; }
th.value { text-align: right; }
th { font-weight: 600; color: #5a6472; font-size: .85em; text-transform: uppercase; }
td.value { font-variant-numeric: tabular-nums; font-size: 1.25em; text-align: right; min-width: 5em; }
td.state span { padding: .1em .6em; border-radius: 1em; font-size: .85em; color: #fff; }
tr.up td.state span { background: #2e8540; }
tr.down td.state span { background: #c62828; }
tr.down td.value { color: #9aa3ad; }
svg { display: block; }
svg path { fill: none; stroke: #1f6fd1; stroke-width: 1.5; }
body.unreachable table { opacity: .45; }
#note { color: #c62828; }
</style>
</head>
<body>
<header>
<h1>Ulvarlog</h1>
<p><span id="updated">waiting for the logger…</span> <span id="note"></span> ·
<a href="metrics">metrics</a> · <a href="devices.json">devices.json</a></p>
</header>
<table>
<thead><tr><th>Device</th><th class="value">°C</th><th>State</th><th>Last reading</th><th>Last hour</th></tr></thead>
<tbody id="devices"></tbody>
</table>
<script>
"use strict";
const rows = new Map();
const svgNs = "http://www.w3.org/2000/svg";

function age(seconds) {
  if (seconds === null) return "never";
  if (seconds < 90) return Math.round(seconds) + " s ago";
  if (seconds < 5400) return Math.round(seconds / 60) + " min ago";
  return Math.round(seconds / 3600) + " h ago";
}

function number(value) {
  return Number.isInteger(value) ? value.toFixed(1) : String(value);
}

function row(name) {
  let tr = rows.get(name);
  if (tr) return tr;
  tr = document.createElement("tr");
  for (const kind of ["name", "value", "state", "age", "line"]) {
    const td = document.createElement("td");
    td.className = kind;
    tr.appendChild(td);
  }
  tr.cells[0].textContent = name;
  tr.cells[2].appendChild(document.createElement("span"));
  const svg = document.createElementNS(svgNs, "svg");
  svg.setAttribute("width", "160");
  svg.setAttribute("height", "32");
  svg.appendChild(document.createElementNS(svgNs, "path"));
  tr.cells[4].appendChild(svg);
  document.getElementById("devices").appendChild(tr);
  rows.set(name, tr);
  return tr;
}

// The last hour (or as much of it as there is, two minutes at least), right-aligned on now; a pause
// longer than the validity breaks the line.
function line(path, history, now, valid) {
  if (history.length === 0) { path.setAttribute("d", ""); return; }
  const span = Math.min(3600, Math.max(120, now - history[0][0]));
  let low = Infinity, high = -Infinity;
  for (const [, v] of history) { low = Math.min(low, v); high = Math.max(high, v); }
  if (high - low < 0.5) { const mid = (high + low) / 2; low = mid - 0.25; high = mid + 0.25; }
  let d = "", last = null;
  for (const [t, v] of history) {
    const x = Math.max(0, 160 - (now - t) / span * 160).toFixed(1);
    const y = (30 - (v - low) / (high - low) * 28).toFixed(1);
    d += (last === null || t - last > valid ? "M" : "L") + x + " " + y + " ";
    last = t;
  }
  if (history.length === 1) d += "h1";
  path.setAttribute("d", d);
}

function show(data) {
  for (const device of data.devices) {
    const tr = row(device.name);
    tr.className = device.up ? "up" : "down";
    tr.cells[1].textContent = device.up ? number(device.celsius) : "–";
    tr.cells[2].firstChild.textContent = device.up ? "up" : "down";
    tr.cells[3].textContent = age(device.age_seconds);
    line(tr.cells[4].querySelector("path"), device.history, data.time, data.valid_seconds);
  }
  document.getElementById("updated").textContent =
    "Updated " + new Date(data.time * 1000).toLocaleTimeString() + ", version " + data.version;
}

async function refresh() {
  try {
    const response = await fetch("devices.json", { cache: "no-store" });
    if (!response.ok) throw new Error(response.status);
    show(await response.json());
    document.body.classList.remove("unreachable");
    document.getElementById("note").textContent = "";
  } catch (e) {
    document.body.classList.add("unreachable");
    document.getElementById("note").textContent = "the logger does not answer";
  }
  setTimeout(refresh, 2000);
}
refresh();
</script>
</body>
</html>
)PAGE";
  return kPage;
}

namespace {

// A connection may take this long, and this many bytes, to send its request head.
constexpr uint32_t kHeadTimeMs = 10000;
constexpr size_t kHeadLimit = 16 * 1024;
// Connections still sending their head; past this the oldest is closed.
constexpr size_t kPendingLimit = kExporterPendingLimit;
// Requests waiting for a thread; past this a new one is closed unanswered.
constexpr size_t kReadyLimit = kExporterReadyLimit;
// The number of worker threads the gate starts, which is how many requests are answered at once.
constexpr size_t kWorkers = kExporterWorkers;
// Bytes a request may take in all (head and body): GET needs none beyond its head.
constexpr size_t kRequestLimit = kHeadLimit + 4096;
// The read and write timeout of a served connection, used both by each server and by
// TPrefixedStream's socket.
constexpr time_t kIoTimeoutSeconds = 2;

// Shuts both directions down before closing, so the peer sees the end of the connection.
void CloseConnection(socket_t sock) {
  httplib::detail::shutdown_socket(sock);
  httplib::detail::close_socket(sock);
}

// A blank line ends the head. A bare "\n\n" is accepted too, for clients that omit the CRs.
bool HeadComplete(const std::string& head) {
  return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

// The head that the gate has read, then the socket, up to kRequestLimit bytes in all.
class TPrefixedStream : public httplib::Stream {
 public:
  // Gives the already-read head to the HTTP parser first, then the socket. Total counts head bytes
  // too, so with a 300-byte head the socket may give at most kRequestLimit - 300 more. After that
  // read returns -1 and a body that runs on ends the request.
  TPrefixedStream(socket_t sock, std::string head)
      : Socket(sock, kIoTimeoutSeconds, 0, kIoTimeoutSeconds, 0), Head(std::move(head)) {}
  // Stays readable while head bytes remain, so the parser never waits on the socket for data
  // already in hand.
  bool is_readable() const override { return Offset < Head.size() || Socket.is_readable(); }
  bool is_writable() const override { return Socket.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (Offset < Head.size()) {
      const size_t n = std::min(size, Head.size() - Offset);
      std::copy_n(Head.data() + Offset, n, ptr);
      Offset += n;
      Total += n;
      return static_cast<ssize_t>(n);
    }
    if (Total >= kRequestLimit) return -1;
    const ssize_t n = Socket.read(ptr, std::min(size, kRequestLimit - Total));
    if (n > 0) Total += static_cast<size_t>(n);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override { return Socket.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Socket.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Socket.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return Socket.socket(); }

 private:
  httplib::detail::SocketStream Socket;
  std::string Head;
  size_t Offset = 0;
  size_t Total = 0;
};

class TGate;

// One listening address. Its accepting thread hands each connection to the gate at once.
class TServer : public httplib::Server {
 public:
  // The inline task queue makes the accepting thread run the connection task itself. That task
  // only registers the socket with the gate, so the library's own thread pool is never used.
  explicit TServer(TGate& gate) : Gate(gate) {
    new_task_queue = [] { return new TInline; };
  }
  // A request whose head has come, on a worker's thread.
  void Serve(socket_t sock, std::string head) {
    TPrefixedStream stream(sock, std::move(head));
    bool closed = false;
    process_request(stream, true, closed, nullptr);
  }
  // A bound socket whose listening never started (another address could not be bound).
  void CloseUnstarted() {
    // The exchange closes the socket at most once, even if this is called again.
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) httplib::detail::close_socket(sock);
  }

 private:
  // Runs the accepted connection's task on the accepting thread: it only registers it.
  struct TInline : httplib::TaskQueue {
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
  };
  // Returns without closing: from here on the socket belongs to the gate.
  bool process_and_close_socket(socket_t sock) override;
  TGate& Gate;
};

// Connections that are still sending their request head, watched by one thread; whole requests
// go to a few worker threads.
class TGate {
 public:
  // The watcher and every worker share Lock and Changed. Add may be called as soon as construction
  // ends.
  TGate() {
    Watcher = std::thread([this] { Watch(); });
    for (size_t i = 0; i < kWorkers; ++i) Workers.emplace_back([this] { Work(); });
  }
  // Stopping is set under Lock so that no waiter misses it. Workers finish the request in hand and
  // leave, and the watcher closes its own list. Whatever is still in Incoming and Ready is closed
  // only after every thread has been joined, when no thread touches those lists any more.
  ~TGate() {
    {
      std::lock_guard lock(Lock);
      Stopping = true;
    }
    Changed.notify_all();
    Watcher.join();
    for (std::thread& worker : Workers) worker.join();
    for (const TPending& pending : Incoming) CloseConnection(pending.Sock);
    for (const TReady& ready : Ready) CloseConnection(ready.Sock);
  }

  // Runs on a server's accepting thread. When data is already waiting, a single Feed often
  // completes the head, and the request goes straight to Ready without involving the watcher. A
  // socket that ends up neither handed nor queued is closed after Lock is released.
  void Add(TServer* server, socket_t sock) {
    TPending connection{server, sock, {}, GetTickCount()};
    // Most clients send their request with the connection: no wait for the watcher then.
    const TState state = httplib::detail::select_read(sock, 0, 0) > 0 ? Feed(connection) : Waiting;
    if (state == Drop) {
      CloseConnection(sock);
      return;
    }
    {
      std::lock_guard lock(Lock);
      if (Stopping) {
        // closed below
      } else if (state == Complete) {
        sock = Hand(std::move(connection));
      } else {
        Incoming.push_back(std::move(connection));
        sock = INVALID_SOCKET;
      }
    }
    if (sock != INVALID_SOCKET) CloseConnection(sock);
    // notify_all rather than notify_one, because the watcher and the workers wait on the same
    // condition variable and a single wake-up could reach the wrong kind of waiter.
    Changed.notify_all();
  }

 private:
  struct TPending {
    TServer* Server;
    socket_t Sock;
    std::string Head;
    // GetTickCount at acceptance. The head timeout is measured from it by unsigned subtraction,
    // which stays right across the tick's wrap.
    uint32_t Since;
  };
  struct TReady {
    TServer* Server;
    socket_t Sock;
    std::string Head;
  };
  enum TState { Waiting, Complete, Drop };

  // Takes what a readable connection has sent.
  static TState Feed(TPending& connection) {
    char buffer[4096];
    const size_t room = std::min(sizeof buffer, kHeadLimit - connection.Head.size());
    const ssize_t n = httplib::detail::read_socket(connection.Sock, buffer, room, 0);
    if (n <= 0) return Drop;
    connection.Head.append(buffer, static_cast<size_t>(n));
    // A head past the limit is answered by the server's own checks (or refused).
    return HeadComplete(connection.Head) || connection.Head.size() >= kHeadLimit ? Complete : Waiting;
  }

  // Under Lock: queues a whole request for a worker. Gives the socket back when none can take it.
  socket_t Hand(TPending&& connection) {
    if (Ready.size() >= kReadyLimit) return connection.Sock;
    Ready.push_back({connection.Server, connection.Sock, std::move(connection.Head)});
    return INVALID_SOCKET;
  }

  // pending belongs to this thread alone, and Incoming is only the hand-over list. The thread
  // sleeps while it has nothing to watch. Otherwise it polls for 20 ms at a time, so new
  // connections are picked up between polls.
  void Watch() {
    std::vector<TPending> pending;
    std::vector<pollfd> fds;
    while (true) {
      {
        std::unique_lock lock(Lock);
        // Nothing to watch: sleep until a connection comes. Else look for new ones now and then.
        if (pending.empty()) Changed.wait(lock, [this] { return Stopping || !Incoming.empty(); });
        if (Stopping) break;
        for (TPending& added : Incoming) pending.push_back(std::move(added));
        Incoming.clear();
      }
      // pending is in arrival order, so the oldest go first. With three more than kPendingLimit,
      // the first three are closed.
      if (pending.size() > kPendingLimit) {
        const size_t excess = pending.size() - kPendingLimit;
        for (size_t i = 0; i < excess; ++i) CloseConnection(pending[i].Sock);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(excess));
      }
      fds.assign(pending.size(), pollfd{});
      for (size_t i = 0; i < pending.size(); ++i) {
        fds[i].fd = pending[i].Sock;
        fds[i].events = POLLIN;
      }
#ifdef _WIN32
      WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), 20);
#else
      ::poll(fds.data(), static_cast<nfds_t>(fds.size()), 20);
#endif
      const uint32_t now = GetTickCount();
      std::vector<TPending> kept;
      bool handed = false;
      for (size_t i = 0; i < pending.size(); ++i) {
        TPending& connection = pending[i];
        // Any revents, POLLHUP and POLLERR included, leads to a Feed. A closed or failed socket
        // then reads zero or less and is dropped.
        TState state = fds[i].revents != 0 ? Feed(connection) : Waiting;
        // A connection that has not completed its head within kHeadTimeMs of acceptance is
        // dropped, whether or not it sent anything in this round.
        if (state == Waiting && now - connection.Since >= kHeadTimeMs) state = Drop;
        socket_t unserved = INVALID_SOCKET;
        if (state == Drop) {
          unserved = connection.Sock;
        } else if (state == Complete) {
          std::lock_guard lock(Lock);
          unserved = Hand(std::move(connection));
          handed = true;
        } else {
          kept.push_back(std::move(connection));
        }
        if (unserved != INVALID_SOCKET) CloseConnection(unserved);
      }
      if (handed) Changed.notify_all();
      // Only connections still waiting are carried into the next round. Handed and dropped ones
      // have already left this thread's hands.
      pending.swap(kept);
    }
    // Connections still gathering their head when the gate stops are closed here, on this thread.
    for (const TPending& connection : pending) CloseConnection(connection.Sock);
  }

  // Takes one request at a time. On Stopping it returns even if Ready still holds requests, and
  // the destructor closes those.
  void Work() {
    while (true) {
      TReady request;
      {
        std::unique_lock lock(Lock);
        Changed.wait(lock, [this] { return Stopping || !Ready.empty(); });
        if (Stopping) return;
        request = std::move(Ready.front());
        Ready.pop_front();
      }
      try {
        // Every exception is caught, so one failing request never ends the worker. The socket is
        // closed after every request, whether it failed or not.
        request.Server->Serve(request.Sock, std::move(request.Head));
      } catch (...) {
        // A request that cannot be answered (no memory) costs its connection, nothing more.
      }
      CloseConnection(request.Sock);
    }
  }

  std::mutex Lock;
  std::condition_variable Changed;
  bool Stopping = false;
  std::vector<TPending> Incoming;
  std::deque<TReady> Ready;
  std::thread Watcher;
  std::vector<std::thread> Workers;
};

bool TServer::process_and_close_socket(socket_t sock) {
  Gate.Add(this, sock);
  return true;
}

// Why the last bind failed, in words that hold on both systems (wine's system messages are often
// missing).
std::string SocketErrorText() {
#ifdef _WIN32
  // Must run straight after the failed bind, before anything else changes the socket error code.
  const int code = WSAGetLastError();
  const bool inUse = code == WSAEADDRINUSE, noAddress = code == WSAEADDRNOTAVAIL, denied = code == WSAEACCES;
#else
  const int code = errno;
  const bool inUse = code == EADDRINUSE, noAddress = code == EADDRNOTAVAIL, denied = code == EACCES;
#endif
  if (inUse) return "the port is in use";
  if (noAddress) return "no such address on this machine";
  if (denied) return "not permitted";
  return "error " + std::to_string(code);
}

}  // namespace

// FiguresLock guards only Figures, which SetOutboxFigures may replace while a worker is answering
// /metrics. Each server holds a reference to Gate.
struct THttpExporter::TImpl {
  std::shared_ptr<TDeviceStatus> Status;
  std::function<int64_t()> Clock;
  std::mutex FiguresLock;
  std::function<std::vector<TOutboxFigures>()> Figures;
  std::unique_ptr<TGate> Gate;
  std::vector<std::unique_ptr<TServer>> Servers;
  std::vector<std::thread> Listeners;
};

// Answer calls the callback while holding this same lock, so the callback must never call
// SetOutboxFigures.
void THttpExporter::SetOutboxFigures(std::function<std::vector<TOutboxFigures>()> figures) {
  std::lock_guard lock(Impl->FiguresLock);
  Impl->Figures = std::move(figures);
}

// Clock gives wall-clock milliseconds for the JSON time. Snapshots are taken against GetTickCount.
THttpExporter::THttpExporter(std::shared_ptr<TDeviceStatus> status, std::function<int64_t()> clock)
    : Impl(std::make_unique<TImpl>()) {
  Impl->Status = std::move(status);
  Impl->Clock = std::move(clock);
}

THttpExporter::~THttpExporter() {
  Stop();
}

// Paths must match exactly, and any other path gets the 404 text. The figures callback runs under
// FiguresLock, and rendering happens after that lock is released.
int THttpExporter::Answer(const std::string& path, std::string& body, std::string& contentType) {
  if (path == "/metrics") {
    std::vector<TOutboxFigures> outboxes;
    {
      std::lock_guard lock(Impl->FiguresLock);
      if (Impl->Figures) outboxes = Impl->Figures();
    }
    body = RenderMetrics(Impl->Status->Snapshot(GetTickCount(), false), ExporterVersion(), outboxes);
    contentType = "text/plain; version=0.0.4; charset=utf-8";
    return 200;
  }
  if (path == "/devices.json") {
    body = RenderStatusJson(Impl->Status->Snapshot(GetTickCount(), true), Impl->Clock(),
                            Impl->Status->ValidMs(), ExporterVersion());
    contentType = "application/json";
    return 200;
  }
  if (path == "/") {
    body = StatusPage();
    contentType = "text/html; charset=utf-8";
    return 200;
  }
  body = "Not found. The logger serves /, /metrics and /devices.json.\n";
  contentType = "text/plain; charset=utf-8";
  return 404;
}

// Either every address ends up listening or none does. A failed bind closes the sockets already
// bound, none of which is listening yet, and drops the servers and the gate. Listening threads
// start only after every bind has succeeded. An error reads, for example, "'/listen=[::1]:9000':
// cannot listen on [::1] port 9000 (the port is in use)".
bool THttpExporter::Listen(const std::vector<TListenAddress>& addresses, std::string& error) {
  // The gate comes first, because every server is built with a reference to it.
  Impl->Gate = std::make_unique<TGate>();
  for (const TListenAddress& address : addresses) {
    auto server = std::make_unique<TServer>(*Impl->Gate);
    const bool everywhere = address.Host.empty();
    server->set_socket_options([everywhere](socket_t sock) {
      int yes = 1;
#ifdef _WIN32
      // Nobody else may bind the port beside us.
      setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&yes), sizeof yes);
#else
      // A port in TIME_WAIT may be bound again; one that another program holds may not.
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&yes), sizeof yes);
#endif
      // Turning IPV6_V6ONLY off lets the single "::" socket take IPv4 connections too. On the
      // IPv4-only fallback this call fails, and its result is not checked.
      if (everywhere) {
        int no = 0;  // IPv4 too, on one socket
        setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&no), sizeof no);
      }
    });
    server->set_idle_interval(1);
    server->set_read_timeout(kIoTimeoutSeconds);
    server->set_write_timeout(kIoTimeoutSeconds);
    // 4096 matches the body allowance that kRequestLimit adds on top of the head limit.
    server->set_payload_max_length(4096);
    // Every request is answered here, so no route is ever registered. Cache-Control: no-store goes
    // on every response, the 405 answer included, so the page always sees fresh status.
    server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      if (request.method != "GET" && request.method != "HEAD") {
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        response.set_content("Method not allowed: only GET and HEAD.\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }
      std::string body, type;
      response.status = Answer(request.path, body, type);
      if (request.path == "/")
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                            "connect-src 'self'");
      response.set_content(std::move(body), type.c_str());
      return httplib::Server::HandlerResponse::Handled;
    });
    bool bound = false;
    if (everywhere) {
      // Every interface: IPv6 and IPv4 together, or IPv4 alone where there is no IPv6.
      bound = server->bind_to_port("::", address.Port, AI_PASSIVE) ||
              server->bind_to_port("0.0.0.0", address.Port, AI_PASSIVE);
    } else {
      bound = server->bind_to_port(address.Host, address.Port, AI_PASSIVE);
    }
    if (!bound) {
      error = "'/listen=" + ShownInLine(address.Text) + "': cannot listen on " +
              (everywhere ? std::string("every interface")
                          : (address.Host.find(':') != std::string::npos ? "[" + address.Host + "]"
                                                                         : address.Host)) +
              " port " + std::to_string(address.Port) + " (" + SocketErrorText() + ")";
      for (auto& unstarted : Impl->Servers) unstarted->CloseUnstarted();
      Impl->Servers.clear();
      Impl->Gate.reset();
      return false;
    }
    Impl->Servers.push_back(std::move(server));
  }
  // Listeners[i] serves Servers[i]. Stop relies on that pairing.
  for (auto& server : Impl->Servers)
    Impl->Listeners.emplace_back([s = server.get()] { s->listen_after_bind(); });
  return true;
}

// Calling this again does nothing harmful: the lists are empty after the first call. Servers are
// stopped and their threads joined before the gate is destroyed, so no Add can reach a destroyed
// gate. The gate goes before the servers because its workers call Server->Serve.
void THttpExporter::Stop() {
  if (!Impl) return;
  for (size_t i = 0; i < Impl->Listeners.size(); ++i) {
    TServer& server = *Impl->Servers[i];
    // stop() acts on a running server only: wait for its thread to have started.
    for (int tries = 0; !server.is_running() && tries < 500; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    server.stop();
    Impl->Listeners[i].join();
  }
  Impl->Listeners.clear();
  Impl->Gate.reset();
  Impl->Servers.clear();
}

}  // namespace ulvar
