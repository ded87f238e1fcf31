// Routes and tunnels: single routes for the WAN paths, the user's static
// routes and policy rules (set_routes), and the 6in4 tunnel ip6tun.
//
// Every command is an argument vector, so no value can add a word; values
// are checked for the form `ip` reads at their place as well, so that a
// value cannot stand for a keyword of its own ("table", "blackhole").
#include <string>
#include <string_view>
#include <vector>

#include "platform/inet.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "wan/routes.h"

namespace {

// Turns settings and caller values into `ip` and `route` commands, checking each value before it
// joins an argument vector. Single routes pass through route_argv and route_change; set_routes
// replays the whole stored configuration, taking default gateways first, then static routes,
// policy rules and lease routes. Policy rules are parsed by rule_selectors and run by rule. The
// tunnel functions tear down before they build, so a repeated start does not meet its own
// leftovers.
constexpr const char* kTag = "routes";

// The argument vector of one route change, empty when a value is refused.
std::vector<std::string> route_argv(const char* verb, std::string_view name, int metric,
                                    std::string_view dst, std::string_view gateway,
                                    std::string_view genmask) {
  std::string d(dst.empty() ? "0.0.0.0" : dst);
  std::string m(genmask.empty() ? "0.0.0.0" : genmask);
  if (!val::ifname(name) || !val::ipv4(d) || !val::netmask(m) ||
      (!gateway.empty() && !val::ipv4(gateway)) || metric < 0) {
    val::refuse_entry(kTag, "route", fmt::sprintf("%s %s/%s via %s", name, d, m, gateway),
                      "not an interface and addresses");
    return {};
  }
  std::vector<std::string> argv = {"ip", "route", verb, fmt::sprintf("%s/%d", d, getmask(m))};
  // Without a gateway the "via" pair is left out and the route becomes a link route on the device.
  if (!gateway.empty() && gateway != "0.0.0.0") {
    argv.emplace_back("via");
    argv.emplace_back(gateway);
  }
  argv.emplace_back("dev");
  argv.emplace_back(name);
  if (metric > 0) {
    argv.emplace_back("metric");
    argv.emplace_back(std::to_string(metric));
  }
  return argv;
}

int route_change(const char* verb, std::string_view name, int metric, std::string_view dst,
                 std::string_view gateway, std::string_view genmask) {
  auto argv = route_argv(verb, name, metric, dst, gateway, genmask);
  // An empty vector means a value was refused and logged, so nothing runs and the caller sees -1
  // instead of a status from ip.
  if (argv.empty()) return -1;
  return eval(argv);
}

// `route del default` and `route add default gw <gateway>`.
void replace_default_route(std::string_view gateway) {
  // The check comes before the deletion, so a bad gateway leaves the present default route in
  // place.
  if (!val::ipv4(gateway)) {
    val::refuse_entry(kTag, "default route", gateway, "not an address");
    return;
  }
  // The result is ignored because there may be no default route to delete; the add has to follow
  // either way.
  eval_va("route", "del", "default");
  eval_va("route", "add", "default", "gw", gateway);
}

// One word of an `ip` line: a value that cannot be read as an option.
bool ip_word(std::string_view s) { return val::word(s) && s.front() != '-'; }

void add_static_route(std::string_view entry) {
  constexpr std::string_view seps = "><:,";
  auto f = [&](int i) { return getentrybyidx_d(entry, i, seps); };
  if (getentrycount(entry, seps) < 5) return;
  const std::string dst = f(0), mask = f(1), gw = f(2), metric = f(3), dev = f(4);
  // A missing or unreadable flags field parses as 0, which means no optional words.
  const long long flags = std::strtoll(f(6).c_str(), nullptr, 16);
  if (!val::ipv4(dst) || !val::netmask(mask) || !val::ipv4(gw) || !val::in_range(metric, 0, 0x7fffffff) ||
      (dev != "any" && !val::ifname(dev))) {
    val::refuse_entry(kTag, "static_route", entry, "not a route");
    return;
  }
  if (dst == "0.0.0.0") {
    if (gw == "0.0.0.0") return;
    // Flag 0x4 puts the route into a table of its own, so the main default route is left alone in
    // that case.
    if ((flags & 0x4) == 0) replace_default_route(gw);
  }
  std::vector<std::string> argv = {"ip", "route", "add", "to",
                                   fmt::sprintf("%s/%d", dst, getmask(mask))};
  // Appends a keyword and its value as a pair. An empty value counts as success and adds nothing;
  // a bad one returns false, and the whole entry is then dropped instead of being installed
  // without that option.
  auto extend = [&](const char* word, const std::string& v, bool (*ok)(std::string_view)) {
    if (v.empty()) return true;
    if (!ok(v)) return false;
    argv.emplace_back(word);
    argv.push_back(v);
    return true;
  };
  auto is_number = [](std::string_view s) { return val::in_range(s, 0, 0x7fffffff); };
  // Results are collected in ok and tested once, after the last option. Flags 5, for instance, ask
  // for 0x1 and 0x4, so "src" takes field 7 and "table" takes field 9.
  bool ok = true;
  if (gw != "0.0.0.0") ok &= extend("via", gw, val::ipv4);
  if (dev != "any") ok &= extend("dev", dev, val::ifname);
  if (metric != "0") ok &= extend("metric", metric, is_number);
  if (flags & 0x1) ok &= extend("src", f(7), val::ipv4);
  if (flags & 0x2) ok &= extend("scope", f(8), ip_word);
  if (flags & 0x4) ok &= extend("table", f(9), ip_word);
  if (flags & 0x8) ok &= extend("mtu", f(10), is_number);
  if (flags & 0x10) ok &= extend("advmss", f(11), is_number);
  if (!ok) {
    val::refuse_entry(kTag, "static_route", entry, "an option is not a number or word");
    return;
  }
  qn_debug(1, "%s\n", sys::join_quoted(argv));
  eval(argv);
}

// The selector words of one pbr_rule entry ("not", "from", "10.0.0.0/24" ...).
std::vector<std::string> rule_selectors(std::string_view entry) {
  // One bad selector empties the whole result, since a rule missing one of its conditions would
  // match more traffic than was configured.
  constexpr std::string_view seps = "><:,";
  struct Sel {
    long flag;
    const char* word;
    int field;
  };
  // Output follows the order of this table, not the order of the bits. Each row ties a flag to its
  // keyword and to the entry field holding the value; note that "oif" uses field 15 although it
  // stands beside "iif".
  static constexpr Sel kSel[] = {
      {0x2, "from", 1},     {0x4, "to", 2},     {0x8, "priority", 3},
      {0x10, "tos", 4},     {0x20, "fwmark", 5}, {0x40, "realms", 6},
      {0x80, "table", 7},   {0x100, "suppress_prefixlength", 8},
      {0x200, "iif", 9},    {0x8000, "oif", 15}, {0x400, "nat", 10},
      {0x800, "type", 11},  {0x1000, "ipproto", 12}, {0x2000, "sport", 13},
      {0x4000, "dport", 14},
  };
  const long flags = std::strtol(getentrybyidx(entry, 0).c_str(), nullptr, 16);
  std::vector<std::string> words;
  if (flags & 0x1) words.emplace_back("not");
  for (const auto& s : kSel) {
    if ((flags & s.flag) == 0) continue;
    std::string v = getentrybyidx_d(entry, s.field, seps);
    // A flag whose field is empty is skipped without refusing the entry.
    if (v.empty()) continue;
    if (!ip_word(v)) {
      val::refuse_entry(kTag, "pbr_rule", entry, "a selector is not one word");
      return {};
    }
    words.emplace_back(s.word);
    words.push_back(v);
  }
  return words;
}

// The exit status is dropped, which lets apply_policy_rules delete a rule that may not exist.
void rule(const char* verb, const std::vector<std::string>& selectors) {
  std::vector<std::string> argv = {"ip", "rule", verb};
  argv.insert(argv.end(), selectors.begin(), selectors.end());
  qn_debug(1, "%s\n", sys::join_quoted(argv));
  eval(argv);
}

}  // namespace

