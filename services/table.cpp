// The service table: every service and main routine, in listing order.
//
// Fields: name, start, deps, proc, stop, main, restart.
// A line "// <name>" marks the place of a row whose handlers are not built
// yet; a new row replaces its marker, so the order of the listing holds.
#include "daemons/daemons.h"
#include "firewall/firewall.h"
#include "firewall/stop.h"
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
#include "wan/wan.h"
#include "wireless/wireless.h"

namespace {

// clang-format off
const service_entry kServices[] = {
    {"addpppoeconnected", nullptr, nullptr, nullptr, nullptr, addpppoeconnected_main, nullptr},
    {"addpppoetime", nullptr, nullptr, nullptr, nullptr, addpppoetime_main, nullptr},
    {"beep", nullptr, nullptr, nullptr, nullptr, beep_main, nullptr},
    {"bonding", start_bonding, nullptr, nullptr, stop_bonding, nullptr, nullptr},
    {"bridgesif", start_bridgesif, nullptr, nullptr, stop_bridgesif, nullptr, nullptr},
    {"bridging", start_bridging, nullptr, nullptr, stop_bridging, nullptr, nullptr},
    {"checkhostapd", start_checkhostapd, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"checkwanip", nullptr, nullptr, nullptr, nullptr, checkwanip_main, nullptr},
    // chilli
    {"config_vlan", start_config_vlan, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"configurewifi", start_configurewifi, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"conntrack", start_conntrack, nullptr, nullptr, stop_conntrack, nullptr, nullptr},
    {"cron", start_cron, nullptr, nullptr, stop_cron, nullptr, nullptr},
    {"ddns_success", nullptr, nullptr, nullptr, nullptr, ddns_success_main, nullptr},
    {"ddns", start_ddns, nullptr, nullptr, stop_ddns, nullptr, nullptr},
    {"deconfigurewifi", start_deconfigurewifi, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"defaults", start_defaults, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"delpppoeconnected", nullptr, nullptr, nullptr, nullptr, delpppoeconnected_main, nullptr},
    {"detectdrivers", start_detectdrivers, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"devinit", start_devinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"devinit_arch", start_devinit_arch, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"dhcp6c_state", nullptr, nullptr, nullptr, nullptr, dhcp6c_state_main, nullptr},
    {"dhcp6c", start_dhcp6c, nullptr, nullptr, stop_dhcp6c, nullptr, nullptr},
    {"dhcp6s", start_dhcp6s, nullptr, nullptr, stop_dhcp6s, nullptr, nullptr},
    {"dhcpc", nullptr, nullptr, nullptr, stop_dhcpc, nullptr, nullptr},
    {"dhcpfwd", start_dhcpfwd, nullptr, nullptr, stop_dhcpfwd, nullptr, nullptr},
    {"disconnected_pppoe", nullptr, nullptr, nullptr, nullptr, disconnected_pppoe_main, nullptr},
    {"dns_clear_resolv", start_dns_clear_resolv, nullptr, nullptr, stop_dns_clear_resolv, nullptr, nullptr},
    {"restart_dns", nullptr, nullptr, nullptr, nullptr, restart_dns_main, nullptr},
    {"dnsmasq", start_dnsmasq, nullptr, nullptr, stop_dnsmasq, nullptr, restart_dnsmasq},
    {"drivers", start_drivers, nullptr, nullptr, stop_drivers, nullptr, nullptr},
    {"drivers_net", start_drivers_net, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"duallink", start_duallink, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"filter", nullptr, nullptr, nullptr, nullptr, filter_main, nullptr},
    {"filtersync", nullptr, nullptr, nullptr, nullptr, filtersync_main, nullptr},
    {"firewall", start_firewall, nullptr, nullptr, stop_firewall, nullptr, nullptr},
    {"firewall6", start_firewall6, nullptr, nullptr, stop_firewall6, nullptr, nullptr},
    {"force_to_dial", start_force_to_dial, nullptr, nullptr, stop_force_to_dial, nullptr, nullptr},
    {"get_nfmark", nullptr, nullptr, nullptr, nullptr, get_nfmark_main, nullptr},
    {"get_wanface", nullptr, nullptr, nullptr, nullptr, get_wanface_main, nullptr},
    {"get_wanip", nullptr, nullptr, nullptr, nullptr, get_wanip_main, nullptr},
    {"getbridge", nullptr, nullptr, nullptr, nullptr, getbridge_main, nullptr},
    {"getipmask", nullptr, nullptr, nullptr, nullptr, getipmask_main, nullptr},
    {"getmask", nullptr, nullptr, nullptr, nullptr, getmask_main, nullptr},
    {"gpio", nullptr, nullptr, nullptr, nullptr, gpio_main, nullptr},
    {"hb_connect", nullptr, nullptr, nullptr, nullptr, hb_connect_main, nullptr},
    {"hb_disconnect", nullptr, nullptr, nullptr, nullptr, hb_disconnect_main, nullptr},
    {"heartbeat_boot", start_heartbeat_boot, nullptr, nullptr, stop_heartbeat, nullptr, nullptr},
    {"heartbeat_redial", start_heartbeat_redial, nullptr, nullptr, stop_heartbeat, nullptr, nullptr},
    {"heartbeat", nullptr, nullptr, nullptr, stop_heartbeat, nullptr, nullptr},
    {"hostapdwan", start_hostapdwan, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"hotplug_net", start_hotplug_net, nullptr, nullptr, stop_hotplug_net, nullptr, nullptr},
    {"httpd", start_httpd, nullptr, nullptr, stop_httpd, nullptr, nullptr},
    {"igmprt", start_igmprt, nullptr, nullptr, stop_igmprt, nullptr, nullptr},
    {"init_restart", start_init_restart, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_start", start_init_start, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_stop", start_init_stop, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_user", start_init_user, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"ipdown", nullptr, nullptr, nullptr, nullptr, ipdown_main, nullptr},
    {"ipfmt", nullptr, nullptr, nullptr, nullptr, ipfmt_main, nullptr},
    {"iptqueue", start_iptqueue, nullptr, nullptr, stop_iptqueue, nullptr, nullptr},
    {"ipup", nullptr, nullptr, nullptr, nullptr, ipup_main, nullptr},
    {"ipv6", start_ipv6, nullptr, nullptr, stop_ipv6, nullptr, nullptr},
    {"l2tp_boot", start_l2tp_boot, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"l2tp_redial", start_l2tp_redial, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"l2tp", nullptr, nullptr, nullptr, stop_l2tp, nullptr, nullptr},
    {"lan", start_lan, nullptr, nullptr, stop_lan, nullptr, nullptr},
    {"ledtracking", nullptr, nullptr, nullptr, nullptr, ledtracking_main, nullptr},
    {"loadfwmodules", start_loadfwmodules, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"mesh_params", nullptr, nullptr, nullptr, nullptr, mesh_params_main, nullptr},
    {"mkfiles", start_mkfiles, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"modules", start_modules, nullptr, nullptr, stop_modules, nullptr, nullptr},
    {"modules_wait", start_modules_wait, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"notifier", start_notifier, notifier_deps, notifier_proc, stop_notifier, nullptr, nullptr},
    {"nstxd", start_nstxd, nullptr, nullptr, stop_nstxd, nullptr, nullptr},
    {"ntpc", nullptr, nullptr, nullptr, stop_ntpc, nullptr, nullptr},
    {"nvram", start_nvram, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"olsrd", start_olsrd, nullptr, nullptr, stop_olsrd, nullptr, nullptr},
    {"openvpn", start_openvpn, nullptr, nullptr, stop_openvpn, nullptr, nullptr},
    {"openvpnserver", start_openvpnserver, nullptr, nullptr, stop_openvpnserver, nullptr, nullptr},
    {"openvpnserversys", start_openvpnserversys, nullptr, nullptr, stop_openvpnserversys, nullptr, nullptr},
    {"openvpnserverwan", start_openvpnserverwan, nullptr, nullptr, stop_openvpnserverwan, nullptr, nullptr},
    {"openvpn_wandone", nullptr, nullptr, nullptr, stop_openvpn_wandone, nullptr, nullptr},
    {"overclocking", start_overclocking, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"post_sysinit", start_post_sysinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"pppmodules", start_pppmodules, nullptr, nullptr, stop_pppmodules, nullptr, nullptr},
    {"pppoerelay", start_pppoerelay, nullptr, nullptr, stop_pppoerelay, nullptr, nullptr},
    {"pppoeserver", start_pppoeserver, nullptr, nullptr, stop_pppoeserver, nullptr, nullptr},
    {"pppoe", nullptr, nullptr, nullptr, stop_pppoe, nullptr, nullptr},
    {"pppoe_dual", nullptr, nullptr, nullptr, stop_pppoe_dual, nullptr, nullptr},
    {"pptpd", start_pptpd, nullptr, nullptr, stop_pptpd, pptpd_main, nullptr},
    {"pptp", nullptr, nullptr, nullptr, stop_pptp, nullptr, nullptr},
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
    {"radvd", start_radvd, nullptr, nullptr, stop_radvd, nullptr, restart_radvd},
    {"redial", start_redial, nullptr, nullptr, stop_redial, nullptr, nullptr},
    {"resetbutton", start_resetbutton, nullptr, nullptr, stop_resetbutton, nullptr, nullptr},
    {"restarthostapd", start_restarthostapd, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"restarthostapd_ifneeded", start_restarthostapd_ifneeded, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"restore_defaults", start_restore_defaults, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"run_rc_shutdown", start_run_rc_shutdown, nullptr, nullptr, stop_run_rc_shutdown, nullptr, nullptr},
    {"run_rc_startup", start_run_rc_startup, nullptr, nullptr, stop_run_rc_startup, nullptr, nullptr},
    {"run_rc_usb", start_run_rc_usb, nullptr, nullptr, stop_run_rc_usb, nullptr, nullptr},
    {"ses_led_control", start_ses_led_control, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"set_routes", set_routes, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"setpasswd", nullptr, nullptr, nullptr, nullptr, setpasswd_main, nullptr},
    {"setportprio", nullptr, nullptr, nullptr, nullptr, setportprio_main, nullptr},
    {"setup_vlans", start_setup_vlans, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"setuserpasswd", nullptr, nullptr, nullptr, nullptr, setuserpasswd_main, nullptr},
    {"sfe", start_sfe, nullptr, nullptr, stop_sfe, nullptr, nullptr},
    {"site_survey", nullptr, nullptr, nullptr, nullptr, site_survey_main, nullptr},
    {"snmp", start_snmp, snmp_deps, snmp_proc, stop_snmp, nullptr, restart_snmp},
    // splashd
    {"sshd", start_sshd, sshd_deps, sshd_proc, stop_sshd, nullptr, nullptr},
    {"stabridge", start_stabridge, nullptr, nullptr, stop_stabridge, nullptr, nullptr},
    {"supplicant", nullptr, nullptr, nullptr, nullptr, supplicant_main, nullptr},
    {"sysctl_cleanup", start_sysctl_cleanup, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"sysctl_config", start_sysctl_config, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"sysinit", start_sysinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"syslog", start_syslog, syslog_deps, syslog_proc, stop_syslog, nullptr, nullptr},
    {"telnetd", start_telnetd, telnetd_deps, telnetd_proc, stop_telnetd, nullptr, nullptr},
    {"ttraff", start_ttraff, ttraff_deps, ttraff_proc, stop_ttraff, nullptr, nullptr},
    {"udhcpc", nullptr, nullptr, nullptr, nullptr, udhcpc_main, nullptr},
    {"udhcpc_tv", nullptr, nullptr, nullptr, nullptr, udhcpc_tv_main, nullptr},
    {"upnp", start_upnp, nullptr, nullptr, stop_upnp, nullptr, nullptr},
    {"vifs", start_vifs, nullptr, nullptr, stop_vifs, nullptr, nullptr},
    {"vlantagging", start_vlantagging, nullptr, nullptr, stop_vlantagging, nullptr, nullptr},
    {"vpn_modules", start_vpn_modules, vpn_modules_deps, nullptr, stop_vpn_modules, nullptr, nullptr},
    {"wan_boot", start_wan_boot, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wan_redial", start_wan_redial, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wan_service", wan_service, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wanup", start_wanup, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wan", nullptr, nullptr, nullptr, stop_wan, nullptr, nullptr},
    {"watchdog", start_watchdog, nullptr, nullptr, stop_watchdog, nullptr, nullptr},
    // wifidog
    {"wland", start_wland, nullptr, nullptr, stop_wland, nullptr, nullptr},
    {"wlconf", start_wlconf, nullptr, nullptr, stop_wlconf, nullptr, nullptr},
    {"wol", start_wol, wol_deps, wol_proc, stop_wol, nullptr, nullptr},
    {"zebra", start_zebra, nullptr, nullptr, stop_zebra, nullptr, nullptr},
};
// clang-format on

}  // namespace

std::span<const service_entry> service_table() { return kServices; }
