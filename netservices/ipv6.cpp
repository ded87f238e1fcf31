// IPv6 address services: the DHCPv6 client that asks the provider for a
// prefix, its state handler, router advertisements and the stateful
// DHCPv6 server of the LAN.
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "netservices/netservices.h"
#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/conffile.h"
#include "platform/inet.h"
#include "platform/netif.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"

namespace {

constexpr const char* kClientConf = "/tmp/dhcp6c.conf";
constexpr const char* kServerConf = "/tmp/dhcp6s.conf";
constexpr const char* kRadvdConf = "/tmp/radvd.conf";
constexpr const char* kClientDuid = "/var/dhcp6c_duid";
constexpr const char* kServerDuid = "/var/dhcp6s_duid";
constexpr const char* kStockDuidDir = "/var/lib/dhcpv6";

// The delegated prefix length: 64 when unset or 0.
int prefix_len(std::string_view tag) {
  long long p = val::setting_number(tag, "ipv6_pf_len", 0, 128, 0);
  return p == 0 ? 64 : static_cast<int>(p);
}

// The MAC the client's DUID is made of: the system MAC, or on a board
// whose ports are swapped the second port's.
std::string router_mac() {
  std::string mac = getSystemMac();
  if (nvram_matchi("port_swap", 1)) {
    std::string et1 = nvram_safe_get("et1macaddr");
    mac = !et1.empty() ? et1 : MAC_ADD(mac);
  }
  if (mac.empty()) mac = nvram_safe_get("et0macaddr_safe");
  return mac;
}

// The old DUID goes in any case: a daemon must not keep a DUID of a MAC
// the router no longer has. A distribution's builds of the daemons read
// theirs from their state directory instead (`name` there): on a board of
// stock daemons it is written there as well, or the server, which cannot
// save a DUID of its own in the router's /var, does not start at all.
void write_duid(const char* path, const char* name, std::string_view mac, std::string_view tag) {
  const std::string stock = std::string(kStockDuidDir) + "/" + name;
  const bool on_stock = board_stock_daemons();
  sys::remove(path);
  if (on_stock) sys::remove(stock);
  std::string bytes = duid_file_bytes(mac);
  if (bytes.empty()) return;
  ConfFile f(path, 0644, tag);
  f.raw(bytes);
  f.write();
  if (!on_stock || !sys::private_dir(kStockDuidDir, 0755)) return;
  ConfFile g(stock, 0644, tag);
  g.raw(bytes);
  g.write();
}

// The owner's own file, taken whole from a setting.
bool write_owner_file(const char* path, std::string_view key, std::string_view tag) {
  ConfFile f(path, 0644, tag);
  f.verbatim(nvram_safe_get(key));
  return f.write();
}

// "aabbcc" as "aa:bb:cc".
std::string colon_pairs(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ':';
    out += hex.substr(i, 2);
  }
  return out;
}

