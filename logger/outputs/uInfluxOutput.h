// Rounds to a time-series database in the line protocol (InfluxDB 1.x and 2.x, and the databases
// that take its writes): one POST per round, "temperature,device=NAME celsius=23.5 SECONDS" for
// each device with a value, at the round's due time. A 2xx takes the round off the outbox; a 4xx
// drops it with a line (sending it again cannot help); a 5xx or no answer keeps it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logger/outputs/uNetworkOutput.h"

namespace ulvar {

struct TInfluxTarget {
  std::string Text;  // as given, for messages
  std::string Host;  // without the brackets of an IPv6 address
  uint16_t Port = 8086;
  std::string PathAndQuery;  // with precision=s
};

// http://HOST[:PORT]/PATH?QUERY, the write endpoint of the database (/write?db=NAME, or
// /api/v2/write?org=...&bucket=...). False, with the reason, when it is not one.
bool ParseInfluxUrl(const std::string& url, TInfluxTarget& target, std::string& why);

// A tag value as the line protocol carries it: comma, equals sign and blank escaped with a
// backslash, and a backslash that would otherwise escape what follows it (or the end); a line
// break or tab, which no line can carry, becomes a blank. Elsewhere a backslash stays single,
// which every reader of the protocol takes as it is.
std::string LineProtocolTag(std::string_view text);

// The line protocol of a round's values: Names gives each device's name by its index.
std::string LineProtocolRound(int64_t dueMs, const std::vector<TLogValue>& values,
                              const std::vector<std::string>& names);

// Token: from /influx-token-file=; empty: none.
std::unique_ptr<TNetworkPeer> MakeInfluxPeer(TInfluxTarget target, std::string token,
                                             std::vector<std::string> deviceNames);

}  // namespace ulvar
