// The WAN: bring-up for every protocol, the completion that runs once the
// address is known, the state keys it leaves in the settings store, the
// DHCP client and its events, routes and tunnels, and what stops, redials
// and keeps the link alive. The PPP links and their events are in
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

// ---- bring-up (wan/start.cpp) ----------------------------------------------
// mode 0: boot start; 1: redial (the redial daemon is not started again and
// the tunnel starts leave their files alone).
int start_wan(int mode);
// Services wan_boot and wan_redial.
int start_wan_boot();
int start_wan_redial();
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
// Service wan_service: process monitor and dynamic DNS restarted.
int wan_service();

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
// Service dhcpc (stop only): SIGTERM to the client of the pid file.
int stop_dhcpc();
// Services udhcpc and udhcpc_tv: the client's event scripts.
int udhcpc_main(int argc, char** argv);
int udhcpc_tv_main(int argc, char** argv);
// The bound and renew events.
int dhcpc_bound();
// /tmp/udhcpc.expires: uptime plus the lease seconds.
void write_lease_expiry(long long seconds);


// ---- stop, redial, keep-alive (wan/stop.cpp, wan/redial.cpp,
//      wan/heartbeat.cpp, wan/duallink.cpp, wan/query.cpp) -----------------
// Service wan (stop only).
int stop_wan();
// Service redial: the PPP redial daemon behind /tmp/ppp/redial.
int start_redial();
int stop_redial();
// The redial daemon itself (/tmp/ppp/redial <seconds>).
int redial_main(int argc, char** argv);
// Service force_to_dial: makes an on-demand link dial.
int start_force_to_dial();
int stop_force_to_dial();
// Services heartbeat, heartbeat_boot, heartbeat_redial, hb_connect,
// hb_disconnect.
int start_heartbeat(int mode);
int start_heartbeat_boot();
int start_heartbeat_redial();
int stop_heartbeat();
int hb_connect_main(int argc, char** argv);
int hb_disconnect_main(int argc, char** argv);
// Service duallink.
int start_duallink();
// Tools checkwanip, get_wanface, get_wanip.
int checkwanip_main(int argc, char** argv);
int get_wanface_main(int argc, char** argv);
int get_wanip_main(int argc, char** argv);
// pppoecd's /tmp/ppp/set-pppoepid <index> <pid>: keeps the process number
// of connection 0 or 1 in pppoe_pid0 / pppoe_pid1.
int set_pppoepid_main(int argc, char** argv);
