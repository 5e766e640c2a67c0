/*
 * Turns each round's device values into retained QoS 1 MQTT messages for the network output,
 * through the TNetworkPeer interface and libmosquitto. Messages packs one state message per value
 * for the outbox and notes changes of availability. Connect starts a link without waiting for it,
 * and Poll drives the library through Service, which turns the CONNACK into Accepted or Refused
 * and maps each PUBACK back to its outbox number through Numbers. Status, availability and
 * discovery messages go out only while connected and are counted in LiveWaiting rather than kept.
 * Disconnect clears all per-link state, so each Connect starts fresh.
 */
#include "logger/outputs/uMqttOutput.h"

#include <mosquitto.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "logger/outputs/uHttpExporter.h"
#include "logger/uLogFunctions.h"
#include "platform/SocketWaiter.h"
#include "platform/SystemError.h"
#include "platform/Tick.h"

namespace ulvar {

namespace {

constexpr int kKeepAliveSeconds = 30;
// Also given to mosquitto_max_inflight_messages_set and returned by Window, so the output never
// has more in flight than the library allows.
constexpr size_t kWindow = 100;  // QoS 1 messages waiting for their PUBACK at once
constexpr uint32_t kFarewellMs = 2000;
// Connect sets AnswerBy this far ahead; Poll gives up on a link that has not been accepted by
// then.
constexpr uint32_t kAnswerMs = 10000;  // for the broker to take a new link
constexpr const char* kTlsFailed =
    "the TLS handshake failed (is the broker's certificate signed by a trusted authority, for this host "
    "name?)";

// Where the system keeps the certificate authorities that it trusts.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

// Hex digits for the bytes that MqttTopicLevel escapes.
const char* const kHex = "0123456789ABCDEF";

// A stored message: the topic's length in two bytes, the topic, the payload.
std::string PackMessage(const std::string& topic, const std::string& payload) {
  // The length goes big-endian: a 300-byte topic gives the bytes 0x01 and 0x2C.
  std::string packed;
  packed.push_back(static_cast<char>(topic.size() >> 8));
  packed.push_back(static_cast<char>(topic.size() & 0xFF));
  return packed + topic + payload;
}

// Reverses PackMessage; false when the data is shorter than the two length bytes or than the topic
// they announce, which Send reports as Rejected.
bool UnpackMessage(const std::string& packed, std::string& topic, std::string& payload) {
  if (packed.size() < 2) return false;
  const size_t length = (static_cast<unsigned char>(packed[0]) << 8) | static_cast<unsigned char>(packed[1]);
  if (packed.size() < 2 + length) return false;
  topic = packed.substr(2, length);
  payload = packed.substr(2 + length);
  return true;
}

// The length of the UTF-8 sequence at Text[i], or 0 when none starts there.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  // A lead byte 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4; a
  // continuation byte or 0xF8 and above gives 0.
  size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  // A sequence that runs past the end gives 0, so a cut-off tail is escaped byte by byte.
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  if (length == 2 && c < 0xC2) return 0;  // overlong
  return length;
}

// An invalid value, NaN or infinity becomes null, since JSON has no number for them.
std::string StatePayload(int64_t dueMs, bool valid, double celsius) {
  return "{\"time\":\"" + IsoUtc(dueMs) + "\",\"celsius\":" +
         (valid && std::isfinite(celsius) ? FormatMetricNumber(celsius) : std::string("null")) + "}";
}

class TMqttPeer : public TNetworkPeer {
 public:
  // The library is set up once per process, however many peers there are. Topics are built once
  // and indexed by the device's position, which is what TLogValue::Device holds; every device's
  // availability starts unknown.
  explicit TMqttPeer(TMqttOptions options) : Options(std::move(options)) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
    const std::string& prefix = Options.Target.Prefix;
    StatusTopic = prefix + "/status";
    for (const TMqttDevice& device : Options.Devices) {
      const std::string base = prefix + "/" + MqttTopicLevel(device.Name);
      StateTopics.push_back(base + "/state");
      AvailabilityTopics.push_back(base + "/availability");
    }
    Availability.assign(Options.Devices.size(), kUnknown);
  }
  ~TMqttPeer() override { Disconnect(); }