int route_add(std::string_view name, int metric, std::string_view dst, std::string_view gateway,
              std::string_view genmask) {
  return route_change("add", name, metric, dst, gateway, genmask);
}

int route_del(std::string_view name, int metric, std::string_view dst, std::string_view gateway,
              std::string_view genmask) {
  return route_change("del", name, metric, dst, gateway, genmask);
}

void flush_default_routes(std::string_view name) {
  if (!val::ifname(name)) return;
  // As many deletions as the interface has default routes: a kernel that
  // refuses a deletion, or a route added meanwhile, cannot make this loop.
  std::string out;
  sys::RunOptions opt;
  opt.output = &out;
  sys::run({"ip", "-4", "route", "show", "default", "dev", std::string(name)}, opt);
  // Blank lines are not routes and must not raise the number of deletions.
  int n = 0;
  for (auto line : split_lines(out))
    if (!trim(line).empty()) ++n;
  for (int i = 0; i < n && i < 16; ++i)
    if (route_del(name, 0, "", "", "") != 0) break;
}

int set_routes() {
  const std::string lan_gw = nvram_safe_get("lan_gateway");
  if (!lan_gw.empty() && lan_gw != "0.0.0.0") replace_default_route(lan_gw);

  const wanproto::Proto& proto = wan_protocol();
  std::string gw = nvram_safe_get(proto.tunnel_ip.empty() ? "wan_gateway" : proto.tunnel_ip);
  if (!gw.empty() && gw != "0.0.0.0" && !proto.off()) replace_default_route(gw);

  for (const auto& e : foreach_words(nvram_safe_get("static_route")))
    if (e.size() <= 511) add_static_route(e);

  // The lists and markers at fixed names in /tmp are believed only when
  // the program made them: anyone may put a file there first.
  if (auto old = sys::read_trusted("/tmp/pbr_old")) {
    apply_policy_rules("del", *old);
    sys::remove("/tmp/pbr_old");
  }
  apply_policy_rules("add", nvram_safe_get("pbr_rule"));

  // The leases' route lists are data from a DHCP server: installed by the
  // helper that checks each route, never run as a script.
  if (sys::trusted_file("/tmp/tvrouting")) eval_va("/etc/cidrroute.sh", "/tmp/tvrouting");
  if (sys::trusted_file("/tmp/udhcpstaticroutes"))
    eval_va("/etc/cidrroute.sh", "/tmp/udhcpstaticroutes");
  return 0;
}

