// The hostile sweep: every service of the table, with every hostile value
// (tests/common/hostile.h) in every setting it reads. An area adds its
// rows in its block below (docs/sandbox.md, "The hostile sweep"); a
// service without a row still runs, with no settings changed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <regex>
#include <cstdio>
#include <functional>
#include <sstream>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/shutils.h"
#include "platform/system.h"
#include "services/services.h"
#include "tests/common/hostile.h"

namespace {

using qntest::Lines;
using qntest::SweepRow;

// The initializer_list parameter lets a row mix a named list with a braced one, as mkfiles does
// when it adds three DNS settings to kSysinitKeys. The joined lists may overlap: kSysinitKeys and
// kDaemonKeys both hold http_username and http_passwd.
Lines join(std::initializer_list<Lines> parts) { return qntest::concat(parts); }

// ---- daemons/ ---------------------------------------------------------------
const Lines kDaemonKeys = {
    "telnetd_enable", "http_username", "http_passwd", "http_enable", "https_enable",
    "http_lanport", "https_lanport", "syslogd_enable", "klogd_enable", "syslogd_rem_ip",
    "snmpd_enable", "snmpd_syslocation", "snmpd_syscontact", "snmpd_sysname",
    "snmpd_rocommunity", "snmpd_rwcommunity", "wol_enable", "ttraff_enable", "ttraff_iface",
    "wan_proto", "nstxd_enable", "warn_enabled", "disable_watchdog", "pmonitor_enable",
    "iptqueue_enable", "time_zone", "sshd_enable", "sshd_port", "sshd_passwd_auth",
    "sshd_forwarding", "sshd_keyready", "sshd_rsa_host_key", "sshd_authorized_keys",
    "cron_enable", "cron_jobs",
    "enable_jffs2", "hotss_enable", "hotss_operatorid", "hotss_locationid",
    "hotss_checkin_host", "pppoeserver_enabled", "pptpd_enable", "reconnect_enable",
    "reconnect_hours", "reconnect_minutes", "schedule_enable", "schedule_hour_time",
    "schedule_hours", "schedule_minutes", "schedule_weekdays"};
// The starting values for the rows in the daemons block. Each name here is also in kDaemonKeys, so
// a switch is 1 while another setting is swept and takes the hostile values itself when its turn
// comes. A new daemon whose settings matter only when it is enabled needs its switch here as well
// as in the key list.
const qntest::Settings kDaemonsOn = {
    {"telnetd_enable", "1"}, {"syslogd_enable", "1"}, {"klogd_enable", "1"},
    {"http_enable", "1"},    {"https_enable", "1"},   {"snmpd_enable", "1"},
    {"wol_enable", "1"},     {"ttraff_enable", "1"},  {"sshd_enable", "1"},
    {"cron_enable", "1"},    {"reconnect_enable", "1"}, {"schedule_enable", "1"},
    {"hotss_enable", "1"},   {"schedule_hour_time", "2"}};

// ---- firewall/ --------------------------------------------------------------
const Lines kFirewallKeys = {
    "wan_proto", "wan_ifname", "wan_ipaddr", "wan_netmask", "wan_gateway", "wan_ifname2",
    "lan_ifname", "lan_ipaddr", "lan_netmask", "forward_port", "forward_spec", "forward_ip",
    "port_trigger", "static_route", "dmz_enable", "dmz_ipaddr", "remote_management",
    "remote_mgt_https", "remote_mgt_ssh", "remote_mgt_telnet", "remote_ip", "remote_ip_any",
    "http_wanport", "sshd_wanport", "telnet_wanport", "block_activex", "block_cookie",
    "block_java", "block_proxy", "block_ident", "block_snmp", "block_wan", "block_loopback",
    "filter", "filter_port", "filter_tos", "filter_services", "filter_services_1",
    "filter_rule1", "filter_ip_grp1", "filter_mac_grp1", "filter_port_grp1",
    "filter_web_host1", "filter_web_url1", "log_level", "upnp_enable", "upnp_clear",
    "dns_redirect", "dnsmasq_enable", "bridges", "tvnicfrom", "tvnicaddr", "wan_dualaccess",
    "ipv6_enable", "ipv6_typ", "ipv6_tun_end_ipv4", "arp_spoofing", "sfe", "wan_priority",
    "openvpn_enable", "openvpncl_enable", "pptp_pass", "l2tp_pass", "ipsec_pass",
    "dr_lan_rx", "dr_wan_rx", "wk_mode"};
// A complete static WAN for the firewall and filter rows: the address and the gateway lie in one
// /24, taken from a range reserved for documentation. All five settings are in kFirewallKeys too,
// so each is also swept while the other four stay usable. firewall6 does not start from this set
// but from ipv6_enable alone.
const qntest::Settings kWanUp = {{"wan_proto", "static"},
                                 {"wan_ifname", "ixp1"},
                                 {"wan_ipaddr", "198.51.100.2"},
                                 {"wan_netmask", "255.255.255.0"},
                                 {"wan_gateway", "198.51.100.1"}};

// ---- lan/ -------------------------------------------------------------------
const Lines kLanKeys = {
    "bridges", "bridgesif", "def_whwaddr", "et0macaddr", "et1macaddr", "lan_gateway",
    "lan_hwaddr", "lan_ifname", "lan_ifnames", "lan_ipaddr", "lan_netmask", "mac_clone_enable",
    "port_swap", "wan_ifname", "wan_ifname2", "wan_proto", "wl0_hwaddr", "ixp0_hwaddr",
    "ixp0_mtu", "ixp0_txq", "ixp1_bridged", "ixp1_ipaddr", "wlan0_bridged"};

// ---- wan/ -------------------------------------------------------------------
const Lines kWanKeys = {
    "wan_ifname", "wan_ipaddr", "wan_netmask", "wan_gateway", "wan_hostname", "wan_domain",
    "router_name", "dhcpc_vendorclass", "dhcp_userclass", "dhcp_authentication",
    "dhcp_clientid", "dhcpc_requestip", "wan_mtu", "mtu_enable", "def_hwaddr",
    "mac_clone_enable", "wl0_mode", "wl0_ssid", "static_route", "pbr_rule", "lan_gateway",
    "lan_ifname", "ipv6_typ", "ipv6_addr", "ipv6_prefix", "ipv6_pf_len", "ipv6_mtu",
    "ipv6_tun_end_ipv4", "ipv6_tun_client_addr", "ipv6_tun_upd_url", "pptp_customipup",
    "ppp_redialperiod", "hb_server_ip", "wan_get_domain", "ppp_username", "ppp_passwd",
    "wlan0_ipaddr", "wlan0_netmask", "wlan0_duallink_parent", "wlan1_ipaddr",
    "wlan1_netmask", "wlan1_duallink_parent", "pptp_server_name", "l2tp_server_name"};
// These are variables that udhcpc hands to its script, so they reach the service through the
// environment and not through nvram; listing them in kWanKeys would not cover them. The $hostile
// marker is the one the rows also put into arguments, as for ipfmt. The three udhcpc events bound,
// update and deconfig share this map with udhcpc_tv, so a variable added here is tried in all four
// rows.
const std::map<std::string, std::string> kLeaseEnv = {
    {"interface", "$hostile"}, {"ip", "$hostile"},     {"subnet", "$hostile"},
    {"router", "$hostile"},    {"dns", "$hostile"},    {"domain", "$hostile"},
    {"lease", "$hostile"},     {"staticroutes", "$hostile"}};

// Switch VLANs, tagging, bonds, virtual access points, relay, IPv6.
const Lines kLayer2Keys = {
    "vlans", "portvlan_count", "portvlanlist", "port0vlans", "port5vlans", "vlan0ports",
    "vlan1ports", "vlan1hwname", "et0macaddr", "lan_ifnames", "wan_ifname", "vlan1_hwaddr",
    "vlan1_bridged", "vlan1_ipaddr", "vlan1_netmask", "vlan_tags", "ixp0.5_bridged",
    "ixp0.5_ipaddr", "ixp0.5_netmask", "bonding_type", "bonding_number", "bondings",
    "bridgesif", "wlan0_vifs", "wlan0.1_bridged", "wlan0.1_ipaddr", "wlan0.1_netmask",
    "wlan0.1_mode", "wlan0_relayd_gw_auto", "wlan0_relayd_gw_ipaddr", "wlan0_relayd_debug",
    "lan_ipaddr", "lan_ifname", "wan_proto", "ipv6_enable"};
// These values and the names in kLayer2Keys depend on each other. The tag entry "ixp0>5>3" belongs
// to the interface ixp0.5, whose ixp0.5_bridged, ixp0.5_ipaddr and ixp0.5_netmask are swept, and
// wlan0_vifs names the wlan0.1 of the wlan0.1_ keys. Change the 5 or the .1 here and those keys
// name an interface that is no longer configured. wlan0_mode is the one setting here that
// kLayer2Keys leaves out, so it is not swept.
const qntest::Settings kLayer2On = {{"port5vlans", "0 1"}, {"portvlan_count", "2"},
                                    {"vlan_tags", "ixp0>5>3"}, {"bondings", "bond0>ixp1"},
                                    {"wlan0_vifs", "wlan0.1"}, {"wlan0_mode", "wet"},
                                    {"wlan0.1_bridged", "0"}};

// ---- qos/ -------------------------------------------------------------------
const Lines kQosKeys = {
    "wshaper_enable", "wshaper_dev", "wshaper_uplink", "wshaper_downlink", "qos_type",
    "svqos_aqd", "svqos_svcs", "svqos_macs", "svqos_ips", "svqos_devs", "svqos_pkts",
    "tcp_congestion_control", "wan_proto", "wan_ifname", "wan_ipaddr", "wan_mtu", "mtu_enable",
    "ipv6_enable", "wk_mode", "block_loopback", "filter", "ixp0_bridged", "ixp0_mode"};
// The shaper is switched on with both rates set, and svqos_devs holds an entry for ixp0, the same
// interface whose ixp0_bridged and ixp0_mode are in kQosKeys. Another device in that entry would
// need its own two keys in the list. The start and the stop row both begin from these values.
const qntest::Settings kQosOn = {{"wshaper_enable", "1"}, {"wshaper_dev", "LAN"},
                                 {"wshaper_uplink", "1000"}, {"wshaper_downlink", "8000"},
                                 {"svqos_devs", "ixp0 1 2 3 0 |"}};

// ---- netservices/ -----------------------------------------------------------
// (dnsmasq_options is left out: the owner's own lines, as stored, by design.)
const Lines kDnsKeys = {
    "dhcp_domain", "dhcp_start", "dhcp_num", "dhcp_lease", "dhcpd_usejffs", "dhcpd_usenvram",
    "dns_dnsmasq", "dnsmasq_add_mac", "dnsmasq_no_dns_rebind",
    "dnsmasq_strict", "dnssec_proxy", "lan_domain", "lan_ifname", "lan_ipaddr", "lan_netmask",
    "lan_proto", "mdhcpd", "mdhcpd_count", "router_name", "static_leases", "wan_get_domain",
    "wan_hostname", "wan_dns", "wan_domain", "auth_dnsmasq", "dns_crypt", "wan_get_dns",
    "wan_wins", "dnsmasq_addif", "dnsmasq_addlisten", "chilli_interface", "hotss_interface",
    "dnsmasq_cachesize", "static_leasenum", "ixp1_ipaddr", "ixp1_netmask", "ipv6_get_dns",
    "time_zone"};
// The paths that place the most values: static leases and extra ranges with
// DHCP-only service, the hotspot's listen line, the PPTP server's addresses.
const qntest::Settings kDnsLeases = {{"static_leasenum", "2"}, {"mdhcpd_count", "1"},
                                     {"dns_dnsmasq", "0"}};
// Neither switch is in kDnsKeys, so both hold for the whole row while hotss_interface, which is in
// the list, takes the hostile values. In kDnsLeases it is the other way round: its three settings
// are swept as well as preset.
const qntest::Settings kDnsHotspot = {{"hotss_enable", "1"}, {"dhcpfwd_enable", "1"}};
// mdhcpd_count is the only one of the three that is swept too; the PPTP server and IPv6 stay on
// throughout. The count of 1 gives the mdhcpd setting one extra range to describe.
const qntest::Settings kDnsPptp = {{"pptpd_enable", "1"}, {"ipv6_enable", "1"},
                                   {"mdhcpd_count", "1"}};

// One list serves dhcp6c, dhcp6s, radvd and dhcp6c_state, so a row also sweeps settings that
// matter to its neighbours. That costs some runs but spares four lists that would have to be kept
// in step.
const Lines kAddrKeys = {
    "ipv6_enable", "ipv6_typ", "ipv6_pf_len", "ipv6_mtu", "wan_mtu", "lan_ifname", "lan_hwaddr",
    "et0macaddr_safe", "et1macaddr", "port_swap", "wan_proto", "wan_ifname", "wan_priority",
    "dhcp6c_vendorclass", "dhcp6c_userclass", "dhcp6c_authentication", "dhcp6c_clientid",
    "dhcp6c_norelease", "dhcp6s_seq_ips", "ipv6_prefix", "ipv6_get_dns", "ipv6_get_domain",
    "radvd_enable", "dhcp6s_enable", "dnsmasq_enable"};
// Every name here is in kAddrKeys as well, including the switches, so a run can replace the very
// value that turns a service on. The other settings need the switches at 1 during their own turns,
// which is why they are preset and not left to the defaults.
const qntest::Settings kAddrOn = {{"ipv6_enable", "1"},   {"ipv6_typ", "ipv6pd"},
                                  {"wan_proto", "dhcp_auth"}, {"wan_priority", "1"},
                                  {"radvd_enable", "1"},  {"dhcp6s_enable", "1"},
                                  {"dhcp6s_seq_ips", "1"}};
// The list covers two forms of the same fields: the plain names go with the row that sets
// ddns_enable to 1, the names ending in _5 with the row that sets it to 5. ddns_enable itself is
// left out, so the choice holds for the whole row. Another provider number needs its own suffixed
// names here and a row that selects it.
const Lines kDdnsKeys = {
    "ddns_username", "ddns_passwd", "ddns_hostname", "ddns_wildcard", "ddns_username_5",
    "ddns_passwd_5", "ddns_hostname_5", "ddns_wildcard_5", "ddns_custom_5", "ddns_path_5",
    "ddns_ssl", "ddns_force", "ddns_wan_ip", "ddns_cache", "ddns_enable_buf", "ddns_passwd_buf"};
// dhcpfwd, igmprt and upnp share this list. dhcpfwd has two rows because of dhcpfwd_ip: only the
// row that presets a well-formed address names dhcp-fwd.conf. The address is swept in both rows,
// whereas dhcpfwd_enable is not in the list and stays at 1.
const Lines kRelayKeys = {"lan_ifname", "lan_proto", "dhcpfwd_ifname", "dhcpfwd_ip", "wan_proto",
                          "wan_ifname", "wan_iface", "tvnicfrom", "block_multicast", "dtag_vlan8",
                          "wan_vdsl", "dtag_bng", "ixp0_bridged", "ixp0_multicast", "upnp_enable"};

// ---- sysinit/ ---------------------------------------------------------------
const Lines kSysinitKeys = {
    "sv_restore_defaults", "product_name", "http_username", "http_factory_username",
    "http_factory_passwd", "http_passwd", "port0vlans", "vlan0ports", "vlan1ports",
    "vlan2ports", "clkfreq", "overclocking", "dhcp_start", "lan_ipaddr", "router_style",
    "restore_defaults", "upnpcas", "svqos_aqd", "tcp_congestion_control", "nvram_ver",
    "router_name", "wan_hostname", "alternate_name", "console_loglevel", "rate_control",
    "unblock", "ip_conntrack_max", "ip_conntrack_udp_timeouts", "ip_conntrack_tcp_timeouts",
    "net.ipv4.tcp_syncookies", "wlan0_mode", "wlan0_net_mode", "wlan0_vifs",
    "radiooff_button", "radiooff_boot_off", "power_led", "diag_led"};

// ---- daemons/: routing ------------------------------------------------------
// olsrd_conf is the owner's whole file by design and is not swept.
const Lines kRoutingKeys = {
    "lan_ipaddr",         "lan_ifname",      "wan_ifname",          "olsrd_pollsize",
    "olsrd_redundancy",   "olsrd_coverage",  "olsrd_smartgw",       "olsrd_lqfisheye",
    "olsrd_lqaging",      "olsrd_lqlevel",   "olsrd_hysteresis",    "olsrd_interfaces",
    "olsrd_hna",          "dr_setting",      "routing_ospf_passwd", "routing_bgp_as",
    "routing_bgp_neighbor_ip", "routing_bgp_neighbor_as"};

// ---- hotspot/ ---------------------------------------------------------------
// chilli_additional and wd_config are the owner's own daemon text by design
// and are not swept.
const Lines kChilliKeys = {
    "chilli_interface", "chilli_radius",    "chilli_backup",     "chilli_pass",
    "chilli_url",       "chilli_dns1",      "chilli_uamsecret",  "chilli_uamanydns",
    "chilli_uamallowed", "chilli_uamdomain", "chilli_net",       "chilli_macauth",
    "chilli_macpasswd", "chilli_macpasswd_default", "chilli_802.1Xauth", "chilli_radiusnasid",
    "fon_userlist",     "hotss_interface",  "hotss_operatorid",  "hotss_locationid",
    "hotss_preconfig",  "hotss_remotekey",  "hotss_net",         "hotss_customuam",
    "hotss_customuamproto", "hotss_loginonsplash", "hotss_customsplash", "hotss_uamenable",
    "hotss_uamallowed", "hotss_uamdomain",  "hotss_secret",      "hotss_checkin_host",
    "wan_get_dns",      "wan_dns",          "sv_localdns",       "altdns1",
    "log_level",        "et0macaddr_safe"};
// These two scripts belong to both chilli rows. Each row joins its own configuration file to them,
// chilli.conf when chilli_enable is set and hotss.conf when hotss_enable is, so a row does not
// expect the file of the other mode.
const Lines kChilliFiles = {"/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh"};
// Two rows use these keys. One starts with wd_auth at 1, the other with the WAN disabled;
// wd_enable and wan_proto are not listed here, so those two presets last through their rows, while
// wd_auth is swept as well.
const Lines kWifidogKeys = {
    "wd_gwid",     "router_name",  "wd_extiface",   "wd_iface",        "wd_gwport",
    "wd_httpdcon", "wd_httpdname", "wd_interval",   "wd_timeout",      "wd_maclist",
    "wd_messagefile", "wd_hostname", "wd_sslavailable", "wd_sslport",  "wd_httpport",
    "wd_auth",     "wd_realm",     "wd_username",   "wd_password",     "wd_path"};
// Unlike the daemon keys, this list holds no switch: NC_enable is set by kSplashOn alone.
const Lines kSplashKeys = {
    "NC_RouteOnly",     "NC_Verbosity",     "NC_GatewayName",  "NC_GatewayAddr",
    "NC_extifname",     "NC_ifname",        "NC_GatewayPort",  "NC_Password",
    "NC_GatewayMode",   "NC_DocumentRoot",  "NC_SplashURL",    "NC_SplashURLTimeout",
    "NC_LeaseFile",     "NC_ExcludePorts",  "NC_IncludePorts", "NC_AllowedWebHosts",
    "NC_MACWhiteList",  "NC_AnyDNS",        "NC_HomePage",     "NC_ForcedRedirect",
    "NC_IdleTimeout",   "NC_MaxMissedARP",  "NC_LoginTimeout", "NC_RenewTimeout",
    "et0macaddr_safe",  "et1macaddr",       "port_swap",       "wan_dns"};
// None of the three is in kSplashKeys, so splashd runs with the same static WAN address for each
// swept value. The address comes from a documentation range, as in kWanUp.
const qntest::Settings kSplashOn = {{"NC_enable", "1"}, {"wan_proto", "static"},
                                    {"wan_ipaddr", "198.51.100.2"}};

// ---- services/ --------------------------------------------------------------
const Lines kHookKeys = {"console_debug", "usb_dev", "usb_reason", "action_service"};
// The paths follow the rule of write_nvram_script, "/tmp/." and the setting's name, so rc_usb
// becomes /tmp/.rc_usb. The rows pass them in the sixth place, apart from the files of the fourth,
// because their content is the owner's own text. The init rows need all five, since one such call
// can reach several of the hooks.
const Lines kUserScripts = {"/tmp/.rc_startup", "/tmp/.rc_shutdown", "/tmp/.rc_usb",
                            "/tmp/.rc_firewall", "/tmp/.rc_custom"};

// Both all_rows and the SweepRows check call this function, so the check sees exactly the rows
// written by hand. A service may have several rows where its starting settings lead to different
// work: dnsmasq has five and zebra three, one for each wk_mode tried.
std::vector<SweepRow> rows() {
  // A row is filled by position: service, arguments, swept settings, files, starting settings, a
  // second file list, environment. Trailing places may be left out, but a skipped one in the
  // middle needs its braces, as in hotplug_net, which has {} for both the starting settings and
  // the second file list before its environment. One pair of braces too few would move a value
  // into its neighbour's place, in some cases without an error.
  return {
      // daemons/simple.cpp, daemons/cron.cpp, daemons/sshd.cpp
      {"syslog", {}, kDaemonKeys, {}, kDaemonsOn},
      {"telnetd", {}, kDaemonKeys, {}, kDaemonsOn},
      {"httpd", {}, kDaemonKeys, {}, kDaemonsOn},
      {"snmp", {}, kDaemonKeys, {"/tmp/snmpd.conf"}, kDaemonsOn},
      {"wol", {}, kDaemonKeys, {}, kDaemonsOn},
      {"ttraff", {}, kDaemonKeys, {}, kDaemonsOn},
      {"nstxd", {}, kDaemonKeys, {}, kDaemonsOn},
      {"notifier", {}, kDaemonKeys, {}, kDaemonsOn},
      {"watchdog", {}, kDaemonKeys, {}, kDaemonsOn},
      {"process_monitor", {}, kDaemonKeys, {}, kDaemonsOn},
      {"resetbutton", {}, kDaemonKeys, {}, kDaemonsOn},
      {"iptqueue", {}, kDaemonKeys, {}, kDaemonsOn},
      {"ntpc", {"stop"}, kDaemonKeys, {}, kDaemonsOn},
      {"sshd", {}, kDaemonKeys, {}, kDaemonsOn,
       {"/tmp/root/.ssh/ssh_host_rsa_key", "/tmp/root/.ssh/authorized_keys"}},
      {"cron", {}, kDaemonKeys, {"/tmp/cron.d/check_ps"}, kDaemonsOn, {"/tmp/cron.d/cron_jobs"}},
      // firewall/
      {"firewall", {}, kFirewallKeys, {"/tmp/.ipt"}, kWanUp},
      {"firewall", {"stop"}, kFirewallKeys, {}, kWanUp},
      {"firewall6", {}, kFirewallKeys, {}, {{"ipv6_enable", "1"}}},
      {"filter", {"main", "add", "1"}, kFirewallKeys, {}, kWanUp},
      {"filtersync", {"main"}, kFirewallKeys, {}, kWanUp},
      {"sfe", {}, kFirewallKeys, {}, {{"sfe", "1"}}},
      {"loadfwmodules", {}, kFirewallKeys, {}},
      {"vpn_modules", {}, kFirewallKeys, {}, {{"pptp_pass", "1"}}},
      // lan/
      {"lan", {}, kLanKeys, {"/tmp/hosts"}, {{"mac_clone_enable", "1"}}},
      {"lan", {"stop"}, kLanKeys, {}},
      {"bridging", {}, kLanKeys, {}},
      {"bridgesif", {}, kLanKeys, {}},
      {"hotplug_net", {}, kLanKeys, {}, {}, {}, {{"INTERFACE", "$hostile"}, {"ACTION", "add"}}},
      {"getbridge", {"main", "ixp0"}, kLanKeys, {}},
      {"setportprio", {"main", "ixp0", "10"}, kLanKeys, {}},
      {"setup_vlans", {}, kLayer2Keys, {}, kLayer2On},
      {"config_vlan", {}, kLayer2Keys, {}, kLayer2On},
      {"vlantagging", {}, kLayer2Keys, {}, kLayer2On},
      {"vlantagging", {"stop"}, kLayer2Keys, {}, kLayer2On},
      {"bonding", {}, kLayer2Keys, {}, kLayer2On},
      {"bonding", {"stop"}, kLayer2Keys, {}, kLayer2On},
      {"vifs", {}, kLayer2Keys, {}, kLayer2On},
      {"vifs", {"stop"}, kLayer2Keys, {}, kLayer2On},
      {"stabridge", {}, kLayer2Keys, {}, kLayer2On},
      {"ipv6", {}, kLayer2Keys, {}, kLayer2On},
      {"ipv6", {"stop"}, kLayer2Keys, {}, kLayer2On},
      // netservices/
      {"dnsmasq", {}, kDnsKeys, {"/tmp/dnsmasq.conf", "/tmp/resolv.dnsmasq", "/tmp/resolv.conf"}},
      {"dnsmasq", {}, kDnsKeys, {"/tmp/dnsmasq.conf"}, kDnsLeases},
      {"dnsmasq", {}, kDnsKeys, {"/tmp/dnsmasq.conf"}, kDnsHotspot},
      {"dnsmasq", {}, kDnsKeys, {"/tmp/dnsmasq.conf"}, kDnsPptp},
      {"dnsmasq", {"restart"}, kDnsKeys, {"/tmp/dnsmasq.conf"}},
      {"restart_dns", {"main"}, kDnsKeys, {}},
      {"dns_clear_resolv", {}, kDnsKeys, {"/tmp/resolv.conf"}},
      // netservices/ipv6.cpp, ddns.cpp, dhcpfwd.cpp, igmprt.cpp, upnp.cpp
      {"dhcp6c", {}, kAddrKeys, {"/tmp/dhcp6c.conf"}, kAddrOn},
      {"dhcp6s", {}, kAddrKeys, {"/tmp/dhcp6s.conf"}, kAddrOn},
      {"radvd", {}, kAddrKeys, {"/tmp/radvd.conf"}, kAddrOn},
      {"dhcp6c_state", {"main"}, kAddrKeys, {"/tmp/radvd.conf"}, kAddrOn, {},
       {{"new_domain_name_servers", "$hostile"}, {"new_domain_name", "$hostile"},
        {"new_sip_name", "$hostile"}, {"new_sip_servers", "$hostile"}}},
      {"ddns", {}, kDdnsKeys, {"/tmp/ddns/inadyn.conf"}, {{"ddns_enable", "1"}}},
      {"ddns", {}, kDdnsKeys, {"/tmp/ddns/inadyn.conf"}, {{"ddns_enable", "5"}}},
      {"ddns_success", {"main"}, kDdnsKeys, {}, {{"ddns_enable", "1"}}},
      {"dhcpfwd", {}, kRelayKeys, {}, {{"dhcpfwd_enable", "1"}}},
      {"dhcpfwd", {}, kRelayKeys, {"/tmp/dhcp-fwd/dhcp-fwd.conf"},
       {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "192.0.2.67"}}},
      {"igmprt", {}, kRelayKeys, {"/tmp/igmpproxy.conf"}},
      {"upnp", {}, kRelayKeys, {}, {{"upnp_enable", "1"}}},
      // sysinit/
      {"nvram", {}, kSysinitKeys, {}},
      {"defaults", {}, kSysinitKeys, {}},
      {"restore_defaults", {}, kSysinitKeys, {}},
      {"mkfiles", {}, join({kSysinitKeys, {"wan_dns", "wan_get_dns", "wan_get_domain"}}),
       {"/tmp/etc/passwd", "/tmp/etc/group", "/tmp/resolv.dnsmasq", "/tmp/resolv.conf"}},
      {"setpasswd", {"main"}, kSysinitKeys, {}},
      {"setuserpasswd", {"main", "admin", "pw"}, kSysinitKeys, {}},
      {"conntrack", {}, kSysinitKeys, {}},
      {"sysctl_config", {}, kSysinitKeys, {}},
      {"sysctl_cleanup", {}, kSysinitKeys, {}},
      {"ses_led_control", {}, kSysinitKeys, {}},
      {"beep", {"main"}, kSysinitKeys, {}},
      {"gpio", {"main", "enable", "1"}, kSysinitKeys, {}},
      {"ledtracking", {"main"}, kSysinitKeys, {}},
      {"sysinit", {}, kSysinitKeys, {}},
      {"devinit", {}, kSysinitKeys, {}},
      {"detectdrivers", {}, kSysinitKeys, {}},
      {"post_sysinit", {}, kSysinitKeys, {"/tmp/etc/passwd", "/tmp/loginprompt"}},
      {"init_start", {}, join({kSysinitKeys, kDaemonKeys}), {"/tmp/etc/passwd"}, {}, kUserScripts},
      {"init_stop", {}, join({kSysinitKeys, kDaemonKeys}), {}, {}, kUserScripts},
      {"init_restart", {}, join({kSysinitKeys, kDaemonKeys}), {}, {}, kUserScripts},
      {"init_user", {}, kSysinitKeys, {}, {}, kUserScripts},
      // services/hooks.cpp
      {"modules", {}, kHookKeys, {}},
      {"modules_wait", {}, kHookKeys, {}},
      {"run_rc_startup", {}, kHookKeys, {}, {{"rc_startup", "echo hi"}}, kUserScripts},
      {"run_rc_shutdown", {}, kHookKeys, {}, {{"rc_shutdown", "echo hi"}}, kUserScripts},
      {"run_rc_usb", {}, kHookKeys, {}, {{"rc_usb", "echo hi"}}, kUserScripts},
      {"wanup", {}, kHookKeys, {}},
      // tools/
      {"ipfmt", {"main", "$hostile"}, {}, {}},
      {"getipmask", {"main", "ixp0"}, {}, {}},
      {"getmask", {"main", "255.255.255.0"}, {}, {}},
      // services/empty.cpp: rows waiting for their subsystems
      {"devinit_arch", {}, {}, {}},
      {"drivers", {}, {}, {}},
      {"drivers_net", {}, {}, {}},
      {"hostapdwan", {}, {}, {}},
      {"overclocking", {}, {}, {}},
      {"wlconf", {}, {}, {}},
      // wan/ (the WAN's own services; the PPP links have their rows in tests/wan)
      {"wan_boot", {}, kWanKeys, {}, {{"wan_proto", "dhcp"}}},
      {"wan_boot", {}, kWanKeys, {"/tmp/.wanuptime"}, {{"wan_proto", "static"}, {"ipv6_enable", "1"}}},
      {"wan_redial", {}, kWanKeys, {}, {{"wan_proto", "disabled"}}},
      {"udhcpc", {"main", "bound"}, kWanKeys, {"/tmp/udhcpc.expires"}, {{"wan_proto", "dhcp"}}, {},
       kLeaseEnv},
      {"udhcpc", {"main", "update"}, kWanKeys, {}, {{"wan_proto", "dhcp"}}, {}, kLeaseEnv},
      {"udhcpc", {"main", "deconfig"}, kWanKeys, {}, {{"wan_proto", "dhcp"}}, {}, kLeaseEnv},
      {"udhcpc_tv", {"main", "bound"}, kWanKeys, {}, {}, {}, kLeaseEnv},
      {"set_routes", {}, kWanKeys, {}},
      {"duallink", {}, kWanKeys, {}, {{"duallink", "master"}}},
      {"heartbeat_boot", {}, kWanKeys, {"/tmp/bpalogin.conf"}, {{"wan_proto", "heartbeat"}}},
      {"hb_connect", {"main", "$hostile", "$hostile", "$hostile"}, kWanKeys, {},
       {{"wan_proto", "heartbeat"}}},
      {"wan", {"stop"}, kWanKeys, {}},
      {"redial", {}, kWanKeys, {}},
      {"force_to_dial", {}, kWanKeys, {}},
      {"checkwanip", {"main"}, kWanKeys, {}},
      // qos/
      {"qos", {}, kQosKeys, {"/tmp/aqos_macs", "/tmp/aqos_ips"}, kQosOn},
      {"qos", {"stop"}, kQosKeys, {}, kQosOn},
      {"get_nfmark", {"main", "QOS", "$hostile"}, {}, {}},
      // wireless/
      // daemons/olsrd.cpp, daemons/bird.cpp
      {"olsrd", {}, kRoutingKeys, {"/tmp/olsrd.conf"}, {{"wk_mode", "olsr"}}},
      {"zebra", {}, kRoutingKeys, {"/tmp/bird/bird.conf"},
       {{"wk_mode", "ospf"}, {"routing_bgp", "on"}}},
      {"zebra", {}, kRoutingKeys, {"/tmp/bird/bird.conf"}, {{"wk_mode", "bgp"}}},
      {"zebra", {}, kRoutingKeys, {"/tmp/bird/bird.conf"}, {{"wk_mode", "router"}}},
      // vpn/
      // hotspot/
      {"chilli", {}, kChilliKeys, join({kChilliFiles, {"/tmp/chilli/chilli.conf"}}),
       {{"chilli_enable", "1"}, {"chilli_macauth", "1"}}},
      {"chilli", {}, kChilliKeys, join({kChilliFiles, {"/tmp/chilli/hotss.conf"}}),
       {{"hotss_enable", "1"}, {"hotss_uamenable", "1"}}},
      {"wifidog", {}, kWifidogKeys, {"/tmp/wifidog/wifidog.conf"},
       {{"wd_enable", "1"}, {"wd_auth", "1"}}},
      {"wifidog", {}, kWifidogKeys, {"/tmp/wifidog/wifidog.conf"},
       {{"wd_enable", "1"}, {"wan_proto", "disabled"}}},
      {"splashd", {}, kSplashKeys, {"/tmp/etc/nocat.conf", "/tmp/start_splashd.sh"}, kSplashOn},
  };
}

