// What the IPv4 firewall's rule writers share: the section writers of one
// build and their helpers (firewall/rulefile.h holds the build's values).
#pragma once

#include <string>
#include <string_view>

#include "firewall/firewall.h"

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
// The match of a forward's accept (a port forward, a one-to-one address,
// the DMZ host, a UPnP mapping of the settings, remote management and a
// forward to the router itself): only a connection the router translated
// to the inner address passes, not one sent to that address itself by
// whoever has a route to the LAN through the router.
inline constexpr const char* kTranslated = "-m conntrack --ctstate DNAT";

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
