// The OpenVPN client: /tmp/openvpncl from the settings, policy routing in
// table 10, the kill switch, split DNS, and the firewall script
// /tmp/openvpncl_fw.sh.
#include <algorithm>
#include <string>
#include <vector>

#include "firewall/fastpath.h"
#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "vpn/openvpn_common.h"
#include "vpn/vpn.h"

namespace {

using ovpn::kTag;

constexpr const char* kFwScript = "/tmp/openvpncl_fw.sh";

// One file the daemon reads, the setting that holds its content, and its mode. start_openvpn goes
// through the table to create the files and stop_client to remove them, so a new entry is covered
// by both; key_lines names the same paths and must stay in step. Private material has mode 0600,
// while the two certificates are readable by all.
struct KeyFile {
  const char* path;
  const char* key;
  mode_t mode;
};
constexpr KeyFile kKeyFiles[] = {
    {"/tmp/openvpncl/ca.crt", "openvpncl_ca", 0644},
    {"/tmp/openvpncl/client.crt", "openvpncl_client", 0644},
    {"/tmp/openvpncl/client.key", "openvpncl_key", 0600},
    {"/tmp/openvpncl/ta.key", "openvpncl_tlsauth", 0600},
    {"/tmp/openvpncl/cert.p12", "openvpncl_pkcs12", 0600},
    {"/tmp/openvpncl/static.key", "openvpncl_static", 0600},
};

bool set(const char* key) { return !nvram_safe_get(key).empty(); }
bool tap() { return nvram_match("openvpncl_tuntap", "tap"); }
bool tun() { return !tap(); }
// A static key makes the client a point-to-point tunnel: OpenVPN refuses
// TLS options (the server's certificate check, tls-client, tls-cipher) and
// the login, which needs a server that pulls, beside `secret`.
bool static_key() { return nvram_matchi("openvpncl_tls_btn", 2) && set("openvpncl_static"); }
std::string device() { return tap() ? "tap1" : "tun1"; }
// Bridging needs address translation to be off as well as the bridge setting on. Both route
// scripts ask this function, so the interface that route-up.sh adds to br0 is the one
// route-down.sh takes out.
bool bridged() {
  return tap() && nvram_matchi("openvpncl_bridge", 1) && nvram_matchi("openvpncl_nat", 0);
}
// Listed rules count in every mode but "0". In mode 1 the listed sources go into the tunnel and
// the rest keeps the WAN; in mode 2 the listed sources go out by the WAN.
bool policy_on() { return set("openvpncl_route") && !nvram_match("openvpncl_spbr", "0"); }
bool split_dns() {
  return nvram_matchi("openvpncl_splitdns", 1) && !nvram_match("openvpncl_spbr", "0");
}
// In mode 2 with the kill switch on, the listed sources must still get out by the WAN that
// general_kill_switch closes. This decides whether route-up.sh adds the accepting chain for them.
bool pbr_escape() {
  return tun() && nvram_matchi("openvpncl_killswitch", 1) && nvram_match("openvpncl_spbr", "2");
}
bool multicast_block() {
  return nvram_matchi("openvpncl_blockmulticast", 1) && tap() &&
         nvram_matchi("openvpncl_bridge", 1);
}
// The trailing space belongs to the value: callers paste it directly before "-o", and an empty
// value then leaves no gap.
std::string lan_match() { return wan_protocol().off() ? "-i br0 " : ""; }

// The WAN interface of the kill-switch rules; "" when it could not be one.
std::string wan_face() {
  std::string w = safe_get_wan_face();
  if (val::ifname(w)) return w;
  val::refuse(kTag, "wan_ifname", val::kIfname.what);
  return {};
}

bool remote_host(std::string_view s) { return val::ipv4(s) || val::ipv6(s) || val::domain(s); }

// ---- policy lines --------------------------------------------------------

// A word that looks like an address ("starts with a digit and holds a
// dot"): four numbers of at most 255, and optionally "/" and 1 to 32.
bool policy_address(std::string_view w) {
  size_t slash = w.find('/');
  std::string_view addr = w.substr(0, slash);
  if (slash != std::string_view::npos && !val::in_range(w.substr(slash + 1), 1, 32)) return false;
  const auto parts = split(addr, ".");
  return parts.size() == 4 &&
         std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return val::in_range(p, 0, 255); });
}