std::string hex_bytes_of(std::string_view text) {
  std::string out;
  for (char c : text)
    out += qn_sprintf(":%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return out;
}

// The options some providers want from a client that authenticates:
// option request, authentication, client id, vendor and user class.
void auth_options(ConfFile& f) {
  constexpr const char* tag = "dhcp6c";
  f.line("send raw-option 6 00:0b:00:11:00:17:00:18;");
  std::string auth = val::setting(tag, "dhcp6c_authentication", val::kHex);
  if (!auth.empty()) f.line("send raw-option 11 %s;", colon_pairs(auth));
  std::string id = val::setting(tag, "dhcp6c_clientid", val::kHex);
  if (!id.empty()) f.line("send raw-option 1 %s;", colon_pairs(id));
  // The class texts go out as bytes, so any text is safe; their length
  // is a 16-bit (vendor) and a 16-bit (user) field.
  std::string vendor = nvram_safe_get("dhcp6c_vendorclass");
  if (vendor.size() > 0xffff) vendor.resize(0xffff);
  if (!vendor.empty())
    f.line("send raw-option 16 00:00:04:0e:%02X:%02X%s;", static_cast<unsigned>(vendor.size() >> 8),
           static_cast<unsigned>(vendor.size() & 0xff), hex_bytes_of(vendor));
  std::string user = nvram_safe_get("dhcp6c_userclass");
  if (user.size() > 0xffff) user.resize(0xffff);
  if (!user.empty())
    f.line("send raw-option 15 %02X:%02X%s;", static_cast<unsigned>(user.size() >> 8),
           static_cast<unsigned>(user.size() & 0xff), hex_bytes_of(user));
}

// DHCPv6 on a VLAN WAN whose provider wants it in priority 6: the egress
// map and the marks that put the client's packets there.
void priority_marks(const std::string& wan) {
  eval_va("vconfig", "set_egress_map", wan, "0", "6");
  eval_va("vconfig", "set_egress_map", wan, "1", "0");
  insmod(
      "nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter "
      "ip6table_mangle xt_DSCP xt_CLASSIFY");
  const std::vector<std::vector<std::string>> rules = {
      {"PREROUTING", "-i", wan, "-j", "MARK", "--set-mark", "0x100000"},
      {"POSTROUTING", "-o", wan, "-j", "MARK", "--set-mark", "0x100000"},
      {"POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY", "--set-class", "0:1"},
  };
  auto pair = [](const char* tool, const std::vector<std::string>& rule) {
    for (const char* op : {"-D", "-A"}) {
      std::vector<std::string> argv = {tool, "-t", "mangle", op};
      argv.insert(argv.end(), rule.begin(), rule.end());
      eval(argv);
    }
  };
  for (const auto& r : rules) pair("iptables", r);
  if (nvram_match("ipv6_enable", "1")) {
    for (const auto& r : rules) pair("ip6tables", r);
    pair("ip6tables", {"POSTROUTING", "-o", wan, "-p", "udp", "--dport", "547", "-j", "CLASSIFY",
                       "--set-class", "0:0"});
  }
}

// What a DHCPv6 server's lists hold; a word of another kind is left out.
constexpr val::Kind kPeerAddress{val::ipv6, "from a DHCPv6 server's list of its kind"};
constexpr val::Kind kPeerName{val::domain, "from a DHCPv6 server's list of its kind"};

// The DNS servers of the advertisements. The daemon takes at most three
// addresses in one RDNSS block and refuses the whole file otherwise (a
// running one exits on the reload), so the list is written in blocks of
// three. Twenty blocks, with the prefix and the MTU, still fill a single
// advertisement on a link of the smallest IPv6 MTU (1280); the daemon
// would send more in further advertisements, which a client that reads
// one would take only in part.
void rdnss_blocks(ConfFile& f, const std::vector<std::string>& servers) {
  constexpr size_t kPerBlock = 3, kMaxServers = 60;
  size_t n = servers.size();
  if (n > kMaxServers) {
    qn_loginfo("radvd", "more IPv6 DNS servers than an advertisement holds, the first %d sent\n",
               static_cast<int>(kMaxServers));
    n = kMaxServers;
  }
  for (size_t i = 0; i < n; i += kPerBlock) {
    std::string block;
    for (size_t k = i; k < std::min(n, i + kPerBlock); ++k) block += " " + servers[k];
    f.line(" RDNSS%s{};", block);
  }
}

// The MTU the advertisements carry: ipv6_mtu, else the WAN's (less the
// 20 bytes of a tunnel unless the WAN is native IPv6). The daemon serves
// an interface only with 0 (no MTU advertised) or an MTU from 1280, the
// smallest IPv6 link, to the interface's own, and leaves the LAN without
// advertisements otherwise. A WAN below 1280 (a PPTP link, a clamped 576)
// or above the LAN (jumbo frames) is common, so the figure is held to that
// range; one that is no MTU at all (a WAN MTU of 0) advertises none.
long long advertised_mtu(const std::string& lan, bool native) {
  constexpr const char* tag = "radvd";
  long long wan_mtu = val::setting_number(tag, "wan_mtu", 0, 65535, 1500);
  long long mtu = val::setting_number(tag, "ipv6_mtu", 0, 65535, native ? wan_mtu : wan_mtu - 20);
  if (mtu <= 0) return 0;
  // The kernel's figure is what the daemon compares with; before the LAN
  // exists, the MTU it will be given.
  long long lan_mtu = ifmtu(lan);
  if (lan_mtu == 0) lan_mtu = std::atoi(getMTU(lan).c_str());
  long long held = lan_mtu < 1280 ? 0 : std::clamp(mtu, 1280LL, lan_mtu);
  if (held != mtu)
    qn_loginfo(tag, "the MTU %lld is outside what %s takes (1280 to %lld), %lld advertised\n", mtu,
               lan, lan_mtu, held);
  return held;
}

}  // namespace

std::string duid_file_bytes(std::string_view mac) {
  if (!val::mac(mac)) return {};
  std::string out;
  // The daemons read the length as a 16-bit number of the processor's
  // own byte order, and the DUID itself in network order.
  constexpr uint16_t len = 10;
  if constexpr (std::endian::native == std::endian::little) {
    out += static_cast<char>(len & 0xff);
    out += static_cast<char>(len >> 8);
  } else {
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(len & 0xff);
  }
  out += std::string("\x00\x03\x00\x01", 4);
  for (size_t i = 0; i < 17; i += 3)
    out += static_cast<char>(std::strtoul(std::string(mac.substr(i, 2)).c_str(), nullptr, 16));
  return out;
}

