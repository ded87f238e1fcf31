// Builds the preview model from a sandbox directory (report.h).
#include "preview/report.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_set>
#include <sstream>

#include "firewall/rulemodel.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "platform/wanproto.h"

namespace preview {

std::vector<std::string> lines_of(std::string_view text) {
  auto lines = split_lines(text);
  return {lines.begin(), lines.end()};
}

namespace {

std::string first_line(const std::optional<std::string>& s) {
  if (!s) return "";
  return s->substr(0, s->find('\n'));
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string read(const std::string& path) { return sys::read_file(path).value_or(""); }

std::string stage_of(const std::vector<Stage>& stages, int line) {
  for (const auto& s : stages)
    if (line >= s.first && line <= s.last) return s.name;
  return stages.empty() ? "" : "after the boot";
}

// ---- settings a service knows ------------------------------------------------
// The names the program holds: every run of setting-name characters in the
// service binary's text, whole keys ("wan_proto") and the per-interface
// forms ("%s_bridged", "_wpa_psk"). A setting none of them names is read
// by no handler.
struct KnownNames {
  // Every tail of every run: the linker stores a name that ends another
  // string only once, as that string's tail ("wanup" in "ppp_wanup").
  std::unordered_set<std::string> words;
  bool empty() const { return words.empty(); }

  // The program's read-only data, where its string literals are: the rest
  // of the file (code, and a sanitizer build's debug sections, a hundred
  // times larger) names no setting. The whole file when it is no ELF file
  // this can read.
  template <class Ehdr, class Shdr>
  static std::string rodata(const std::string& bin) {
    Ehdr eh;
    if (bin.size() < sizeof eh) return bin;
    std::memcpy(&eh, bin.data(), sizeof eh);
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shstrndx >= eh.e_shnum ||
        eh.e_shoff + static_cast<uint64_t>(eh.e_shnum) * sizeof(Shdr) > bin.size())
      return bin;
    auto section = [&](size_t i) {
      Shdr sh;
      std::memcpy(&sh, bin.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
      return sh;
    };
    Shdr names = section(eh.e_shstrndx);
    std::string out;
    for (size_t i = 0; i < eh.e_shnum; ++i) {
      Shdr sh = section(i);
      if (sh.sh_type != SHT_PROGBITS || sh.sh_offset + sh.sh_size > bin.size() ||
          names.sh_offset + sh.sh_name >= bin.size())
        continue;
      std::string_view name(bin.data() + names.sh_offset + sh.sh_name);
      if (!name.starts_with(".rodata")) continue;
      out.append(bin, sh.sh_offset, sh.sh_size);
      out += '\0';
    }
    return out.empty() ? bin : out;
  }
  static std::string rodata(const std::string& bin) {
    if (bin.size() < EI_NIDENT || bin.compare(0, SELFMAG, ELFMAG) != 0 || bin[EI_DATA] != ELFDATA2LSB)
      return bin;
    if (bin[EI_CLASS] == ELFCLASS64) return rodata<Elf64_Ehdr, Elf64_Shdr>(bin);
    if (bin[EI_CLASS] == ELFCLASS32) return rodata<Elf32_Ehdr, Elf32_Shdr>(bin);
    return bin;
  }

  void load(const std::string& program) {
    std::string bin = rodata(read(program));
    std::string cur;
    auto flush = [&] {
      for (size_t k = 0; k + 3 <= cur.size(); ++k) words.insert(cur.substr(k));
      cur.clear();
    };
    for (char c : bin) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '%' || c == '.' || c == '{' || c == '}';
      if (ok) cur += c;
      else flush();
    }
    flush();
  }

  bool has(const std::string& w) const { return words.count(w) != 0; }
  // The name with its numbers as a format has them ("wds1_enable" is
  // "wds%d_enable").
  static std::string numbered(std::string_view s) {
    std::string o;
    for (size_t i = 0; i < s.size();) {
      if (s[i] >= '0' && s[i] <= '9') {
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        o += "%d";
      } else {
        o += s[i++];
      }
    }
    return o;
  }
  bool named(const std::string& s) const {
    std::string n = numbered(s), b = n;
    for (size_t at; (at = b.find("%d")) != std::string::npos;) b.replace(at, 2, "{}");
    for (const std::string& form : {s, n, b})
      if (has(form) || has("%s_" + form) || has("_" + form) || has("{}_" + form)) return true;
    // Built from pieces ("{}_wds{}" and then "_enable").
    for (size_t at = s.find('_'); at != std::string::npos; at = s.find('_', at + 1))
      if (named(s.substr(0, at)) && named(s.substr(at + 1))) return true;
    // Or run together ("peap8021x" and "passwd").
    for (size_t at = 3; at + 4 <= s.size(); ++at)
      if (has(s.substr(0, at)) && has(s.substr(at))) return true;
    return false;
  }

  static bool ifname_like(std::string_view p) {
    // wlan0, ixp0.10, vlan2, eth1, br0, ppp0: letters, then a number, maybe ".n"
    size_t i = 0;
    while (i < p.size() && p[i] >= 'a' && p[i] <= 'z') ++i;
    if (i == 0 || i == p.size()) return false;
    bool digit = false;
    for (; i < p.size(); ++i) {
      if (p[i] >= '0' && p[i] <= '9') digit = true;
      else if (p[i] != '.') return false;
    }
    return digit;
  }

  bool knows(const std::string& key, const std::set<std::string>& defaults) const {
    if (defaults.count(key) || has(key) || has(numbered(key))) return true;
    // A numbered instance of a known setting (ppp_passwd_1, ddns_hostname_2).
    size_t us = key.rfind('_');
    if (us != std::string::npos && us + 1 < key.size() &&
        std::all_of(key.begin() + static_cast<long>(us) + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::string base = key.substr(0, us);
      if (defaults.count(base) || has(base)) return true;
    }
    // <ifname>_<setting>, the setting named by the program in a
    // per-interface form, or a default of another interface.
    for (size_t at = key.find('_'); at != std::string::npos; at = key.find('_', at + 1)) {
      std::string p = key.substr(0, at), s = key.substr(at + 1);
      if (s.empty() || !ifname_like(p)) continue;
      if (named(s)) return true;
      for (const auto& d : defaults) {
        size_t du = d.find('_');
        if (du != std::string::npos && d.compare(du + 1, std::string::npos, s) == 0 &&
            ifname_like(std::string_view(d).substr(0, du)))
          return true;
      }
    }
    return false;
  }
};

// ---- pieces -------------------------------------------------------------------
std::vector<Stage> read_stages() {
  std::vector<Stage> out;
  for (const auto& l : lines_of(sys::read_file("/.stages").value_or(""))) {
    // <first> <last> <status> <ms> <name ...>
    std::istringstream in(l);
    Stage s;
    if (!(in >> s.first >> s.last >> s.status >> s.ms)) continue;
    std::getline(in, s.name);
    if (!s.name.empty() && s.name[0] == ' ') s.name.erase(0, 1);
    out.push_back(s);
  }
  return out;
}

std::string iface_file(const std::string& i, const char* f) {
  return first_line(sys::read_file("/sys/class/net/" + i + "/" + f));
}

Topology read_topology() {
  Topology t;
  t.lan_bridge = nvram_safe_get("lan_ifname");
  std::set<std::string> wireless;
  for (const auto& phy : sys::list_dir("/sys/class/ieee80211").value_or(std::vector<std::string>{}))
    for (const auto& i :
         sys::list_dir("/sys/class/ieee80211/" + phy + "/device/net").value_or(std::vector<std::string>{}))
      wireless.insert(i);
  auto names = sys::if_list();
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    Interface i;
    i.name = n;
    i.mac = iface_file(n, "address");
    auto flags = sys::if_flags(n);
    i.up = flags && (*flags & 1U) != 0;
    i.address = sys::if_addr(n);
    if (i.address == "0.0.0.0") i.address.clear();
    i.netmask = sys::if_netmask(n);
    i.peer = sys::if_dstaddr(n);
    i.bridge = iface_file(n, "brport/bridge");
    std::string kind = iface_file(n, "kind");
    if (sys::is_dir("/sys/class/net/" + n + "/bridge")) {
      i.kind = "bridge";
      for (const auto& m : sys::list_dir("/sys/class/net/" + n + "/brif").value_or(std::vector<std::string>{}))
        if (m != "." && m != "..") i.members.push_back(m);
      std::sort(i.members.begin(), i.members.end());
    } else if (kind == "vlan") {
      i.kind = "vlan";
      i.parent = iface_file(n, "vlan_parent");
      size_t k = n.find_last_not_of("0123456789");
      if (k + 1 < n.size()) i.vlan = std::atoi(n.c_str() + k + 1);
    } else if (n == "lo") {
      i.kind = "loopback";
    } else if (wireless.count(n) || starts(n, "wlan") || starts(n, "ath")) {
      i.kind = "wireless";
      if (n.find('.') != std::string::npos) i.parent = n.substr(0, n.find('.'));
    } else if (starts(n, "ppp")) {
      i.kind = "ppp";
    } else if (starts(n, "tun") || starts(n, "tap") || starts(n, "gre")) {
      i.kind = "tunnel";
    } else if (!kind.empty()) {
      i.kind = kind;
    } else {
      i.kind = "port";
    }
    t.interfaces.push_back(std::move(i));
  }
  for (const auto& l : lines_of(sys::read_file("/proc-table/routes").value_or(""))) {
    if (l.empty()) continue;
    Route r;
    r.text = l;
    auto w = quoted_words(l, Quoting::Restore);
    if (!w.empty()) r.destination = w[0];
    for (size_t k = 1; k + 1 < w.size(); ++k) {
      if (w[k] == "via") r.via = w[k + 1];
      if (w[k] == "dev") r.dev = w[k + 1];
    }
    if (r.destination == "default" && t.default_route.empty()) t.default_route = l;
    t.routes.push_back(std::move(r));
  }
  Wan& w = t.wan;
  w.proto = nvram_safe_get("wan_proto");
  w.up = nvram_matchi("wanup", 1) != 0;
  w.address = nvram_safe_get("wan_ipaddr");
  w.netmask = nvram_safe_get("wan_netmask");
  w.gateway = nvram_safe_get("wan_gateway");
  w.dns = nvram_safe_get("wan_get_dns");
  bool ppp = wanproto::find(w.proto).ppp;
  w.face = ppp && w.up ? nvram_default_get("pppd_pppifname", "ppp0") : nvram_safe_get("wan_iface");
  if (w.face.empty()) w.face = nvram_safe_get("wan_ifname");
  if (w.address == "0.0.0.0") w.address.clear();
  for (auto& i : t.interfaces) {
    if (i.name == t.lan_bridge) i.role = "lan";
    if (i.name == w.face) i.role = "wan";
  }
  return t;
}

// Who listens on a port the filter opens, from the settings that open it.
std::string port_service(const std::string& proto, const std::string& port) {
  auto is = [&](const char* key, const char* def) { return port == nvram_default_get(key, def); };
  if (proto == "udp" && nvram_matchi("openvpn_enable", 1) && is("openvpn_port", "1194")) return "OpenVPN server";
  if (proto == "tcp" && nvram_matchi("openvpn_enable", 1) && nvram_match("openvpn_proto", "tcp-server") &&
      is("openvpn_port", "1194"))
    return "OpenVPN server";
  if (proto == "tcp" && port == "1723") return "PPTP server";
  if (proto == "47" || proto == "gre") return "PPTP server (GRE)";
  if (proto == "tcp" && is("sshd_wanport", "22")) return "SSH";
  if (proto == "tcp" && is("telnet_wanport", "23")) return "telnet";
  if (proto == "tcp" && is("http_wanport", "8080")) return "web interface";
  if (proto == "udp" && port == "1701") return "L2TP";
  if (proto == "udp" && port == "68") return "DHCP client (the lease's answers)";
  if (proto == "udp" && (port == "500" || port == "4500")) return "IPsec";
  if (proto == "tcp" && is("snmpd_port", "161")) return "SNMP";
  return "";
}

// Does a rule of the filter's INPUT or FORWARD chain apply to a new
// connection coming in on the WAN face? `translated`: one the nat table
// sent on to another address, which a rule of the translated state
// (--ctstate DNAT) takes as well.
bool from_wan(const FwRule& r, const std::string& face, bool translated = false) {
  bool neg = false;
  if (auto i = r.opt("-i", &neg)) {
    bool same = *i == face || (i->back() == '+' && starts(face, i->substr(0, i->size() - 1)));
    if (same == neg) return false;
  }
  if (auto st = r.opt("--state"); st && st->find("NEW") == std::string::npos) return false;
  if (auto st = r.opt("--ctstate");
      st && st->find("NEW") == std::string::npos &&
      !(translated && st->find("DNAT") != std::string::npos))
    return false;
  return true;
}

bool accepts(const std::string& target) { return target == "ACCEPT" || target == "logaccept"; }
bool drops(const std::string& target) {
  return target == "DROP" || target == "logdrop" || starts(target, "REJECT") || target == "logreject";
}

bool port_in(const std::string& spec, const std::string& port) {
  if (spec == port) return true;
  size_t colon = spec.find(':');
  if (colon == std::string::npos || port.empty()) return false;
  long p = std::atol(port.c_str());
  return p >= std::atol(spec.substr(0, colon).c_str()) && p <= std::atol(spec.substr(colon + 1).c_str());
}

bool same_proto(const std::string& rule, const std::string& proto) {
  auto norm = [](const std::string& p) { return p == "47" ? std::string("gre") : p; };
  return rule == "all" || norm(rule) == norm(proto);
}

// The verdict of the filter's INPUT chain for a new connection from the
// WAN to the router: the first rule that matches it and decides, through
// the user chains it jumps to; the chain's policy when none does.
bool input_accepts(const FwRuleFile& f, const std::string& face, const std::string& proto, const std::string& port) {
  std::vector<const FwRule*> rules = f.chain("filter", "INPUT");
  for (size_t k = 0; k < rules.size(); ++k) {
    const FwRule& r = *rules[k];
    if (!from_wan(r, face, true) || r.opt("-s")) continue;
    if (!same_proto(r.opt("-p").value_or("all"), proto)) continue;
    if (auto dp = r.opt("--dport"); dp && !port_in(*dp, port)) continue;
    std::string target = r.target();
    if (accepts(target)) return true;
    if (drops(target)) return false;
    if (f.find_chain("filter", target) != nullptr) {
      auto sub = f.chain("filter", target);
      rules.insert(rules.begin() + static_cast<long>(k) + 1, sub.begin(), sub.end());
    }
  }
  const FwChain* c = f.find_chain("filter", "INPUT");
  return c == nullptr || !drops(c->policy);
}

Exposure read_exposure(const Topology& t) {
  Exposure e;
  e.face = t.wan.face;
  e.address = t.wan.address;
  auto text = sys::read_file("/tmp/.ipt");
  if (!text) {
    e.filtered = false;
    return e;
  }
  e.rule_file = "/tmp/.ipt";
  FwRuleFile f = fw_parse_rules(*text);
  std::set<std::string> router_addrs;
  for (const auto& i : t.interfaces)
    if (!i.address.empty()) router_addrs.insert(i.address);
  // The LAN address the rules name, also when the kernel refused it.
  if (auto lan = nvram_get("lan_ipaddr"); lan && !lan->empty()) router_addrs.insert(*lan);

  // The INPUT chain, walked as a new connection from the WAN meets it.
  e.filtered = false;
  std::vector<const FwRule*> input = f.chain("filter", "INPUT");
  for (size_t k = 0; k < input.size(); ++k) {
    const FwRule& r = *input[k];
    if (!from_wan(r, e.face)) continue;
    std::string target = r.target();
    if (target != "ACCEPT" && target != "logaccept" && !drops(target)) {
      // A user chain: its rules take the place of the jump.
      if (f.find_chain("filter", target) != nullptr && target != "logaccept") {
        auto sub = f.chain("filter", target);
        input.insert(input.begin() + static_cast<long>(k) + 1, sub.begin(), sub.end());
      }
      continue;
    }
    std::string proto = r.opt("-p").value_or("all");
    std::string port = r.opt("--dport").value_or(r.opt("--dports").value_or(""));
    bool whole = proto == "all" && !r.opt("-s") && !r.opt("-d") && port.empty() && !r.has("-m");
    if (drops(target)) {
      if (whole) {
        e.filtered = true;
        break;
      }
      continue;
    }
    if (r.opt("-s")) continue;  // only from some sources: not the WAN at large
    OpenPort o{proto, port, port_service(proto, port), r.line};
    if (proto == "icmp" && port.empty()) o.service = "ping";
    e.open.push_back(o);
    if (whole) break;  // everything else is open too
  }
  if (!e.filtered) {
    const FwChain* c = f.find_chain("filter", "INPUT");
    if (c != nullptr && drops(c->policy)) e.filtered = true;
  }

  // Port forwards, the DMZ and the router's own ports reached by DNAT.
  auto forward_rules = f.chain("filter", "FORWARD");
  for (const auto* r : f.chain("nat", "PREROUTING")) {
    if (r->target() != "DNAT") continue;
    bool neg = false;
    auto d = r->opt("-d", &neg);
    auto i = r->opt("-i");
    bool wan_side = (d && !neg && *d == e.address && !e.address.empty()) || (i && *i == e.face);
    if (!wan_side) continue;
    std::string to = r->opt("--to-destination").value_or(r->opt("--to").value_or(""));
    std::string proto = r->opt("-p").value_or("all");
    std::string port = r->opt("--dport").value_or("");
    std::string host = to.substr(0, to.find(':'));
    if (router_addrs.count(host)) {
      // Translated to the router itself: open when its INPUT chain then
      // takes the packet (the WAN's ping is translated and then dropped).
      std::string tport = to.find(':') == std::string::npos ? port : to.substr(to.find(':') + 1);
      if (!input_accepts(f, e.face, proto, tport)) continue;
      OpenPort o{proto, port, port_service(proto, port), r->line};
      if (proto == "icmp") o.service = "ping";
      if (o.service.empty()) o.service = "to the router's " + to;
      e.open.push_back(o);
      continue;
    }
    if (port.empty() && proto == "all") {
      e.dmz = host;
      continue;
    }
    Forward fw{proto, port, to, false, r->opt("-s").value_or(""), r->line};
    std::string tport = to.find(':') == std::string::npos ? port : to.substr(to.find(':') + 1);
    for (const auto* a : forward_rules) {
      if (!accepts(a->target())) continue;
      if (a->opt("-d").value_or("") != host) continue;
      std::string ap = a->opt("-p").value_or("all");
      if (ap != proto && ap != "all") continue;
      auto dp = a->opt("--dport");
      if (dp && *dp != tport) continue;
      fw.accepted = true;
      break;
    }
    e.forwards.push_back(fw);
  }
  for (const auto* r : f.chain("nat", "POSTROUTING")) {
    std::string target = r->target();
    if (target != "SNAT" && target != "MASQUERADE") continue;
    auto o = r->opt("-o");
    // A subnet's translation back into itself (the hairpin of a forward
    // reached from its own LAN) is no translation towards the WAN.
    if (!o || *o == t.lan_bridge || (r->opt("-d") && r->opt("-d") == r->opt("-s"))) continue;
    Exposure::Nat n{*o, target == "SNAT" ? r->opt("--to-source").value_or("") : "masquerade",
                    r->opt("-s").value_or("any")};
    bool dup = std::any_of(e.nat.begin(), e.nat.end(),
                           [&](const Exposure::Nat& m) { return m.out == n.out && m.to == n.to && m.from == n.from; });
    if (!dup) e.nat.push_back(n);
  }
  // The UPnP daemon opens ports at run time through its chain.
  e.upnp = nvram_matchi("upnp_enable", 1) != 0 && f.find_chain("filter", "upnp") != nullptr;
  for (const auto& o : e.open)
    if (o.service.find("server") != std::string::npos)
      e.vpn.push_back(o.service + " " + (o.proto == "47" ? std::string("gre") : o.proto) +
                      (o.port.empty() ? "" : "/" + o.port));
  return e;
}

// Daemon launches: the launch log line "service: <command>" and the
// command's own words; a word that is a router path names a file it is
// given.
std::vector<Daemon> read_daemons(const std::vector<std::string>& trace, const std::vector<Stage>& stages) {
  std::vector<Daemon> out;
  for (size_t n = 0; n < trace.size(); ++n) {
    const std::string& l = trace[n];
    std::string cmd;
    bool told = false;  // a launch only its outcome line tells
    if (starts(l, "log service: ") && n + 1 < trace.size() && trace[n + 1] == "exec " + l.substr(13)) {
      cmd = l.substr(13);  // messages of the launcher itself are no command lines
    } else if (starts(l, "exec ") && n + 1 < trace.size() && starts(trace[n + 1], "log ") &&
               trace[n + 1].size() > 21 && trace[n + 1].compare(trace[n + 1].size() - 21, 21, " successfully started") == 0 &&
               (n == 0 || trace[n - 1] != "log service: " + l.substr(5))) {
      cmd = l.substr(5);
      told = true;
    } else {
      continue;
    }
    auto argv = quoted_words(cmd, Quoting::Shell);
    if (argv.empty()) continue;
    Daemon d;
    d.name = std::string(sys::base_name(argv[0]));
    d.command = cmd;
    d.stage = stage_of(stages, static_cast<int>(n) + 1);
    for (size_t k = 1; k < argv.size(); ++k) {
      const std::string& w = argv[k];
      if (w.empty() || w[0] != '/' || starts(w, "/dev/")) continue;
      std::string path = w;
      if (sys::is_dir(path)) continue;
      if (d.name.find("pid") != std::string::npos) continue;
      bool pidfile = k > 0 && (argv[k - 1] == "-P" || argv[k - 1] == "-p" || argv[k - 1] == "--pid-file" ||
                               path.find(".pid") != std::string::npos);
      if (pidfile) continue;
      (sys::exists(path) ? d.files : d.missing).push_back(path);
    }
    // The process table holds what was launched as a daemon; a program
    // run and left to detach itself runs until a signal by its name ends it.
    d.running = sys::pidof(d.name) > 0;
    if (!d.running && told) {
      d.running = true;
      for (size_t k = n + 1; k < trace.size() && d.running; ++k)
        for (const char* sig : {"kill TERM ", "kill KILL ", "kill INT ", "kill QUIT "})
          if (trace[k] == sig + d.name) d.running = false;
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<Setting> read_settings(const std::string& factory_file) {
  std::vector<std::pair<std::string, std::string>> before;
  if (!factory_file.empty()) {
    int bad = 0;
    auto parsed = nvram_parse_text(read(factory_file), &bad);
    if (parsed) before = *parsed;
  } else {
    before = nvram_defaults();
  }
  std::map<std::string, std::string> old(before.begin(), before.end());
  std::map<std::string, std::string> now;
  for (auto& [k, v] : nvram_getall()) now[k] = v;
  std::vector<Setting> out;
  auto shown = [](const std::string& key, const std::string& v) { return nvram_secret(key) ? "" : v; };
  for (const auto& [k, v] : now) {
    auto o = old.find(k);
    if (o != old.end() && o->second == v) continue;
    Setting s;
    s.key = k;
    s.secret = nvram_secret(k);
    s.change = o == old.end() ? '+' : '~';
    if (o != old.end()) s.before = shown(k, o->second);
    s.after = shown(k, v);
    out.push_back(std::move(s));
  }
  for (const auto& [k, v] : old)
    if (!now.count(k)) {
      Setting s;
      s.key = k;
      s.secret = nvram_secret(k);
      s.change = '-';
      s.before = shown(k, v);
      out.push_back(std::move(s));
    }
  std::sort(out.begin(), out.end(), [](const Setting& a, const Setting& b) { return a.key < b.key; });
  return out;
}

std::vector<Problem> read_problems(const std::vector<std::string>& trace, const std::vector<Stage>& stages,
                                   const std::vector<Setting>& settings, const std::string& program) {
  std::vector<Problem> out;
  std::set<std::string> keys;
  for (const auto& s : settings) keys.insert(s.key);
  for (const auto& [k, v] : nvram_getall()) keys.insert(k);
  for (size_t n = 0; n < trace.size(); ++n) {
    const std::string& l = trace[n];
    Problem p;
    p.stage = stage_of(stages, static_cast<int>(n) + 1);
    p.text = l;
    if (starts(l, "refused ")) {
      p.kind = "refused";
      auto w = quoted_words(l, Quoting::Restore);
      p.service = w.size() > 1 ? w[1] : "";
    } else if (starts(l, "log ")) {
      size_t colon = l.find(": ");
      p.service = l.substr(4, colon == std::string::npos ? std::string::npos : colon - 4);
      // The launch lines are the daemons' section.
      if (p.service == "service" && n + 1 < trace.size() && trace[n + 1] == "exec " + l.substr(13)) continue;
      p.kind = "log";
      if (colon != std::string::npos) {
        // "<key> is not <what>, left out", "<key>: entry '<e>' left out: ..."
        // and the other refusals by key start with the key.
        std::string msg = l.substr(colon + 2);
        std::string first = msg.substr(0, msg.find(' '));
        if (!first.empty() && first.back() == ':') first.pop_back();
        if (keys.count(first) && msg.find(' ') != std::string::npos) {
          p.kind = "refused value";
          p.key = first;
        }
      }
    } else {
      continue;
    }
    out.push_back(std::move(p));
  }
  // Settings that no default and no service knows: a typing error the
  // router reads as unset.
  KnownNames names;
  names.load(program);
  std::set<std::string> defaults;
  for (const auto& [k, v] : nvram_defaults()) defaults.insert(k);
  std::vector<Problem> unknown;
  if (!names.empty())
    for (const auto& s : settings) {
      if (s.change == '-' || names.knows(s.key, defaults)) continue;
      Problem p;
      p.kind = "unknown setting";
      p.key = s.key;
      p.text = s.key + ": no factory default and no service reads this setting";
      unknown.push_back(std::move(p));
    }
  unknown.insert(unknown.end(), out.begin(), out.end());
  return unknown;
}

// A file whose time is before the mark's, to the nanosecond the file
// system keeps: a file the board or the settings import wrote in the
// mark's second, before it, is not the boot's.
bool written_before(const timespec& file, const timespec& mark) {
  return file.tv_sec != mark.tv_sec ? file.tv_sec < mark.tv_sec : file.tv_nsec < mark.tv_nsec;
}

std::vector<File> read_files() {
  std::vector<File> out;
  struct stat ms{};
  bool have = ::stat(sys::host_path("/.boot-start").c_str(), &ms) == 0;
  std::vector<std::string> dirs{"/tmp", "/var", "/etc", "/jffs"};
  while (!dirs.empty()) {
    std::string d = dirs.back();
    dirs.pop_back();
    for (const auto& n : sys::list_dir(d).value_or(std::vector<std::string>{})) {
      if (n == "." || n == "..") continue;
      std::string p = d;
      p += '/';
      p += n;
      if (p == "/tmp/nvram" || sys::is_link(p)) continue;
      if (sys::is_dir(p)) {
        dirs.push_back(p);
        continue;
      }
      struct stat st{};
      if (::stat(sys::host_path(p).c_str(), &st) != 0) continue;
      if (have && written_before(st.st_mtim, ms.st_mtim)) continue;
      out.push_back({p, static_cast<long>(st.st_size)});
    }
  }
  std::sort(out.begin(), out.end(), [](const File& a, const File& b) { return a.path < b.path; });
  return out;
}

}  // namespace

namespace {
// Points the process's seam and settings store at one sandbox for the
// length of a build and back afterwards, so one process (a plan of a
// change) can build the reports of two routers.
class AtRoot {
 public:
  explicit AtRoot(const std::string& root) {
    if (const char* r = std::getenv("QUENLIT_ROOT")) previous_ = r;
    repoint(root);
  }
  // Without an earlier root the process stays pointed at this one.
  ~AtRoot() {
    if (!previous_.empty()) repoint(previous_);
  }
  AtRoot(const AtRoot&) = delete;
  AtRoot& operator=(const AtRoot&) = delete;

 private:
  static void repoint(const std::string& root) {
    nvram_reset_for_tests();
    sys::set_env("QUENLIT_ROOT", root);
    sys::reset_backend_for_tests();
  }
  std::string previous_;
};
}  // namespace

Report build(const std::string& root, const std::string& factory_file, const std::string& program) {
  AtRoot at(root);
  Report r;
  r.root = root;
  r.trace = root + "/trace";
  if (sys::exists(kPicture)) r.picture = root + kPicture;
  auto trace = lines_of(sys::read_file("/trace").value_or(""));
  r.stages = read_stages();
  r.topology = read_topology();
  r.exposure = read_exposure(r.topology);
  r.daemons = read_daemons(trace, r.stages);
  r.settings = read_settings(factory_file);
  r.problems = read_problems(trace, r.stages, r.settings, program);
  r.files = read_files();
  return r;
}

}  // namespace preview