// The rule selectors of openvpncl_route as the start installs them: a line
// that starts with a digit gains "from ", a comment ends it, and a line
// whose address words are not addresses is left out (logged).
std::vector<std::vector<std::string>> policy_rules(bool log) {
  std::vector<std::vector<std::string>> rules;
  std::string text = nvram_safe_get("openvpncl_route");
  for (std::string_view raw : split_lines(text)) {
    if (!raw.empty() && raw.front() == '#') continue;
    std::string line(raw);
    if (!line.empty() && line.front() >= '0' && line.front() <= '9') line.insert(0, "from ");
    size_t cut = line.find('#');
    if (cut == std::string::npos) cut = line.find('\r');
    if (cut != std::string::npos) line.resize(cut);
    auto words = foreach_words(line);
    if (words.empty()) continue;
    bool ok = true;
    // Counts address-like words, of which up to five per line go to policy_address. A port such as
    // 443 or an interface such as br1 is not one: it lacks the dot or the leading digit. The
    // single-line check further down covers all words of the line.
    int examined = 0;
    for (const auto& w : words) {
      if (examined == 5) break;
      if (w.front() < '0' || w.front() > '9' || w.find('.') == std::string::npos) continue;
      ++examined;
      ok = ok && policy_address(w);
    }
    // A control character cannot reach a command word or a script line.
    for (const auto& w : words) ok = ok && val::single_line(w);
    if (!ok) {
      // Only policy_routing asks for the log, so a refused line is reported once per start and not
      // again for each file that is built from the rules.
      if (log)
        qn_loginfo(kTag, "ip rule %s has NO valid IP address, not added to table %s",
                   val::escaped(line), "10");
      continue;
    }
    rules.push_back(words);
  }
  return rules;
}

// What the split DNS and the WAN escape match: source addresses,
// incoming interfaces and ports of the policy rules.
struct Source {
  std::string match;  // "-s 10.0.0.2", "-i br1"
};
std::vector<Source> policy_sources(std::vector<std::string>* ports) {
  std::vector<Source> out;
  for (const auto& r : policy_rules(false)) {
    for (size_t i = 0; i + 1 < r.size(); ++i) {
      if (r[i] == "from" && val::ipv4_net(r[i + 1])) out.push_back({"-s " + r[i + 1]});
      if (r[i] == "iif" && val::ifname(r[i + 1])) out.push_back({"-i " + r[i + 1]});
      if ((r[i] == "dport" || r[i] == "sport") && val::port_range(r[i + 1]) && ports)
        ports->push_back("--" + r[i] + " " + r[i + 1]);
    }
  }
  return out;
}

void copy_main_table() {
  std::string routes;
  sys::RunOptions o;
  o.output = &routes;
  sys::run({"ip", "route", "show"}, o);
  for (std::string_view l : split_lines(routes)) {
    // Table 10 gets its own default, so the main one is left out, and so are the two half-range
    // routes with which OpenVPN overrides a default. The trailing space in each pattern keeps the
    // match to the whole destination word.
    if (l.rfind("default ", 0) == 0 || l.rfind("0.0.0.0/1 ", 0) == 0 ||
        l.rfind("128.0.0.0/1 ", 0) == 0)
      continue;
    auto argv = foreach_words(l);
    if (argv.empty()) continue;
    argv.insert(argv.begin(), {"ip", "route", "add"});
    argv.insert(argv.end(), {"table", "10"});
    eval_silence(argv);
  }
}

void policy_routing() {
  std::string text = nvram_safe_get("openvpncl_route");
  qn_loginfo(kTag, "PBR via tunnel now using setroute_pbr(): %s\n", val::escaped(text));
  // The table is emptied first, so that routes and rules of an earlier start neither pile up nor
  // outlive a changed setting.
  flush_pbr_table();
  // The prohibit route is the whole kill switch of mode 1. While the tunnel is up, the two
  // half-range routes of route-up.sh are more specific and win; when they are gone, the listed
  // sources meet the prohibit route and are refused instead of leaving by the WAN.
  if (nvram_matchi("openvpncl_killswitch", 1) && nvram_match("openvpncl_spbr", "1")) {
    eval_va("ip", "route", "add", "prohibit", "default", "table", "10");
    qn_loginfo(kTag, "PBR killswitch is active using: %s", val::escaped(text));
  } else {
    std::string gw = val::setting(kTag, "wan_gateway", val::kIpv4);
    if (!gw.empty()) eval_va("ip", "route", "add", "default", "via", gw, "table", "10");
    qn_loginfo(kTag, "PBR is active but NO killwitch: %s", val::escaped(text));
  }
  copy_main_table();
  for (auto argv : policy_rules(true)) {
    argv.insert(argv.begin(), {"ip", "rule", "add"});
    argv.insert(argv.end(), {"table", "10"});
    eval(argv);
  }
}

