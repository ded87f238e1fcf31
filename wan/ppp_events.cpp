// Events of the PPP daemons: a link up (ip-up), a link down (ip-down) and a
// dropped on-demand pppoecd connection. What the daemon's environment says
// is untrusted: an address that is not one, an interface name that could
// not be one, is left out with a log line.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "daemons/daemons.h"
#include "netservices/netservices.h"
#include "platform/leds.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/ppp_common.h"

namespace {

constexpr const char* kTag = "ppp";

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// A variable of the daemon's environment as it is, "" when unset.
std::string env(const char* name) {
  const char* e = std::getenv(name);
  return e != nullptr ? e : "";
}

// A byte counter: a stored total or the daemon's count for the session.
// Not a number counts as 0 (logged).
constexpr val::Range kBytes{0, LLONG_MAX, "a byte count"};

void add_traffic(const char* key, const char* var) {
  long long total = val::setting_number(kTag, key, kBytes).value_or(0);
  long long session = val::checked_number(kTag, var, env(var), kBytes).value_or(0);
  long long sum = 0;
  if (__builtin_add_overflow(total, session, &sum)) sum = LLONG_MAX;
  nvram_set(key, fmt::sprintf("%lld", sum));
}

void relisten() {
  stop_process("listen", "activity listener");
  if (auto lan = val::setting(kTag, "lan_ifname", val::kIfname); !lan.empty())
    eval_va("listen", lan);
}

}  // namespace

std::string read_ppp_env(std::string_view name) {
  const char* e = std::getenv(std::string(name).c_str());
  if (e == nullptr) return "";
  std::string out;
  for (const char* p = e; *p != '\0' && out.size() < 127; ++p)
    if (*p != ' ') out += *p;
  return out;
}

int ipup_main(int argc, char** argv) {
  std::string iface = val::checked(kTag, "IFNAME", env("IFNAME"), val::kIfname);
  std::string_view a1 = argc > 1 ? argv[1] : "";
  std::string_view a2 = argc > 2 ? argv[2] : "";
  if (a1 == "wwan0" && a2 == "fastpath") {
    wan_done_checked("wwan0");
    return 0;
  }
  stop_process("listen", "activity listener");
  wan_state_set(WanKey::wan_iface, iface);
  if (check_action() != 0) return -1;

  std::string marker;
  if (val::ifname(a1))
    marker = a1;
  else if (!a1.empty())
    val::refuse(kTag, "ip-up interface argument", val::kIfname.what);
  if (!sys::append_file("/tmp/ppp/link", marker)) {
    int err = errno != 0 ? errno : EIO;
    std::perror("/tmp/ppp/link");
    return err;
  }

  const wanproto::Proto& proto = wan_protocol();
  wan_state_set(WanKey::pppd_pppifname, iface);
  if (proto.pppoe()) wan_state_set(WanKey::pppoe_ifname, iface);

  if (std::string local = val::checked(kTag, "IPLOCAL", read_ppp_env("IPLOCAL"), val::kIpv4);
      !local.empty()) {
    ifconfig(iface, sys::IFF_UP_BCAST_RUN_MCAST, local.c_str(), "255.255.255.255");
    if (proto.ppp) wan_state_set(WanKey::wan_ipaddr_buf, wan_state_get(WanKey::wan_ipaddr));
    if (proto.pppoe()) {
      wan_state_set(WanKey::wan_ipaddr, local);
      wan_state_set(WanKey::wan_netmask, "255.255.255.255");
    } else if (proto.start == wanproto::Start::Pptp) {
      wan_state_set(WanKey::pptp_get_ip, local);
    } else if (proto.start == wanproto::Start::L2tp) {
      wan_state_set(WanKey::l2tp_get_ip, local);
    }
  }
  if (std::string remote = val::checked(kTag, "IPREMOTE", read_ppp_env("IPREMOTE"), val::kIpv4);
      !remote.empty()) {
    wan_state_set(WanKey::wan_gateway, remote);
    if (proto.start == wanproto::Start::Pptp) {
      eval_va("route", "del", "default");
      route_add(iface, 0, "0.0.0.0", remote, "0.0.0.0");
    }
  }
  std::string dns = val::checked(kTag, "DNS1", read_ppp_env("DNS1"), val::kIpv4);
  if (std::string d2 = val::checked(kTag, "DNS2", read_ppp_env("DNS2"), val::kIpv4); !d2.empty()) {
    if (!dns.empty()) dns += ' ';
    dns += d2;
  }
  wan_state_set(WanKey::wan_get_dns, dns);

  // What the access concentrator says about itself is shown on the status
  // pages: one line each.
  if (env_set("AC_NAME"))
    if (auto v = val::checked(kTag, "AC_NAME", env("AC_NAME"), val::kLine); !v.empty())
      wan_state_set(WanKey::ppp_get_ac, v);
  if (env_set("SRV_NAME"))
    if (auto v = val::checked(kTag, "SRV_NAME", env("SRV_NAME"), val::kLine); !v.empty())
      wan_state_set(WanKey::ppp_get_srv, v);
  if (const char* m = std::getenv("MTU")) {
    if (auto n = val::number(m, 1, 65535))
      wan_state_set(WanKey::wan_run_mtu, std::to_string(*n));
    else
      val::refuse(kTag, "MTU", "a number from 1 to 65535");
  }
  wan_done_checked(iface);
  return 0;
}

