// The sandbox's model of the commands that change interfaces, addresses,
// bridges, VLANs and routes. Each effect goes through the seam's own
// interface and bridge operations, so the kernel's refusals are kept in one
// place (the sandbox backend), whether a handler calls them or runs a
// command.
#include "platform/sys/sandbox_net.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "platform/inet.h"
#include "platform/shutils.h"
#include "platform/sys/backend.h"
#include "platform/system.h"
#include "platform/values.h"

namespace sys::detail {

bool sandbox_quiet = false;

namespace {

using Args = std::vector<std::string>;

constexpr unsigned kPromisc = 0x100;

// The interface flags ifconfig sets or clears by a word of its own, as in
// <net/if.h>; a leading '-' clears the flag.
struct FlagWord {
  const char* word;
  unsigned flag;
  bool on;  // the word sets the flag (the '-' form clears it)
};
constexpr FlagWord kFlagWords[] = {
    {"promisc", kPromisc, true}, {"allmulti", 0x200, true},  {"multicast", 0x1000, true},
    {"dynamic", 0x8000, true},   {"arp", 0x80, false},       {"trailers", 0x20, false},
};

// Words of ifconfig whose request the kernel turns down for an Ethernet,
// VLAN, bridge or wireless interface (Operation not supported): the
// metric, the serial-line options and the hardware map.
constexpr const char* kUnsupportedWords[] = {"metric",  "keepalive", "outfill",
                                             "irq",     "io_addr",   "mem_start"};
const char* const kRoutes = "/proc-table/routes";
const char* const kNameType = "/proc/net/vlan/name_type";

int refused(std::string_view what, std::string_view object, std::string_view why) {
  sys::trace("refused", fmt::format("{} {}: {}", what, shell_quote(object), why));
  return 1;
}

// The effects below are the command's: the exec line already says them.
struct Quiet {
  Quiet() { sandbox_quiet = true; }
  ~Quiet() { sandbox_quiet = false; }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
};

std::string ifdir(std::string_view name) { return fmt::format("/sys/class/net/{}", name); }

bool set_flag(std::string_view name, unsigned bit, bool on) {
  unsigned f = sys::if_flags(name).value_or(0);
  f = on ? (f | bit) : (f & ~bit);
  if (bit == IFUP && on) f |= 0x40;  // running
  if (bit == IFUP && !on) f &= ~0x40u;
  return sys::if_set_flags(name, f);
}

// A netmask from a prefix length.
std::string mask_of(int bits) {
  unsigned m = bits == 0 ? 0 : ~0u << (32 - bits);
  return fmt::format("{}.{}.{}.{}", m >> 24, (m >> 16) & 255, (m >> 8) & 255, m & 255);
}

bool is_mac(std::string_view s) { return val::mac(s); }

// A new interface of the modelled kernel (a VLAN, a veth, a bond).
bool make_iface(std::string_view name, std::string_view mac, std::string_view kind) {
  std::string d = ifdir(name);
  sys::mkdir_p(d);
  sys::write_file(d + "/flags", "0x1002\n");
  sys::write_file(d + "/mtu", "1500\n");
  if (!mac.empty()) sys::write_file(d + "/address", std::string(mac) + "\n");
  return sys::write_file(d + "/kind", std::string(kind) + "\n");
}

std::string kind_of(std::string_view name) {
  auto k = sys::read_file(ifdir(name) + "/kind");
  return k ? k->substr(0, k->find('\n')) : std::string();
}

int need_iface(std::string_view what, std::string_view name) {
  if (!val::kernel_ifname(name)) return refused(what, name, "not an interface name");
  if (!sys::if_exists(name)) return refused(what, name, "no such interface");
  return 0;
}

// ---- ifconfig --------------------------------------------------------------
int ifconfig(const Args& a) {
  if (a.size() < 2) return 0;  // a listing
  const std::string& name = a[1];
  // Aliases (eth0:0) are not modelled: the name part is the parent's.
  if (name.find(':') != std::string::npos) return 0;
  if (int r = need_iface("ifconfig", name); r != 0) return r;
  Quiet q;
  for (size_t i = 2; i < a.size(); ++i) {
    const std::string& w = a[i];
    auto next = [&]() -> const std::string* { return i + 1 < a.size() ? &a[++i] : nullptr; };
    const bool minus = w.size() > 1 && w[0] == '-';
    const std::string_view bare = minus ? std::string_view(w).substr(1) : std::string_view(w);
    const auto* flag = std::find_if(std::begin(kFlagWords), std::end(kFlagWords),
                                    [&](const FlagWord& f) { return bare == f.word; });
    if (w == "up" || w == "down") {
      set_flag(name, IFUP, w == "up");
    } else if (flag != std::end(kFlagWords)) {
      set_flag(name, flag->flag, flag->on != minus);
    } else if (w == "-broadcast" || w == "-pointopoint") {
      // The kernel keeps an Ethernet interface's broadcast flag; ifconfig
      // only warns.
    } else if (std::find(std::begin(kUnsupportedWords), std::end(kUnsupportedWords), w) !=
               std::end(kUnsupportedWords)) {
      return refused("ifconfig", name, w + ": not supported by the interface");
    } else if (w == "dstaddr" || w == "pointopoint") {
      // The peer belongs to the interface's address: none, nothing to pair.
      const std::string* v = next();
      if (!v || !val::ipv4(*v)) return refused("ifconfig", name, "not a peer address");
      std::string own = sys::if_addr(name);
      if (own.empty() || own == "0.0.0.0") return refused("ifconfig", name, "no IPv4 address");
      sys::write_file(ifdir(name) + "/dstaddr", *v + "\n");
    } else if (w == "mtu") {
      const std::string* v = next();
      auto n = v ? val::number(*v, 68, 65535) : std::nullopt;
      if (!n) return refused("ifconfig", name, "not an MTU");
      sys::if_set_mtu(name, static_cast<int>(*n));
    } else if (w == "txqueuelen") {
      const std::string* v = next();
      if (!v || !val::in_range(*v, 0, 1000000)) return refused("ifconfig", name, "not a queue length");
    } else if (w == "hw") {
      const std::string* type = next();
      const std::string* mac = next();
      if (!type || *type != "ether" || !mac || !is_mac(*mac))
        return refused("ifconfig", name, "not a MAC address");
      sys::if_set_hwaddr(name, *mac);
    } else if (w == "netmask") {
      const std::string* v = next();
      if (!v || !val::netmask(*v)) return refused("ifconfig", name, "not a netmask");
      if (!sys::if_set_addr(name, "", *v)) return 1;
    } else if (w == "broadcast") {
      const std::string* v = next();
      if (!v || !val::ipv4(*v)) return refused("ifconfig", name, "not a broadcast address");
    } else if (w == "add" || w == "del") {
      next();  // IPv6 addresses are not modelled
    } else {
      // An address, optionally with a prefix length.
      std::string addr = w, mask;
      if (auto slash = w.find('/'); slash != std::string::npos) {
        auto bits = val::number(std::string_view(w).substr(slash + 1), 0, 32);
        if (!bits) return refused("ifconfig", name, "not an IPv4 address");
        addr = w.substr(0, slash);
        mask = mask_of(static_cast<int>(*bits));
      }
      if (!val::ipv4(addr)) return refused("ifconfig", name, "not an IPv4 address");
      if (!sys::if_set_addr(name, addr, mask)) return 1;
      // The tool brings an interface up when it gives it an address.
      set_flag(name, IFUP, true);
    }
  }
  return 0;
}

// ---- vconfig ---------------------------------------------------------------
int vconfig(const Args& a) {
  if (a.size() < 2) return 0;
  const std::string& op = a[1];
  if (op == "set_name_type") {
    if (a.size() < 3) return refused("vconfig", "set_name_type", "no name type");
    static const char* const types[] = {"VLAN_PLUS_VID", "VLAN_PLUS_VID_NO_PAD", "DEV_PLUS_VID",
                                        "DEV_PLUS_VID_NO_PAD"};
    if (std::find(std::begin(types), std::end(types), a[2]) == std::end(types))
      return refused("vconfig", a[2], "not a name type");
    sys::mkdir_p("/proc/net/vlan");
    return sys::write_file(kNameType, a[2] + "\n") ? 0 : 1;
  }
  if (op == "add") {
    if (a.size() < 4) return refused("vconfig", "add", "no interface and id");
    if (int r = need_iface("vconfig", a[2]); r != 0) return r;
    auto id = val::number(a[3], 0, 4095);
    if (!id) return refused("vconfig", a[3], "not a VLAN id");
    auto t = sys::read_file(kNameType);
    std::string type = t ? t->substr(0, t->find('\n')) : "DEV_PLUS_VID_NO_PAD";
    std::string name = type == "VLAN_PLUS_VID"          ? fmt::format("vlan{:04}", *id)
                       : type == "VLAN_PLUS_VID_NO_PAD" ? fmt::format("vlan{}", *id)
                       : type == "DEV_PLUS_VID"         ? fmt::format("{}.{:04}", a[2], *id)
                                                        : fmt::format("{}.{}", a[2], *id);
    if (!val::kernel_ifname(name)) return refused("vconfig", name, "not an interface name");
    if (sys::if_exists(name)) return refused("vconfig", name, "the name exists");
    Quiet q;
    make_iface(name, sys::if_hwaddr(a[2]), "vlan");
    return sys::write_file(ifdir(name) + "/vlan_parent", a[2] + "\n") ? 0 : 1;
  }
  if (op == "rem") {
    if (a.size() < 3) return refused("vconfig", "rem", "no interface");
    if (int r = need_iface("vconfig", a[2]); r != 0) return r;
    if (kind_of(a[2]) != "vlan") return refused("vconfig", a[2], "not a VLAN interface");
    Quiet q;
    return sys::remove_tree(ifdir(a[2])) ? 0 : 1;
  }
  if (op == "set_egress_map" || op == "set_ingress_map" || op == "set_flag") {
    if (a.size() < 5) return refused("vconfig", op, "missing values");
    if (int r = need_iface("vconfig", a[2]); r != 0) return r;
    if (!val::in_range(a[3], 0, 4294967295LL) || !val::in_range(a[4], 0, 7))
      return refused("vconfig", a[2], "not a priority mapping");
    return 0;
  }
  return 0;
}

// ---- brctl -----------------------------------------------------------------
int brctl(const Args& a) {
  if (a.size() < 3) return 0;
  const std::string& op = a[1];
  auto check = [&](size_t i) { return val::kernel_ifname(a[i]) ? 0 : refused("brctl", a[i], "not an interface name"); };
  Quiet q;
  if (op == "addbr") return check(2) != 0 ? 1 : (sys::br_add(a[2]) ? 0 : 1);
  if (op == "delbr") return check(2) != 0 ? 1 : (sys::br_del(a[2]) ? 0 : 1);
  if ((op == "addif" || op == "delif") && a.size() >= 4) {
    if (check(2) != 0 || check(3) != 0) return 1;
    return (op == "addif" ? sys::br_add_port(a[2], a[3]) : sys::br_del_port(a[2], a[3])) ? 0 : 1;
  }
  // Settings of an existing bridge (stp, setfd, setbridgeprio ...).
  if (check(2) != 0) return 1;
  if (!sys::is_dir(ifdir(a[2]) + "/bridge")) return refused("brctl", a[2], "not a bridge");
  return 0;
}

// ---- ifenslave -------------------------------------------------------------
int ifenslave(const Args& a) {
  size_t i = 1;
  while (i < a.size() && a[i].rfind('-', 0) == 0) ++i;
  if (i >= a.size()) return 0;
  if (int r = need_iface("ifenslave", a[i]); r != 0) return r;
  for (size_t j = i + 1; j < a.size(); ++j)
    if (int r = need_iface("ifenslave", a[j]); r != 0) return r;
  return 0;
}

// ---- routes ------------------------------------------------------------------
// The table is one line per route, "<dest> <rest of the ip words>", kept
// under the root so that a preview shows it.
std::vector<std::string> routes() {
  auto t = sys::read_file(kRoutes);
  if (!t) return {};
  // Empty lines are no routes.
  auto lines = words(*t, "\n");
  return {lines.begin(), lines.end()};
}

bool save_routes(const std::vector<std::string>& r) {
  std::string text;
  for (const auto& l : r) text += l + "\n";
  return sys::write_file(kRoutes, text);
}

// A route destination: "default", an address, or a network with a prefix
// whose host part is zero (the kernel refuses a host address as a network).
bool route_dest_ok(const std::string& d, std::string* why) {
  if (d == "default") return true;
  auto slash = d.find('/');
  std::string addr = d.substr(0, slash);
  if (!val::ipv4(addr)) {
    *why = "not a destination";
    return false;
  }
  if (slash == std::string::npos) return true;
  auto bits = val::number(std::string_view(d).substr(slash + 1), 0, 32);
  if (!bits) {
    *why = "not a prefix length";
    return false;
  }
  unsigned a = 0;
  for (size_t i = 0, part = 0; i <= addr.size(); ++i) {
    if (i == addr.size() || addr[i] == '.') {
      a = (a << 8) | static_cast<unsigned>(part);
      part = 0;
    } else {
      part = part * 10 + static_cast<unsigned>(addr[i] - '0');
    }
  }
  unsigned mask = *bits == 0 ? 0 : ~0u << (32 - *bits);
  if ((a & ~mask) != 0) {
    *why = "a host address as a network";
    return false;
  }
  return true;
}

// A route's words: the destination, then keyword and value pairs
// ("via G dev D metric M table T src S ...") and lone words ("onlink").
struct Route {
  std::string dest, via, dev, metric = "0", table = "main";
  bool onlink = false;
};

Route parse_route(const Args& w) {
  Route r;
  if (w.empty()) return r;
  r.dest = w[0];
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i] == "onlink") r.onlink = true;
    if (i + 1 >= w.size()) break;
    if (w[i] == "via") r.via = w[++i];
    else if (w[i] == "dev") r.dev = w[++i];
    else if (w[i] == "metric" || w[i] == "priority" || w[i] == "preference") r.metric = w[++i];
    else if (w[i] == "table") r.table = w[++i];
  }
  return r;
}