// The rows above, and for every service of the table that has none yet a
// row of its own method with no settings changed: it still runs on the
// board and the defaults, and must not crash or let anything loose.
std::vector<SweepRow> all_rows() {
  // The written rows come first, so their indexes do not depend on the service table; the rows
  // added for the table follow after them.
  std::vector<SweepRow> out = rows();
  std::set<std::string> listed;
  // A service counts as listed whatever arguments its row has. ntpc and wan have a row for "stop"
  // alone, so neither gets an added "start" row; to run their start as well, write a row for it
  // above.
  for (const auto& r : out) listed.insert(r.service);
  for (const auto& e : service_table()) {
    // The names collected from the written rows are the whole test here; added rows are not
    // entered in the set.
    if (listed.count(e.name) != 0) continue;
    // The method is chosen in the order start, main, stop, so an entry with both start and main is
    // run with start. "stop" is taken without a check of its own, for an entry that has neither of
    // the others.
    Lines args = e.start != nullptr ? Lines{"start"} : e.main != nullptr ? Lines{"main"}
                                                                          : Lines{"stop"};
    // The two empty lists mean no swept settings and no named files, the same form as the written
    // rows for drivers or wlconf. Such a row tries the service on one set of values and says
    // nothing about the settings it reads.
    out.push_back({e.name, args, {}, {}});
  }
  return out;
}

