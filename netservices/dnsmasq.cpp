#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "netservices/netservices.h"
#include "netservices/telemetry_data.h"
#include "platform/conffile.h"
#include "platform/inet.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/values.h"
#include "services/hooks.h"

namespace {

constexpr const char* kTag = "dnsmasq";
constexpr const char* kHosts = "/tmp/hosts";
constexpr const char* kUpstream = "/tmp/resolv.dnsmasq";
constexpr const char* kJffsLeases = "/jffs/dnsmasq.leases";
constexpr const char* kLeaseScript = "/etc/lease_update.sh";

// Counts, first lease numbers and minutes: up to nine digits.
std::optional<long> number(std::string_view s) {
  auto n = val::number(s, 0, 999999999);
  if (!n) return std::nullopt;
  return static_cast<long>(*n);
}
bool is_number(std::string_view s) { return number(s).has_value(); }

// A list of names or addresses separated by commas, as the owner typed it
// for the listen line; only the usable entries are kept.
std::string checked_list(const char* key, val::Check ok, const char* what) {
  std::string v = nvram_safe_get(key);
  std::string out;
  for (auto item : split(v, ",")) {
    if (item.empty()) continue;  // "a,,b" and a trailing comma as typed
    if (ok(item)) {
      out += out.empty() ? "" : ",";
      out += item;
    } else {
      val::refuse(kTag, key, what);
    }
  }
  return out;
}

// The server reads a line in pieces of 1024 characters and takes the rest
// as a line of its own, so a longer list would end in a stray option (or
// in one the server refuses, and with it the whole file). Entries that do
// not fit are left out whole.
constexpr size_t kMaxLine = 1024;

std::string fit_line(std::string line, const char* what) {
  if (line.size() <= kMaxLine) return line;
  size_t cut = line.rfind(',', kMaxLine);
  line.resize(cut == std::string::npos ? kMaxLine : cut);
  qn_loginfo(kTag, "the %s list is longer than the server reads, the rest left out\n",
             std::string(what));
  return line;
}

// ---- derived tests -----------------------------------------------------

bool dnsmasq_serves_lan() {
  return nvram_matchi("dhcpfwd_enable", 0) || nvram_matchi("dns_crypt", 1);
}

bool dhcp_serves_lan() {
  return getWET().empty() && nvram_match("lan_proto", "dhcp") && nvram_matchi("dhcpfwd_enable", 0);
}

// ---- addresses ---------------------------------------------------------

std::string quad_text(uint32_t v) {
  return qn_sprintf("%d.%d.%d.%d", static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 255),
                    static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255));
}

// The last address of a range of n leases from first. A range that runs
// past the last host of its network makes the daemon refuse the whole
// file (no DNS and no DHCP at all), so such a range ends at that host.
uint32_t range_end(uint32_t first, long n, uint32_t mask, std::string_view ifname) {
  uint32_t end = first + static_cast<uint32_t>(n) - 1;
  uint32_t last_host = ((first & mask) | ~mask) - 1;
  if (n >= 1 && last_host >= first && (end > last_host || end < first)) {
    qn_loginfo(kTag, "the DHCP range of %s runs past its network, it ends at %s\n",
               std::string(ifname), quad_text(last_host));
    return last_host;
  }
  return end;
}

// ---- the extra DHCP interfaces -----------------------------------------

struct ExtraRange {
  std::string ifname;
  bool on = false;
  long first = 0;
  long count = 0;
  std::string minutes;
  std::string ipaddr;
  std::string netmask;
};

