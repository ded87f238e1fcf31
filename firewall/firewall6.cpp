// The IPv6 packet filter, set with direct ip6tables commands, and the two
// IPv4 rules IPv6-over-IPv4 tunnels need.
#include <string>

#include "firewall/internal.h"
#include "firewall/rulefile.h"
#include "platform/inet.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace {

// Builds the IPv6 filter rule by rule: the three filter chains are flushed, accept rules are
// appended, and INPUT and FORWARD each end in a catch-all. The first terminating match decides, so
// the order of the calls is the policy. The tunnel type in ipv6_typ selects the optional rules,
// and some types also insert rules into the IPv4 INPUT chain.
bool typ_is(std::initializer_list<const char*> types) {
  auto t = nvram_safe_get("ipv6_typ");
  for (const char* x : types)
    if (t == x) return true;
  return false;
}

}  // namespace

int start_firewall6() {
  std::string wan = safe_get_wan_face();
  if (nvram_matchi("ipv6_enable", 0)) return 0;

  const auto [web, ssh, telnet] = fw_remote_access();
  const bool wan_ok = val::ifname(wan);
  if (!wan_ok && (web || ssh || telnet))
    val::refuse("firewall", "the WAN interface", val::kIfname.what);

  insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle");
  eval_va("ip6tables", "-F", "INPUT");
  eval_va("ip6tables", "-F", "FORWARD");
  eval_va("ip6tables", "-F", "OUTPUT");

  // These three go through the shell: every value in them is checked and
  // quoted, so none can add words or commands.
  if (web && wan_ok)
    sysprintf("ip6tables -A INPUT -i %s -p tcp --dport %d -j %s", shell_quote(wan),
              fw_run().web_lanport, "ACCEPT");
  if (ssh && wan_ok) {
    auto port = val::setting("firewall", "sshd_port", val::kPort);
    if (!port.empty())
      sysprintf("ip6tables -A INPUT -i %s -p tcp --dport %s -j %s", shell_quote(wan),
                shell_quote(port), "ACCEPT");
  }
  if (telnet && wan_ok)
    sysprintf("ip6tables -A INPUT -i %s -p tcp --dport 23 -j %s", shell_quote(wan), "ACCEPT");

  eval_va("ip6tables", "-A", "INPUT", "-m", "state", "--state", "RELATED,ESTABLISHED", "-j",
          "ACCEPT");
  eval_va("ip6tables", "-A", "INPUT", "-p", "icmpv6", "-j", "ACCEPT");
  // Link-local sources are neighbours on the LAN side; on the WAN link they
  // are the provider and whoever shares its segment, which reach the
  // router's own ports no more than from a global address (their ICMPv6
  // and DHCPv6 replies are let in above and below).
  if (wan_ok)
    eval_va("ip6tables", "-A", "INPUT", "-s", "fe80::/64", "!", "-i", wan, "-j", "ACCEPT");
  eval_va("ip6tables", "-A", "INPUT", "-i", "br0", "-j", "ACCEPT");

  if (typ_is({"ipv6rd", "ipv6in4", "ipv6to4"})) {
    eval_va("iptables", "-I", "INPUT", "-p", "41", "-j", "ACCEPT");
    eval_va("ip6tables", "-A", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN",
            "-j", "TCPMSS", "--clamp-mss-to-pmtu");
  }
  if (typ_is({"ipv6in4"})) {
    auto end = nvram_safe_get("ipv6_tun_end_ipv4");
    if (!end.empty() && end != "0.0.0.0") {
      if (val::ipv4(end))
        eval_va("iptables", "-I", "INPUT", "-p", "icmp", "-s", end, "-j", "ACCEPT");
      else
        val::refuse_entry("firewall", "ipv6_tun_end_ipv4", end, "not an address");
    }
  }
  if (typ_is({"ipv6in4", "ipv6native", "ipv6pd"}))
    eval_va("ip6tables", "-A", "INPUT", "-p", "udp", "--dport", "546", "-j", "ACCEPT");

  const char* final_target = "ACCEPT";
  if (!nvram_match("filter", "off") && nvram_matchi("block_wan", 1)) final_target = "DROP";
  eval_va("ip6tables", "-A", "INPUT", "-j", final_target);

  eval_va("ip6tables", "-A", "FORWARD", "-m", "state", "--state", "RELATED,ESTABLISHED", "-j",
          "ACCEPT");
  if (typ_is({"ipv6native", "ipv6pd"})) {
    std::string out = wan_protocol().off() ? nvram_safe_get("lan_ifname") : wan;
    if (val::ifname(out))
      eval_va("ip6tables", "-A", "FORWARD", "-o", out, "-j", "ACCEPT");
    else
      val::refuse_entry("firewall", "IPv6 forward", out, val::kIfname);
  }
  if (typ_is({"ipv6in4"})) eval_va("ip6tables", "-A", "FORWARD", "-o", "ip6tun", "-j", "ACCEPT");
  eval_va("ip6tables", "-A", "FORWARD", "-p", "icmpv6", "--icmpv6-type", "echo-request", "-m",
          "limit", "--limit", "2/s", "-j", "ACCEPT");
  eval_va("ip6tables", "-A", "FORWARD", "-j", final_target);
  return 0;
}

// As the IPv4 stop does with its rules: left in place, the filter of a
// stopped firewall would go on passing and dropping by a WAN and a LAN the
// router may no longer have (after init_stop, its only rules left).
int stop_firewall6() {
  if (nvram_matchi("ipv6_enable", 0)) return 0;
  for (const char* chain : {"INPUT", "FORWARD", "OUTPUT"}) eval_va("ip6tables", "-F", chain);
  return 0;
}