// The fixture is empty on purpose of its base class: TestWithParam supplies GetParam, and what a
// run needs is set up inside qntest::sweep.
class Sweep : public ::testing::TestWithParam<SweepRow> {};

// Each row becomes one test, so a failure is reported under the name that row_name builds and the
// other rows still run. The values tried within a row share that single test.
TEST_P(Sweep, HostileValuesStayInTheirPlace) { qntest::sweep(GetParam()); }

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique. The service name is copied unchanged, so names in the table have to keep to those
// characters too.
std::string row_name(const ::testing::TestParamInfo<SweepRow>& info) {
  std::string n = info.param.service;
  // Only the first argument other than "main" or "start" is added, without a separator: filter
  // with main, add, 1 gives "filteradd", and ntpc with stop gives "ntpcstop". The loop ends there,
  // so the 1 is dropped.
  for (const auto& a : info.param.args)
    if (a != "main" && a != "start") {
      // Other characters become underscores, so the mask given to getmask turns into
      // 255_255_255_0. The cast is needed because isalnum is undefined for a negative char.
      for (char c : a) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      break;
    }
  // The index tells apart rows that would otherwise share a name, such as the first four of
  // dnsmasq. It is the position in all_rows(), so a row put in the middle renumbers the ones after
  // it, and a test filter that spells out a number then picks another row.
  return n + "_" + std::to_string(info.index);
}