Route parse_route(const std::string& line) {
  auto ws = words(line, " ");
  return parse_route(Args(ws.begin(), ws.end()));
}

// The kernel keeps one route per destination, metric and table; a second
// one is a second path only when asked for (append, prepend, or the route
// tool's ioctl, which prepends).
bool same_slot(const Route& a, const Route& b) {
  return a.dest == b.dest && a.metric == b.metric && a.table == b.table;
}
bool same_route(const Route& a, const Route& b) { return same_slot(a, b) && a.via == b.via && a.dev == b.dev; }

// The prefix length of a destination ("default" 0, an address 32), and
// whether it holds an address.
int prefix_of(const std::string& dest) {
  if (dest == "default") return 0;
  auto slash = dest.find('/');
  if (slash == std::string::npos) return 32;
  return static_cast<int>(val::number(std::string_view(dest).substr(slash + 1), 0, 32).value_or(32));
}
bool covers(const std::string& dest, uint32_t addr) {
  if (dest == "default") return true;
  int bits = prefix_of(dest);
  uint32_t mask = bits == 0 ? 0 : ~0u << (32 - bits);
  return (inet_quad_value(dest.substr(0, dest.find('/'))) & mask) == (addr & mask);
}

bool iface_up(const std::string& name) { return (sys::if_flags(name).value_or(0) & IFUP) != 0; }