  std::string Kind() const override { return "mqtt"; }
  std::string Where() const override {
    return "mqtt broker " + Options.Target.Host + ":" + std::to_string(Options.Target.Port);
  }

  void Messages(const TLogBatch& batch, TOutboxMessages& out) override {
    for (const TLogValue& value : batch.Values) {
      // Values for devices beyond the configured list are skipped.
      if (value.Device >= StateTopics.size()) continue;
      out.emplace_back(batch.DueMs, PackMessage(StateTopics[value.Device],
                                                StatePayload(batch.DueMs, value.Valid, value.Celsius)));
      const char state = value.Valid ? kOnline : kOffline;
      // Only a change marks availability dirty; Poll publishes it once the broker has accepted the
      // link.
      if (Availability[value.Device] != state) {
        Availability[value.Device] = state;
        AvailabilityDirty = true;
      }
    }
  }

  bool Connect(std::string& reason) override {
    // A retry never keeps the previous client; the socket waiter is made once and reused across
    // links.
    Disconnect();
    if (!Waiter) {
      try {
        Waiter = TSocketWaiter::Make();
      } catch (const std::system_error& e) {
        reason = std::string("cannot wait for the broker: ") + e.what();
        return false;
      }
    }
    // Clean session, with this peer as user data so that the static callbacks reach it.
    Mosq = mosquitto_new(nullptr, true, this);
    if (Mosq == nullptr) {
      reason = "cannot make an MQTT client: " + SystemErrorText(errno);
      return false;
    }
    mosquitto_int_option(Mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(Mosq, kWindow);
    mosquitto_connect_callback_set(
        Mosq, [](mosquitto*, void* self, int rc) { static_cast<TMqttPeer*>(self)->Connack(rc); });
    mosquitto_publish_callback_set(
        Mosq, [](mosquitto*, void* self, int mid) { static_cast<TMqttPeer*>(self)->Puback(mid); });
    const TMqttTarget& target = Options.Target;
    if (!target.User.empty() || !Options.Password.empty()) {
      mosquitto_username_pw_set(Mosq, target.User.empty() ? nullptr : target.User.c_str(),
                                Options.Password.empty() ? nullptr : Options.Password.c_str());
    }
    // If the link drops without a disconnect, the broker publishes a retained "offline" (7 bytes,
    // QoS 1) on the status topic.
    mosquitto_will_set(Mosq, StatusTopic.c_str(), 7, "offline", 1, true);
    if (target.Tls) {
      // With no CA file, the system directory is given as the CA path instead.
      const int rc =
          mosquitto_tls_set(Mosq, Options.CaFile.empty() ? nullptr : Options.CaFile.c_str(),
                            Options.CaFile.empty() ? kSystemCaPath : nullptr, nullptr, nullptr, nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        reason = "cannot use the certificate authorities " +
                 (Options.CaFile.empty() ? std::string(kSystemCaPath) : Options.CaFile) + ": " +
                 ErrorText(rc);
        return false;
      }
    }
    // Without waiting for the link: a broker that does not answer must not hold the thread (and
    // so the program's stop) for the system's connect timeout; Poll waits for it instead.
    AnswerBy = GetTickCount() + kAnswerMs;
    // Only starts the link; success here means nothing has been accepted yet.
    const int rc = mosquitto_connect_async(Mosq, target.Host.c_str(), target.Port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
      reason = rc == MOSQ_ERR_TLS ? kTlsFailed : ErrorText(rc);
      return false;
    }
    return true;
  }

  // Message ids belong to one client, so Numbers and Taken are cleared along with the link state.
  void Disconnect() override {
    if (Mosq == nullptr) return;
    mosquitto_disconnect(Mosq);
    mosquitto_destroy(Mosq);
    Mosq = nullptr;
    Accepted = false;
    Refused = 0;
    Numbers.clear();
    Taken.clear();
  }

  size_t Window() const override { return kWindow; }
  bool Ready() const override { return Mosq != nullptr && Accepted; }

  // Published with QoS 1 and retained. The id-to-number entry lets Puback report the outbox
  // number. A payload that is too large or a topic that is not valid UTF-8 is Rejected, because
  // resending cannot help; any other error is Failed, which loses the link.
  TSent Send(const TOutboxMessage& message, std::string& reason) override {
    std::string topic, payload;
    if (!UnpackMessage(message.Body, topic, payload)) {
      reason = "the outbox holds a damaged message";
      return TSent::Rejected;
    }
    int mid = 0;
    const int rc = mosquitto_publish(Mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
      reason = ErrorText(rc);
      return rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_MALFORMED_UTF8 ? TSent::Rejected : TSent::Failed;
    }
    Numbers[mid] = message.Number;
    return TSent::Waiting;
  }

  // Service runs first so the callbacks fire. Acknowledgements are handed over even when this
  // returns false, and the caller applies them before Lost. A refusal is checked before the return
  // code.
  bool Poll(uint32_t ms, std::vector<uint64_t>& acknowledged, std::string& reason) override {
    const int rc = Service(ms);
    acknowledged.swap(Taken);
    // After the swap Taken holds the caller's old contents; clearing it starts the next collection
    // empty.
    Taken.clear();
    if (Refused != 0) {
      reason = std::string("the broker refused the connection: ") + mosquitto_connack_string(Refused);
      return false;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      reason = rc == MOSQ_ERR_TLS ? kTlsFailed : ErrorText(rc);
      return false;
    }
    // The timeout applies only before acceptance; TickBefore compares ticks across their wrap.
    if (!Accepted && !TickBefore(GetTickCount(), AnswerBy)) {
      reason = "no answer from the broker within " + std::to_string(kAnswerMs / 1000) + " s";
      return false;
    }
    if (Accepted && AvailabilityDirty) PublishAvailability();
    return true;
  }

  // Only with an accepted link. It marks status and every device offline, then services the socket
  // in 100 ms steps for up to 2 s, until PUBACKs count LiveWaiting down to zero.
  void Farewell() override {
    if (!Ready()) return;
    PublishLive(StatusTopic, "offline");
    for (const std::string& topic : AvailabilityTopics) PublishLive(topic, "offline");
    const uint32_t until = GetTickCount() + kFarewellMs;
    while (LiveWaiting > 0 && TickBefore(GetTickCount(), until))
      if (Service(100) != MOSQ_ERR_SUCCESS) break;
  }

 private:
  // The library's own loop waits with select(), which refuses a socket numbered 1024 or more, and a
  // logger with many devices has such numbers: the socket is waited for here, and the library only
  // reads, writes and keeps the link alive.
  int Service(uint32_t ms) {
    // A negative socket means the library has no connection.
    const int fd = mosquitto_socket(Mosq);
    if (fd < 0) return MOSQ_ERR_NO_CONN;
    std::vector<TSocketWaitItem> items(1);
    items[0].Handle = static_cast<uint64_t>(fd);
    items[0].Read = true;
    // Write interest only when the library has output queued, so the wait does not wake at once.
    items[0].Write = mosquitto_want_write(Mosq);
    Waiter->Wait(items, ms);
    int rc = MOSQ_ERR_SUCCESS;
    if (items[0].Fired) {
      // The read may close the socket, so the socket is checked again before writing.
      rc = mosquitto_loop_read(Mosq, 1);
      if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(Mosq) >= 0 && mosquitto_want_write(Mosq))
        rc = mosquitto_loop_write(Mosq, 1);
    }
    // loop_misc runs even when nothing fired, so keep-alive pings and timeouts still happen on an
    // idle link.
    return rc == MOSQ_ERR_SUCCESS ? mosquitto_loop_misc(Mosq) : rc;
  }

