/*
 * Records calls to handlers not yet built, in trace and debug log.
 */
#include "firewall/pending.h"

#include <string>

#include "platform/shutils.h"
#include "platform/system.h"

void fw_pending::call(const char* handler) {
  sys::trace("pending", handler);
  qn_debug(3, "%s is not built yet, skipped\n", std::string(handler));
}
