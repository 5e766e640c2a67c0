// The COM port scan: every port number 0..255 tried in parallel, each open port listened to until
// shortly before a common deadline.
#pragma once

#include <string>

namespace ulvar {

// Takes a temperature out of what one port sent during the scan: after "Kavrine " up to "C", or
// after "*B1E1" up to CR. Value is written only when the result is true.
bool ParseScanReply(const std::string& text, double& value, char decimalSeparator);

}  // namespace ulvar