// The interface through which the kernel reaches a gateway (restricted to
// `dev` when given): the longest match of the up interfaces' own
// addresses and networks, their point-to-point peers and the table's routes without a
// gateway of their own (link routes, "default dev ppp0" among them). ""
// when none reaches it: the kernel refuses such a gateway.
std::string gateway_dev(const std::string& gw, const std::string& dev, const std::vector<std::string>& table) {
  const uint32_t g = inet_quad_value(gw);
  std::string best;
  int best_bits = -1;
  auto consider = [&](const std::string& name, int bits) {
    if (bits > best_bits && (dev.empty() || name == dev) && iface_up(name)) {
      best = name;
      best_bits = bits;
    }
  };
  for (const auto& name : sys::if_list()) {
    const std::string peer = sys::if_dstaddr(name), addr = sys::if_addr(name);
    // A gateway that is the interface's own address is reached there (a
    // PPP link routed by its local address).
    if (addr == gw) consider(name, 32);
    if (!peer.empty()) {
      if (peer == gw) consider(name, 32);
    } else if (!addr.empty() && addr != "0.0.0.0") {
      int bits = getmask(sys::if_netmask(name));
      if (bits < 32 && covers(addr + "/" + std::to_string(bits), g)) consider(name, bits);
    }
  }
  for (const auto& l : table) {
    Route r = parse_route(l);
    if (r.via.empty() && !r.dev.empty() && covers(r.dest, g)) consider(r.dev, prefix_of(r.dest));
  }
  return best;
}

