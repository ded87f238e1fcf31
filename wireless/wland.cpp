// Start and stop of the wireless supervisor daemon (the daemon itself is
// wireless/supervise.cpp). The WAN restarts it around a change of its link;
// it needs only this, not the radios.
#include "wireless/wland.h"

#include <sys/types.h>

#include "platform/shutils.h"
#include "services/hooks.h"

int start_wland() {
  stop_process("wland", "daemon");
  pid_t pid = 0;
  log_evalpid({"wland"}, nullptr, 0, &pid);
  return 0;
}

int stop_wland() {
  stop_process("wland", "daemon");
  return 0;
}
