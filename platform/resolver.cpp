#include "platform/resolver.h"

#include <algorithm>

#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"

std::vector<std::string> get_dns_list() {
  std::vector<std::string> servers;
  for (const char* key : {"wan_dns", "wan_get_dns"}) {
    for (const auto& word : foreach_words(nvram_safe_get(key))) {
      // 0.0.0.0 is how the WAN pages write "no server".
      if (word == "0.0.0.0") continue;
      if (!val::ip_address(word)) {
        qn_loginfo("dnsmasq", "%s holds %s, which is not a server address, left out\n",
                   std::string(key),
                   val::single_line(word) ? word : std::string("a control character"));
        continue;
      }
      if (std::find(servers.begin(), servers.end(), word) == servers.end()) servers.push_back(word);
    }
  }
  return servers;
}

std::vector<std::string> get_ipv6_dns_list() {
  std::vector<std::string> out;
  for (auto& w : val::setting_entries("dhcp6c", "ipv6_get_dns", val::kIpv6))
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
  return out;
}

void dns_to_resolv() {
  auto servers = get_dns_list();
  // The servers a DHCPv6 provider announced follow the configured and the
  // IPv4 ones.
  if (nvram_matchi("ipv6_enable", 1))
    for (const auto& s : get_ipv6_dns_list())
      if (std::find(servers.begin(), servers.end(), s) == servers.end()) servers.push_back(s);
  ConfFile upstream("/tmp/resolv.dnsmasq", 0644, "dnsmasq");
  for (const auto& s : servers) upstream.line("nameserver %s", s);
  upstream.write();
  // With the local server running the router asks it, so its own lookups
  // see the same cache, local names and blocked domains as the LAN.
  bool local = nvram_matchi("dnsmasq_enable", 1) && !nvram_matchi("dns_dnsmasq", 0);
  ConfFile own("/tmp/resolv.conf", 0644, "dnsmasq");
  if (local)
    own.line("nameserver 127.0.0.1");
  else
    own.raw(upstream.text());
  std::string domain = nvram_safe_get("wan_get_domain");
  if (val::domain(domain)) own.line("search %s", domain);
  // Without any server the file holds a single blank, as a cleared one does.
  if (own.text().empty()) own.raw(" ");
  own.write();
}
