// WAN completion: everything that follows from the WAN having its
// address, in one fixed order, ending with wanup=1. It runs again on every
// lease change and every PPP reconnection, and repeats every step.

#include <cstdio>
#include <string>
#include <string_view>

#include "daemons/daemons.h"
#include "firewall/firewall.h"
#include "netservices/netservices.h"
#include "platform/bridge.h"
#include "platform/inet.h"
#include "platform/leds.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "vpn/vpn.h"
#include "wan/ppp_common.h"
#include "wan/internal.h"
#include "wireless/wland.h"

namespace {

constexpr const char* kTag = "wan";

void default_route(std::string_view ifname, const wanproto::Proto& proto) {
  const std::string gw = nvram_safe_get(proto.done_gateway);
  if (gw.empty() || gw == "0.0.0.0") return;
  const bool retry = proto.demand_retry && nvram_match("ppp_demand", "1");
  for (int attempt = 1; attempt <= (retry ? 6 : 1); ++attempt) {
    if (route_add(ifname, 0, "0.0.0.0", gw, "0.0.0.0") == 0) return;
    if (attempt < 6 && retry) sys::sleep_ms(1000);
  }
}

void tunnel_host_routes(const wanproto::Proto& proto) {
  const std::string iface = val::setting(kTag, "wan_iface", val::kIfname);
  if (proto.start == wanproto::Start::Pptp) {
    route_del(iface, 0, nvram_safe_get("wan_gateway"), "", "255.255.255.255");
    route_del(iface, 0, nvram_safe_get("pptp_server_ip"), "", "255.255.255.255");
    route_add(iface, 0, nvram_safe_get("pptp_get_ip"), "", "255.255.255.255");
  } else if (proto.start == wanproto::Start::L2tp) {
    route_del(iface, 0, nvram_safe_get("wan_gateway"), "", "255.255.255.255");
    route_add(iface, 0, nvram_safe_get("l2tp_get_ip"), "", "255.255.255.255");
    if (nvram_match("l2tp_use_dhcp", "1"))
      route_add(val::setting(kTag, "wan_ifname", val::kIfname), 0, nvram_safe_get("l2tp_server_ip"),
                nvram_safe_get("wan_gateway_buf"), "255.255.255.255");
  }
}

void accept_ra(std::string_view ifname) {
  // The value 2 makes the kernel accept router advertisements even while it forwards, which 1 does
  // not. The name becomes part of a shell command, hence the check before it.
  if (val::ifname(ifname)) sysprintf("echo 2 > /proc/sys/net/ipv6/conf/%s/accept_ra", ifname);
}

// The LAN address of a native IPv6 WAN: ipv6_addr, or the prefix with its
// last group set to 1, in the compressed form.
std::string native_lan_address() {
  std::string addr = val::setting(kTag, "ipv6_addr", val::kIpv6);
  if (!addr.empty()) return addr;
  const std::string prefix = val::setting(kTag, "ipv6_prefix", val::kIpv6);
  if (prefix.empty()) return "";
  return inet6_host(prefix, 112, 1);
}

void ipv6_setup(std::string_view ifname, const wanproto::Proto& proto) {
  if (nvram_match("ipv6_enable", "0")) return;
  const std::string typ = nvram_safe_get("ipv6_typ");
  const std::string lan = val::setting(kTag, "lan_ifname", val::kIfname);
  const std::string x = proto.off() ? lan : std::string(ifname);
  eval_va("ip", "-6", "addr", "flush", "scope", "global");
  if (typ == "ipv6native") {
    accept_ra(x);
    const std::string addr = native_lan_address();
    if (!addr.empty() && !lan.empty()) {
      long long len = val::setting_number(kTag, "ipv6_pf_len", 0, 128, 64);
      if (len == 0) len = 64;
      eval_va("ip", "-6", "addr", "add", fmt::sprintf("%s/%d", addr, len), "dev", lan);
    }
    if (val::ifname(x)) eval_va("ip", "route", "add", "::/0", "dev", x, "metric", "2048");
  } else if (typ == "ipv6pd") {
    accept_ra(ifname);
    eval_va("stopservice", "dhcp6c", "-f");
    eval_va("startservice", "dhcp6c", "-f");
    if (val::ifname(x)) eval_va("ip", "route", "add", "::/0", "dev", x, "metric", "2048");
  } else if (typ == "ipv6in4") {
    ipv6_tunnel_down(ifname);
    ipv6_tunnel_up(ifname);
  }
  eval_va("stopservice", "dhcp6s", "-f");
  eval_va("startservice", "dhcp6s", "-f");
}

void pptp_custom_ipup() {
  const std::string script = nvram_safe_get("pptp_customipup");
  if (script.empty()) return;
  ppp::make_dir();
  if (!sys::write_file("/tmp/ppp/sh_pptp_customipup", script, 0700)) {
    std::perror("/tmp/ppp/sh_pptp_customipup");
    return;
  }
  sys::chmod("/tmp/ppp/sh_pptp_customipup", 0744);
  eval_va("/tmp/ppp/sh_pptp_customipup");
}

// ledtool 5 when the WAN and the LAN address fall into one network.
void overlap_warning(const wanproto::Proto& proto) {
  in_addr wan{}, wmask{}, lan{}, lmask{};
  if (!inet_from_text(get_wan_ipaddr(), &wan) || wan.s_addr == 0 || proto.off()) return;
  if (!inet_from_text(nvram_safe_get("wan_netmask"), &wmask) ||
      !inet_from_text(nvram_safe_get("lan_ipaddr"), &lan) ||
      !inet_from_text(nvram_safe_get("lan_netmask"), &lmask))
    return;
  if ((wan.s_addr & wmask.s_addr) == (lan.s_addr & wmask.s_addr) ||
      (wan.s_addr & lmask.s_addr) == (lan.s_addr & lmask.s_addr))
    eval_va("ledtool", "5");
}

void igmprt_restart() {
  // A running igmprt is left alone only if dtag_vlan8 or dtag_bng is 1 and wan_vdsl is not 0. The
  // start call follows either way.
  if ((!nvram_match("dtag_vlan8", "1") && !nvram_match("dtag_bng", "1")) ||
      nvram_match("wan_vdsl", "0"))
    stop_igmprt();
  start_igmprt();
}

}  // namespace

