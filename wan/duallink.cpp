// Dual-uplink policy routing over the two radios' client links: LAN
// traffic is marked and leaves through the uplink that `duallink` names.
#include <string>

#include "platform/inet.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "wan/internal.h"

namespace {

constexpr const char* kTag = "duallink";

// The subnet route and the default route of one uplink's table.
void uplink_table(const char* dev, const char* table) {
  const std::string ip = val::setting(kTag, fmt::sprintf("%s_ipaddr", dev), val::kIpv4);
  const std::string mask = val::setting(kTag, fmt::sprintf("%s_netmask", dev), val::kNetmask);
  const std::string parent =
      val::setting(kTag, fmt::sprintf("%s_duallink_parent", dev), val::kIpv4);
  in_addr a{}, m{};
  if (!ip.empty() && !mask.empty() && inet_from_text(ip, &a) && inet_from_text(mask, &m)) {
    const std::string net = inet_to_text(inet_netaddr_of(a, m));
    eval_va("ip", "route", "add", fmt::sprintf("%s/%d", net, getmask(mask)), "dev", dev, "src",
            ip, "table", table);
  }
  if (!parent.empty())
    eval_va("ip", "route", "add", "default", "via", parent, "dev", dev, "table", table);
}

}  // namespace

int start_duallink() {
  const std::string role = nvram_safe_get("duallink");
  if (role != "master" && role != "slave") return 0;
  // The master role sends marked traffic out through wlan1, whose table is 200; slave uses wlan0
  // and table 100.
  const char* table = role == "master" ? "200" : "100";
  eval_va("ip", "route", "flush", "table", "100");
  eval_va("ip", "route", "flush", "table", "200");
  // Deleted here and added again at the end, so repeated runs do not pile up copies.
  eval_va("ip", "rule", "del", "fwmark", "1", "table", table);
  // This empties the whole chain, including rules that others put there.
  eval_va("iptables", "-t", "mangle", "-F", "PREROUTING");
  uplink_table("wlan0", "100");
  uplink_table("wlan1", "200");
  eval_va("iptables", "-t", "mangle", "-A", "PREROUTING", "-i", "br0", "-j", "MARK",
          "--set-mark", "1");
  // Added last, when both tables have been filled.
  eval_va("ip", "rule", "add", "fwmark", "1", "table", table);
  return 0;
}