  static std::string ErrorText(int rc) {
    // errno is read here, right after the failing library call.
    if (rc == MOSQ_ERR_ERRNO) return SystemErrorText(errno);
    return mosquitto_strerror(rc);
  }

  // A nonzero code is kept in Refused for Poll to report. On acceptance the status, the discovery
  // documents and every known availability are published again.
  void Connack(int rc) {
    if (rc != 0) {
      Refused = rc;
      return;
    }
    Accepted = true;
    PublishLive(StatusTopic, "online");
    if (Options.Discovery)
      for (size_t i = 0; i < Options.Devices.size(); ++i)
        PublishLive(DiscoveryTopic(i), DiscoveryDocument(i));
    AvailabilityDirty = true;  // again on every new link: the broker may have lost it
  }

  // Ids in Numbers belong to outbox messages; any other PUBACK is taken as a live message.
  void Puback(int mid) {
    const auto found = Numbers.find(mid);
    if (found != Numbers.end()) {
      Taken.push_back(found->second);
      Numbers.erase(found);
    } else if (LiveWaiting > 0) {
      --LiveWaiting;
    }
  }

  // Messages about now (status, availability, discovery): sent while connected, not kept.
  void PublishLive(const std::string& topic, const std::string& payload) {
    // A failed publish is ignored and not counted, so Farewell never waits for it.
    int mid = 0;
    if (mosquitto_publish(Mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                          true) == MOSQ_ERR_SUCCESS)
      ++LiveWaiting;
  }