// Checks a new route against the interfaces: its device is there and up,
// and its gateway is reachable (through its device, when it names one).
// The device the kernel resolves is added to the words.
int resolve(Args& words, const std::string& tool, const std::vector<std::string>& table) {
  Route r = parse_route(words);
  if (!r.dev.empty() && !iface_up(r.dev)) return refused(tool, r.dev, "the device is down");
  if (r.via.empty() || r.onlink) return 0;
  std::string dev = gateway_dev(r.via, r.dev, table);
  if (dev.empty()) return refused(tool, r.via, "the gateway is unreachable");
  if (r.dev.empty()) {
    auto at = std::find(words.begin(), words.end(), "via");
    words.insert(at + 2, {"dev", dev});
  }
  return 0;
}

// Whether a route matches the words of a deletion (or a listing): the same
// destination and table, and each of gateway, device and metric that the
// words give.
bool matches(const Route& r, const Route& sel, bool metric_given) {
  return r.dest == sel.dest && r.table == sel.table && (sel.via.empty() || r.via == sel.via) &&
         (sel.dev.empty() || r.dev == sel.dev) && (!metric_given || r.metric == sel.metric);
}

bool has_word(const Args& w, std::string_view word) { return std::find(w.begin(), w.end(), word) != w.end(); }

int route_change(const std::string& op, Args words, const std::string& tool) {
  // words: destination and the rest ("via G dev D metric M table T").
  if (!words.empty() && words[0] == "to") words.erase(words.begin());
  if (words.empty()) return refused(tool, op, "no destination");
  // One route, however it is written: `route del default` removes what
  // `ip route add 0.0.0.0/0` added.
  if (words[0] == "0.0.0.0/0" || words[0] == "0/0") words[0] = "default";
  std::string why;
  if (!route_dest_ok(words[0], &why)) return refused(tool, words[0], why);
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    if (words[i] == "dev") {
      if (int e = need_iface(tool, words[i + 1]); e != 0) return e;
    } else if (words[i] == "via" && !val::ipv4(words[i + 1])) {
      return refused(tool, words[i + 1], "not a gateway address");
    }
  }
  Quiet q;
  auto table = routes();
  if (op == "del" || op == "delete") {
    Route sel = parse_route(words);
    auto at = std::find_if(table.begin(), table.end(), [&](const std::string& l) {
      return matches(parse_route(l), sel, has_word(words, "metric"));
    });
    if (at == table.end()) return refused(tool, words[0], "no such route");
    table.erase(at);
    return save_routes(table) ? 0 : 1;
  }
  if (int e = resolve(words, tool, table); e != 0) return e;
  std::string line;
  for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
  const Route nr = parse_route(words);
  auto first = std::find_if(table.begin(), table.end(), [&](const std::string& l) { return same_slot(parse_route(l), nr); });
  auto last = std::find_if(table.rbegin(), table.rend(), [&](const std::string& l) { return same_slot(parse_route(l), nr); });
  bool exact = std::any_of(table.begin(), table.end(), [&](const std::string& l) { return same_route(parse_route(l), nr); });
  if (op == "add" && tool == "ip") {
    if (first != table.end()) return refused(tool, words[0], "the route exists");
    table.push_back(line);
  } else if (op == "add" || op == "prepend" || op == "append") {
    if (exact) return refused(tool, words[0], "the route exists");
    if (op == "append")
      table.insert(last == table.rend() ? table.end() : last.base(), line);
    else
      table.insert(first, line);
  } else if (op == "replace" || op == "change") {
    if (first != table.end())
      *first = line;
    else
      table.push_back(line);
  }
  return save_routes(table) ? 0 : 1;
}

