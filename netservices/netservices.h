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

// The WAN DNS servers: wan_dns (configured) first, then wan_get_dns
// (learned from the link), each server once; words that are not IPv4 or
// IPv6 addresses are left out with a log line.
std::vector<std::string> get_dns_list();
// Writes /tmp/resolv.dnsmasq (the servers the DNS server forwards to) and
// /tmp/resolv.conf (what the router's own programs ask) from get_dns_list.
void dns_to_resolv();
// Non-zero when the flash file system is mounted on /jffs.
int jffs_mounted();
// A global (not link-local) address of the interface for AF_INET6, or its
// IPv4 address for AF_INET; "" when it has none.
std::string getifaddr_any(std::string_view ifname, int family);