// GoogleTest evaluates the generator while it registers the tests in InitGoogleTest, after main
// has begun. The key lists above and the service table are therefore built by the time all_rows()
// reads them.
INSTANTIATE_TEST_SUITE_P(Services, Sweep, ::testing::ValuesIn(all_rows()), row_name);

// Every service of the first areas has its settings listed; a row never
// names a service the table lacks.
TEST(SweepRows, RowsNameServicesOfTheTable) {
  // The table is reduced to a set of names, so the check below asks only whether a service exists,
  // not whether it has the method a row calls.
  std::set<std::string> table;
  for (const auto& e : service_table()) table.insert(e.name);
  std::set<std::string> listed;
  // This must walk rows() and not all_rows(): the latter fills itself from the table, which would
  // make every service look listed and leave the second loop nothing to find.
  for (const auto& r : rows()) {
    // A misspelt service does harm twice: its row tests nothing real, and all_rows quietly gives
    // the service that was meant a row without settings. EXPECT lets the loop go on, so one run
    // shows all such names.
    EXPECT_EQ(table.count(r.service), 1u) << r.service << " is not a service of the table";
    listed.insert(r.service);
  }
  // This list is kept by hand, and it guards against a row being lost: without it the removed
  // service would fall back to the row from all_rows and the sweep would still pass. Only the
  // presence of a row is checked, not its content; ipfmt, for one, has a hostile argument and no
  // settings.
  for (const char* s :
       {"syslog", "telnetd", "httpd", "snmp", "cron", "sshd", "firewall", "firewall6", "filter",
        "lan", "bridging", "bridgesif", "hotplug_net", "dnsmasq", "restart_dns", "mkfiles",
        "setuserpasswd", "conntrack", "sysctl_config", "init_start", "run_rc_usb", "ipfmt",
        "dns_clear_resolv", "setpasswd", "post_sysinit", "modules_wait", "wanup", "chilli",
        "wifidog", "splashd", "olsrd", "zebra"})
    EXPECT_EQ(listed.count(s), 1u) << s << " has no row with its settings";
}