long long wan_uptime() {
  auto t = sys::read_file("/proc/uptime");
  if (!t) return 0;
  // Parsing stops at the decimal point, so "12345.67 54321.00" gives 12345.
  return std::strtoll(t->c_str(), nullptr, 10);
}

void wan_done(std::string_view ifname) {
  const wanproto::Proto& proto = wan_protocol();
  const std::string wan_ifname = val::setting(kTag, "wan_ifname", val::kIfname);

  // The port under the link may hold a default route of its own (a lease
  // beside the link): it holds the slot the link's route needs, so the
  // kernel would refuse that one (and a link on demand retry it for
  // seconds).
  if (proto.start == wanproto::Start::L2tp || proto.start == wanproto::Start::PppoeDual)
    flush_default_routes(wan_ifname);
  flush_default_routes(ifname);
  if (proto.pppoe() && check_wan_link(1))
    flush_default_routes(val::setting(kTag, "wan_ifname_1", val::kIfname));
  if (!proto.off()) default_route(ifname, proto);
  tunnel_host_routes(proto);
  dns_to_resolv();
  ipv6_setup(ifname, proto);
  set_routes();
  stop_upnp();
  stop_zebra();
  start_zebra();
  start_upnp();
  stop_wland();
  start_wland();
  if (proto.start == wanproto::Start::Pptp) pptp_custom_ipup();
  const std::string lan = val::setting(kTag, "lan_ifname", val::kIfname);
  if (!lan.empty()) br_set_stp_state(lan, getBridgeSTP(lan));
  overlap_warning(proto);
  run_user_scripts(".ipup");

  led_control(LED_WAN, LED_OFF);
  if (!proto.off()) {
    led_control(LED_WAN, LED_ON);
    qn_loginfo("wan", "WAN is up. IP: %s\n", get_wan_ipaddr());
    if (proto.redial_when_up) {
      stop_redial();
      start_redial();
    }
  }
  sys::write_file("/tmp/.wanuptime", fmt::sprintf("%u", static_cast<unsigned>(wan_uptime())));
  wan_state_set(WanKey::wan_iface, wan_ifname);
  restart_dnsmasq();
  stop_openvpn_wandone();
  start_openvpn();
  stop_openvpnserverwan();
  start_openvpnserverwan();
  stop_dhcpfwd();
  start_dhcpfwd();
  stop_radvd();
  start_radvd();
  igmprt_restart();
  start_duallink();
  start_firewall();
  if (nvram_match("ipv6_enable", "1") && nvram_match("ipv6_typ", "ipv6in4")) {
    const std::string url = nvram_safe_get("ipv6_tun_upd_url");
    if (val::word(url) && url.front() != '-') {
      // The broker's answer comes to the program and is written as its own
      // file: "-O /tmp/tunnelstat" would follow whatever stands at the name.
      std::string answer;
      sys::RunOptions o;
      o.output = &answer;
      if (sys::run({"wget", url, "-O", "-"}, o) == 0) sys::write_file("/tmp/tunnelstat", answer);
    }
    if (nvram_match("wshaper_enable", "1")) {
      ipv6_tunnel_down(ifname);
      ipv6_tunnel_up(ifname);
    }
  }
  wan_service();
  wan_state_set(WanKey::wanup, "1");
}

void wan_done_checked(std::string_view ifname) {
  // Callers get no result, so they carry on as if the completion had run.
  if (nvram_match("wan_testmode", "1")) {
    std::fputs("[WAN IF] testmode: skipping wan_done\n", stderr);
    return;
  }
  wan_done(ifname);
}

int wan_service() {
  stop_process_monitor();
  stop_ddns();
  start_process_monitor();
  start_ddns();
  return 0;
}