void apply_policy_rules(std::string_view action, std::string_view rules) {
  for (const auto& e : foreach_words(rules)) {
    if (e.size() > 511) continue;
    auto sel = rule_selectors(e);
    if (sel.empty()) continue;
    // Deleting first keeps a repeated run from stacking duplicates, since the kernel may hold
    // equal rules more than once. Any action other than "add" only deletes.
    if (action == "add") {
      rule("del", sel);
      rule("add", sel);
    } else {
      rule("del", sel);
    }
  }
}

void ipv6_tunnel_down(std::string_view ifname) {
  const std::string typ = nvram_safe_get("ipv6_typ");
  if ((typ == "ipv6rd" || typ == "ipv6to4") && val::ifname(ifname))
    eval_va("ip", "tunnel", "del", ifname);
  if (typ == "ipv6in4") eval_va("ip", "tunnel", "del", "ip6tun");
  if (typ == "ipv6to4" || typ == "ipv6rd") {
    std::string lan = val::setting(kTag, "lan_ifname", val::kIfname);
    if (!lan.empty()) eval_va("ip", "-6", "addr", "flush", "dev", lan, "scope", "global");
  }
}

void ipv6_tunnel_up(std::string_view ifname) {
  const std::string remote = val::setting(kTag, "ipv6_tun_end_ipv4", val::kIpv4);
  const std::string client = val::setting(kTag, "ipv6_tun_client_addr", val::kIpv6);
  const long long client_len = val::setting_number(kTag, "ipv6_tun_client_addr_pref", 0, 128, 64);
  const std::string prefix = val::setting(kTag, "ipv6_prefix", val::kIpv6);
  const long long pf_len = val::setting_number(kTag, "ipv6_pf_len", 0, 128, 64);
  const std::string lan = val::setting(kTag, "lan_ifname", val::kIfname);
  long long mtu = 0;
  if (!nvram_safe_get("ipv6_mtu").empty())
    mtu = val::setting_number(kTag, "ipv6_mtu", 1280, 65535, 1480);
  else
    mtu = val::setting_number(kTag, "wan_mtu", 576, 65535, 1500) - 20;

  ipv6_tunnel_down(ifname);
  const std::string local = get_wan_ipaddr();
  if (remote.empty() || !val::ipv4(local)) {
    val::refuse(kTag, "ipv6_tun_end_ipv4", "a tunnel end point with a WAN address");
    return;
  }
  eval_va("ip", "tunnel", "add", "ip6tun", "mode", "sit", "ttl", "64", "local", local, "remote",
          remote);
  eval_va("ip", "link", "set", "ip6tun", "mtu", std::to_string(mtu));
  eval_va("ip", "link", "set", "ip6tun", "up");
  if (!client.empty())
    eval_va("ip", "-6", "addr", "add", fmt::sprintf("%s/%d", client, client_len), "dev", "ip6tun");
  if (!prefix.empty() && !lan.empty())
    eval_va("ip", "-6", "addr", "add", fmt::sprintf("%s/%d", prefix, pf_len), "dev", lan);
  eval_va("ip", "-6", "route", "add", "2000::/3", "dev", "ip6tun");
}

std::string getIPFromName(std::string_view name) {
  if (val::ipv4(name)) return std::string(name);
  if (!val::domain(name)) return "0.0.0.0";
  std::string a = sys::resolve_ipv4(name);
  // The resolver's answer is checked too, so callers get a dotted quad whatever happens and can
  // test for 0.0.0.0.
  return val::ipv4(a) ? a : "0.0.0.0";
}