int update_setting(std::string_view key, const char* value) {
  std::string v = value ? value : "";
  if (nvram_safe_get(key) == v) return 0;
  nvram_set(key, v);
  return 1;
}

// ---- dhcp6c --------------------------------------------------------------

int start_dhcp6c() {
  constexpr const char* tag = "dhcp6c";
  if (!nvram_matchi("ipv6_enable", 1) || !nvram_match("ipv6_typ", "ipv6pd")) return 0;
  nvram_unset("ipv6_prefix");
  nvram_unset("ipv6_rtr_addr");
  nvram_unset("ipv6_get_dns");
  write_duid(kClientDuid, "dhcp6c_duid", router_mac(), tag);

  std::string wan = safe_get_wan_face();
  if (!val::ifname(wan)) {
    val::refuse(tag, "the WAN interface", val::kIfname.what);
    return 0;
  }
  if (nvram_matchi("dhcp6c_custom", 1)) {
    if (nvram_exists("dhcp6c_conf")) write_owner_file(kClientConf, "dhcp6c_conf", tag);
  } else {
    std::string lan = val::setting(tag, "lan_ifname", val::kIfname);
    int p = static_cast<int>(val::setting_number(tag, "ipv6_pf_len", 0, 128, 0));
    int sla = p == 0 || p > 64 ? 0 : 64 - p;
    ConfFile f(kClientConf, 0644, tag);
    f.dialect(kFirmwareDhcp6c);
    f.forbid("\"");
    f.line("interface %s {", wan);
    f.line(" send ia-pd 0;");
    f.line(" send rapid-commit;");
    f.line(" request domain-name-servers;");
    f.line(" script \"/sbin/dhcp6c-state\";");
    if (wan_protocol().dhcp_auth) auth_options(f);
    f.line("};");
    f.line("id-assoc pd 0 {");
    if (!lan.empty()) {
      f.line(" prefix-interface %s {", lan);
      f.line("  sla-id 0;");
      f.line("  sla-len %d;", sla);
      f.line(" };");
    }
    f.line("};");
    f.line("id-assoc na 0 { };");
    f.write();
  }
  if (nvram_match("wan_priority", "1") && isvlan(wan)) priority_marks(wan);
  log_eval_va("dhcp6c", "-c", kClientConf, "-T", "LL", wan);
  return 0;
}

int stop_dhcp6c() {
  // Killed at once, the client sends no release and the provider keeps
  // the prefix for the next start.
  stop_process("dhcp6c", "daemon", nvram_match("dhcp6c_norelease", "1"));
  return 0;
}

int dhcp6c_state_main(int /*argc*/, char** /*argv*/) {
  std::string lan = val::setting("dhcp6c", "lan_ifname", val::kIfname);
  std::string addr = lan.empty() ? std::string() : getifaddr_any(lan, AF_INET6);
  int changed = update_setting("ipv6_rtr_addr", addr.empty() ? nullptr : addr.c_str());
  std::string rtr = nvram_safe_get("ipv6_rtr_addr");
  if (val::ipv6(rtr)) {
    std::string prefix = inet6_host(rtr, prefix_len("dhcp6c"), 0);
    changed |= update_setting("ipv6_prefix", prefix.c_str());
  }
  struct {
    const char* key;
    const char* var;
    const val::Kind& kind;
  } const learned[] = {
      {"ipv6_get_dns", "new_domain_name_servers", kPeerAddress},
      {"ipv6_get_domain", "new_domain_name", kPeerName},
      {"ipv6_get_sip_name", "new_sip_name", kPeerName},
      {"ipv6_get_sip_servers", "new_sip_servers", kPeerAddress},
  };
  for (const auto& l : learned) {
    // A variable the client did not set at all clears the setting.
    const char* v = std::getenv(l.var);
    if (v == nullptr) {
      changed |= update_setting(l.key, nullptr);
      continue;
    }
    std::string kept = val::checked_words("dhcp6c", l.key, v, l.kind);
    // A value with a line break in it is no list of any kind.
    if (!val::single_line(v)) val::refuse("dhcp6c", l.var, val::kLine.what);
    changed |= update_setting(l.key, kept.c_str());
  }
  if (changed) {
    dns_to_resolv();
    stop_radvd();
    start_radvd();
    stop_dhcp6s();
    start_dhcp6s();
  }
  return 0;
}

// ---- dhcp6s --------------------------------------------------------------