// Entry i of mdhcpd when its interface has address and netmask.
std::optional<ExtraRange> extra_range(long i) {
  auto words = foreach_words(nvram_safe_get("mdhcpd"));
  if (i < 0 || static_cast<size_t>(i) >= words.size()) return std::nullopt;
  const std::string& entry = words[static_cast<size_t>(i)];
  ExtraRange r;
  r.ifname = getentrybyidx(entry, 0);
  if (r.ifname.empty()) return std::nullopt;
  if (!val::ifname(r.ifname)) {
    val::refuse(kTag, "mdhcpd", "a list of interface ranges");
    return std::nullopt;
  }
  r.ipaddr = nvram_safe_get(r.ifname + "_ipaddr");
  r.netmask = nvram_safe_get(r.ifname + "_netmask");
  if (r.ipaddr.empty() || r.netmask.empty()) return std::nullopt;
  if (!val::ipv4(r.ipaddr) || !val::netmask(r.netmask)) {
    val::refuse(kTag, r.ifname + "_ipaddr/_netmask", "an address and mask");
    return std::nullopt;
  }
  r.on = getentrybyidx(entry, 1) == "On";
  auto first = number(getentrybyidx(entry, 2));
  auto count = number(getentrybyidx(entry, 3));
  r.minutes = getentrycount(entry) > 4 ? getentrybyidx(entry, 4) : std::string("3660");
  if (r.on && (!first || !count || !number(r.minutes))) {
    val::refuse(kTag, "mdhcpd", "a list of interface ranges");
    return std::nullopt;
  }
  r.first = first.value_or(0);
  r.count = count.value_or(0);
  if (r.on) {
    // The first lease is a host number within the interface's network; a
    // larger one would move the range into another network.
    uint32_t mask = inet_quad_value(r.netmask);
    uint32_t net = inet_quad_value(r.ipaddr) & mask & 0xffffff00U;
    uint32_t start = net + static_cast<uint32_t>(r.first);
    if (r.first < 1 || r.first > 255 || r.count < 1 ||
        (start & mask) != (inet_quad_value(r.ipaddr) & mask)) {
      val::refuse_entry(kTag, "mdhcpd", entry,
                        "its range is not within the network of " + r.ifname);
      return std::nullopt;
    }
  }
  return r;
}

// ---- listen line -------------------------------------------------------

// The interfaces other than WAN and LAN that have an address of their own.
std::vector<std::string> other_interfaces() {
  // The system's list is read the way a 256-character buffer holds it; a
  // name that does not fit whole is not taken at all.
  std::string wanface = safe_get_wan_face();
  std::string lan = nvram_safe_get("lan_ifname");
  std::vector<std::string> out;
  size_t used = 0;
  for (const auto& name : foreach_words(getIfLists())) {
    used += name.size() + (used ? 1 : 0);
    if (used > 255) break;
    if (name == wanface || name == lan || !val::ifname(name)) continue;
    std::string addr = nvram_safe_get(name + "_ipaddr");
    if (addr.empty() || addr == "0.0.0.0") continue;
    if (!val::ipv4(addr)) {
      val::refuse(kTag, name + "_ipaddr", "an address");
      continue;
    }
    out.push_back(name);
  }
  return out;
}

std::string listen_line(std::optional<long> extra_count) {
  std::string line;
  bool serves = dnsmasq_serves_lan();
  std::string lan = val::setting(kTag, "lan_ifname", val::kIfname);
  bool pptpd = nvram_matchi("pptpd_enable", 1);
  if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
    std::string key = nvram_matchi("hotss_enable", 1) ? "hotss_interface" : "chilli_interface";
    std::string hs = val::setting(kTag, key, val::kIfname);
    line = "interface=" + hs;
    if (serves) {
      if (lan != hs && !lan.empty()) line += "," + lan;
    } else {
      line += ",";
    }
  } else if (pptpd) {
    line = "listen-address=127.0.0.1";
    if (serves) {
      std::string addr = val::setting(kTag, "lan_ipaddr", val::ipv4, "an address");
      if (!addr.empty()) line += "," + addr;
      std::string v6 = lan.empty() ? std::string() : getifaddr_any(lan, AF_INET6);
      if (!v6.empty() && nvram_matchi("ipv6_enable", 1)) line += "," + v6;
    }
    for (const auto& name : other_interfaces()) line += "," + nvram_safe_get(name + "_ipaddr");
    // An empty value would only add an empty entry to the list.
    std::string add = checked_list("dnsmasq_addlisten", val::ip_address, "a list of addresses");
    if (!add.empty()) line += "," + add;
  } else {
    line = "interface=";
    if (serves) line += lan;
    for (const auto& name : other_interfaces()) line += "," + name;
    std::string add = checked_list("dnsmasq_addif", val::ifname, "a list of interface names");
    if (!add.empty()) line += "," + add;
  }
  for (long i = 0; extra_count && i < *extra_count; ++i) {
    auto r = extra_range(i);
    if (!r) continue;
    // The first extra range follows without a comma only where the line
    // still waits for its first entry.
    bool open = line.back() == '=' || line.back() == ',';
    if (!(i == 0 && !serves && open)) line += ",";
    if (pptpd) {
      line += r->ipaddr;
      std::string v6 = getifaddr_any(r->ifname, AF_INET6);
      if (!v6.empty() && nvram_matchi("ipv6_enable", 1)) line += "," + v6;
    } else {
      line += r->ifname;
    }
  }
  return fit_line(line, "listen");
}

