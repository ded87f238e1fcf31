// The WAN's DNS servers as the settings hold them, and the resolver files
// written from them. The WAN links, the DNS server, the IPv6 services, the
// PPP and VPN servers and the account files all reach these, so they live
// below every one of them.
#pragma once

#include <string>
#include <vector>

// The WAN DNS servers: wan_dns (configured) first, then wan_get_dns
// (learned from the link), each server once; words that are not IPv4 or
// IPv6 addresses are left out with a log line.
std::vector<std::string> get_dns_list();
// The IPv6 DNS servers learned from the WAN (ipv6_get_dns), each once,
// words that are not IPv6 addresses left out.
std::vector<std::string> get_ipv6_dns_list();
// Writes /tmp/resolv.dnsmasq (the servers the DNS server forwards to) and
// /tmp/resolv.conf (what the router's own programs ask) from get_dns_list
// (and, with ipv6_enable, get_ipv6_dns_list).
void dns_to_resolv();
