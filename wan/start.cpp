// WAN bring-up: prepares the link interface (MAC, MTU, queue length) and
// hands over to the protocol named by wan_proto.
#include <string>
#include <string_view>

#include "firewall/firewall.h"
#include "lan/hwaddr.h"
#include "netservices/netservices.h"
#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/netif.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "platform/wanproto.h"
#include "wan/ppp.h"
#include "wan/internal.h"

namespace {

// Brings the WAN up from its stored settings. start_wan picks the link interface, gives it MAC and
// MTU, raises it, and then calls the starter for wan_proto. Static and disabled setups complete at
// once through wan_done_checked, while the others hand over to a DHCP client or a PPP link. The
// helpers share their results through the settings store and the WAN state keys, so the order in
// which these are cleared and written matters.
constexpr const char* kTag = "wan";

// A WAN start stops the multicast proxy off a VDSL line, and on a BNG line
// whose television comes over the WAN link itself (not VLAN 8): the link
// the proxy listens on is about to be replaced. The completion stops it
// under its own condition and starts it again in every case.
bool igmprt_must_stop() {
  return (!nvram_match("dtag_vlan8", "1") && nvram_match("dtag_bng", "1")) ||
         nvram_match("wan_vdsl", "0");
}

bool mac_is_zero(std::string_view mac) {
  // A malformed address counts as zero, so start_wan does not write it to the interface.
  if (!val::mac(mac)) return true;
  for (char c : mac)
    if (c != '0' && c != ':') return false;
  return true;
}

// The MAC the link interface gets.
std::string choose_wan_mac(const wanproto::Proto& proto, std::string_view link, bool sta_or_wet,
                           std::string_view sta) {
  std::string clone = nvram_safe_get("def_hwaddr");
  if (nvram_match("mac_clone_enable", "1") && !clone.empty() && clone != "00:00:00:00:00:00")
    return clone;
  if (sta_or_wet && (sta == link || proto.ppp)) {
    if (nvram_match("port_swap", "1")) {
      const std::string et1 = nvram_safe_get("et1macaddr");
      if (!et1.empty()) return MAC_ADD(MAC_ADD(et1));
      return MAC_ADD(MAC_ADD(MAC_ADD(nvram_safe_get("et0macaddr"))));
    }
    if (getRouterBrand() == 48409) return nvram_safe_get("pci/1/1/macaddr");
    return MAC_ADD(MAC_ADD(getSystemMac()));
  }
  return get_wan_hwaddr();
}

// The clamped wan_mtu, stored back.
long long clamp_wan_mtu(const wanproto::Proto& proto) {
  long long mtu = std::strtoll(nvram_safe_get("wan_mtu").c_str(), nullptr, 10);
  if (proto.pppoe()) {
    if (nvram_match("mtu_enable", "0")) {
      nvram_set("mtu_enable", "1");
      mtu = 1492;
    } else {
      mtu = std::clamp(mtu, 576LL, 1492LL);
    }
  } else if (proto.tunnel()) {
    mtu = std::clamp(mtu, 1200LL, 1460LL);
  } else if (nvram_match("mtu_enable", "0")) {
    mtu = 1500;
  } else if (mtu < 576) {
    mtu = 576;
  }
  nvram_set("wan_mtu", std::to_string(mtu));
  return mtu;
}

void set_tvnicfrom() {
  if (nvram_match("pptp_iptv", "1"))
    wan_state_set(WanKey::tvnicfrom, nvram_safe_get("wan_iface"));
  else
    wan_state_unset(WanKey::tvnicfrom);
}

// The DHCP client under a tunnel: the tunnel follows from the bound event.
void dhcp_under_tunnel(std::string_view link) {
  // Servers from an earlier lease are cleared before the client starts, so they cannot be taken
  // for the new lease's.
  wan_state_set(WanKey::wan_get_dns, "");
  start_dhcpc(link);
}

void start_pppoe_dual(int mode, std::string_view link, std::string_view sta) {
  set_tvnicfrom();
  if (nvram_match("pptp_use_dhcp", "1")) {
    dhcp_under_tunnel(link);
    return;
  }
  std::string iface =
      sta.empty() ? val::setting(kTag, "wan_iface", val::kIfname) : std::string(sta);
  const std::string gw = val::setting(kTag, "pptp_wan_gateway_static", val::kIpv4);
  if (!iface.empty()) {
    const std::string ip = val::setting(kTag, "wan_ipaddr_static", val::kIpv4);
    const std::string nm = val::setting(kTag, "wan_netmask_static", val::kNetmask);
    ifconfig(iface, sys::IFF_UP_BCAST_RUN_MCAST, ip.c_str(), nm.c_str());
  }
  dns_to_resolv();
  for (const auto& server : get_dns_list())
    if (val::ipv4(server)) route_add(iface, 0, server, gw, "255.255.255.255");
  route_del(iface, 0, "0.0.0.0", gw, "0.0.0.0");
  start_firewall();
  start_pppoe_dual_link(mode);
}

void start_l2tp(int mode, std::string_view link) {
  set_tvnicfrom();
  if (nvram_match("l2tp_use_dhcp", "1")) {
    dhcp_under_tunnel(link);
    return;
  }
  start_l2tp_link(mode);
}

void start_static(std::string_view face) {
  const std::string ip = val::setting(kTag, "wan_ipaddr", val::kIpv4);
  const std::string nm = val::setting(kTag, "wan_netmask", val::kNetmask);
  ifconfig(face, sys::IFF_UP_BCAST_RUN_MCAST, ip.empty() ? nullptr : ip.c_str(),
           nm.empty() ? nullptr : nm.c_str());
  wan_done_checked(face);
  eval_va("gratarp", face);
}

}  // namespace