void general_kill_switch() {
  qn_loginfo(kTag, "General Killswitch for OpenVPN enabled from OpenVPN ");
  std::string wan = wan_face();
  if (!wan.empty()) {
    // Deleting before inserting keeps a single copy across restarts, which matters because
    // stop_client deletes just one. -I puts the rule at the head of FORWARD, before rules that
    // would accept the traffic.
    eval_va("iptables", "-D", "FORWARD", "-o", wan, "-j", "DROP");
    eval_va("iptables", "-I", "FORWARD", "-o", wan, "-j", "DROP");
  }
  if (nvram_match("sfe", "1")) {
    stop_sfe();
    start_sfe();
  }
  // The content read is thrown away; these reads can matter only through what opening the files
  // makes the kernel do.
  sys::read_file("/proc/net/ip_conntrack_flush");
  sys::read_file("/proc/sys/net/netfilter/nf_conntrack_flush");
}

// ---- openvpn.conf ----------------------------------------------------------

void key_lines(ConfFile& f) {
  // Exactly one kind of key is used, tried in this order: static key, PKCS#12 bundle, separate
  // files. A static-key choice with an empty key fails static_key() and drops to the other two,
  // just as write_config then treats the client as a TLS one.
  if (static_key()) {
    f.raw("secret /tmp/openvpncl/static.key\n");
  } else if (nvram_matchi("openvpncl_pkcs", 1) && set("openvpncl_pkcs12")) {
    f.raw("pkcs12 /tmp/openvpncl/cert.p12\n");
  } else {
    if (set("openvpncl_ca")) f.raw("ca /tmp/openvpncl/ca.crt\n");
    if (set("openvpncl_client")) f.raw("cert /tmp/openvpncl/client.crt\n");
    if (set("openvpncl_key")) f.raw("key /tmp/openvpncl/client.key\n");
  }
}

// The 6 taken off the room is the space before the port plus its five digits. If either value is
// missing or refused, no line is written, since half a remote would be a configuration error.
void remote_line(ConfFile& f, const std::string& host_key, const std::string& port_key) {
  // The port takes up to five digits of the line.
  std::string host =
      val::setting(kTag, host_key, remote_host, "a host name or address", ovpn::room("remote") - 6);
  std::string port = val::setting(kTag, port_key, val::kPort);
  if (!host.empty() && !port.empty()) f.line("remote %s %s", host, port);
}

