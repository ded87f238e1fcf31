// Network-state tests the firewall and the WAN paths share: what the WAN
// interface and address are, whether the router is a NAT gateway, and
// which interfaces are VLANs, bridges or wireless clients.
//
// They read the WAN state keys (wan_proto, wan_ifname, wan_iface,
// pppd_pppifname, wan_ipaddr, pptp_get_ip, l2tp_get_ip) and the wireless modes at the
// moment of the call; docs/firewall.md lists these inputs.
#pragma once

#include <string>
#include <string_view>

#include "platform/wanproto.h"

// The row of the current wan_proto (wanproto::kOther when unknown).
const wanproto::Proto& wan_protocol();
// True when the router works as a NAT gateway: wk_mode "gateway", or
// "olsr" with olsrd_gateway 1.
bool has_gateway();
// True when the WAN is up with that address: wan_proto is not "disabled"
// and the address is a dotted quad other than 0.0.0.0.
bool wanactive(std::string_view wanaddr);
// True for a VLAN interface (listed under /proc/net/vlan/).
bool isvlan(std::string_view ifname);
// True for a bridge (/sys/class/net/<if>/bridge exists).
bool isbridge(std::string_view ifname);
// The interface's MTU as the kernel has it (/sys/class/net/<if>/mtu); 0
// when the interface does not exist.
int ifmtu(std::string_view ifname);
// The radio that works as a wireless WAN client (wlanN_mode "sta", "apsta",
// "wdssta" or "wdssta_mtik" and its net mode not "disabled"); "" when none.
std::string getSTA();
// The radio that works as a wireless Ethernet bridge (mode "wet" or
// "apstawet"); "" when none.
std::string getWET();
// Number of interfaces with multicast forwarding to the LAN on: 1 for the
// WAN when block_multicast is 0, plus one per interface whose
// <if>_multicast is 1.
int doMultiCast();
// The interface that carries WAN traffic: "br0" when wan_proto is
// "disabled"; for the PPP links (pppoe, pppoe_dual, pptp, l2tp) the PPP
// interface: pppd_pppifname (set by the link's ip-up, cleared by its
// ip-down), else "ppp0"; for "3g" and "pppoa" wan_iface, else "ppp0";
// otherwise the wireless client interface, else wan_ifname.
std::string safe_get_wan_face();
// The interface under a PPP link of the WAN (the wireless client
// interface, else wan_ifname): the provider's side too, but not the WAN
// face. "" when wan_proto is no PPP link or the name is not usable.
std::string wan_ppp_underlay();
// The current WAN address: pptp_get_ip / l2tp_get_ip on those links,
// wan_ipaddr otherwise; "0.0.0.0" when none or the WAN is disabled.
std::string get_wan_ipaddr();
// The interface's IPv4 address, dotted ("" when it has none).
std::string osl_ifaddr(std::string_view ifname);
// A global (not link-local) address of the interface for AF_INET6, or its
// IPv4 address for AF_INET; "" when it has none.
std::string getifaddr_any(std::string_view ifname, int family);
