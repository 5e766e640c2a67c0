/*
 * Turns the logger's rounds into line-protocol writes for a time-series database and sends them
 * over HTTP. Values reach TInfluxPeer through Messages, which holds those of one due time in
 * Pending until the round is complete or a later due time arrives, then Flush formats them with
 * LineProtocolRound as one outbox message. Send posts each message with the optional token and
 * sorts the answer into acknowledged, rejected or failed. ParseInfluxUrl checks the address given
 * for the database and adds precision=s when it is absent.
 */
#include "logger/outputs/uInfluxOutput.h"

#include "logger/outputs/uHttplib.h"

#include <cmath>

#include "logger/outputs/uHttpExporter.h"

namespace ulvar {

namespace {

// The connection timeout, in seconds; the read and write timeouts use the other constant.
constexpr int kConnectSeconds = 5;
constexpr int kAnswerSeconds = 15;

// The first line of what the database said, short enough for a line of ours.
std::string Said(const std::string& body) {
  // With no line feed, find gives npos and substr keeps the whole body; control characters then
  // become blanks so the reason stays on one line.
  std::string line = body.substr(0, body.find('\n'));
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return line;
}

class TInfluxPeer : public TNetworkPeer {
 public:
  TInfluxPeer(TInfluxTarget target, std::string token, std::vector<std::string> names)
      : Target(std::move(target)), Token(std::move(token)), Names(std::move(names)) {}

  std::string Kind() const override { return "influx"; }
  std::string Where() const override { return "database " + Target.Text; }

  void Messages(const TLogBatch& batch, TOutboxMessages& out) override {
    // A batch of a new due time first flushes what is held from the earlier one, so a message
    // never mixes two rounds' timestamps.
    if (batch.DueMs != PendingDue && !Pending.empty()) Flush(out);
    PendingDue = batch.DueMs;
    Pending.insert(Pending.end(), batch.Values.begin(), batch.Values.end());
    if (batch.RoundComplete) Flush(out);
  }

  void Flush(TOutboxMessages& out) override {
    std::string lines = LineProtocolRound(PendingDue, Pending, Names);
    Pending.clear();
    if (!lines.empty()) out.emplace_back(PendingDue, std::move(lines));  // no value, no point
  }

  bool Connect(std::string&) override {
    // Only builds the client, with no network call, so it always succeeds; an unreachable database
    // shows up later as a failed Send.
    Client = std::make_unique<httplib::Client>(Target.Host, Target.Port);
    Client->set_connection_timeout(kConnectSeconds, 0);
    Client->set_read_timeout(kAnswerSeconds, 0);
    Client->set_write_timeout(kAnswerSeconds, 0);
    Client->set_keep_alive(true);
    return true;
  }
  void Disconnect() override { Client.reset(); }
  size_t Window() const override { return 1; }
  bool Ready() const override { return Client != nullptr; }

  TSent Send(const TOutboxMessage& message, std::string& reason) override {
    httplib::Headers headers;
    if (!Token.empty()) headers.emplace("Authorization", "Token " + Token);
    httplib::Result result =
        Client->Post(Target.PathAndQuery, headers, message.Body, "text/plain; charset=utf-8");
    if (!result) {
      reason = httplib::to_string(result.error());
      return TSent::Failed;
    }
    const int status = result->status;
    // 3xx counts as Failed below, together with 5xx, so the round stays in the outbox.
    if (status >= 200 && status < 300) return TSent::Acknowledged;
    reason = "HTTP " + std::to_string(status) + (result->body.empty() ? "" : ": " + Said(result->body));
    // A 4xx is Rejected because the same body would be refused again; anything else may succeed on
    // a retry.
    return status >= 400 && status < 500 ? TSent::Rejected : TSent::Failed;
  }

  bool Poll(uint32_t, std::vector<uint64_t>&, std::string&) override { return true; }

 private:
  const TInfluxTarget Target;
  const std::string Token;
  const std::vector<std::string> Names;
  std::unique_ptr<httplib::Client> Client;
  int64_t PendingDue = 0;
  std::vector<TLogValue> Pending;  // of the round not yet complete
};

}  // namespace

bool ParseInfluxUrl(const std::string& url, TInfluxTarget& target, std::string& why) {
  // Reset first so that a failed parse leaves no fields from an earlier address.
  target = {};
  target.Text = url;
  const std::string scheme = "http://";
  if (url.compare(0, 8, "https://") == 0) {
    why = "https is not built in; give the database's http address, or one of a TLS proxy beside it";
    return false;
  }
  if (url.compare(0, scheme.size(), scheme) != 0) {
    why =
        "the address is http://HOST[:PORT]/write?db=NAME or "
        "http://HOST[:PORT]/api/v2/write?org=ORG&bucket=BUCKET";
    return false;
  }
  const std::string rest = url.substr(scheme.size());
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  // Without a slash the path is empty, and the check below rejects it.
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  if (authority.find('@') != std::string::npos) {
    why = "no user or password in the address: the token comes from /influx-token-file=";
    return false;
  }
  if (!ParseHostPort(authority, target.Host, target.Port, why)) return false;
  if (path.empty() || path == "/" || path.find_first_of(" \r\n#") != std::string::npos) {
    why = "the address needs the database's write path, as in /write?db=NAME";
    return false;
  }
  // Our points are whole seconds; the database is told so rather than reading them as nanoseconds.
  if (path.find("precision=") == std::string::npos)
    path += (path.find('?') == std::string::npos ? "?" : "&") + std::string("precision=s");
  target.PathAndQuery = path;
  return true;
}

std::string LineProtocolTag(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  const auto special = [](char c) {
    return c == ',' || c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',' || c == '=' || c == ' ') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      escaped += "\\ ";
    } else if (c == '\\' && (i + 1 == text.size() || special(text[i + 1]))) {
      // Only where it would escape what follows (or the separator after the value).
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string LineProtocolRound(int64_t dueMs, const std::vector<TLogValue>& values,
                              const std::vector<std::string>& names) {
  // Floor division, so times before 1970 round down: -1500 ms gives -1 by division, its remainder
  // -500 is negative, and seconds becomes -2.
  int64_t seconds = dueMs / 1000;
  if (dueMs % 1000 < 0) --seconds;
  const std::string time = std::to_string(seconds);
  std::string lines;
  for (const TLogValue& value : values) {
    // Invalid, non-finite or out-of-range values are skipped, so a round with none of these gives
    // an empty string and Flush adds no message.
    if (!value.Valid || !std::isfinite(value.Celsius) || value.Device >= names.size()) continue;
    const std::string& name = names[value.Device];
    // An empty tag value is not allowed: such a device is known by its place.
    const std::string tag =
        name.empty() ? "device" + std::to_string(value.Device + 1) : LineProtocolTag(name);
    lines +=
        "temperature,device=" + tag + " celsius=" + FormatMetricNumber(value.Celsius) + " " + time + "\n";
  }
  return lines;
}

std::unique_ptr<TNetworkPeer> MakeInfluxPeer(TInfluxTarget target, std::string token,
                                             std::vector<std::string> deviceNames) {
  return std::make_unique<TInfluxPeer>(std::move(target), std::move(token), std::move(deviceNames));
}

}  // namespace ulvar