// `ip route show|list [to] [dest] [dev D] [table T]`, and `flush` with the
// same selectors: the routes of the table (main unless named) that match.
std::vector<std::string> selected(const Args& sel, const std::vector<std::string>& table) {
  Args w = sel;
  if (!w.empty() && w[0] == "to") w.erase(w.begin());
  std::string dest;
  if (!w.empty() && w[0] != "dev" && w[0] != "table" && w[0] != "via" && w[0] != "metric") dest = w[0];
  if (dest == "0.0.0.0/0" || dest == "0/0") dest = "default";
  Args rest = dest.empty() ? w : Args(w.begin() + 1, w.end());
  rest.insert(rest.begin(), dest);
  Route s = parse_route(rest);
  std::vector<std::string> out;
  for (const auto& l : table) {
    Route r = parse_route(l);
    if (s.table != "all" && r.table != s.table) continue;
    if (!dest.empty() && r.dest != dest) continue;
    if (!s.dev.empty() && r.dev != s.dev) continue;
    if (!s.via.empty() && r.via != s.via) continue;
    out.push_back(l);
  }
  return out;
}

int ip_route(const Args& a, size_t i, std::string* listing) {
  if (i >= a.size()) return 0;
  const std::string& op = a[i];
  Args rest(a.begin() + static_cast<long>(i) + 1, a.end());
  if (op == "show" || op == "list" || op == "ls" || op == "flush") {
    auto table = routes();
    auto sel = selected(rest, table);
    if (op != "flush") {
      if (listing != nullptr)
        for (const auto& l : sel) *listing += l + "\n";
      return 0;
    }
    Quiet q;
    std::erase_if(table, [&](const std::string& l) { return std::find(sel.begin(), sel.end(), l) != sel.end(); });
    return save_routes(table) ? 0 : 1;
  }
  if (op == "get") return 0;
  return route_change(op == "delete" ? "del" : op, rest, "ip");
}