  // Only devices that have had a round: before it, nothing is known of them.
  void PublishAvailability() {
    // Devices still unknown are skipped.
    for (size_t i = 0; i < AvailabilityTopics.size(); ++i)
      if (Availability[i] != kUnknown)
        PublishLive(AvailabilityTopics[i], Availability[i] == kOnline ? "online" : "offline");
    AvailabilityDirty = false;
  }

  std::string DiscoveryTopic(size_t i) const {
    // Built from the connection rather than the name, so renaming a device keeps its entity.
    return "homeassistant/sensor/" + MqttDiscoveryId(Options.Devices[i].Connection) + "/temperature/config";
  }

  std::string DiscoveryDocument(size_t i) const {
    const std::string id = MqttDiscoveryId(Options.Devices[i].Connection);
    const std::string name = JsonStringContent(Options.Devices[i].Name);
    return "{\"name\":\"Temperature\",\"device_class\":\"temperature\",\"unit_of_measurement\":\"\xC2\xB0"
           "C\","
           "\"state_class\":\"measurement\",\"state_topic\":\"" +
           JsonStringContent(StateTopics[i]) + "\",\"value_template\":\"{{ value_json.celsius }}\"," +
           "\"availability_topic\":\"" + JsonStringContent(AvailabilityTopics[i]) + "\",\"unique_id\":\"" +
           id + "\",\"device\":{\"identifiers\":[\"" + id + "\"],\"name\":\"" + name +
           "\",\"model\":\"Thermometer\"}}";
  }

  const TMqttOptions Options;
  std::string StatusTopic;
  std::vector<std::string> StateTopics, AvailabilityTopics;
  static constexpr char kUnknown = 0, kOnline = 1, kOffline = 2;
  // Per device: kUnknown, kOnline or kOffline.
  std::vector<char> Availability;  // as the latest round had it
  bool AvailabilityDirty = false;
  mosquitto* Mosq = nullptr;
  std::unique_ptr<TSocketWaiter> Waiter;
  bool Accepted = false;            // the broker said yes to the link
  int Refused = 0;                  // what the broker said instead
  uint32_t AnswerBy = 0;            // tick by which the broker is to have taken the link
  std::map<int, uint64_t> Numbers;  // message id: outbox number
  std::vector<uint64_t> Taken;      // acknowledged since the last Poll
  // Live messages published and not yet acknowledged.
  size_t LiveWaiting = 0;
};

}  // namespace

