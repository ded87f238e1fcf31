// The queueing devices imq0 (traffic arriving from the WAN) and imq1 (from
// the LAN). The router's kernel has IMQ: its devices exist from boot and
// mangle rules queue packets into them. A kernel without IMQ gets IFB
// devices of the same names, made here, and tc's ingress hook of each
// device whose arriving traffic is shaped redirects it into one, so the
// tree, its filters and everything that names imq0 and imq1 stay the same.
//
// The ingress hook runs before netfilter: an arriving packet has no mark
// yet. Where the kernel has tc's connmark action the redirection first
// gives it its connection's mark (saved by the marking chains), so the
// packets after a connection's first reach their client's class; without
// it, arriving traffic is held to the rate in the default class.
#include <map>
#include <set>
#include <string>

#include "platform/board.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "qos/qos.h"
#include "qos/shaper.h"

namespace {

const char* kTag = "qos";

std::set<std::string>& cleared() { return qos_ingress_run().cleared; }
std::map<std::string, int>& redirections() { return qos_ingress_run().redirections; }

}  // namespace

QosIngressRun& qos_ingress_run() {
  static QosIngressRun r;
  return r;
}

bool qos_have_imq() { return board_has_netfilter("IMQ"); }

void qos_queue_device_make(const char* dev) {
  if (qos_have_imq() || ifexists(dev)) return;
  eval_va("ip", "link", "add", dev, "type", "ifb");
}

void qos_queue_device_remove(const char* dev) {
  if (qos_have_imq() || !ifexists(dev)) return;
  eval_va("ip", "link", "del", dev);
}

void qos_ingress_clear(const std::string& dev) {
  if (dev.empty() || dev == "xx" || !val::ifname(dev) || cleared().count(dev) != 0) return;
  cleared().insert(dev);
  redirections().erase(dev);
  qos_tc({"qdisc", "del", "dev", dev, "ingress"});
}

void qos_redirect_ingress(const std::string& dev, const std::string& queue) {
  if (dev.empty() || dev == "xx" || !val::ifname(dev)) return;
  qos_ingress_clear(dev);
  int& n = redirections()[dev];
  if (n == 0) {
    qos_tc({"qdisc", "add", "dev", dev, "handle", "ffff:", "ingress"});
    if (!board_has_qdisc("connmark") && !qos_planning()) {
      static bool told = false;
      if (!told)
        qn_loginfo(kTag, "the kernel has no connmark action: traffic arriving on %s is shaped in "
                         "the default class of %s\n", dev, queue);
      told = true;
    }
  }
  ++n;
  std::vector<std::string> w = {"filter", "add",  "dev", dev, "parent", "ffff:", "protocol",
                                "all",    "prio", std::to_string(n), "u32", "match", "u32",
                                "0",      "0"};
  if (board_has_qdisc("connmark")) w.insert(w.end(), {"action", "connmark"});
  w.insert(w.end(), {"action", "mirred", "egress", "redirect", "dev", queue});
  qos_tc(w);
}
