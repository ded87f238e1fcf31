// The UPnP port-mapping daemon.
#include <signal.h>

#include <string>

#include "netservices/netservices.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"

int start_upnp() {
  if (wan_protocol().off()) return 0;
  if (nvram_matchi("upnp_enable", 0)) {
    stop_upnp();
    return 0;
  }
  // A running daemon refreshes its state on SIGUSR1 and keeps its mappings.
  if (killall("upnp", SIGUSR1) > 0) return 0;
  std::string wan = safe_get_wan_face();
  if (!val::ifname(wan)) {
    val::refuse("upnp", "the WAN interface", val::kIfname.what);
    return 0;
  }
  log_eval_va("upnp", "-D", "-W", wan);
  return 0;
}

int stop_upnp() {
  stop_process("upnp", "daemon");
  sys::remove("/tmp/bcmupnp.pid");
  return 0;
}