// route add|del [-net|-host] <dest> [netmask M] [gw G] [metric N] [dev D | D]
int route(const Args& a) {
  if (a.size() < 3) return 0;
  std::string op = a[1] == "delete" ? "del" : a[1];
  if (op != "add" && op != "del") return 0;
  std::string dest, mask, gw, dev, metric;
  for (size_t i = 2; i < a.size(); ++i) {
    const std::string& w = a[i];
    auto next = [&]() { return i + 1 < a.size() ? a[++i] : std::string(); };
    if (w == "-net" || w == "-host") continue;
    if (w == "netmask") mask = next();
    else if (w == "gw") gw = next();
    else if (w == "metric") metric = next();
    else if (w == "dev") dev = next();
    else if (dest.empty()) dest = w;
    else dev = w;
  }
  if (!mask.empty()) {
    if (!val::netmask(mask)) return refused("route", mask, "not a netmask");
    int bits = 0;
    for (size_t s = 0, part = 0; s <= mask.size(); ++s) {
      if (s == mask.size() || mask[s] == '.') {
        bits += __builtin_popcount(static_cast<unsigned>(part));
        part = 0;
      } else {
        part = part * 10 + static_cast<size_t>(mask[s] - '0');
      }
    }
    dest += "/" + std::to_string(bits);
  }
  Args route = {dest};
  if (!gw.empty()) route.insert(route.end(), {"via", gw});
  if (!dev.empty()) route.insert(route.end(), {"dev", dev});
  if (!metric.empty()) route.insert(route.end(), {"metric", metric});
  return route_change(op, route, "route");
}

