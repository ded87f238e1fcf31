// The DNS and DHCP server of the LAN: its configuration file, the local
// hosts file and the resolver files the server forwards through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Service dnsmasq.
int start_dnsmasq();
int stop_dnsmasq();
int restart_dnsmasq();
// Service restart_dns (main): restart_dnsmasq, status 0.
int restart_dns_main(int argc, char** argv);
// Service dns_clear_resolv: stops the server and blanks /tmp/resolv.conf.
int start_dns_clear_resolv();
int stop_dns_clear_resolv();

// /tmp/hosts from scratch: localhost and the router's own name.
void write_hosts_file();
// Appends "<address>\t<name>" (the name with lan_domain when with_domain)
// unless the name is there already. A name or address that could not
// stand as one word of one line is refused with a log line.
void add_host(std::string_view name, std::string_view address, bool with_domain);

// ---- IPv6 address services (netservices/ipv6.cpp) --------------------------
// Prefix delegation on the WAN (dhcp6c), router advertisements (radvd) and
// the stateful DHCPv6 server (dhcp6s) of the LAN.
int start_dhcp6c();
int stop_dhcp6c();
// Service dhcp6c_state (main): the client's state script; stores the LAN
// address, prefix and learned servers and restarts radvd and dhcp6s when
// one of them changed. Status 0.
int dhcp6c_state_main(int argc, char** argv);
int start_dhcp6s();
int stop_dhcp6s();
int start_radvd();
int stop_radvd();
int restart_radvd();
// Stores the value (absent: empty) when it differs from the stored text;
// 1 when it did.
int update_setting(std::string_view key, const char* value);
// The 12 bytes of a DUID file for the MAC text ("" when it does not parse):
// length 10 in this processor's byte order, as the daemons read it, then
// type 3 (link-layer), hardware type 1 and the six bytes, big-endian.
std::string duid_file_bytes(std::string_view mac);

// ---- dynamic DNS (netservices/ddns.cpp) -------------------------------------
int start_ddns();
int stop_ddns();
// Service ddns_success (main): run by the client after each successful
// update; keeps the registered address and the settings it was made with.
int ddns_success_main(int argc, char** argv);

// ---- DHCP relay, multicast proxy, UPnP ---------------------------------------
int start_dhcpfwd();  // netservices/dhcpfwd.cpp
int stop_dhcpfwd();
int start_igmprt();  // netservices/igmprt.cpp
int stop_igmprt();
int start_upnp();  // netservices/upnp.cpp
int stop_upnp();
