/*
 * Leaves a trace entry and a debug message in place of a handler's work.
 */
#include "services/pending.h"

#include <string>

#include "platform/shutils.h"
#include "platform/system.h"

void pending::stage(const char* handler) {
  sys::trace("pending", handler);
  // The handler name must not be null, because a std::string is built from it.
  qn_debug(2, "%s is not built yet, skipped\n", std::string(handler));
}
