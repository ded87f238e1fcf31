#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <string>

#include "netservices/names.h"
#include "netservices/netservices.h"
#include "platform/inet.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

namespace {

bool is_address(const std::string& text) {
  std::array<unsigned char, 16> buf{};
  return sv_valid_ipaddr(text) || inet_pton(AF_INET6, text.c_str(), buf.data()) == 1;
}

}  // namespace

std::vector<std::string> get_dns_list() {
  std::vector<std::string> servers;
  for (const char* key : {"wan_dns", "wan_get_dns"}) {
    for (const auto& word : foreach_words(nvram_safe_get(key))) {
      // 0.0.0.0 is how the WAN pages write "no server".
      if (word == "0.0.0.0") continue;
      if (!is_address(word)) {
        qn_loginfo("dnsmasq", "%s holds %s, which is not a server address, left out\n",
                   std::string(key), is_single_line(word) ? word : std::string("a control character"));
        continue;
      }
      if (std::find(servers.begin(), servers.end(), word) == servers.end()) servers.push_back(word);
    }
  }
  return servers;
}

void dns_to_resolv() {
  auto servers = get_dns_list();
  // The servers a DHCPv6 provider announced follow the configured and the
  // IPv4 ones.
  if (nvram_matchi("ipv6_enable", 1))
    for (const auto& s : get_ipv6_dns_list())
      if (std::find(servers.begin(), servers.end(), s) == servers.end()) servers.push_back(s);
  std::string upstream;
  for (const auto& s : servers) upstream += "nameserver " + s + "\n";
  if (!sys::write_file("/tmp/resolv.dnsmasq", upstream)) std::perror("/tmp/resolv.dnsmasq");
  // With the local server running the router asks it, so its own lookups
  // see the same cache, local names and blocked domains as the LAN.
  bool local = nvram_matchi("dnsmasq_enable", 1) && !nvram_matchi("dns_dnsmasq", 0);
  std::string own = local ? std::string("nameserver 127.0.0.1\n") : upstream;
  std::string domain = nvram_safe_get("wan_get_domain");
  if (dnsnames::valid_domain(domain))
    own += "search " + domain + "\n";
  if (!sys::write_file("/tmp/resolv.conf", own.empty() ? std::string(" ") : own))
    std::perror("/tmp/resolv.conf");
}

int jffs_mounted() {
  auto mounts = sys::read_file("/proc/mounts");
  if (!mounts) return 0;
  for (auto line : split_lines(*mounts)) {
    auto words = foreach_words(line);
    if (words.size() >= 2 && words[1] == "/jffs") return 1;
  }
  return 0;
}

std::string getifaddr_any(std::string_view ifname, int family) {
  if (family == AF_INET) return sys::if_addr(ifname);
  if (family != AF_INET6) return {};
  // address (32 hex digits), index, prefix length, scope, flags, name
  auto table = sys::read_file("/proc/net/if_inet6");
  if (!table) return {};
  for (auto line : split_lines(*table)) {
    auto f = foreach_words(line);
    if (f.size() < 6 || f[5] != ifname || f[0].size() != 32) continue;
    // A link-local address needs a scope to be used; it is no address to
    // listen on or hand out.
    if (f[3] == "20") continue;
    std::array<unsigned char, 16> raw{};
    bool ok = true;
    for (size_t i = 0; i < 16 && ok; ++i) {
      unsigned v = 0;
      for (size_t j = 0; j < 2; ++j) {
        char c = f[0][2 * i + j];
        int d = (c >= '0' && c <= '9') ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) ok = false;
        v = v * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
      }
      raw[i] = static_cast<unsigned char>(v);
    }
    if (!ok) continue;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (inet_ntop(AF_INET6, raw.data(), text.data(), text.size()) != nullptr) return text.data();
  }
  return {};
}