int start_dhcp6s() {
  constexpr const char* tag = "dhcp6s";
  if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("dhcp6s_enable", 1)) return 0;
  write_duid(kServerDuid, "dhcp6s_duid", nvram_safe_get("lan_hwaddr"), tag);
  std::string lan = val::setting(tag, "lan_ifname", val::kIfname);
  if (lan.empty()) return 0;

  if (nvram_matchi("dhcp6s_custom", 1)) {
    if (nvram_exists("dhcp6s_conf")) write_owner_file(kServerConf, "dhcp6s_conf", tag);
  } else {
    ConfFile f(kServerConf, 0644, tag);
    f.forbid("\"");
    f.line("option refreshtime %d;", 900);
    std::string servers;
    if (nvram_matchi("dnsmasq_enable", 1)) {
      std::string own = getifaddr_any(lan, AF_INET6);
      if (!own.empty()) servers = " " + own;
    } else {
      for (const auto& s : get_ipv6_dns_list()) servers += " " + s;
    }
    f.line("option domain-name-servers%s;", servers);
    std::string domain = val::setting(tag, "ipv6_get_domain", val::kDomain);
    if (!domain.empty()) f.line("option domain-name \"%s\";", domain);
    f.raw("\n");
    f.line("interface %s {", lan);
    f.line("\tallow rapid-commit;");
    // The pool's ends are the prefix text with a host part appended, which
    // only makes addresses of a prefix written with a trailing "::".
    std::string prefix = nvram_safe_get("ipv6_prefix");
    bool pool = nvram_matchi("dhcp6s_seq_ips", 1);
    if (pool && !(val::ipv6(prefix + "1000") && val::ipv6(prefix + "ffff"))) {
      val::refuse(tag, "ipv6_prefix", "a prefix ending in \"::\", no address pool");
      pool = false;
    }
    if (pool) {
      f.line("\taddress-pool pool1 30 86400;");
      f.line("};");
      f.line("pool pool1 {");
      f.line(" \t range %s1000 to %sffff;", prefix, prefix);
    }
    f.line("};");
    // The owner's host entries, several lines by design, as stored.
    std::string hosts = nvram_safe_get("dhcp6s_hosts");
    if (!hosts.empty()) f.verbatim("\n" + hosts + "\n");
    if (!f.write()) return 0;
  }
  log_eval_va("dhcp6s", "-c", kServerConf, lan);
  return 0;
}

int stop_dhcp6s() {
  stop_process("dhcp6s", "daemon");
  return 0;
}

// ---- radvd ---------------------------------------------------------------

int start_radvd() {
  constexpr const char* tag = "radvd";
  if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("radvd_enable", 1)) {
    stop_radvd();
    return 0;
  }
  bool stateful = nvram_matchi("dhcp6s_enable", 1) &&
                  (nvram_matchi("dhcp6s_seq_ips", 1) || !nvram_safe_get("dhcp6s_hosts").empty());
  bool six_to_four = nvram_match("ipv6_typ", "ipv6to4");
  writeproc("/proc/sys/net/ipv6/conf/all/forwarding", "1");

  if (nvram_matchi("radvd_custom", 1)) {
    write_owner_file(kRadvdConf, "radvd_conf", tag);
  } else {
    std::string lan = val::setting(tag, "lan_ifname", val::kIfname);
    if (lan.empty()) return 0;
    std::string prefix = six_to_four
                             ? std::string("0:0:0:1::")
                             : val::setting(tag, "ipv6_prefix", val::ipv6, "an IPv6 prefix");
    if (prefix.empty()) prefix = "::";
    long long mtu = advertised_mtu(lan, nvram_match("ipv6_typ", "ipv6native"));
    ConfFile f(kRadvdConf, 0644, tag);
    f.line("interface %s", lan);
    f.line("{");
    f.line(" IgnoreIfMissing on;");
    f.line(" AdvSendAdvert on;");
    f.line(" MinRtrAdvInterval 3;");
    f.line(" MaxRtrAdvInterval 10;");
    f.line(" AdvHomeAgentFlag off;");
    f.line(" AdvManagedFlag %s;", stateful ? "on" : "off");
    f.line(" AdvOtherConfigFlag on;");
    f.line(" AdvLinkMTU %d;", mtu);
    f.line(" prefix %s/64 ", prefix);
    f.line(" {");
    f.line("  AdvOnLink on;");
    f.line("  AdvAutonomous %s;", stateful ? "off" : "on");
    f.line("  AdvValidLifetime 30;");
    f.line("  AdvPreferredLifetime 20;");
    if (six_to_four) {
      std::string wan = safe_get_wan_face();
      if (val::ifname(wan))
        f.line("  Base6to4Interface %s;", wan);
      else
        val::refuse(tag, "the WAN interface", val::kIfname.what);
    }
    f.line(" };");
    rdnss_blocks(f, get_ipv6_dns_list());
    f.line("};");
    if (!f.write()) return 0;
  }
  if (reload_process("radvd") < 0) log_eval_va("radvd", "-C", kRadvdConf);
  return 0;
}

int stop_radvd() {
  stop_process("radvd", "daemon");
  sys::remove("/var/run/radvd.pid");
  return 0;
}

int restart_radvd() { return start_radvd(); }