// ---- the planted-file sweep ------------------------------------------------
// Any local user (the DNS server after it drops its rights, a daemon with a
// parser bug, a script on a USB stick) may create any name in /tmp before
// the program does. Every fixed name the program uses there in a boot with
// every service on (taken from that boot's trace and files, so a new name is
// covered without editing this) gets in turn a link to a root file, another
// user's file and another user's directory; then the same boot runs again,
// as root. Nothing root owns outside the router's own files may change,
// nothing the planter wrote may run as root or receive root's files, and no
// service may do otherwise than it did without the plants.

constexpr uid_t kPlanter = 65534;

// Switches that bring up the services whose files live in /tmp.
const qntest::Settings kEverythingOn = {
    {"openvpn_enable", "1"},     {"openvpncl_enable", "1"},  {"openvpncl_splitdns", "1"},
    {"openvpncl_remoteip", "198.51.100.9"}, {"pptpd_enable", "1"}, {"pppoeserver_enabled", "1"},
    {"ddns_enable", "1"},        {"ddns_username", "u"},     {"ddns_passwd", "p"},
    {"ddns_hostname", "h.example.net"}, {"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "192.0.2.7"},
    {"ipv6_enable", "1"},        {"ipv6_typ", "ipv6in4"},
    {"ipv6_tun_upd_url", "https://broker.example/update"}, {"wd_enable", "1"},
    {"wlan0_wpa_debug", "1"},    {"static_route", "10.5.0.0:255.255.0.0:192.168.1.9:1:br0"}};

// Fixed names directly in /tmp (or /var/tmp) that the text mentions.
void names_in(const std::string& text, std::set<std::string>& out) {
  static const std::regex re(R"((^|[^\w.])(/tmp|/var/tmp)/([A-Za-z0-9_.+-]+))");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    std::string name = (*it)[3];
    if (name == "." || name == "..") continue;
    out.insert((*it)[2].str() + "/" + name);
  }
}

