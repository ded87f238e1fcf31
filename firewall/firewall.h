// The IPv4 firewall: build, stop, the forwarding fast path and the helpers
// the rule writers share.
#pragma once

#include <string>
#include <string_view>

// ---- service handlers -------------------------------------------------------
int start_firewall();
int stop_firewall();
int start_firewall6();
int stop_firewall6();
int start_loadfwmodules();
int start_sfe();
int stop_sfe();
int start_vpn_modules();
int stop_vpn_modules();
const char* vpn_modules_deps();
int filter_main(int argc, char** argv);
int filtersync_main(int argc, char** argv);

// ---- shared by the rule writers -------------------------------------------
// The network blocks that exactly cover start..end, ascending, each written
// "a.b.c.d/n " (trailing blank). "" when an address does not parse or the
// range is reversed.
std::string range_to_cidr_list(std::string_view start, std::string_view end);
// The trigger_out rules of the setting port_trigger (written last in the
// filter section, by the restriction writer).
void port_trigger_rules(std::string_view port_trigger);
// True when <ifname>_bridged is "0" or the interface is a bridge.
bool has_own_subnet(std::string_view ifname);
// Removes the WAN aliases that one-to-one NAT adds ("<wanface>:<n>").
void remove_nat_aliases(std::string_view wanface);

// ---- section writers of one build (rulefile.h holds the shared values) ----
void write_mangle_table();
void write_nat_table();
void write_filter_table();
void dns_redirect_rules(std::string_view wan_if, std::string_view ifs);
// side 0: destination (PREROUTING DNAT, WAN aliases); 1: source (SNAT).
void one_to_one_nat_rules(int side, std::string_view wan_if);
void upnp_forward_rules(std::string_view wan_if, std::string_view wan_addr,
                        std::string_view prefix);
void port_forward_spec_rules(std::string_view wan_addr, std::string_view forward_spec);
void filter_forward_rules();
void bridge_access_rules(std::string_view wan_if, std::string_view chain, bool forward);