// ---- ip ----------------------------------------------------------------------
int ip_link(const Args& a, size_t i) {
  if (i >= a.size()) return 0;
  const std::string op = a[i];
  // ip link add [link P] [name] N type T [id V] [peer name Q]
  if (op == "add") {
    std::string name, parent, type, peer;
    for (size_t j = i + 1; j < a.size(); ++j) {
      auto next = [&]() { return j + 1 < a.size() ? a[++j] : std::string(); };
      if (a[j] == "link") parent = next();
      else if (a[j] == "name" && name.empty()) name = next();
      else if (a[j] == "type") type = next();
      else if (a[j] == "peer") {
        if (next() == "name") peer = next();
      } else if (name.empty() && type.empty()) name = a[j];
    }
    if (!val::kernel_ifname(name)) return refused("ip", name, "not an interface name");
    if (sys::if_exists(name)) return refused("ip", name, "the name exists");
    if (!parent.empty())
      if (int r = need_iface("ip", parent); r != 0) return r;
    Quiet q;
    if (type == "bridge") return sys::br_add(name) ? 0 : 1;
    make_iface(name, parent.empty() ? "" : sys::if_hwaddr(parent), type);
    if (!peer.empty()) {
      if (!val::kernel_ifname(peer) || sys::if_exists(peer)) return refused("ip", peer, "the name exists");
      make_iface(peer, "", type);
    }
    return 0;
  }
  if (op == "del" || op == "delete") {
    std::string name = i + 1 < a.size() ? a[i + 1] : "";
    if (name == "dev" && i + 2 < a.size()) name = a[i + 2];
    if (int r = need_iface("ip", name); r != 0) return r;
    Quiet q;
    if (sys::is_dir(ifdir(name) + "/bridge")) {
      // The kernel takes a bridge down and deletes it.
      set_flag(name, IFUP, false);
      return sys::br_del(name) ? 0 : 1;
    }
    if (sys::is_dir(ifdir(name) + "/brport"))
      if (auto b = sys::read_file(ifdir(name) + "/brport/bridge"))
        sys::br_del_port(b->substr(0, b->find('\n')), name);
    return sys::remove_tree(ifdir(name)) ? 0 : 1;
  }
  if (op == "set") {
    size_t j = i + 1;
    if (j < a.size() && a[j] == "dev") ++j;
    if (j >= a.size()) return 0;
    std::string name = a[j];
    if (int r = need_iface("ip", name); r != 0) return r;
    Quiet q;
    for (++j; j < a.size(); ++j) {
      const std::string& w = a[j];
      auto next = [&]() { return j + 1 < a.size() ? a[++j] : std::string(); };
      if (w == "up" || w == "down") {
        set_flag(name, IFUP, w == "up");
      } else if (w == "mtu") {
        auto n = val::number(next(), 68, 65535);
        if (!n) return refused("ip", name, "not an MTU");
        sys::if_set_mtu(name, static_cast<int>(*n));
      } else if (w == "address") {
        std::string mac = next();
        if (!is_mac(mac)) return refused("ip", name, "not a MAC address");
        sys::if_set_hwaddr(name, mac);
      } else if (w == "promisc") {
        set_flag(name, kPromisc, next() == "on");
      } else if (w == "master") {
        if (!sys::br_add_port(next(), name)) return 1;
      } else if (w == "nomaster") {
        if (auto b = sys::read_file(ifdir(name) + "/brport/bridge"))
          sys::br_del_port(b->substr(0, b->find('\n')), name);
      } else if (w == "name") {
        std::string to = next();
        if (!val::kernel_ifname(to)) return refused("ip", to, "not an interface name");
        if (sys::if_exists(to)) return refused("ip", to, "the name exists");
        if (auto f = sys::if_flags(name); f && (*f & IFUP) != 0)
          return refused("ip", name, "it is up");
        sys::rename(ifdir(name), ifdir(to));
        name = to;
      }
    }
    return 0;
  }
  return 0;
}