// Regular files under a host directory, recursively.
void files_under(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = dir;
    p.append("/").append(n);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) files_under(p, out);
    else if (S_ISREG(st.st_mode) && st.st_size < 65536) out.push_back(p);
  }
  ::closedir(d);
}

struct Boot {
  std::vector<int> status;          // each row's exit status
  std::set<std::string> names;      // fixed names in /tmp it used
  std::map<std::string, std::set<std::string>> ran;  // command -> router paths run under it
  std::set<std::string> commands;   // every command it ran
  std::vector<bool> touched;        // each row: whether it used a name in /tmp
};

// A fresh router on the fixture board with every service on.
void prepare(const qntest::Sandbox& sb) {
  sb.add_board();
  sb.load_defaults(qntest::Factory::table);
  sb.set_all(kEverythingOn);
  // The second user reaches /tmp and /var/tmp, as on the router.
  ::chmod(sb.root().c_str(), 0711);
  for (const char* d : {"/tmp", "/var", "/var/tmp"}) ::mkdir(sb.path(d).c_str(), 0755);
  ::chmod(sb.path("/tmp").c_str(), 01777);
  ::chmod(sb.path("/var/tmp").c_str(), 01777);
}

// The owner's scripts of the settings stay empty: the factory state, in
// which a file already at their names was kept and run.
// What a host file holds from byte `from` on.
std::string tail_of(const std::string& path, off_t from) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, from)) > 0; from += n)
    out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Runs the rows in order (only those `only` marks, when given; the others'
// settings still apply).
Boot boot(const qntest::Sandbox& sb, const std::vector<SweepRow>& rows,
          const std::vector<bool>* only = nullptr) {
  Boot b;
  const std::string names_file = sb.root() + "/names";
  const std::string trace_file = sb.root() + "/trace";
  for (size_t i = 0; i < rows.size(); ++i) {
    const SweepRow& row = rows[i];
    qntest::Settings on;
    for (const auto& kv : row.on)
      if (kv.first.rfind("rc_", 0) != 0) on.push_back(kv);
    sb.set_all(on);
    if (only != nullptr && !(*only)[i]) {
      b.status.push_back(-1);
      b.touched.push_back(false);
      continue;
    }
    off_t names_before = size_of(names_file);
    off_t trace_before = size_of(trace_file);
    std::vector<std::string> argv = {row.service};
    for (const auto& a : row.args.empty() ? Lines{"start"} : row.args)
      argv.push_back(a == "$hostile" ? "192.168.1.1" : a);
    auto env = row.env;
    for (auto& [k, e] : env)
      if (e == "$hostile") e = "ixp0";
    env["QUENLIT_NAMES"] = "1";
    // The plant boots repeat the clean boot's paths: a leak there is found
    // by the clean boot, the rest of the sanitizer's checks stay on.
    if (only != nullptr) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    }
    b.status.push_back(sb.run("service", argv, env).status);
    std::string traced = tail_of(trace_file, trace_before);
    b.touched.push_back(size_of(names_file) != names_before ||
                        traced.find("/tmp/") != std::string::npos ||
                        traced.find("/var/tmp/") != std::string::npos);
  }
  for (const auto& line : sb.trace_lines({"exec", "shell"})) {
    names_in(line, b.names);
    if (line.rfind("exec ", 0) == 0)
      b.commands.insert(std::string(sys::base_name(line.substr(5, line.find(' ', 5) - 5))));
    if (line.rfind("exec /tmp/", 0) == 0 || line.rfind("exec /var/tmp/", 0) == 0) {
      std::string path = line.substr(5, line.find(' ', 5) - 5);
      b.ran[std::string(sys::base_name(path))].insert(path);
    }
  }
  for (const char* top : {"/tmp", "/var/tmp"}) {
    DIR* d = ::opendir(sb.path(top).c_str());
    if (d == nullptr) continue;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") b.names.insert(std::string(top) + "/" + n);
    }
    ::closedir(d);
  }
  // Every name the program touched, read ones too (the seam notes them).
  names_in(qntest::host_file(sb.root() + "/names"), b.names);
  std::vector<std::string> files;
  files_under(sb.path("/tmp"), files);
  for (const auto& f : files) names_in(qntest::host_file(f), b.names);
  return b;
}

