/*
 * No system log is kept here: opening and registering report success and each message is dropped.
 */
#include "platform/SystemLog.h"

namespace ulvar {

bool OpenSystemLog(const std::string&, const std::string&) {
  return true;
}

void WriteSystemLog(TSystemLogLevel, std::string_view) {}

bool RegisterSystemLogSource(const std::string&, std::string&) {
  return true;
}

bool UnregisterSystemLogSource(const std::string&, std::string&) {
  return true;
}

}  // namespace ulvar