bool write_config() {
  ConfFile f("/tmp/openvpncl/openvpn.conf", 0644, kTag);
  f.dialect(kFirmwareOpenvpn);
  key_lines(f);
  f.raw(
      "management 127.0.0.1 16\nmanagement-log-cache 100\nverb 3\nmute 3\nsyslog\n"
      "writepid /var/run/openvpncl.pid\nresolv-retry infinite\nscript-security 2\n");
  // nobind is the default: just a setting of 0 leaves the local port bound.
  if (!nvram_matchi("openvpncl_nobind", 0)) f.raw("nobind\n");
  // Without its key a static-key choice falls back to the certificates,
  // which only a TLS client can use.
  bool p2p = static_key();
  if (!p2p) f.raw("client\n");
  f.line("dev %s", device());
  std::string proto = val::setting(kTag, "openvpncl_proto", ovpn::kWord, ovpn::room("proto"));
  bool udp = ovpn::is_udp(proto);
  if (!proto.empty()) f.line("proto %s", proto);
  std::string cipher =
      p2p ? ovpn::static_cipher("openvpncl_cipher")
          : val::setting(kTag, "openvpncl_cipher", ovpn::kWord, ovpn::room("cipher"));
  if (!cipher.empty()) f.line("cipher %s", cipher);
  std::string auth = val::setting(kTag, "openvpncl_auth", ovpn::kWord, ovpn::room("auth"));
  if (!auth.empty()) f.line("auth %s", auth);
  ovpn::data_ciphers(f, "openvpncl");
  if (nvram_matchi("openvpncl_upauth", 1) && !p2p)
    f.raw("auth-user-pass /tmp/openvpncl/credentials\n");
  remote_line(f, "openvpncl_remoteip", "openvpncl_remoteport");
  if (nvram_matchi("openvpncl_multirem", 1)) {
    f.raw("server-poll-timeout 20\n");
    if (nvram_matchi("openvpncl_randomsrv", 1)) f.raw("remote-random\n");
    // The first server has unnumbered settings, so the extra ones run from 2 to 5. An entry needs
    // both host and port; checking here skips an unused slot before its values are validated.
    for (int i = 2; i <= 5; ++i) {
      std::string h = fmt::sprintf("openvpncl_remoteip%d", i);
      std::string p = fmt::sprintf("openvpncl_remoteport%d", i);
      if (set(h.c_str()) && set(p.c_str())) remote_line(f, h, p);
    }
  }
  std::string scramble =
      val::setting(kTag, "openvpncl_scramble", val::kLine, ovpn::room("scramble"));
  if (!scramble.empty() && scramble != "off") {
    if (scramble == "obfuscate")
      f.line(
          "scramble %s %s", "obfuscate",
          val::setting(kTag, "openvpncl_scrmblpw", val::kLine, ovpn::room("scramble obfuscate")));
    else
      f.line("scramble %s", scramble);
  }
  ovpn::compression(f, "openvpncl");
  // redirect-private sets up the routes around the tunnel without moving the default gateway. On a
  // tun device the pull-filter also discards a redirect-gateway pushed by the server, which would
  // otherwise send all traffic into the tunnel and not just the listed sources.
  if (policy_on() && nvram_match("openvpncl_spbr", "1")) {
    f.raw("redirect-private def1\n");
    f.raw(tap() ? "ifconfig-noexec\n" : "pull-filter ignore \"redirect-gateway\"\n");
  }
  std::string tlscip =
      val::setting(kTag, "openvpncl_tlscip", ovpn::kWord, ovpn::room("tls-cipher"));
  if (!nvram_match("openvpncl_auth", "none") && ovpn::has_tls_ciphers(tlscip) && !p2p)
    f.raw("tls-client\n");
  std::string mtu = val::setting(kTag, "openvpncl_mtu", val::kUint16);
  if (!mtu.empty() && mtu != "0") f.line("tun-mtu %s", mtu);
  std::string fragment = val::setting(kTag, "openvpncl_fragment", val::kUint16);
  // OpenVPN accepts fragment over UDP only, so with TCP the value is ignored and path MTU
  // discovery is asked for instead. mssfix has no argument here and so is written only beside a
  // fragment size.
  if (!fragment.empty() && udp) {
    f.line("fragment %s", fragment);
    if (nvram_matchi("openvpncl_mssfix", 1)) f.raw("mssfix\n");
  } else {
    f.raw("mtu-disc yes\n");
  }
  if (nvram_matchi("openvpncl_certtype", 1) && !p2p) f.raw("remote-cert-tls server\n");
  if (udp) f.raw("fast-io\n");
  ovpn::tls_key(f, "openvpncl", "/tmp/openvpncl", 1);
  if (ovpn::has_tls_ciphers(tlscip) && !p2p) f.line("tls-cipher %s", tlscip);
  if (nvram_matchi("wshaper_enable", 1)) f.raw("passtos\n");
  f.raw("route-up /tmp/openvpncl/route-up.sh\nroute-pre-down /tmp/openvpncl/route-down.sh\n");
  // The user's own lines come last, after the generated ones. dns_part later searches the finished
  // file for "dhcp-option DNS" lines, which is how servers entered here are told from those the
  // peer pushed.
  ovpn::free_text(f, "openvpncl_config");
  return f.write();
}

// ---- route-up.sh and route-down.sh ---------------------------------------

// Rules of the firewall script: each deleted first (errors discarded), then
// inserted.
void fw_rule(ConfFile& f, const std::string& spec_d, const std::string& spec_i) {
  f.line("%s 2>/dev/null", spec_d);
  f.line("%s", spec_i);
}

const char* kMulticastD = "ebtables -t nat -D POSTROUTING -o $dev --pkttype-type multicast -j DROP";
const char* kMulticastI = "ebtables -t nat -I POSTROUTING -o $dev --pkttype-type multicast -j DROP";
// The tunnel's own address answers only from inside the tunnel. Only that
// address: the rest of the tunnel's network (the server, its other clients,
// a tap tunnel's whole remote LAN) is what the LAN reaches through it.
const char* kRawD = "iptables -t raw -D PREROUTING ! -i $dev -d \"$ifconfig_local\" -j DROP";
const char* kRawI = "iptables -t raw -I PREROUTING ! -i $dev -d \"$ifconfig_local\" -j DROP";