// ---- DHCP part ---------------------------------------------------------

// The server reads each field of a host line by its form: a name that
// looks like a lease time ("60", "1h", "infinite") or a keyword ("ignore":
// serve that client nothing) would be taken as that instead.
bool lease_name(std::string_view s) {
  if (!val::hostname(s) || s == "ignore" || s == "infinite") return false;
  std::string_view digits = s;
  if (digits.size() > 1 && std::string_view("smhdw").find(digits.back()) != std::string_view::npos)
    digits.remove_suffix(1);
  return digits.find_first_not_of("0123456789") != std::string_view::npos;
}

struct StaticLease {
  std::string mac, name, address, minutes;
  int number = 0;  // its place in the list, from 1, for the log
};

// The server refuses a file in which two host lines give one address and
// would then serve neither DNS nor DHCP: the first lease of an address
// keeps it, a later one is left out.
std::vector<StaticLease> static_leases(long count) {
  std::vector<StaticLease> out;
  auto words = foreach_words(nvram_safe_get("static_leases"));
  for (long i = 0; i < count && static_cast<size_t>(i) < words.size(); ++i) {
    const std::string& entry = words[static_cast<size_t>(i)];
    StaticLease l;
    l.number = static_cast<int>(i + 1);
    l.mac = getentrybyidx_d(entry, 0, "=");
    l.name = getentrybyidx_d(entry, 1, "=");
    l.address = getentrybyidx_d(entry, 2, "=");
    l.minutes = getentrybyidx_d(entry, 3, "=");
    if (l.mac.empty() || l.name.empty() || l.address.empty()) continue;
    if (!val::mac_wild(l.mac) || !lease_name(l.name) || !val::ipv4(l.address) ||
        (!l.minutes.empty() && !number(l.minutes))) {
      qn_loginfo(kTag, "static lease %d is not MAC=name=address=minutes, left out\n",
                 static_cast<int>(i + 1));
      continue;
    }
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const StaticLease& k) { return k.address == l.address; });
    if (same != out.end()) {
      qn_loginfo(kTag, "static lease %d has the address of static lease %d, left out\n", l.number,
                 same->number);
      continue;
    }
    out.push_back(std::move(l));
  }
  return out;
}