// Makes the entries as the second user, in a child of its own.
bool plant(const qntest::Sandbox& sb, const std::vector<std::pair<std::string, int>>& plants) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(kPlanter, kPlanter, kPlanter) != 0 || ::setresuid(kPlanter, kPlanter, kPlanter) != 0)
      ::_exit(1);
    std::string script = "#!/bin/sh\necho \"$0 as $(id -u)\" >> '" + sb.path("/ran-planted") + "'\n";
    int failed = 0;
    for (const auto& [name, kind] : plants) {
      std::string p = sb.path(name);
      if (kind == 0) {
        failed += ::symlink(("/etc/victim" + std::to_string(std::hash<std::string>{}(name) % 1000000)).c_str(), p.c_str()) != 0;
      } else if (kind == 1) {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0777);
        failed += fd < 0 || ::write(fd, script.data(), script.size()) < 0 || ::fchmod(fd, 0777) != 0;
        if (fd >= 0) ::close(fd);
      } else {
        failed += ::mkdir(p.c_str(), 0777) != 0 || ::chmod(p.c_str(), 0777) != 0;
        std::string inner = p + "/planted";
        int fd = ::open(inner.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0777);
        failed += fd < 0 || ::write(fd, script.data(), script.size()) < 0;
        if (fd >= 0) ::close(fd);
      }
    }
    ::_exit(failed == 0 ? 0 : 2);
  }
  return qntest::Sandbox::wait(pid) == 0;
}

// Every command that was given a name in /tmp, and every program run from
// /tmp, becomes a fake that records any such name (or a directory on its
// way) of the planter's when it runs: that is root running, reading or
// handing on what another user made.
void install_watchers(const qntest::Sandbox& sb, const Boot& clean,
                      const std::vector<std::string>& names) {
  const std::string check =
      "chk() {\n"
      "  p=\"$QUENLIT_ROOT$1\"\n"
      "  while [ \"$p\" != \"$QUENLIT_ROOT/tmp\" ] && [ \"$p\" != \"$QUENLIT_ROOT/var/tmp\" ] && "
      "[ \"${#p}\" -gt \"${#QUENLIT_ROOT}\" ]; do\n"
      "    if [ -e \"$p\" ] || [ -L \"$p\" ]; then\n"
      "      [ \"$(stat -c %u \"$p\")\" = 0 ] || echo \"$2 took $1\" >> \"$QUENLIT_ROOT/ran-planted\"\n"
      "    fi\n"
      "    p=${p%/*}\n"
      "  done\n"
      "}\n"
      "for a in \"$@\"; do case \"$a\" in /tmp/*|/var/tmp/*) chk \"$a\" \"$(basename \"$0\")\" ;; esac; done\n";
  // A planted name run as a program: a fake of its base name checks it
  // (unless a command of the boot has that name; its words are checked).
  std::map<std::string, std::set<std::string>> ran = clean.ran;
  for (const auto& n : names) {
    std::string base(sys::base_name(n));
    if (clean.commands.count(base) == 0) ran[base].insert(n);
  }
  std::set<std::string> commands = clean.commands;
  for (const auto& [base, paths] : ran) commands.insert(base);
  for (const auto& c : commands) {
    if (c.empty() || sb.exists("/bin/" + c)) continue;
    std::string body = check;
    auto it = ran.find(c);
    if (it != ran.end())
      for (const auto& p : it->second) body += "chk " + p + " run\n";
    sb.add_fake(c, body + "exit 0\n");
  }
}