// The DNS servers the server pushed, as "dhcp-option DNS <address>" in
// $foreign_option_<n>. They come from the peer: only digits and dots pass.
const char* kCollectDns =
    "vpn_dns=\"\"\n"
    "i=1\n"
    "while [ $i -le 100 ]; do\n"
    "  eval opt=\\\"\\$foreign_option_$i\\\"\n"
    "  [ -z \"$opt\" ] && break\n"
    "  case \"$opt\" in\n"
    "    \"dhcp-option DNS \"*)\n"
    "      a=\"${opt#dhcp-option DNS }\"\n"
    "      case \"$a\" in\n"
    "        \"\"|*[!0-9.]*) ;;\n"
    "        *) vpn_dns=\"$vpn_dns $a\" ;;\n"
    "      esac ;;\n"
    "  esac\n"
    "  i=$((i + 1))\n"
    "done\n"
    "vpn_dns=\"${vpn_dns# }\"\n";

void dns_part(ConfFile& f) {
  f.raw(kCollectDns);
  f.raw("if [ -n \"$vpn_dns\" ]; then\n");
  // The resolver file is saved before the next step overwrites it, because route-down.sh restores
  // it from this copy.
  f.raw("  if own /tmp/resolv.dnsmasq; then put /tmp/resolv.dnsmasq_isp < /tmp/resolv.dnsmasq; fi\n");
  // In mode 1 with split DNS the router itself goes on asking the provider's servers, and only the
  // listed sources are redirected to the tunnel's server by the DNAT rules below.
  bool keep_isp = nvram_match("openvpncl_spbr", "1") && nvram_matchi("openvpncl_splitdns", 1);
  if (!keep_isp) {
    f.raw("  for d in $vpn_dns; do echo \"nameserver $d\"; done | put /tmp/resolv.dnsmasq\n");
    f.raw("  nvram set openvpn_get_dns=\"$vpn_dns\"\n");
  }
  // Each pushed server gets a host route through the tunnel, so that lookups do not leave by the
  // WAN. A server that openvpn.conf names itself is passed over.
  f.raw(
      "  for d in $vpn_dns; do\n"
      "    grep -qx \"dhcp-option DNS $d\" /tmp/openvpncl/openvpn.conf || "
      "ip route add \"$d\" via \"$route_vpn_gateway\" dev \"$dev\"\n"
      "  done\n");
  if (split_dns()) {
    // Mode 2 sends the listed sources' lookups to the WAN's server, mode 1
    // to the tunnel's.
    std::string target = "${vpn_dns%% *}";
    if (nvram_match("openvpncl_spbr", "2")) {
      std::string wan_dns;
      // The first word of wan_dns is taken if it is an IPv4 address, else that of wan_get_dns. If
      // neither gives one, target stays empty and no DNAT rule is written.
      for (const char* key : {"wan_dns", "wan_get_dns"}) {
        if (!wan_dns.empty()) break;
        auto w = foreach_words(nvram_safe_get(key));
        if (!w.empty() && val::ipv4(w[0])) wan_dns = w[0];
      }
      target = wan_dns;
    }
    f.raw("  logger -t openvpn \"OpenVPN split DNS invoked\"\n");
    if (!target.empty()) {
      // In mode 1 the target is the shell's "${vpn_dns%% *}", the first
      // pushed server: a value of the line, never part of a format, where
      // one more pass would halve its "%%" and keep every server but the last.
      // Each deleted before it is inserted, as the script's other rules:
      // the firewall build runs the script again, also while this one
      // runs it, and a second copy would outlive the undo list's delete.
      const char* dnat =
          "  echo \"iptables -t nat %s PREROUTING %s -p %s --dport 53 -j DNAT --to %s%s\" | add %s";
      for (const auto& s : policy_sources(nullptr)) {
        for (const char* proto : {"udp", "tcp"}) {
          // Each source and protocol gives three lines: a delete and an insert for the firewall
          // script, and a delete for the undo list that route-down.sh runs. Two sources thus make
          // twelve lines. The echo is double-quoted, so the shell puts in the server's address
          // when route-up.sh runs.
          f.line(dnat, "-D", s.match, proto, target, " 2>/dev/null", kFwScript);
          f.line(dnat, "-I", s.match, proto, target, "", kFwScript);
          f.line(dnat, "-D", s.match, proto, target, "", "/tmp/OVPNDEL");
        }
      }
    }
  }
  f.raw("else\n  logger -p user.warning -t openvpn \"OpenVPN No VPN DNS servers available\"\nfi\n");
}