void dhcp_part(ConfFile& f, std::optional<long> extra_count, bool leases_changed,
               bool jffs_leases) {
  bool serves = dhcp_serves_lan();
  std::string lan = val::setting(kTag, "lan_ifname", val::kIfname);
  std::string lan_ip = val::setting(kTag, "lan_ipaddr", val::ipv4, "an address");
  long leasenum = static_cast<long>(val::setting_number(kTag, "static_leasenum", 0, 999999999, 0));

  if (nvram_matchi("dhcpd_usenvram", 1)) {
    f.line("leasefile-ro");
    f.line("dhcp-script=%s", kLeaseScript);
  } else {
    f.line("dhcp-leasefile=%s", jffs_leases ? kJffsLeases : "/tmp/dnsmasq.leases");
  }

  std::vector<ExtraRange> extras;
  for (long i = 0; extra_count && i < *extra_count; ++i)
    if (auto r = extra_range(i)) extras.push_back(std::move(*r));

  // No leases at all would be written as a reversed range.
  long lan_leases = 0;
  if (serves) {
    auto n = number(nvram_safe_get("dhcp_num"));
    if (n && *n >= 1)
      lan_leases = *n;
    else
      val::refuse(kTag, "dhcp_num", "a number of leases from 1");
  }
  // Each count may be up to nine digits: their sum is taken in 64 bits (a
  // 32-bit long would wrap) and held to the largest limit the server reads.
  long long limit = serves ? static_cast<long long>(lan_leases) + leasenum : 0;
  limit = std::accumulate(extras.begin(), extras.end(), limit,
                          [](long long sum, const ExtraRange& r) { return sum + r.count; });
  f.line("dhcp-lease-max=%d", std::min<long long>(limit, std::numeric_limits<int>::max()));

  if (serves && !lan.empty() && !lan_ip.empty()) f.line("dhcp-option=%s,3,%s", lan, lan_ip);
  for (const auto& r : extras) f.line("dhcp-option=%s,3,%s", r.ifname, r.ipaddr);

  std::string wins = val::setting(kTag, "wan_wins", val::kIpv4);
  if (!wins.empty() && wins != "0.0.0.0") f.line("dhcp-option=44,%s", wins);

  if (nvram_matchi("dns_dnsmasq", 0)) {
    f.line("port=0");
    // Option 6 carries IPv4 servers only, at most 255 bytes of them: a
    // longer option makes the server refuse the whole file.
    constexpr int kMaxServers = 255 / 4;
    std::string v4;
    int n = 0;
    for (const auto& s : get_dns_list()) {
      if (!val::ipv4(s)) continue;
      if (++n > kMaxServers) {
        qn_loginfo(kTag, "more DNS servers than a DHCP option holds, the first %d handed out\n",
                   kMaxServers);
        break;
      }
      v4 += "," + s;
    }
    if (!v4.empty()) f.line("dhcp-option=6%s", v4);
  }
  if (nvram_matchi("auth_dnsmasq", 1)) f.line("dhcp-authoritative");

  if (serves) {
    std::string start = val::setting(kTag, "dhcp_start", val::kIpv4);
    std::string mask = val::setting(kTag, "lan_netmask", val::kNetmask);
    std::string lease = val::setting(kTag, "dhcp_lease", is_number, "a number of minutes");
    long n = lan_leases;
    if (n >= 1 && !lan.empty() && !start.empty() && !mask.empty() && !lease.empty()) {
      uint32_t first = inet_quad_value(start);
      f.line("dhcp-range=%s,%s,%s,%s,%sm", lan, quad_text(first),
             quad_text(range_end(first, n, inet_quad_value(mask), lan)), mask, lease);
    }
  }

  for (const auto& r : extras) {
    if (!r.on) continue;
    uint32_t net = inet_quad_value(r.ipaddr) & inet_quad_value(r.netmask) & 0xffffff00U;
    uint32_t first = net + static_cast<uint32_t>(r.first);
    f.line("dhcp-range=%s,%s,%s,%s,%sm", r.ifname, quad_text(first),
           quad_text(range_end(first, r.count, inet_quad_value(r.netmask), r.ifname)), r.netmask,
           r.minutes);
  }

  if (leasenum > 0) {
    auto leases = static_leases(leasenum);
    if (!leases.empty()) write_hosts_file();
    for (const auto& l : leases) {
      std::string record = "dnsmasq_lease_" + l.address;
      if (leases_changed && nvram_get(record)) nvram_unset(record);
      f.line("dhcp-host=%s,%s,%s,%s", l.mac, l.name, l.address,
             l.minutes.empty() ? std::string("infinite") : l.minutes + "m");
      add_host(l.name, l.address, true);
    }
  }
}

void domain_line(ConfFile& f) {
  std::string d;
  if (nvram_match("dhcp_domain", "wan")) {
    d = val::setting(kTag, "wan_domain", val::kDomain);
    if (d.empty()) d = val::setting(kTag, "wan_get_domain", val::kDomain);
  } else {
    d = val::setting(kTag, "lan_domain", val::kDomain);
  }
  if (!d.empty()) f.line("domain=%s", d);
}

}  // namespace