int ipdown_main(int, char**) {
  if (check_action() != 0) return -1;
  // The user's ".ipdown" scripts run once for one link going down.
  run_user_scripts(".ipdown");
  led_control(LED_WAN, LED_OFF);
  stop_ddns();
  stop_ntpc();
  sys::remove("/tmp/ppp/link");

  const wanproto::Proto& proto = wan_protocol();
  if (proto.start == wanproto::Start::L2tp) {
    wan_state_set(WanKey::wan_get_dns, "");
    dns_to_resolv();
    std::string w = val::setting(kTag, "wan_ifname", val::kIfname);
    std::string server = val::setting(kTag, "l2tp_server_ip", val::kIpv4);
    std::string buf = val::setting(kTag, "wan_gateway_buf", val::kIpv4);
    if (!w.empty() && !server.empty()) route_del(w, 0, server, buf, "255.255.255.255");
    wan_state_set(WanKey::wan_gateway, buf);
    if (!w.empty() && !buf.empty()) route_add(w, 0, "0.0.0.0", buf, "0.0.0.0");
  } else if (proto.start == wanproto::Start::Pptp) {
    eval_va("route", "del", "default");
    std::string buf = val::setting(kTag, "wan_gateway_buf", val::kIpv4);
    wan_state_set(WanKey::wan_gateway, buf);
    if (!buf.empty()) eval_va("route", "add", "default", "gw", buf);
    // The LAN's traffic now leaves through the port under the tunnel,
    // while the firewall still translates only on the tunnel's face: the
    // port is translated too until the link is back (its ip-up rebuilds
    // the firewall). Not while the WAN is being stopped (wanup is 0 by
    // then): its firewall is gone, and a rule added now would outlive it.
    if (wan_state_get(WanKey::wanup) == "1")
      if (auto p = val::setting(kTag, "pptp_ifname", val::kIfname); !p.empty())
        eval_va("iptables", "-t", "nat", "-A", "POSTROUTING", "-o", p, "-j", "MASQUERADE");
  }
  wan_state_set(WanKey::pppoe_ifname, "");
  wan_state_set(WanKey::pppd_pppifname, "");

  if (nvram_matchi("ppp_traffic", 1)) {
    add_traffic("ppp_byte_in", "BYTES_RCVD");
    add_traffic("ppp_byte_out", "BYTES_SENT");
    time_t now = sys::now();
    // Before the clock is set the time says nothing.
    // In 64 bits: long is 32 on the router, and the stamp must go on past 2038.
    nvram_set("ppp_byte_stamp",
              fmt::sprintf("%lld", now > 1087818159 ? static_cast<long long>(now) : 0LL));
    nvram_async_commit();
  }
  if (nvram_matchi("ppp_demand", 1) && proto.ppp) relisten();
  return 1;
}

int disconnected_pppoe_main(int argc, char** argv) {
  auto index = val::number(argc > 1 ? argv[1] : "", 0, 1);
  if (!index) return 0;
  const char* demand_key = *index == 0 ? "ppp_demand" : "ppp_demand_1";
  if (nvram_matchi(demand_key, 1) && nvram_empty("action_service")) {
    int i = static_cast<int>(*index);
    stop_pppoecd_link(i);
    start_pppoecd_link(i);
    dns_to_resolv();
    restart_dnsmasq();
  }
  return 0;
}