// Appends a chain to the firewall script that accepts the listed sources and ports on their way to
// the WAN. The jump is inserted at the head of FORWARD, before the DROP that general_kill_switch
// placed there at the start, and whatever the chain does not accept goes on to that DROP.
void escape_part(ConfFile& f) {
  f.raw("logger -t openvpn \"OpenVPN firewall PBR via WAN escape\"\n");
  f.raw("add /tmp/openvpncl_fw.sh << EOF\niptables -N vpn-pbr 2>/dev/null\n");
  std::vector<std::string> ports;
  for (const auto& s : policy_sources(&ports)) f.line("iptables -A vpn-pbr %s -j ACCEPT", s.match);
  // iptables takes a port match only together with a protocol, so "--dport 443" becomes one tcp
  // and one udp rule.
  for (const auto& p : ports) {
    f.line("iptables -A vpn-pbr -p tcp %s -j ACCEPT", p);
    f.line("iptables -A vpn-pbr -p udp %s -j ACCEPT", p);
  }
  // The here-document's EOF is unquoted, so get_wanface runs while route-up.sh does and the
  // firewall script holds the resulting name.
  std::string jump = fmt::sprintf("FORWARD %s-o $(get_wanface) -j vpn-pbr", lan_match());
  f.line("iptables -D %s 2>/dev/null", jump);
  f.line("iptables -I %s", jump);
  f.raw("EOF\n");
}

// Builds the script OpenVPN runs once the tunnel is up. Values known now are written in; $dev,
// $ifconfig_local and $route_vpn_gateway come from the environment OpenVPN gives the script.
bool write_route_up() {
  ConfFile f("/tmp/openvpncl/route-up.sh", 0700, kTag);
  std::string dev = device();
  f.raw("#!/bin/sh\n");
  f.raw(fixed_name_functions("/tmp/openvpncl"));
  if (bridged()) {
    f.line("brctl addif br0 %s", dev);
    f.line("ifconfig %s 0.0.0.0 up", dev);
    std::string ip = val::setting(kTag, "openvpncl_ip", val::kIpv4);
    std::string mask = val::setting(kTag, "openvpncl_mask", val::kNetmask);
    if (!ip.empty() && !mask.empty()) f.line("ifconfig %s %s netmask %s up", dev, ip, mask);
  }
  // The firewall restart and the pause come before this script adds rules of its own, so that the
  // rebuild does not wipe them.
  if (nvram_matchi("wshaper_enable", 1))
    f.raw("startservice set_routes -f\nrestart firewall\nsleep 5\n");
  // put begins the firewall script anew. The parts after this here-document append to it, and it
  // is made executable and run only after the last of them, so a new rule has to be added before
  // that chmod.
  f.raw("put /tmp/openvpncl_fw.sh << EOF\n#!/bin/sh\n");
  if (nvram_matchi("openvpncl_nat", 1))
    fw_rule(f, "iptables -t nat -D POSTROUTING -o $dev -j MASQUERADE",
            "iptables -t nat -I POSTROUTING -o $dev -j MASQUERADE");
  if (nvram_match("openvpncl_mit", "1")) fw_rule(f, kRawD, kRawI);
  if (multicast_block()) {
    f.raw("insmod ebtables\ninsmod ebtable_filter\ninsmod ebtable_nat\ninsmod ebt_pkttype\n");
    fw_rule(f, kMulticastD, kMulticastI);
  }
  // With the tunnel's firewall off, new connections from the far side are accepted both to the
  // router (INPUT) and through it (FORWARD).
  if (nvram_matchi("openvpncl_fw", 0) && tun()) {
    fw_rule(f, "iptables -D INPUT -i $dev -m state --state NEW -j ACCEPT",
            "iptables -I INPUT -i $dev -m state --state NEW -j ACCEPT");
    fw_rule(f, "iptables -D FORWARD -i $dev -m state --state NEW -j ACCEPT",
            "iptables -I FORWARD -i $dev -m state --state NEW -j ACCEPT");
  }
  f.raw("EOF\n");
  if (tun()) dns_part(f);
  if (pbr_escape()) escape_part(f);
  f.raw("chmod +x /tmp/openvpncl_fw.sh\n/tmp/openvpncl_fw.sh\n");
  if (policy_on()) {
    // policy_routing already installed these rules at the start. They are removed one by one until
    // the delete fails, then added again, so a reconnect does not double them; the count of 1000
    // bounds the loop.
    f.raw(
        "i=0\nwhile [ $i -lt 1000 ] && ip rule del table 10 2>/dev/null; do i=$((i + 1)); done\n");
    for (const auto& r : policy_rules(false)) {
      std::string words;
      for (const auto& w : r) words += shell_quote(w) + " ";
      f.line("ip rule add %stable 10", words);
    }
    if (tun()) {
      // Together the two halves cover all IPv4 addresses, and being more specific they win over
      // the table's default without replacing it. Mode 2 does not get them, so its listed sources
      // keep the default set by policy_routing.
      if (nvram_match("openvpncl_spbr", "1")) {
        f.raw("ip route add 0.0.0.0/1 via \"$route_vpn_gateway\" table 10\n");
        f.raw("ip route add 128.0.0.0/1 via \"$route_vpn_gateway\" table 10\n");
      }
      // The main table is copied again because the start did so before the tunnel had its routes.
      // Routes already in table 10 fail quietly, and $route is unquoted so that it splits into
      // words.
      f.raw(
          "ip route show | grep -Ev '^(default|0\\.0\\.0\\.0/1|128\\.0\\.0\\.0/1) ' | "
          "while read -r route; do ip route add $route table 10 2>/dev/null; done\n");
    }
    f.raw("ip route flush cache\n");
    f.raw(
        "printf '%s\\n' \"$ifconfig_remote\" \"$route_vpn_gateway\" \"$ifconfig_local\" | "
        "add /tmp/gateway.txt\n");
  }
  f.raw("exit 0\n");
  return f.write();
}