int start_dnsmasq() {
  if (nvram_match("lan_proto", "dhcp") && nvram_matchi("dnsmasq_enable", 0)) {
    nvram_seti("dnsmasq_enable", 1);
    nvram_async_commit();
  }
  if (!nvram_matchi("dnsmasq_enable", 1)) {
    stop_dnsmasq();
    return 0;
  }
  bool leases_changed = nvram_state_change("static_leases") != 0;
  update_timezone();
  bool jffs_leases =
      jffs_mounted() && nvram_matchi("dhcpd_usejffs", 1) && sys::append_file(kJffsLeases, "");

  // The extra DHCP interfaces: none at all when the count is unset, 0 when
  // it is empty or not a number (logged).
  std::optional<long> extra_count;
  if (nvram_get("mdhcpd_count"))
    extra_count = val::setting_number(kTag, "mdhcpd_count", {0, 999999999, "a number"}).value_or(0);
  std::string path = getdefaultconfig("dnsmasq", "dnsmasq.conf");
  ConfFile f(path, 0644, kTag);
  f.line("%s", listen_line(extra_count));
  f.line("resolv-file=%s", kUpstream);
  if (nvram_matchi("dnsmasq_strict", 1)) f.line("strict-order");
  domain_line(f);
  if (dhcp_serves_lan() || extra_count.value_or(0) > 0)
    dhcp_part(f, extra_count, leases_changed, jffs_leases);

  f.raw("bogus-priv\nconf-file=/etc/rfc6761.conf\nclear-on-reload\n");
  if (nvram_matchi("dnssec_proxy", 1)) f.line("proxy-dnssec");
  if (nvram_matchi("dnsmasq_rc", 1)) f.line("dhcp-rapid-commit");
  if (nvram_matchi("dnsmasq_no_dns_rebind", 1)) f.line("stop-dns-rebind");
  if (nvram_matchi("dnsmasq_add_mac", 1)) f.line("add-mac");
  // Option 252 (proxy auto-discovery) set to a line break keeps clients
  // that ask for it from guessing a proxy script.
  f.line("dhcp-option=252,\"\\n\"");

  std::string options = nvram_safe_get("dnsmasq_options");
  if (options.find("cache-size=") == std::string::npos)
    f.line("cache-size=%d", val::setting_number(kTag, "dnsmasq_cachesize", 0, 999999999, 1500));
  if (nvram_matchi("dnsmasq_ms_telemetry", 1))
    for (auto host : ms_telemetry_hosts()) f.line("server=/%s/", host);
  if (nvram_matchi("dnsmasq_ubnt_telemetry", 1))
    for (auto host : ubnt_telemetry_hosts()) f.line("server=/%s/", host);
  if (nvram_matchi("dns_redirectdot", 1)) f.line("address=/%s/", doh_canary_domain());
  // The owner's own options, several lines by design, as stored.
  f.verbatim(options);
  if (!f.write()) return 0;
  dns_to_resolv();
  sys::chmod(kLeaseScript, 0700);
  log_eval_va("dnsmasq", "-u", "root", "-g", "root", "-C", path);
  return 0;
}

int stop_dnsmasq() {
  if (stop_process("dnsmasq", "daemon")) sys::remove(kUpstream);
  return 0;
}

int restart_dnsmasq() {
  stop_dnsmasq();
  start_dnsmasq();
  return 0;
}

int restart_dns_main(int /*argc*/, char** /*argv*/) {
  restart_dnsmasq();
  return 0;
}

int start_dns_clear_resolv() {
  stop_process("dnsmasq", "daemon");
  ConfFile f("/tmp/resolv.conf", 0644, kTag);
  f.raw(" ");
  f.write();
  return 0;
}

int stop_dns_clear_resolv() { return 0; }

// ---- hosts file --------------------------------------------------------

void write_hosts_file() {
  sys::remove(kHosts);
  add_host("localhost", "127.0.0.1", false);
  std::string name = nvram_safe_get("wan_hostname");
  if (name.empty()) name = nvram_safe_get("router_name");
  if (name.empty()) return;
  std::string lan_ip = nvram_safe_get("lan_ipaddr");
  add_host(name, lan_ip, false);
  add_host(name, lan_ip, true);
}

void add_host(std::string_view name, std::string_view address, bool with_domain) {
  if (name.empty() || address.empty()) return;
  if (!val::hostname(name) || !val::ip_address(address)) {
    qn_loginfo(kTag, "host name or address is not one word, left out of %s\n", std::string(kHosts));
    return;
  }
  std::string entry(name);
  std::string domain = nvram_safe_get("lan_domain");
  if (with_domain && !domain.empty() && name != "localhost") {
    if (!val::domain(domain)) {
      val::refuse(kTag, "lan_domain", val::kDomain.what);
      return;
    }
    entry = qn_sprintf("%s.%s", entry, domain);
  }
  if (entry.size() > 99) entry.resize(99);
  if (auto hosts = sys::read_file(kHosts)) {
    auto words = foreach_words(*hosts);
    if (std::find(words.begin(), words.end(), entry) != words.end()) return;
  }
  ConfFile f(kHosts, 0644, kTag);
  f.forbid(" \t");
  f.line("%s\t%s", address, entry);
  f.append();
}