int ip_addr(const Args& a, size_t i) {
  if (i >= a.size()) return 0;
  const std::string& op = a[i];
  if (op != "add" && op != "del" && op != "flush") return 0;
  std::string addr, dev;
  for (size_t j = i + 1; j < a.size(); ++j) {
    if (a[j] == "dev" && j + 1 < a.size()) dev = a[++j];
    else if (addr.empty() && op != "flush" && a[j] != "local") addr = a[j];
    else if (a[j] == "broadcast" || a[j] == "label" || a[j] == "scope" || a[j] == "peer") ++j;
  }
  if (int r = need_iface("ip", dev); r != 0) return r;
  Quiet q;
  if (op == "flush") return sys::if_set_addr(dev, "0.0.0.0", "0.0.0.0") ? 0 : 1;
  // IPv6 addresses are not modelled.
  if (addr.find(':') != std::string::npos) return val::ipv6_prefix(addr) || val::ipv6(addr) ? 0 : refused("ip", addr, "not an address");
  std::string host = addr.substr(0, addr.find('/'));
  std::string mask = "255.255.255.255";
  if (auto slash = addr.find('/'); slash != std::string::npos) {
    auto bits = val::number(std::string_view(addr).substr(slash + 1), 0, 32);
    if (!bits) return refused("ip", addr, "not a prefix length");
    mask = mask_of(static_cast<int>(*bits));
  }
  if (!val::ipv4(host)) return refused("ip", addr, "not an IPv4 address");
  if (op == "del") {
    if (sys::if_addr(dev) != host) return refused("ip", addr, "not an address of " + dev);
    return sys::if_set_addr(dev, "0.0.0.0", "0.0.0.0") ? 0 : 1;
  }
  return sys::if_set_addr(dev, host, mask) ? 0 : 1;
}

int ip(const Args& a, std::string* listing) {
  size_t i = 1;
  // Options before the object: -4, -6, -f inet ...
  while (i < a.size() && a[i].rfind('-', 0) == 0) {
    if ((a[i] == "-f" || a[i] == "-family") && i + 1 < a.size()) ++i;
    ++i;
  }
  if (i >= a.size()) return 0;
  const std::string& obj = a[i];
  bool v6 = std::find(a.begin() + 1, a.begin() + static_cast<long>(i), "-6") !=
            a.begin() + static_cast<long>(i);
  if (obj == "link" || obj == "l") return ip_link(a, i + 1);
  if ((obj == "addr" || obj == "address" || obj == "a") && !v6) return ip_addr(a, i + 1);
  if ((obj == "route" || obj == "r" || obj == "ro") && !v6) return ip_route(a, i + 1, listing);
  return -1;
}

}  // namespace

int model_net_command(const std::vector<std::string>& argv, const std::string* input,
                      std::string* listing) {
  if (argv.empty()) return -1;
  std::string_view prog = sys::base_name(argv[0]);
  if (prog == "tc") return model_tc(argv, input, listing);
  if (prog == "ifconfig") return ifconfig(argv);
  if (prog == "vconfig") return vconfig(argv);
  if (prog == "brctl") return brctl(argv);
  if (prog == "ifenslave") return ifenslave(argv);
  if (prog == "route") return route(argv);
  if (prog == "ip") return ip(argv, listing);
  return -1;
}

}  // namespace sys::detail

namespace sys {

int peer_net_command(const std::vector<std::string>& argv) {
  if (!sandboxed()) return 1;
  detail::sandbox_quiet = true;
  int r = detail::model_net_command(argv);
  detail::sandbox_quiet = false;
  return r;
}

}  // namespace sys
