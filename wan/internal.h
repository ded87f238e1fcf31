// The WAN's own interface between its files: bring-up, the completion that
// runs once the address is known, the state keys it leaves in the settings
// store, the DHCP client. Other areas start the WAN through wan/wan.h and
// set routes through wan/routes.h; the PPP links and their events are in
// wan/ppp.h.
//
// Interface roles: the WAN face carries the WAN traffic (safe_get_wan_face:
// the PPP interface on PPP links); the link interface is the one under it
// whose MAC and MTU the bring-up sets (wan_ifname, or the wireless station
// interface when a radio is the WAN client).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wan/routes.h"
#include "wan/wan.h"

// ---- bring-up (wan/start.cpp) ----------------------------------------------
// mode 0: boot start; 1: redial (the redial daemon is not started again and
// the tunnel starts leave their files alone).
int start_wan(int mode);
// True when a radio works as the WAN client (getSTA names an interface).
bool is_sta_wan();
// Host name (wan_hostname, else router_name) and domain name (wan_domain,
// else the domain the DHCP lease gave) of the router.
void set_host_domain_name();
// Seconds since boot (/proc/uptime).
long long wan_uptime();

// ---- completion (wan/done.cpp) ---------------------------------------------
// Routes, resolver, IPv6, set_routes, the dependent restarts, the user's
// .ipup scripts, the firewall, and finally wanup=1. Callers go through
// wan_done_checked, which does nothing but print a line in test mode.
void wan_done(std::string_view ifname);
void wan_done_checked(std::string_view ifname);

// ---- state keys (wan/state.cpp) --------------------------------------------
// The WAN state keys of the settings store. Every write of one of them by
// the WAN goes through wan_state_set, which stores a value only in the form
// its key holds (addresses as dotted quads, interface names, a list of DNS
// server addresses, a domain, a number, one short line for the names a PPP
// peer reports); anything else is logged and stored as "" (for wan_get_dns:
// the servers that are addresses are kept).
enum class WanKey {
  wanup,
  wan_iface,
  wan_ipaddr,
  wan_netmask,
  wan_gateway,
  wan_get_dns,
  wan_get_domain,
  wan_lease,
  wan_hwaddr,
  wan_ipaddr_buf,
  wan_gateway_buf,
  pptp_get_ip,
  l2tp_get_ip,
  pptp_server_ip,
  l2tp_server_ip,
  pppoe_ifname,
  pppd_pppifname,
  wan_run_mtu,
  ppp_get_ac,
  ppp_get_srv,
  dhcpc_done,
  tvnicfrom,
  tvnicaddr,
};
// The settings key of a state key ("wan_ipaddr").
std::string_view wan_key_name(WanKey key);
// What wan_state_set would store for the value.
std::string wan_state_clean(WanKey key, std::string_view value);
// Stores the cleaned value; true when the stored value changed.
bool wan_state_set(WanKey key, std::string_view value);
void wan_state_unset(WanKey key);
std::string wan_state_get(WanKey key);

// Non-zero while another configuration action of the firmware runs (the
// web server applying settings writes /tmp/action); event routines drop
// their event then.
int check_action();
// Non-zero when WAN link `num` (0 or 1) is up: for the PPP protocols and
// heartbeat the link marker /tmp/ppp/link (/tmp/ppp/link_1) exists,
// otherwise the WAN has an address.
int check_wan_link(int num);

// ---- DHCP client (wan/dhcpc.cpp) -------------------------------------------
// Launches udhcpc on the interface. pidfile "" is /var/run/udhcpc.pid (the
// primary WAN client), script "" is /tmp/udhcpc.
void start_dhcpc(std::string_view ifname, std::string_view pidfile = "",
                 std::string_view script = "");
// The argument vector start_dhcpc runs (for the tests and the preview).
std::vector<std::string> dhcpc_argv(std::string_view ifname, std::string_view pidfile,
                                    std::string_view script);
// The bound and renew events.
int dhcpc_bound();
// /tmp/udhcpc.expires: uptime plus the lease seconds.
void write_lease_expiry(long long seconds);

// ---- keep-alive (wan/heartbeat.cpp) ----------------------------------------
// The heartbeat client; mode as start_wan's.
int start_heartbeat(int mode);
