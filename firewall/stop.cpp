// Firewall stop: the IPv4 rules are flushed, chains and policies stay (every
// built-in policy is ACCEPT after a build, so the router then forwards
// unfiltered until the next build).
#include "firewall/internal.h"
#include "firewall/lock.h"
#include "firewall/rulefile.h"
#include "firewall/fastpath.h"
#include "firewall/stop.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "qos/qos.h"

void remove_nat_aliases(std::string_view wanface) {
  // Without a usable WAN interface there are no aliases of it to clear, and
  // a broken name would only produce alias names ifconfig misreads.
  if (!val::ifname(wanface)) return;
  int n = 0;
  for (const auto& entry : foreach_words(nvram_safe_get("forward_ip"))) {
    (void)entry;  // every entry had its alias, whatever its state now
    eval_va("ifconfig", fmt::sprintf("%s:%d", std::string(wanface), n++), "0.0.0.0");
  }
}

int stop_firewall() {
  fw_lock();
  stop_qos();
  eval_va("iptables", "-t", "raw", "-F");
  if (nvram_match("sfe", "1")) stop_sfe();
  eval_va("iptables", "-F");
  eval_va("iptables", "-t", "nat", "-F");
  eval_va("iptables", "-t", "mangle", "-F");
  for (const char* m : {"ipt_webstr", "ipt_layer7", "xt_layer7", "ipt_ipp2p", "xt_ipp2p"}) rmmod(m);
  if (nvram_invmatch("apd_enable", "0")) {
    rmmod("ipt_mark");
    rmmod("xt_mark");
  }
  if (nvram_invmatch("apd_enable", "0")) {
    rmmod("ipt_mac");
    rmmod("xt_mac");
  }
  remove_nat_aliases(safe_get_wan_face());
  stop_firewall6();
  start_sfe();
  fw_unlock();
  fw_traffic_db();
  eval_va("wrtbwmon", "setup", "/tmp/bw.db");
  return 0;
}
