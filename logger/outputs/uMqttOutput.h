// Rounds to an MQTT broker. Each round's value of each device goes to PREFIX/DEVICE/state as
// {"time":"...Z","celsius":23.5} (null for none), QoS 1 and retained; PREFIX/DEVICE/availability
// says online or offline, retained; PREFIX/status is online while the logger is connected, with
// a last will of offline. With discovery, each device also gets a retained Home Assistant
// discovery document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logger/outputs/uNetworkOutput.h"

namespace ulvar {

struct TMqttTarget {
  std::string Text;  // as given, for messages
  bool Tls = false;
  std::string User;  // empty: none
  std::string Host;
  uint16_t Port = 1883;
  std::string Prefix = "ulvar";
};

// mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://... False, with the reason, when it is not one.
bool ParseMqttUrl(const std::string& url, TMqttTarget& target, std::string& why);

// A device's name as one topic level: "/", "+", "#", NUL, "%" and bytes that are not UTF-8 become
// "%" and two hex digits; an empty name becomes "%".
std::string MqttTopicLevel(std::string_view name);

// Home Assistant's discovery id of a device: from its connection, not its display name.
std::string MqttDiscoveryId(std::string_view connection);

struct TMqttDevice {
  std::string Name;
  std::string Connection;
};

struct TMqttOptions {
  TMqttTarget Target;
  std::string Password;  // from /mqtt-password-file=; empty: none
  std::string CaFile;    // /mqtt-ca=; empty: the system's
  bool Discovery = false;
  std::vector<TMqttDevice> Devices;
};

// Whether this build can reach a broker over TLS.
bool MqttTlsBuiltIn();

std::unique_ptr<TNetworkPeer> MakeMqttPeer(TMqttOptions options);

}  // namespace ulvar