// Undoes what route-up.sh did. OpenVPN calls it before it removes the routes, while $dev still
// exists. The same conditions are tested here from the settings, so a step added to one script
// needs its counterpart in the other.
bool write_route_down() {
  ConfFile f("/tmp/openvpncl/route-down.sh", 0700, kTag);
  std::string dev = device();
  f.raw("#!/bin/sh\n");
  f.raw(fixed_name_functions("/tmp/openvpncl"));
  if (bridged()) {
    f.line("brctl delif br0 %s", dev);
    f.line("ifconfig %s down", dev);
  } else if (tap() && set("openvpncl_ip")) {
    f.raw("ifconfig $dev down\n");
  }
  if (nvram_matchi("openvpncl_nat", 1))
    f.raw("iptables -t nat -D POSTROUTING -o $dev -j MASQUERADE\n");
  if (nvram_matchi("openvpncl_fw", 0) && tun())
    f.raw(
        "iptables -D INPUT -i $dev -m state --state NEW -j ACCEPT\n"
        "iptables -D FORWARD -i $dev -m state --state NEW -j ACCEPT\n");
  // The setting is read when the script runs, not when it is written. If the tunnel merely drops,
  // the client is still enabled and the rules stay, so the listed sources keep going to table 10
  // and its default.
  if (set("openvpncl_route"))
    f.raw(
        "if [ \"$(nvram get openvpncl_enable)\" = \"0\" ]; then\n"
        "  i=0\n"
        "  while [ $i -lt 1000 ] && ip rule del table 10 2>/dev/null; do i=$((i + 1)); done\n"
        "  ip route flush table 10\n"
        "  ip route flush cache\n"
        "fi\n");
  if (tun())
    f.raw(
        "if own /tmp/resolv.dnsmasq_isp; then put /tmp/resolv.dnsmasq < /tmp/resolv.dnsmasq_isp; fi\n"
        "nvram unset openvpn_get_dns\n");
  if (nvram_match("openvpncl_mit", "1")) f.line("%s", kRawD);
  // The list is removed once run because route-up.sh appends to it; otherwise the next connection
  // would collect the old deletes as well.
  if (nvram_match("openvpncl_splitdns", "1"))
    f.raw("if own /tmp/OVPNDEL; then sh /tmp/OVPNDEL; fi\nrm -f /tmp/OVPNDEL\n");
  // The order counts: iptables refuses to delete a chain that is still referenced or not empty, so
  // the jump goes first, then the chain's rules, then the chain.
  if (nvram_matchi("openvpncl_killswitch", 1) && nvram_match("openvpncl_spbr", "2")) {
    f.line("iptables -D FORWARD %s-o $(get_wanface) -j vpn-pbr", lan_match());
    f.raw("iptables -F vpn-pbr\niptables -X vpn-pbr\n");
  }
  if (multicast_block()) f.line("%s", kMulticastD);
  f.raw("ip route flush cache\nexit 0\n");
  return f.write();
}