bool is_sta_wan() { return !getSTA().empty(); }

void set_host_domain_name() {
  std::string host = val::setting(kTag, "wan_hostname", val::kHostname);
  if (host.empty()) host = val::setting(kTag, "router_name", val::kHostname);
  if (!host.empty()) sys::set_hostname(host);
  std::string domain = val::setting(kTag, "wan_domain", val::kDomain);
  if (domain.empty()) domain = val::setting(kTag, "wan_get_domain", val::kDomain);
  if (!domain.empty()) sys::write_kernel("/proc/sys/kernel/domainname", domain);
}

int start_wan(int mode) {
  std::string face = safe_get_wan_face();
  const wanproto::Proto& kind = wan_protocol();
  const std::string sta = getSTA();
  const bool sta_or_wet = !sta.empty() || !getWET().empty();

  if (!sta.empty())
    for (int i = 0; i < 10 && ifexists(sta) == 0; ++i) sys::sleep_ms(1000);
  rmmod("n_hdlc");
  std::string wan_ifname = val::setting(kTag, "wan_ifname", val::kIfname);
  if (face != "wwan0" && !wan_ifname.empty())
    eval_va("ifconfig", wan_ifname, "allmulti", "promisc");
  start_firewall();
  if (nvram_match("wan_testmode", "1")) {
    std::fputs("[SERVICE WAN] testmode\n", stderr);
    mode = 0;
  }
  if (igmprt_must_stop()) stop_igmprt();
  if (!sta.empty()) wan_ifname = sta;

  const std::string link = kind.ppp ? wan_ifname : face;
  if (!val::ifname(link)) {
    val::refuse(kTag, "wan_ifname", "an interface to start the WAN on");
    return -1;
  }
  // A WAN that is off has the LAN bridge for its face: it stays up.
  if (kind.start != wanproto::Start::None) ifconfig(link, 0, nullptr, nullptr);

  const std::string mac = choose_wan_mac(kind, link, sta_or_wet, sta);
  if (kind.start != wanproto::Start::None) {
    if (mac_is_zero(mac)) {
      std::perror("Write WAN mac fail : ");
    } else if (!sta_or_wet && face != "br0" && face != "wwan0") {
      eval_va("ifconfig", link, "down");
      sys::if_set_hwaddr(link, mac);
    }
  }

  const long long mtu = clamp_wan_mtu(kind);
  const int configured = std::atoi(getMTU(link).c_str());
  sys::if_set_mtu(link, (kind.ppp || mtu == 1500) ? configured : static_cast<int>(mtu));
  // A PPP interface does not stand before its link (or its on-demand
  // daemon) makes it.
  if (val::ifname(face) && ifexists(face) != 0)
    eval_va("ifconfig", face, "txqueuelen", getTXQ(face));

  if (kind.start == wanproto::Start::None) {
    const std::string hw = get_hwaddr(link);
    if (!hw.empty()) wan_state_set(WanKey::wan_hwaddr, hw);
    wan_done_checked(face);
    return 0;
  }

  ifconfig(link, sys::IFF_UP_BCAST_RUN_MCAST, nullptr, nullptr);
  if (nvram_match("wl0_mode", "infra")) {
    eval_va("wl", "infra", "0");
    const std::string ssid = nvram_safe_get("wl0_ssid");
    if (val::single_line(ssid)) eval_va("wl", "ssid", ssid);
  }
  set_host_domain_name();
  wan_state_set(WanKey::pppd_pppifname, "");

  switch (kind.start) {
    case wanproto::Start::Dhcp: start_dhcpc(face); break;
    case wanproto::Start::Pppoe: start_pppoe_link(mode); break;
    case wanproto::Start::PppoeDual: start_pppoe_dual(mode, wan_ifname, sta); break;
    case wanproto::Start::Pptp: start_pptp_link(mode); break;
    case wanproto::Start::L2tp: start_l2tp(mode, wan_ifname); break;
    case wanproto::Start::None:  // returned above
    case wanproto::Start::Static: start_static(face); break;
  }

  const std::string hwname =
      face.rfind("ppp", 0) == 0 ? val::setting(kTag, "wan_ifname", val::kIfname) : face;
  const std::string hw = hwname.empty() ? "" : get_hwaddr(hwname);
  if (!hw.empty()) wan_state_set(WanKey::wan_hwaddr, hw);

  if (kind.start == wanproto::Start::L2tp) flush_default_routes(safe_get_wan_face());
  br_set_stp_state("br0", getBridgeSTP("br0"));
  return 0;
}

int start_wan_boot() { return start_wan(0); }
int start_wan_redial() { return start_wan(1); }
