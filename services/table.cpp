// The service table: every service and main routine, in listing order.
//
// Fields: name, start, deps, proc, stop, main, restart.
// The order of the rows is the order of the usage listing. Where a row's
// name does not lead to its handlers' file, the comment above it names it.
#include "daemons/daemons.h"
#include "firewall/firewall.h"
#include "firewall/schedule.h"
#include "firewall/fastpath.h"
#include "firewall/stop.h"
#include "hotspot/hotspot.h"
#include "lan/ipv6.h"
#include "lan/lan.h"
#include "netservices/netservices.h"
#include "qos/qos.h"
#include "services/empty.h"
#include "services/hooks.h"
#include "services/services.h"
#include "sysinit/accounts.h"
#include "sysinit/boot.h"
#include "sysinit/indicators.h"
#include "sysinit/maint.h"
#include "sysinit/tuning.h"
#include "tools/tools.h"
#include "vpn/vpn.h"
#include "wan/ppp.h"
#include "wan/pppmodules.h"
#include "wan/routes.h"
#include "wan/wan.h"
#include "wireless/wireless.h"
#include "wireless/wland.h"

namespace {

// clang-format off
const service_entry kServices[] = {
    // addpppoeconnected, addpppoetime: vpn/pppoe_records.cpp
    {"addpppoeconnected", nullptr, nullptr, nullptr, nullptr, addpppoeconnected_main, nullptr},
    {"addpppoetime", nullptr, nullptr, nullptr, nullptr, addpppoetime_main, nullptr},
    // beep: sysinit/indicators.cpp
    {"beep", nullptr, nullptr, nullptr, nullptr, beep_main, nullptr},
    {"bonding", start_bonding, nullptr, nullptr, stop_bonding, nullptr, nullptr},
    {"bridgesif", start_bridgesif, nullptr, nullptr, stop_bridgesif, nullptr, nullptr},
    {"bridging", start_bridging, nullptr, nullptr, stop_bridging, nullptr, nullptr},
    // checkhostapd: wireless/supervise.cpp
    {"checkhostapd", start_checkhostapd, nullptr, nullptr, nullptr, nullptr, nullptr},
    // checkwanip: wan/query.cpp
    {"checkwanip", nullptr, nullptr, nullptr, nullptr, checkwanip_main, nullptr},
    {"chilli", start_chilli, nullptr, nullptr, stop_chilli, nullptr, restart_chilli},
    // config_vlan: lan/switch.cpp
    {"config_vlan", start_config_vlan, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"configurewifi", start_configurewifi, nullptr, nullptr, nullptr, nullptr, nullptr},
    // conntrack: sysinit/tuning.cpp
    {"conntrack", start_conntrack, nullptr, nullptr, stop_conntrack, nullptr, nullptr},
    {"cron", start_cron, nullptr, nullptr, stop_cron, nullptr, nullptr},
    {"ddns_success", nullptr, nullptr, nullptr, nullptr, ddns_success_main, nullptr},
    {"ddns", start_ddns, nullptr, nullptr, stop_ddns, nullptr, nullptr},
    {"deconfigurewifi", start_deconfigurewifi, nullptr, nullptr, nullptr, nullptr, nullptr},
    // defaults: sysinit/maint.cpp
    {"defaults", start_defaults, nullptr, nullptr, nullptr, nullptr, nullptr},
    // delpppoeconnected: vpn/pppoe_records.cpp
    {"delpppoeconnected", nullptr, nullptr, nullptr, nullptr, delpppoeconnected_main, nullptr},
    // detectdrivers: sysinit/sysinit.cpp
    {"detectdrivers", start_detectdrivers, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"devinit", start_devinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    // devinit_arch: services/empty.cpp
    {"devinit_arch", start_devinit_arch, nullptr, nullptr, nullptr, nullptr, nullptr},
    // dhcp6c_state, dhcp6c, dhcp6s: netservices/ipv6.cpp
    {"dhcp6c_state", nullptr, nullptr, nullptr, nullptr, dhcp6c_state_main, nullptr},
    {"dhcp6c", start_dhcp6c, nullptr, nullptr, stop_dhcp6c, nullptr, nullptr},
    {"dhcp6s", start_dhcp6s, nullptr, nullptr, stop_dhcp6s, nullptr, nullptr},
    {"dhcpc", nullptr, nullptr, nullptr, stop_dhcpc, nullptr, nullptr},
    {"dhcpfwd", start_dhcpfwd, nullptr, nullptr, stop_dhcpfwd, nullptr, nullptr},
    // disconnected_pppoe: wan/ppp_events.cpp
    {"disconnected_pppoe", nullptr, nullptr, nullptr, nullptr, disconnected_pppoe_main, nullptr},
    // dns_clear_resolv, restart_dns, dnsmasq: netservices/dnsmasq.cpp
    {"dns_clear_resolv", start_dns_clear_resolv, nullptr, nullptr, stop_dns_clear_resolv, nullptr, nullptr},
    {"restart_dns", nullptr, nullptr, nullptr, nullptr, restart_dns_main, nullptr},
    {"dnsmasq", start_dnsmasq, nullptr, nullptr, stop_dnsmasq, nullptr, restart_dnsmasq},
    // drivers, drivers_net: services/empty.cpp
    {"drivers", start_drivers, nullptr, nullptr, stop_drivers, nullptr, nullptr},
    {"drivers_net", start_drivers_net, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"duallink", start_duallink, nullptr, nullptr, nullptr, nullptr, nullptr},
    // filter, filtersync: the restriction schedule's commands (firewall/schedule.cpp)
    {"filter", nullptr, nullptr, nullptr, nullptr, filter_main, nullptr},
    {"filtersync", nullptr, nullptr, nullptr, nullptr, filtersync_main, nullptr},
    {"firewall", start_firewall, nullptr, nullptr, stop_firewall, nullptr, nullptr},
    {"firewall6", start_firewall6, nullptr, nullptr, stop_firewall6, nullptr, nullptr},
    // force_to_dial: wan/stop.cpp
    {"force_to_dial", start_force_to_dial, nullptr, nullptr, stop_force_to_dial, nullptr, nullptr},
    // get_nfmark: qos/qos.cpp
    {"get_nfmark", nullptr, nullptr, nullptr, nullptr, get_nfmark_main, nullptr},
    // get_wanface, get_wanip: wan/query.cpp
    {"get_wanface", nullptr, nullptr, nullptr, nullptr, get_wanface_main, nullptr},
    {"get_wanip", nullptr, nullptr, nullptr, nullptr, get_wanip_main, nullptr},
    {"getbridge", nullptr, nullptr, nullptr, nullptr, getbridge_main, nullptr},
    // getipmask, getmask: tools/addrtools.cpp
    {"getipmask", nullptr, nullptr, nullptr, nullptr, getipmask_main, nullptr},
    {"getmask", nullptr, nullptr, nullptr, nullptr, getmask_main, nullptr},
    // gpio: sysinit/indicators.cpp
    {"gpio", nullptr, nullptr, nullptr, nullptr, gpio_main, nullptr},
    // hb_connect, hb_disconnect and the heartbeat rows: wan/heartbeat.cpp
    {"hb_connect", nullptr, nullptr, nullptr, nullptr, hb_connect_main, nullptr},
    {"hb_disconnect", nullptr, nullptr, nullptr, nullptr, hb_disconnect_main, nullptr},
    {"heartbeat_boot", start_heartbeat_boot, nullptr, nullptr, stop_heartbeat, nullptr, nullptr},
    {"heartbeat_redial", start_heartbeat_redial, nullptr, nullptr, stop_heartbeat, nullptr, nullptr},
    {"heartbeat", nullptr, nullptr, nullptr, stop_heartbeat, nullptr, nullptr},
    // hostapdwan: services/empty.cpp
    {"hostapdwan", start_hostapdwan, nullptr, nullptr, nullptr, nullptr, nullptr},
    // hotplug_net: lan/bridging.cpp
    {"hotplug_net", start_hotplug_net, nullptr, nullptr, stop_hotplug_net, nullptr, nullptr},
    // httpd: daemons/simple.cpp
    {"httpd", start_httpd, nullptr, nullptr, stop_httpd, nullptr, nullptr},
    {"igmprt", start_igmprt, nullptr, nullptr, stop_igmprt, nullptr, nullptr},
    // init_restart, init_start, init_stop, init_user: sysinit/boot.cpp
    {"init_restart", start_init_restart, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_start", start_init_start, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_stop", start_init_stop, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_user", start_init_user, nullptr, nullptr, nullptr, nullptr, nullptr},
    // ipdown: wan/ppp_events.cpp
    {"ipdown", nullptr, nullptr, nullptr, nullptr, ipdown_main, nullptr},
    // ipfmt: tools/addrtools.cpp
    {"ipfmt", nullptr, nullptr, nullptr, nullptr, ipfmt_main, nullptr},
    // iptqueue: daemons/simple.cpp
    {"iptqueue", start_iptqueue, nullptr, nullptr, stop_iptqueue, nullptr, nullptr},
    // ipup: wan/ppp_events.cpp
    {"ipup", nullptr, nullptr, nullptr, nullptr, ipup_main, nullptr},
    // ipv6: lan/ipv6.cpp
    {"ipv6", start_ipv6, nullptr, nullptr, stop_ipv6, nullptr, nullptr},
    {"l2tp_boot", start_l2tp_boot, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"l2tp_redial", start_l2tp_redial, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"l2tp", nullptr, nullptr, nullptr, stop_l2tp, nullptr, nullptr},
    {"lan", start_lan, nullptr, nullptr, stop_lan, nullptr, nullptr},
    // ledtracking: sysinit/indicators.cpp
    {"ledtracking", nullptr, nullptr, nullptr, nullptr, ledtracking_main, nullptr},
    // loadfwmodules: firewall/modules.cpp
    {"loadfwmodules", start_loadfwmodules, nullptr, nullptr, nullptr, nullptr, nullptr},
    // mesh_params: wireless/radio.cpp
    {"mesh_params", nullptr, nullptr, nullptr, nullptr, mesh_params_main, nullptr},
    // mkfiles: sysinit/accounts.cpp
    {"mkfiles", start_mkfiles, nullptr, nullptr, nullptr, nullptr, nullptr},
    // modules, modules_wait: services/hooks.cpp
    {"modules", start_modules, nullptr, nullptr, stop_modules, nullptr, nullptr},
    {"modules_wait", start_modules_wait, nullptr, nullptr, nullptr, nullptr, nullptr},
    // notifier, nstxd, ntpc: daemons/simple.cpp
    {"notifier", start_notifier, notifier_deps, notifier_proc, stop_notifier, nullptr, nullptr},
    {"nstxd", start_nstxd, nullptr, nullptr, stop_nstxd, nullptr, nullptr},
    {"ntpc", nullptr, nullptr, nullptr, stop_ntpc, nullptr, nullptr},
    // nvram: sysinit/maint.cpp
    {"nvram", start_nvram, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"olsrd", start_olsrd, nullptr, nullptr, stop_olsrd, nullptr, nullptr},
    // openvpn, openvpn_wandone: vpn/openvpn_client.cpp; openvpnserver*: vpn/openvpn_server.cpp
    {"openvpn", start_openvpn, nullptr, nullptr, stop_openvpn, nullptr, nullptr},
    {"openvpnserver", start_openvpnserver, nullptr, nullptr, stop_openvpnserver, nullptr, nullptr},
    {"openvpnserversys", start_openvpnserversys, nullptr, nullptr, stop_openvpnserversys, nullptr, nullptr},
    {"openvpnserverwan", start_openvpnserverwan, nullptr, nullptr, stop_openvpnserverwan, nullptr, nullptr},
    {"openvpn_wandone", nullptr, nullptr, nullptr, stop_openvpn_wandone, nullptr, nullptr},
    // overclocking: services/empty.cpp
    {"overclocking", start_overclocking, nullptr, nullptr, nullptr, nullptr, nullptr},
    // post_sysinit: sysinit/boot.cpp
    {"post_sysinit", start_post_sysinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    // pppmodules: wan/pppmodules.cpp
    {"pppmodules", start_pppmodules, nullptr, nullptr, stop_pppmodules, nullptr, nullptr},
    // pppoerelay, pppoeserver: vpn/pppoeserver.cpp
    {"pppoerelay", start_pppoerelay, nullptr, nullptr, stop_pppoerelay, nullptr, nullptr},
    {"pppoeserver", start_pppoeserver, nullptr, nullptr, stop_pppoeserver, nullptr, nullptr},
    {"pppoe", nullptr, nullptr, nullptr, stop_pppoe, nullptr, nullptr},
    {"pppoe_dual", nullptr, nullptr, nullptr, stop_pppoe_dual, nullptr, nullptr},
    {"pptpd", start_pptpd, nullptr, nullptr, stop_pptpd, pptpd_main, nullptr},
    {"pptp", nullptr, nullptr, nullptr, stop_pptp, nullptr, nullptr},
    // process_monitor: daemons/simple.cpp
    {"process_monitor", start_process_monitor, nullptr, nullptr, stop_process_monitor, nullptr, nullptr},
    {"qos", start_qos, nullptr, nullptr, stop_qos, nullptr, nullptr},
    {"radio_off", start_radio_off, nullptr, nullptr, stop_radio_off, nullptr, nullptr},
    {"radio_off_0", start_radio_off_0, nullptr, nullptr, stop_radio_off_0, nullptr, nullptr},
    {"radio_off_1", start_radio_off_1, nullptr, nullptr, stop_radio_off_1, nullptr, nullptr},
    {"radio_off_2", start_radio_off_2, nullptr, nullptr, stop_radio_off_2, nullptr, nullptr},
    {"radio_on", start_radio_on, nullptr, nullptr, stop_radio_on, nullptr, nullptr},
    {"radio_on_0", start_radio_on_0, nullptr, nullptr, stop_radio_on_0, nullptr, nullptr},
    {"radio_on_1", start_radio_on_1, nullptr, nullptr, stop_radio_on_1, nullptr, nullptr},
    {"radio_on_2", start_radio_on_2, nullptr, nullptr, stop_radio_on_2, nullptr, nullptr},
    {"radio_timer", start_radio_timer, nullptr, nullptr, stop_radio_timer, nullptr, nullptr},
    // radvd: netservices/ipv6.cpp
    {"radvd", start_radvd, nullptr, nullptr, stop_radvd, nullptr, restart_radvd},
    // redial: wan/stop.cpp
    {"redial", start_redial, nullptr, nullptr, stop_redial, nullptr, nullptr},
    // resetbutton: daemons/simple.cpp
    {"resetbutton", start_resetbutton, nullptr, nullptr, stop_resetbutton, nullptr, nullptr},
    // restarthostapd, restarthostapd_ifneeded: wireless/supervise.cpp
    {"restarthostapd", start_restarthostapd, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"restarthostapd_ifneeded", start_restarthostapd_ifneeded, nullptr, nullptr, nullptr, nullptr, nullptr},
    // restore_defaults: sysinit/maint.cpp
    {"restore_defaults", start_restore_defaults, nullptr, nullptr, nullptr, nullptr, nullptr},
    // run_rc_shutdown, run_rc_startup, run_rc_usb: services/hooks.cpp
    {"run_rc_shutdown", start_run_rc_shutdown, nullptr, nullptr, stop_run_rc_shutdown, nullptr, nullptr},
    {"run_rc_startup", start_run_rc_startup, nullptr, nullptr, stop_run_rc_startup, nullptr, nullptr},
    {"run_rc_usb", start_run_rc_usb, nullptr, nullptr, stop_run_rc_usb, nullptr, nullptr},
    // ses_led_control: sysinit/indicators.cpp
    {"ses_led_control", start_ses_led_control, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"set_routes", set_routes, nullptr, nullptr, nullptr, nullptr, nullptr},
    // setpasswd: sysinit/accounts.cpp
    {"setpasswd", nullptr, nullptr, nullptr, nullptr, setpasswd_main, nullptr},
    // setportprio: lan/bridging.cpp
    {"setportprio", nullptr, nullptr, nullptr, nullptr, setportprio_main, nullptr},
    // setup_vlans: lan/switch.cpp
    {"setup_vlans", start_setup_vlans, nullptr, nullptr, nullptr, nullptr, nullptr},
    // setuserpasswd: sysinit/accounts.cpp
    {"setuserpasswd", nullptr, nullptr, nullptr, nullptr, setuserpasswd_main, nullptr},
    {"sfe", start_sfe, nullptr, nullptr, stop_sfe, nullptr, nullptr},
    {"site_survey", nullptr, nullptr, nullptr, nullptr, site_survey_main, nullptr},
    // snmp: daemons/simple.cpp
    {"snmp", start_snmp, snmp_deps, snmp_proc, stop_snmp, nullptr, restart_snmp},
    {"splashd", start_splashd, nullptr, nullptr, stop_splashd, nullptr, nullptr},
    {"sshd", start_sshd, sshd_deps, sshd_proc, stop_sshd, nullptr, nullptr},
    // stabridge: lan/vifs.cpp
    {"stabridge", start_stabridge, nullptr, nullptr, stop_stabridge, nullptr, nullptr},
    // supplicant: wireless/legacy.cpp
    {"supplicant", nullptr, nullptr, nullptr, nullptr, supplicant_main, nullptr},
    // sysctl_cleanup, sysctl_config: sysinit/tuning.cpp
    {"sysctl_cleanup", start_sysctl_cleanup, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"sysctl_config", start_sysctl_config, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"sysinit", start_sysinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    // syslog, telnetd, ttraff: daemons/simple.cpp
    {"syslog", start_syslog, syslog_deps, syslog_proc, stop_syslog, nullptr, nullptr},
    {"telnetd", start_telnetd, telnetd_deps, telnetd_proc, stop_telnetd, nullptr, nullptr},
    {"ttraff", start_ttraff, ttraff_deps, ttraff_proc, stop_ttraff, nullptr, nullptr},
    // udhcpc, udhcpc_tv: wan/dhcpc.cpp
    {"udhcpc", nullptr, nullptr, nullptr, nullptr, udhcpc_main, nullptr},
    {"udhcpc_tv", nullptr, nullptr, nullptr, nullptr, udhcpc_tv_main, nullptr},
    {"upnp", start_upnp, nullptr, nullptr, stop_upnp, nullptr, nullptr},
    {"vifs", start_vifs, nullptr, nullptr, stop_vifs, nullptr, nullptr},
    {"vlantagging", start_vlantagging, nullptr, nullptr, stop_vlantagging, nullptr, nullptr},
    // vpn_modules: PPTP pass-through, vpn/modules.cpp
    {"vpn_modules", start_vpn_modules, vpn_modules_deps, nullptr, stop_vpn_modules, nullptr, nullptr},
    // wan_boot, wan_redial: wan/start.cpp
    {"wan_boot", start_wan_boot, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wan_redial", start_wan_redial, nullptr, nullptr, nullptr, nullptr, nullptr},
    // wan_service: wan/done.cpp
    {"wan_service", wan_service, nullptr, nullptr, nullptr, nullptr, nullptr},
    // wanup: services/hooks.cpp
    {"wanup", start_wanup, nullptr, nullptr, nullptr, nullptr, nullptr},
    // wan: wan/stop.cpp
    {"wan", nullptr, nullptr, nullptr, stop_wan, nullptr, nullptr},
    // watchdog: daemons/simple.cpp
    {"watchdog", start_watchdog, nullptr, nullptr, stop_watchdog, nullptr, nullptr},
    {"wifidog", start_wifidog, nullptr, nullptr, stop_wifidog, nullptr, nullptr},
    // wland: wireless/wland.cpp
    {"wland", start_wland, nullptr, nullptr, stop_wland, nullptr, nullptr},
    // wlconf: services/empty.cpp
    {"wlconf", start_wlconf, nullptr, nullptr, stop_wlconf, nullptr, nullptr},
    // wol: daemons/simple.cpp
    {"wol", start_wol, wol_deps, wol_proc, stop_wol, nullptr, nullptr},
    // zebra: daemons/bird.cpp
    {"zebra", start_zebra, nullptr, nullptr, stop_zebra, nullptr, nullptr},
};
// clang-format on

}  // namespace

// Returns a view of the static array without copying it, so the rows and pointers to them last for
// the whole run. The length comes from the array itself; a new row needs no count changed. Rows
// are filled by position, and start, stop and restart share one type, as do deps and proc, so two
// swapped entries still compile and would run the wrong handler. A null entry means the method is
// not offered. Rows may share a handler: heartbeat_boot, heartbeat_redial and heartbeat all stop
// through stop_heartbeat. Keep names unique, since find_service returns the first match.
std::span<const service_entry> service_table() { return kServices; }
