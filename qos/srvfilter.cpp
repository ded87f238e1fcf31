// Service matches and the client-specific service filters.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shutils.h"
#include "qos/shaper.h"

namespace {

// Service name (lower case) and its ipp2p option.
using P2p = std::pair<std::string_view, std::string_view>;
// Keys must stay lower case, since p2p_option lowers the name before comparing. Two names may
// share an option, as bearshare and gnutella do.
constexpr P2p kP2p[] = {
    {"applejuice", "apple"}, {"ares", "ares"},       {"bearshare", "gnu"}, {"bittorrent", "bit"},
    {"directconnect", "dc"}, {"edonkey", "edk"},     {"gnutella", "gnu"},  {"kazaa", "kazaa"},
    {"mute", "mute"},        {"soulseek", "soul"},   {"waste", "waste"},   {"winmx", "winmx"},
    {"xdcc", "xdcc"},
};

// A substring test, so one type text can select several protocols at once.
bool has(std::string_view type, std::string_view what) {
  return type.find(what) != std::string_view::npos;
}

using Words = std::vector<std::string>;

Words join(const Words& a, const Words& b, const Words& c = {}) {
  Words w = a;
  w.insert(w.end(), b.begin(), b.end());
  w.insert(w.end(), c.begin(), c.end());
  return w;
}

// Every rule of every group with the head before and the tail after its
// match, IPv6 twins after each group.
void issue(const QosService& s, const std::vector<Words>& heads, const Words& tail, bool twins) {
  for (const auto& g : service_matches(s)) {
    // Rules multiply: a "both" service has two groups of two rules, so the four heads of
    // add_client_ip_srvfilter give 16 iptables calls.
    for (const auto& h : heads)
      for (const auto& r : g.rules) qos_ipt(join(h, r, tail));
    if (!twins) continue;
    for (const auto& h : heads)
      for (const auto& r : g.rules) qos_ipt6(join(h, r, tail));
  }
}

// Matching mark 0 first means the earliest matching rule wins, as later ones no longer see an
// unclassified packet. For n 210 and level 10 the class is 212, so the tail matches 0x0/0xfff0 and
// sets 0xd40/0xfff0.
Words mark_tail(int n, int level) {
  return {"-m", "mark", "--mark", qos_nfmark(0), "-j", "MARK", "--set-mark",
          qos_nfmark(client_level_class(n, level))};
}

}  // namespace

std::string p2p_option(std::string_view name) {
  std::string lower;
  // The cast matters: tolower is undefined for negative char values other than EOF.
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto* p =
      std::find_if(std::begin(kP2p), std::end(kP2p), [&](const P2p& x) { return lower == x.first; });
  return p == std::end(kP2p) ? "" : std::string(p->second);
}

std::vector<QosMatchGroup> service_matches(const QosService& s) {
  std::vector<QosMatchGroup> out;
  // The protocol tests are independent, so a type naming several gets a group for each, and "both"
  // gets udp and then tcp.
  for (const char* proto : {"udp", "tcp"}) {
    if (!has(s.type, proto) && !has(s.type, "both")) continue;
    const std::string p = proto;
    // Destination and source port need separate rules: one rule with both would demand the port at
    // both ends.
    out.push_back({{},
                   {{"-p", p, "-m", p, "--dport", s.data}, {"-p", p, "-m", p, "--sport", s.data}}});
  }
  if (has(s.type, "l7"))
    out.push_back({{"ipt_layer7", "xt_layer7"}, {{"-m", "layer7", "--l7proto", s.name}}});
  if (has(s.type, "p2p")) {
    std::string opt = p2p_option(s.name);
    if (!opt.empty()) {
      out.push_back({{"ipt_ipp2p", "xt_ipp2p"}, {{"-p", "tcp", "-m", "ipp2p", "--" + opt}}});
      // Bittorrent gets a second group of layer7 patterns besides ipp2p; "bt" is tried only on
      // packets of up to 550 bytes, "bt2" on any length.
      if (opt == "bit")
        out.push_back({{},
                       {{"-m", "length", "--length", "0:550", "-m", "layer7", "--l7proto", "bt"},
                        {"-m", "layer7", "--l7proto", "bt2"}}});
    }
  }
  return out;
}

// The mac match knows only source addresses, so one head is enough. It does not depend on the IP
// version, hence the IPv6 twins.
void add_client_mac_srvfilter(const QosService& s, int n, std::string_view mac) {
  issue(s, {{"-t", "mangle", "-A", "FILTER_IN", "-m", "mac", "--mac-source", std::string(mac)}},
        mark_tail(n, s.level), true);
}

void add_client_ip_srvfilter(const QosService& s, int n, std::string_view addr) {
  const std::string a(addr);
  // Each chain gets the address as source and as destination, covering both directions. No twins
  // are issued, because ip6tables would reject an IPv4 address.
  issue(s,
        {{"-t", "mangle", "-A", "FILTER_OUT", "-s", a},
         {"-t", "mangle", "-A", "FILTER_OUT", "-d", a},
         {"-t", "mangle", "-A", "FILTER_IN", "-s", a},
         {"-t", "mangle", "-A", "FILTER_IN", "-d", a}},
        mark_tail(n, s.level), false);
}

// The chain must already exist in the mangle table, for ip6tables too when IPv6 is enabled, or the
// appends fail.
void add_client_dev_srvfilter(const QosService& s, int n, std::string_view chain) {
  issue(s, {{"-t", "mangle", "-A", std::string(chain)}}, mark_tail(n, s.level), true);
}

// ---- the built-in service filters --------------------------------------------

const std::vector<QosFilter>& get_filters_list() {
  // The last number indexes qos_proto_name, so dns with 2 is "both". Entries with ports 0, 0 are
  // l7 or p2p services, which service_matches recognises by name instead of port.
  static const std::vector<QosFilter> filters = {
      {"ftp", 20, 21, 0},      {"ssh", 22, 22, 0},        {"telnet", 23, 23, 0},
      {"smtp", 25, 25, 0},     {"dns", 53, 53, 2},        {"http", 80, 80, 0},
      {"pop3", 110, 110, 0},   {"ntp", 123, 123, 1},      {"imap", 143, 143, 0},
      {"snmp", 161, 162, 1},   {"https", 443, 443, 0},    {"submission", 587, 587, 0},
      {"imaps", 993, 993, 0},  {"pop3s", 995, 995, 0},    {"openvpn", 1194, 1194, 2},
      {"pptp", 1723, 1723, 0}, {"rdp", 3389, 3389, 0},    {"sip", 5060, 5061, 2},
      {"vnc", 5900, 5900, 0},  {"http-alt", 8080, 8080, 0}, {"skypetoskype", 0, 0, 3},
      {"bittorrent", 0, 0, 5}, {"edonkey", 0, 0, 5},      {"gnutella", 0, 0, 5},
  };
  return filters;
}

std::string_view qos_proto_name(unsigned proto) {
  static constexpr std::string_view names[] = {"tcp", "udp", "both", "l7", "dpi", "p2p"};
  // The bound check turns an index of 6 or more into an empty view.
  return proto < std::size(names) ? names[proto] : std::string_view();
}
