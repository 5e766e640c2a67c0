#include "platform/Service.h"

namespace ulvar {

TServiceExit ServiceExitFor(int status, bool stopAsked) {
  // ERROR_SERVICE_SPECIFIC_ERROR: the status itself then goes in the service's own code.
  constexpr uint32_t kServiceSpecificError = 1066;
  if (status == 0 || status == 2 || stopAsked) return {};
  return {kServiceSpecificError, static_cast<uint32_t>(status)};
}

}  // namespace ulvar