bool ParseMqttUrl(const std::string& url, TMqttTarget& target, std::string& why) {
  // Reset so the defaults apply; mqtts sets port 8883 before ParseHostPort, which keeps that port
  // when none is given.
  target = {};
  target.Text = url;
  std::string rest;
  if (url.compare(0, 7, "mqtt://") == 0) {
    rest = url.substr(7);
  } else if (url.compare(0, 8, "mqtts://") == 0) {
    rest = url.substr(8);
    target.Tls = true;
    target.Port = 8883;
  } else {
    why = "the address is mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://...";
    return false;
  }
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) {
    target.Prefix = rest.substr(slash + 1);
    while (!target.Prefix.empty() && target.Prefix.back() == '/') target.Prefix.pop_back();
    if (target.Prefix.empty()) target.Prefix = "ulvar";
    if (target.Prefix.find_first_of("+#") != std::string::npos ||
        target.Prefix.find('\0') != std::string::npos) {
      why = "the topic prefix cannot hold + or #";
      return false;
    }
  }
  // The last @ splits, so a user name may itself hold @.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    target.User = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (target.User.find(':') != std::string::npos) {
      why = "no password in the address (others can read a command line): it comes from /mqtt-password-file=";
      return false;
    }
    if (target.User.empty()) {
      why = "the user name before @ is empty";
      return false;
    }
  }
  if (!ParseHostPort(authority, target.Host, target.Port, why)) return false;
  return true;
}

// "a/b" becomes "a%2Fb", and a stray byte 0xFF becomes "%FF". Escaping % too keeps escaped and
// plain names apart.
std::string MqttTopicLevel(std::string_view name) {
  if (name.empty()) return "%";
  std::string level;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const size_t length = Utf8Length(name, i);
    if (c == '/' || c == '+' || c == '#' || c == '%' || c == 0 || length == 0) {
      level += '%';
      level += kHex[c >> 4];
      level += kHex[c & 0xF];
      ++i;
    } else {
      level.append(name.substr(i, length));
      i += length;
    }
  }
  return level;
}

std::string MqttDiscoveryId(std::string_view connection) {
  // Readable where it can be (the connection's values, as tcp_client_192_168_1_254_10001), and
  // told apart by a hash where that is the same.
  std::string readable;
  bool inValue = connection.find('=') == std::string_view::npos;
  for (char c : connection) {
    if (c == '=' || c == ';') {
      inValue = c == '=';
      if (!readable.empty() && readable.back() != '_') readable += '_';
      continue;
    }
    if (!inValue) continue;
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'))
      readable += lower;
    else if (!readable.empty() && readable.back() != '_')
      readable += '_';
    // The readable part stops at 48 characters.
    if (readable.size() >= 48) break;
  }
  while (!readable.empty() && readable.back() == '_') readable.pop_back();
  // 64-bit FNV-1a over the whole connection, so connections that read alike still get different
  // ids.
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : connection) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::string tail;
  // Shifts of 60 down to 32 take the hash's top 32 bits as eight lowercase hex digits.
  for (int i = 0; i < 8; ++i) tail += "0123456789abcdef"[(hash >> (60 - 4 * i)) & 0xF];
  return "ulvar_" + readable + "_" + tail;
}

// Decided at build time by ULVAR_MQTT_TLS.
bool MqttTlsBuiltIn() {
#ifdef ULVAR_MQTT_TLS
  return true;
#else
  return false;
#endif
}

std::unique_ptr<TNetworkPeer> MakeMqttPeer(TMqttOptions options) {
  return std::make_unique<TMqttPeer>(std::move(options));
}

}  // namespace ulvar