bool write_policy_ips() {
  ConfFile f("/tmp/openvpncl/policy_ips", 0644, kTag);
  for (const auto& r : policy_rules(false)) {
    std::string line;
    for (const auto& w : r) line += (line.empty() ? "" : " ") + w;
    f.line("%s", line);
  }
  return f.write();
}

// auth-user-pass expects the name on the first line and the password on the second. Mode 0600
// keeps both from other users.
bool write_credentials() {
  ConfFile f("/tmp/openvpncl/credentials", 0600, kTag);
  f.line("%s", nvram_safe_get("openvpncl_user"));
  f.line("%s", nvram_safe_get("openvpncl_pass"));
  return f.write();
}

// The DNS setting is cleared before the process check, so it goes even when stop_process returns
// 0. In that case the key files, table 10 and the kill-switch rule are all left as they are.
void stop_client(bool unset_dns) {
  if (unset_dns) nvram_unset("openvpn_get_dns");
  if (stop_process("openvpn", "OpenVPN daemon (Client)") == 0) return;
  for (const auto& k : kKeyFiles) sys::remove(k.path);
  for (const char* f : {"/tmp/openvpncl/openvpn.conf", "/tmp/openvpncl/route-up.sh",
                        "/tmp/openvpncl/route-down.sh", kFwScript, "/tmp/OVPNDEL"})
    sys::remove(f);
  flush_pbr_table();
  std::string wan = wan_face();
  if (!wan.empty()) eval_va("iptables", "-D", "FORWARD", "-o", wan, "-j", "DROP");
  eval_va("/usr/bin/controlovpnwdog.sh", "0");
}

}  // namespace

void flush_pbr_table() {
  eval_va("ip", "route", "flush", "table", "10");
  // One call deletes one rule, so it repeats until a delete fails: three rules take four calls.
  // The cap keeps the loop finite should the command go on succeeding.
  for (int i = 0; i < 1000; ++i)
    if (eval_va_silence("ip", "rule", "delete", "from", "0/0", "to", "0/0", "table", "10") != 0)
      break;
}

int start_openvpn() {
  if (!nvram_matchi("openvpncl_enable", 1)) return 0;
  insmod("tun");
  qn_loginfo(kTag, "OpenVPN daemon (Client) starting/restarting...\n");
  sys::private_dir("/tmp/openvpncl", 0700);
  sys::chmod("/tmp/openvpncl", 0700);
  for (const auto& k : kKeyFiles) ovpn::key_file(k.path, k.key, k.mode);
  // Routing and kill switch are set before the daemon runs, so their rules already hold while the
  // tunnel is being built.
  if (policy_on()) policy_routing();
  if (wan_protocol().off())
    qn_loginfo(kTag,
               "Router is not in Gateway mode, WAP detected will try to adjust firewall rules but "
               "checking is necessary!");
  // Mode 1 is left out because its kill switch is the prohibit route in table 10; a DROP for the
  // whole WAN would also cut off the sources that are not listed.
  if (nvram_matchi("openvpncl_killswitch", 1) && !nvram_match("openvpncl_spbr", "1"))
    general_kill_switch();
  if (nvram_matchi("openvpncl_upauth", 1)) write_credentials();
  if (policy_on()) write_policy_ips();
  // The daemon is not started without its complete set of files. The routing and kill-switch rules
  // set above stay in force then.
  if (!write_config() || !write_route_up() || !write_route_down()) return 0;
  run_openvpn("openvpn", "openvpncl");
  if (nvram_matchi("openvpncl_wdog", 1)) eval_va("/usr/bin/controlovpnwdog.sh", "1");
  return 0;
}

int stop_openvpn() {
  stop_client(true);
  return 0;
}

// Unlike stop_openvpn, this keeps openvpn_get_dns and does nothing when the client is disabled.
int stop_openvpn_wandone() {
  if (nvram_matchi("openvpncl_enable", 1)) stop_client(false);
  return 0;
}