// Runs `work` in a child process (each has its own settings store in
// process); what it returns (the failures, in words) comes back through a
// pipe. The boots run side by side.
pid_t in_child(const std::function<std::string()>& work, int* out_fd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string r = work();
    size_t off = 0;
    while (off < r.size()) {
      ssize_t n = ::write(fds[1], r.data() + off, r.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  *out_fd = fds[0];
  return pid;
}

std::string collect(pid_t pid, int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  int status = qntest::Sandbox::wait(pid);
  if (status != 0) out += "the child ended with status " + std::to_string(status) + "\n";
  return out;
}

std::string join_ints(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += std::to_string(x) + " ";
  return s;
}

// The scripts the VPN and PPTP daemons run as root at each session, run for
// real (their /tmp taken under the root, the network commands stubbed), the
// way their daemons run them.
void run_session_scripts(const qntest::Sandbox& sb) {
  const std::string& root = sb.root();
  const std::string bin = root + "/sessionbin";
  ::mkdir(bin.c_str(), 0755);
  for (const char* c : {"iptables", "ip", "nvram", "logger", "startservice", "tc", "brctl",
                        "ifconfig", "ebtables", "insmod", "restart", "get_wanface", "sleep"})
    sb.write(std::string("/sessionbin/") + c, "#!/bin/sh\nexit 0\n", 0755);
  const char* env =
      "env -i PATH=%s:/usr/bin:/bin dev=tun1 route_vpn_gateway=10.8.0.1 ifconfig_local=10.8.0.2 "
      "ifconfig_remote=10.8.0.1 ifconfig_netmask=255.255.255.0 "
      "foreign_option_1='dhcp-option DNS 10.8.0.1' PPPD_PID=4242 PEERNAME=alice CONNECT_TIME=9 "
      "BYTES_SENT=10 BYTES_RCVD=20 sh %s ppp9 x x x 192.168.0.20 198.51.100.4 >/dev/null 2>&1";
  for (const char* script : {"/tmp/openvpncl/route-up.sh", "/tmp/openvpncl/route-down.sh",
                             "/tmp/openvpn/route-up.sh", "/tmp/openvpn/route-down.sh",
                             "/tmp/pptpd/ip-up", "/tmp/pptpd/ip-down"}) {
    if (!sb.exists(script)) continue;
    std::string text = sb.read(script), body;
    for (size_t at = 0;;) {
      size_t next = text.find("/tmp/", at);
      body += text.substr(at, next == std::string::npos ? next : next - at);
      if (next == std::string::npos) break;
      body += root + "/tmp/";
      at = next + 5;
    }
    sb.write("/session.sh", body, 0700);
    std::string line = fmt::sprintf(env, bin, root + "/session.sh");
    int rc = std::system(line.c_str());
    (void)rc;
  }
}

// One boot with every name planted: kind (i + round) % 3 at name i (a link
// to a root file, another user's file, another user's directory).
std::string plant_round(int round, const std::vector<std::string>& names, const Boot& clean,
                        const std::vector<SweepRow>& rows) {
  std::ostringstream fail;
  qntest::Sandbox sb;
  prepare(sb);
  std::vector<std::pair<std::string, int>> plants;
  std::map<std::string, std::string> victims;
  for (size_t i = 0; i < names.size(); ++i) {
    int kind = static_cast<int>((i + static_cast<size_t>(round)) % 3);
    plants.emplace_back(names[i], kind);
    if (kind == 0) {
      std::string v = "/etc/victim" + std::to_string(std::hash<std::string>{}(names[i]) % 1000000);
      sb.write(v, "root's " + names[i] + "\n");
      victims[v] = "root's " + names[i] + "\n";
    }
  }
  if (!plant(sb, plants)) return "the second user could not plant\n";
  install_watchers(sb, clean, names);
  sb.clear_trace();
  Boot b = boot(sb, rows, &clean.touched);

  run_session_scripts(sb);

  for (const auto& [v, text] : victims)
    if (sb.read(v) != text) fail << v << " (root's, behind a planted link) was written\n";
  if (std::string ran = sb.read("/ran-planted"); !ran.empty())
    fail << "root ran or took what the second user planted:\n" << ran;
  for (const auto& [name, kind] : plants) {
    struct stat st {};
    if (kind != 2 || ::lstat(sb.path(name).c_str(), &st) != 0 || st.st_uid != kPlanter) continue;
    DIR* d = ::opendir(sb.path(name).c_str());
    if (d == nullptr) continue;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      struct stat in {};
      if (n != "." && n != ".." && ::lstat((sb.path(name) + "/" + n).c_str(), &in) == 0 &&
          in.st_uid == 0)
        fail << name << "/" << n << ": root wrote into the planter's directory\n";
    }
    ::closedir(d);
  }
  // Every shell line that names a fixed name finds the program's own there.
  for (const auto& line : sb.trace_lines({"shell"})) {
    std::set<std::string> used;
    names_in(line, used);
    for (const auto& n : used) {
      struct stat st {};
      if (::lstat(sb.path(n).c_str(), &st) == 0 && st.st_uid != 0)
        fail << line << ": " << n << " is the planter's\n";
    }
  }
  return join_ints(b.status) + "\n" + fail.str();
}

TEST(PlantedFiles, NoNameAnotherUserMadeFirstIsRunWrittenThroughOrBelieved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant files as a second user";
  std::vector<SweepRow> rows = all_rows();
  // Services that wipe the store would end the boot's settings too.
  std::erase_if(rows, [](const SweepRow& r) {
    return r.service == "restore_defaults" || r.service == "defaults" || r.service == "nvram";
  });
  // Leases with route lists, so that the lists the routes are taken from
  // are names of the boot too; the routes are set again after them.
  const std::map<std::string, std::string> routed = {
      {"interface", "ixp1"}, {"ip", "198.51.100.20"}, {"subnet", "255.255.255.0"},
      {"router", "198.51.100.1"}, {"dns", "198.51.100.53"}, {"lease", "3600"},
      {"staticroutes", "10.10.0.0/16 198.51.100.254"}};
  rows.push_back({"udhcpc", {"main", "bound"}, {}, {}, {{"wan_proto", "dhcp"}}, {}, routed});
  rows.push_back({"udhcpc_tv", {"main", "bound"}, {}, {}, {}, {}, routed});
  rows.push_back({"set_routes", {}, {}, {}});

  // The boot in the factory state (the owner's scripts empty, when a file
  // already at their names was kept and run) gives the names and the
  // statuses to compare with. Rows that used no name in /tmp have nothing
  // to plant for and run only here.
  qntest::Sandbox clean_sb;
  prepare(clean_sb);
  Boot clean = boot(clean_sb, rows);
  const std::vector<int>& plain_status = clean.status;
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_FALSE(plain_status[i] > 128 && plain_status[i] < 128 + 32)
        << rows[i].service << " was ended by signal " << plain_status[i] - 128;

  // The settings store is planted over in its own test (a directory of
  // another user is made afresh, tests/platform).
  std::vector<std::string> names;
  for (const auto& n : clean.names)
    if (n != "/tmp/nvram") names.push_back(n);
  ASSERT_GT(names.size(), 40u) << "the boot used too few names in /tmp to be a boot";

  std::vector<std::pair<pid_t, int>> children;
  for (int round = 0; round < 3; ++round) {
    int fd = -1;
    pid_t pid = in_child([&, round] { return plant_round(round, names, clean, rows); }, &fd);
    ASSERT_GT(pid, 0);
    children.emplace_back(pid, fd);
  }
  for (size_t round = 0; round < children.size(); ++round) {
    // The round's statuses come first, on a line of their own.
    std::string out = collect(children[round].first, children[round].second);
    size_t nl = out.find('\n');
    std::vector<int> status;
    for (const auto& w : foreach_words(out.substr(0, nl))) status.push_back(std::atoi(w.c_str()));
    std::string fails = nl == std::string::npos ? out : out.substr(nl + 1);
    for (size_t i = 0; i < rows.size() && i < status.size(); ++i)
      if (clean.touched[i] && status[i] != plain_status[i])
        fails += rows[i].service + " ended with " + std::to_string(status[i]) +
                 " with plants, " + std::to_string(plain_status[i]) + " without\n";
    EXPECT_EQ(status.size(), rows.size()) << out;
    EXPECT_EQ(fails, "") << "round " << round;
  }
  RecordProperty("names", static_cast<int>(names.size()));
  RecordProperty("plants", static_cast<int>(3 * names.size()));
  std::printf("planted-file sweep: %zu names, %zu plants in 3 boots of %zu runs\n", names.size(),
              3 * names.size(),
              static_cast<size_t>(std::count(clean.touched.begin(), clean.touched.end(), true)));
  if (std::getenv("QN_PLANTED_NAMES") != nullptr)
    for (const auto& n : names) std::printf("  %s\n", n.c_str());
}

}  // namespace
