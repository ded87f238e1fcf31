// The nat section of the rule file: DNS redirection, remote access, the
// forwards of every kind with their deferred FORWARD accepts, the DMZ host,
// source and hairpin translation; and the port triggers of the filter
// section.
#include <arpa/inet.h>

#include <bit>
#include <cstdint>

#include "firewall/internal.h"
#include "firewall/rulefile.h"
#include "platform/inet.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace {

// The two ends are handled apart because shifting a 32-bit value by 32 or more is undefined in
// C++; bits 0 would do just that. mask_of(24) shifts by 8 and gives 0xffffff00.
uint32_t mask_of(int bits) { return bits <= 0 ? 0 : (bits >= 32 ? ~0U : ~0U << (32 - bits)); }

// The trailing blank separates the blocks, so callers can cut the finished list with
// foreach_words.
void append_block(std::string& out, uint32_t a, int bits) {
  out += fmt::sprintf("%u.%u.%u.%u/%d ", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff,
                      bits);
}

// Splits s..e recursively and appends the blocks in ascending order; s must not be above e, which
// range_to_cidr_list checks. For .10 to .20 the shared prefix is 27 bits, so the range splits at
// .15/.16: the lower part gives .10/31 and .12/30, the upper part .16/30 and .20/32.
void cidr_blocks(uint32_t s, uint32_t e, std::string& out) {
  // n is the number of leading bits both ends share, so s and e lie in one /n block and first
  // differ in the bit right after it.
  int n = s == e ? 32 : std::countl_zero(s ^ e);
  // With 31 shared bits the ends differ only in the last bit, so s is even and e is s + 1: exactly
  // a /31. With 32 it is a single address. Stopping here also keeps n + 1 at 31 or less below, so
  // each half holds at least two addresses.
  if (n >= 31) {
    append_block(out, s, n);
    return;
  }
  uint32_t net = s & mask_of(n);
  uint32_t bcast = net | ~mask_of(n);
  if (s == net && e == bcast) {
    append_block(out, net, n);
    return;
  }
  // The /n block is cut into two /(n + 1) halves, net..b1 and b1 + 1..bcast. As s and e differ in
  // the bit after the prefix, s is in the lower half and e in the upper one, so each half can be
  // covered on its own.
  uint32_t n1 = net;
  uint32_t b1 = net | ~mask_of(n + 1);
  // Only the last address of the lower half is wanted, or all of it, or a tail of it that needs
  // further splitting. The upper half below mirrors this with e.
  if (s == b1)
    append_block(out, s, 32);
  else if (s == n1)
    append_block(out, n1, n + 1);
  else
    cidr_blocks(s, b1, out);
  uint32_t n2 = b1 + 1;
  if (e == n2)
    append_block(out, e, 32);
  else if (e == bcast)
    append_block(out, n2, n + 1);
  else
    cidr_blocks(n2, e, out);
}

// True for the dual PPPoE start, and for a tunnel protocol only when wan_dualaccess is 1. The
// forwards then add rules for the link interface, and source_translation adds one for its address.
bool is_dual_access() {
  const wanproto::Proto& proto = wan_protocol();
  return proto.start == wanproto::Start::PppoeDual ||
         (proto.tunnel() && nvram_matchi("wan_dualaccess", 1));
}

// The link interface of a dual-access WAN; "" when none usable.
std::string dual_access_if() {
  std::string ifn = nvram_safe_get("wan_ifname");
  // The second name is a fallback for an empty wan_ifname only; a wan_ifname that is no valid
  // interface name is refused rather than replaced.
  if (ifn.empty()) ifn = nvram_safe_get("wan_ifname2");
  // An empty name is returned without a report, since it only means that no link interface is set;
  // the callers leave out the link rules then.
  if (ifn.empty() || val::ifname(ifn)) return ifn;
  val::refuse_entry("firewall", "wan_ifname", ifn, val::kIfname);
  return {};
}

// A "both" entry answers yes for tcp and for udp, so callers test the two in separate ifs, not in
// an else chain, and write a rule for each.
bool proto_has(std::string_view proto, std::string_view p) { return proto == p || proto == "both"; }

// An address with the prefix length of a mask, both from settings; nullopt
// when either is not a dotted quad.
std::optional<std::pair<std::string, int>> subnet_of(std::string_view addr_key,
                                                     std::string_view mask_key) {
  std::string addr = nvram_safe_get(addr_key);
  std::string mask = nvram_safe_get(mask_key);
  if (!val::ipv4(addr) || !val::netmask(mask)) return std::nullopt;
  return std::make_pair(addr, getmask(mask));
}

// ---- remote access --------------------------------------------------------

void remote_access_rules(const std::string& lan_ip) {
  const FwValues& run = fw_run();
  // Either setting opens remote access to every source: remote_ip_any at 1, or a remote_ip that
  // begins with 0.0.0.0. Otherwise remote_ip holds a start address and an end, separated by a
  // blank.
  bool remote_any = nvram_default_get("remote_ip_any", "1") == "1" ||
                    nvram_default_get("remote_ip", "0.0.0.0 0").starts_with("0.0.0.0");
  auto blocks = [&]() -> std::vector<std::string> {
    // One empty block makes the loop in redirect run exactly once, with the format that has no
    // source match.
    if (remote_any) return {""};
    auto words = foreach_words(nvram_safe_get("remote_ip"));
    std::string end = words.size() >= 2 ? get_complete_ip(words[0], words[1]) : "";
    std::vector<std::string> out;
    if (!end.empty()) out = foreach_words(range_to_cidr_list(words[0], end));
    // A range that gives no blocks is refused and the list stays empty, so redirect writes no rule
    // at all instead of one without a source match.
    if (out.empty())
      val::refuse_entry("firewall", "remote_ip", nvram_safe_get("remote_ip"),
                        "not an address range");
    return out;
  };
  // The two formats must take their arguments in the same order, except that src_fmt starts with
  // the source block. Without a WAN port or a LAN address nothing is written, as the rule would
  // lack its match or its target.
  auto redirect = [&](const char* any_fmt, const char* src_fmt, const std::string& wanport,
                      const std::string& target) {
    if (wanport.empty() || lan_ip.empty()) return;
    for (const auto& b : blocks()) {
      if (remote_any)
        fw_rules().chain("PREROUTING", any_fmt, run.wanaddr, wanport, lan_ip, target);
      else
        fw_rules().chain("PREROUTING", src_fmt, b, run.wanaddr, wanport, lan_ip, target);
    }
  };
  if (run.remote_web)
    redirect("-p tcp -d %s --dport %s -j DNAT --to-destination %s:%s",
             "-p tcp -s %s -d %s --dport %s -j DNAT --to-destination %s:%s",
             val::setting("firewall", "http_wanport", val::kPort), std::to_string(run.web_lanport));
  if (run.remote_ssh) {
    // This is the port the SSH service listens on and the target of the translation, so it has to
    // be valid before the outside port sshd_wanport is even looked at.
    std::string sshd_port = val::setting("firewall", "sshd_port", val::kPort);
    if (!sshd_port.empty())
      redirect("-p tcp -d %s --dport %s -j DNAT --to-destination %s:%s",
               "-p tcp -s %s -d %s --dport %s -j DNAT --to-destination %s:%s",
               val::setting("firewall", "sshd_wanport", val::kPort), sshd_port);
  }
  if (run.remote_telnet)
    redirect("-p tcp -d %s --dport %s -j DNAT --to-destination %s:%s",
             "-p tcp -s %s -d %s --dport %s -j DNAT --to-destination %s:%s",
             val::setting("firewall", "telnet_wanport", val::kPort), "23");
}

// ---- port-range forwards ----------------------------------------------------

void port_range_forwards() {
  const FwValues& run = fw_run();
  bool dual = is_dual_access();
  std::string dual_if = dual ? dual_access_if() : "";
  const std::string dmz_host = fw_dmz_host();
  // A thousand forwards on a large configuration: each entry's fields are
  // cut once, and the entries are looked at where the setting holds them.
  const std::string forwards = nvram_safe_get("forward_port");
  // The entries and their fields are views into forwards, so that string must stay alive and
  // unchanged throughout the loop.
  for (std::string_view entry : words(forwards)) {
    const auto field = split(entry, AnyOf{ENTRY_SEPS});
    // Fields 1 to 5 are state, protocol, first port, last port and target; field 0 is not used
    // here. An entry with fewer than six is skipped without a report.
    if (field.size() < 6) continue;
    std::string_view state = field[1], proto = field[2];
    std::string first(field[3]), last(field[4]), target(field[5]);
    if (!val::port_pair(first, last)) {
      val::refuse_entry("firewall", "forward_port", entry, "not a port range");
      continue;
    }
    if (!val::ipv4(target)) {
      // A target may also be just the host number in the LAN: with the prefix "192.168.1." the
      // target "20" becomes 192.168.1.20. The limits 1 to 254 leave out the network and broadcast
      // numbers of a /24.
      auto octet = val::number(target, 1, 254);
      if (!octet || !fw_lan_prefix_ok()) {
        val::refuse_entry("firewall", "forward_port", entry, "target is not an address");
        continue;
      }
      // The number as such: "025" is 25, never an octal 21 to the loader.
      target = run.lan_prefix + std::to_string(*octet);
    }
    // Any state but the exact word "off" counts as enabled.
    bool enabled = state != "off";
    // The DMZ host gets everything anyway; a disabled forward to it must
    // not cut it off.
    bool to_dmz = !dmz_host.empty() && target == dmz_host;
    if (proto_has(proto, "tcp")) {
      if (enabled) {
        // No port follows the target address, so the connection keeps the destination port it came
        // with. The accept is deferred because it belongs in the filter table, and it names the
        // inner address because FORWARD sees the packet after this translation.
        fw_rules().chain("PREROUTING", "-p tcp -d %s --dport %s:%s -j DNAT --to-destination %s",
                         run.wanaddr, first, last, target);
        // On the link of a dual-access WAN the rule matches by interface instead of by
        // run.wanaddr, so it also catches connections sent to the link's own address.
        if (dual && !dual_if.empty())
          fw_rules().chain("PREROUTING", "-i %s -p tcp --dport %s:%s -j DNAT --to-destination %s",
                           dual_if, first, last, target);
        fw_rules().defer("-A FORWARD -p tcp -m tcp -d %s --dport %s:%s %s -j %s\n", target, first,
                         last, kTranslated, run.log_accept);
      } else if (!to_dmz) {
        fw_rules().defer("-A FORWARD -p tcp -m tcp -d %s --sport %s:%s -j %s\n", target, first,
                         last, run.log_drop);
      }
    }
    if (proto_has(proto, "udp")) {
      if (enabled) {
        fw_rules().chain("PREROUTING", "-p udp -d %s --dport %s:%s -j DNAT --to-destination %s",
                         run.wanaddr, first, last, target);
        if (dual && !dual_if.empty())
          fw_rules().chain("PREROUTING",
                           "-i %s -p udp -m udp --dport %s:%s -j DNAT --to-destination %s", dual_if,
                           first, last, target);
        fw_rules().defer("-A FORWARD -p udp -m udp -d %s --dport %s:%s %s -j %s\n", target, first,
                         last, kTranslated, run.log_accept);
      } else if (!to_dmz) {
        fw_rules().defer("-A FORWARD -p udp -m udp -d %s --dport %s:%s -j %s\n", target, first,
                         last, run.log_drop);
      }
    }
  }
}

// ---- port forwards with port translation ----------------------------------

void port_forward_spec_rule(const std::string& proto, const std::string& src,
                            std::string_view wan_addr, const std::string& ext_port,
                            const std::string& target, const std::string& int_port,
                            const std::string& lan_ip, const std::string& dual_if) {
  std::string addr(wan_addr);
  // A forward to the router's own LAN address is delivered locally and passes INPUT, not FORWARD,
  // so its accept has to go there. An empty lan_ip never matches, since the caller has checked
  // that target is an address.
  bool to_router = target == lan_ip;
  if (!src.empty()) {
    fw_rules().chain("PREROUTING",
                     "-p %s -m %s -s %s -d %s --dport %s -j DNAT --to-destination %s:%s", proto,
                     proto, src, addr, ext_port, target, int_port);
  } else {
    fw_rules().chain("PREROUTING", "-p %s -m %s -d %s --dport %s -j DNAT --to-destination %s:%s",
                     proto, proto, addr, ext_port, target, int_port);
  }
  if (!dual_if.empty())
    fw_rules().chain("PREROUTING", "-i %s -p %s -m %s --dport %s -j DNAT --to-destination %s:%s",
                     dual_if, proto, proto, ext_port, target, int_port);
  if (!src.empty()) {
    // The accept for the router goes in with -I, at the head of INPUT, so rules already in that
    // chain cannot decide first. The forward to a LAN host is appended in order.
    if (to_router)
      fw_rules().defer("-I INPUT -p %s -m %s -s %s -d %s --dport %s %s -j %s\n", proto, proto,
                       src, target, int_port, kTranslated, fw_run().log_accept);
    else
      fw_rules().defer("-A FORWARD -p %s -m %s -s %s -d %s --dport %s %s -j %s\n", proto, proto,
                       src, target, int_port, kTranslated, fw_run().log_accept);
  } else {
    if (to_router)
      fw_rules().defer("-I INPUT -p %s -m %s -d %s --dport %s %s -j %s\n", proto, proto, target,
                       int_port, kTranslated, fw_run().log_accept);
    else
      fw_rules().defer("-A FORWARD -p %s -m %s -d %s --dport %s %s -j %s\n", proto, proto, target,
                       int_port, kTranslated, fw_run().log_accept);
  }
}

}  // namespace

// ---- shared helpers -----------------------------------------------------------

std::string range_to_cidr_list(std::string_view start, std::string_view end) {
  std::string out;
  // The blocks are written from the numbers, so a leading zero ("010")
  // means ten here, as the user meant it.
  if (!sv_valid_ipaddr(start) || !sv_valid_ipaddr(end)) return out;
  const uint32_t s = inet_quad_value(start);
  const uint32_t e = inet_quad_value(end);
  if (s > e) return out;
  out.reserve(size_t{62} * 19);
  cidr_blocks(s, e, out);
  return out;
}

bool has_own_subnet(std::string_view ifname) {
  return nvram_nmatch("0", "%s_bridged", ifname) || isbridge(ifname);
}

// ---- nat writers ----------------------------------------------------------------

void dns_redirect_rules(std::string_view wan_if, std::string_view ifs) {
  const FwValues& run = fw_run();
  std::string lan_ip = val::setting("firewall", "lan_ipaddr", val::kIpv4);
  std::string lan_if = nvram_safe_get("lan_ifname");
  // The LAN is redirected to the router only while dnsmasq is enabled. The loop over the other
  // interfaces does not depend on that, as each of them may name its own server.
  if (nvram_matchi("dnsmasq_enable", 1) && !run.lanface.empty() && !lan_ip.empty()) {
    if (nvram_matchi("dns_redirectdot", 1)) {
      // The port is written out because it changes from 853 to 53; the port 53 rules below give
      // only the address and keep the port.
      fw_rules().chain("PREROUTING", "-i %s -p udp --dport 853 -j DNAT --to %s:53", run.lanface,
                       lan_ip);
      fw_rules().chain("PREROUTING", "-i %s -p tcp --dport 853 -j DNAT --to %s:53", run.lanface,
                       lan_ip);
    }
    if (nvram_matchi("dns_redirect", 1)) {
      fw_rules().chain("PREROUTING", "-i %s -p udp --dport 53 -j DNAT --to %s", run.lanface,
                       lan_ip);
      fw_rules().chain("PREROUTING", "-i %s -p tcp --dport 53 -j DNAT --to %s", run.lanface,
                       lan_ip);
    }
  }
  for (const auto& ifn : foreach_words(ifs)) {
    // The LAN has its rules from the block above. When the WAN is down write_nat_table passes an
    // empty wan_if, so then no interface is left out as the WAN.
    if (ifn == wan_if || ifn == lan_if || !val::ifname(ifn)) continue;
    if (!nvram_nmatch("1", "%s_dns_redirect", ifn)) continue;
    std::string server = nvram_nget("%s_dns_ipaddr", ifn);
    // A missing, malformed or zero server falls back to the router's LAN address; if that is empty
    // too, the interface gets no redirection.
    if (server.empty() || !val::ipv4(server) || server == "0.0.0.0") server = lan_ip;
    if (server.empty()) continue;
    fw_rules().chain("PREROUTING", "-i %s -p udp --dport 53 -j DNAT --to %s", ifn, server);
    fw_rules().chain("PREROUTING", "-i %s -p tcp --dport 53 -j DNAT --to %s", ifn, server);
  }
}

void one_to_one_nat_rules(int side, std::string_view wan_if) {
  std::string face(wan_if);
  if (face.empty()) return;
  // Numbers the interface aliases, and counts only the entries that are used: if the second of
  // three is off, the third gets the label ending in ":1".
  int alias = 0;
  const std::string forwards = nvram_safe_get("forward_ip");
  for (std::string_view entry : words(forwards)) {
    const auto field = split(entry, AnyOf{ENTRY_SEPS});
    if (field.size() < 4 || field[1] == "off") continue;
    std::string pub(field[2]), lan(field[3]);
    if (!val::ipv4(pub) || !val::ipv4(lan)) {
      // Both sides walk the same setting during one build, so a bad entry is reported on side 0
      // only and not twice.
      if (side == 0) val::refuse_entry("firewall", "forward_ip", entry, "not an address pair");
      continue;
    }
    if (side == 0) {
      // A rebuild finds the aliases of the last build in place: ifconfig
      // would set each to what it holds (a process per address, some 200
      // on a large configuration).
      std::string label = fmt::sprintf("%s:%d", face, alias);
      if (sys::if_addr(label) != pub || sys::if_netmask(label) != "255.255.255.255")
        eval_va("ifconfig", label, pub, "netmask", "255.255.255.255", "up");
      fw_rules().chain("PREROUTING", "-i %s -d %s -j DNAT --to-destination %s", face, pub, lan);
      fw_rules().defer("-A FORWARD -d %s %s -j %s\n", lan, kTranslated, fw_run().log_accept);
    } else {
      // Gives the host's outgoing connections its own public address. source_translation calls
      // this side before it writes the general LAN rule, because the first matching nat rule
      // decides.
      fw_rules().chain("POSTROUTING", "-o %s -s %s -j SNAT --to-source %s", face, lan, pub);
    }
    ++alias;
  }
}

void upnp_forward_rules(std::string_view wan_if, std::string_view wan_addr,
                        std::string_view prefix) {
  if (!nvram_matchi("upnp_enable", 1)) return;
  // The clear request works once: the flag is removed, the stored mappings are wiped and this
  // build writes no UPnP rules.
  if (nvram_matchi("upnp_clear", 1)) {
    nvram_unset("upnp_clear");
    for (int n = 0; n < 1000; ++n) nvram_unset(fmt::sprintf("forward_port%d", n));
    nvram_set("forward_cur", "0");
    return;
  }
  // The mappings name their LAN host by its last octet only.
  if (!fw_lan_prefix_ok()) return;
  std::string face = wan_if.empty() ? std::string("br0") : std::string(wan_if);
  std::string addr(wan_addr);
  std::string pre(prefix);
  for (int n = 0; n < 50; ++n) {
    std::string v = nvram_nget("forward_port%d", n);
    // An empty slot is skipped and does not end the scan, since mappings in the middle may have
    // been removed.
    if (v.empty()) continue;
    // external ">" address ":" internal (":"|",") protocol (":"|",") state [rest]
    auto gt = v.find('>');
    if (gt == std::string::npos) continue;
    auto c1 = v.find(':', gt + 1);
    if (c1 == std::string::npos) continue;
    const auto rest = split(std::string_view(v).substr(c1 + 1), AnyOf{":,"});
    if (rest.size() < 3 || rest[2] == "off") continue;
    // Of a range such as "5000-5010" only the first port, 5000, is used, because each mapping
    // becomes a rule for a single port.
    auto first_port = [](const std::string& spec) {
      auto dash = spec.find('-');
      return dash == std::string::npos ? spec : spec.substr(0, dash);
    };
    std::string ext = first_port(v.substr(0, gt));
    std::string ip = v.substr(gt + 1, c1 - gt - 1);
    std::string in = first_port(std::string(rest[0]));
    std::string_view proto = rest[1];
    // Only the last octet of the stored address is kept and joined to the current LAN prefix. 0
    // and 255 are passed over, being the network and broadcast numbers of a /24.
    int octet = get_single_ip(ip, 3);
    if (octet == 0 || octet == 255) continue;
    if (!val::port(ext) || !val::port(in)) {
      val::refuse_entry("firewall", fmt::sprintf("forward_port%d", n), v, val::kPort);
      continue;
    }
    if (proto_has(proto, "tcp")) {
      fw_rules().chain("PREROUTING",
                       "-i %s -p tcp -d %s --dport %s -j DNAT --to-destination %s%d:%s", face, addr,
                       ext, pre, octet, in);
      // This accept goes into the separate chain upnp, not directly into FORWARD like those of the
      // other forwards.
      fw_rules().defer("-A upnp -p tcp -m tcp -d %s%d --dport %s %s -j %s\n", pre, octet, in,
                       kTranslated, fw_run().log_accept);
    }
    if (proto_has(proto, "udp")) {
      fw_rules().chain("PREROUTING",
                       "-i %s -p udp -d %s --dport %s -j DNAT --to-destination %s%d:%s", face, addr,
                       ext, pre, octet, in);
      fw_rules().defer("-A upnp -p udp -m udp -d %s%d --dport %s %s -j %s\n", pre, octet, in,
                       kTranslated, fw_run().log_accept);
    }
  }
}

void port_forward_spec_rules(std::string_view wan_addr, std::string_view forward_spec) {
  std::string lan_ip = val::setting("firewall", "lan_ipaddr", val::kIpv4);
  std::string dual_if = is_dual_access() ? dual_access_if() : "";
  for (std::string_view entry : words(forward_spec)) {
    const auto field = split(entry, AnyOf{ENTRY_SEPS});
    if (field.size() < 6 || field[1] == "off") continue;
    std::string_view proto = field[2];
    std::string ext(field[3]), target(field[4]), in(field[5]);
    // The seventh field is an optional source network; left empty, the forward takes connections
    // from any source.
    std::string src(field.size() > 6 ? field[6] : "");
    // The internal port is also the port match of the deferred accept,
    // so it is one port.
    if (!val::port_range(ext) || !val::port(in) || !val::ipv4(target) ||
        (!src.empty() && !val::ipv4_net(src))) {
      val::refuse_entry("firewall", "forward_spec", entry, "not a port, address or source network");
      continue;
    }
    if (proto_has(proto, "tcp"))
      port_forward_spec_rule("tcp", src, wan_addr, ext, target, in, lan_ip, dual_if);
    if (proto_has(proto, "udp"))
      port_forward_spec_rule("udp", src, wan_addr, ext, target, in, lan_ip, dual_if);
  }
}

void port_trigger_rules(std::string_view port_trigger) {
  for (const auto& entry : foreach_words(port_trigger)) {
    // Indexes 1 to 6 are read below: state, protocol, the triggering port range and the related
    // port range. An entry therefore needs seven fields.
    if (getentrycount(entry) < 7 || getentrybyidx(entry, 1) == "off") continue;
    std::string proto = getentrybyidx(entry, 2);
    std::string f = getentrybyidx(entry, 3);
    std::string l = getentrybyidx(entry, 4);
    std::string rf = getentrybyidx(entry, 5);
    std::string rl = getentrybyidx(entry, 6);
    if (!val::port_pair(f, l) || !val::port_pair(rf, rl)) {
      val::refuse_entry("firewall", "port_trigger", entry, "not a port range");
      continue;
    }
    if (proto == "tcp" || proto == "udp") {
      // The chain argument is empty because the rule text names its chain, trigger_out, itself.
      // The outgoing ports f to l are the trigger and rf to rl the ports related to it; --dport
      // takes them with a colon, the trigger options with a dash.
      fw_rules().chain(
          "",
          "trigger_out -p %s -m %s --dport %s:%s -j TRIGGER --trigger-type out --trigger-proto %s "
          "--trigger-match %s-%s --trigger-relate %s-%s",
          proto, proto, f, l, proto, f, l, rf, rl);
    } else if (proto == "both") {
      // Each protocol needs its own rule because --dport requires a -p match, while
      // --trigger-proto all makes either of them open the related ports for both.
      for (const char* p : {"tcp", "udp"})
        fw_rules().chain(
            "",
            "trigger_out -p %s --dport %s:%s -j TRIGGER --trigger-type out --trigger-proto all "
            "--trigger-match %s-%s --trigger-relate %s-%s",
            p, f, l, f, l, rf, rl);
    }
  }
}

namespace {

void source_translation(const std::string& lan_ip, bool wan_up) {
  const FwValues& run = fw_run();
  if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) {
    std::string tv = nvram_safe_get("tvnicfrom");
    std::string tvaddr = nvram_safe_get("tvnicaddr");
    if (val::ifname(tv) && val::ipv4(tvaddr))
      fw_rules().chain("POSTROUTING", "-o %s -j SNAT --to-source %s", tv, tvaddr);
    else
      val::refuse_entry("firewall", "tvnicfrom", tv + " " + tvaddr, "not an interface and address");
  }
  // br0_nat set to "0" switches off translation for the LAN as a whole: the one-to-one addresses,
  // the LAN subnet and the static routes.
  if (!run.wanface.empty() && wan_up && !nvram_match("br0_nat", "0")) {
    // Must come before the LAN subnet rule, which also matches these hosts and would give them
    // run.wanaddr instead of their own public address.
    one_to_one_nat_rules(1, run.wanface);
    std::string lan_mask = nvram_safe_get("lan_netmask");
    if (!lan_ip.empty())
      fw_rules().chain("POSTROUTING", "-s %s/%d -o %s -j SNAT --to-source %s", lan_ip,
                       getmask(lan_mask), run.wanface, run.wanaddr);
    for (const auto& entry : foreach_words(nvram_safe_get("static_route"))) {
      constexpr std::string_view seps = "><:,";
      std::string net = getentrybyidx_d(entry, 0, seps);
      std::string mask = getentrybyidx_d(entry, 1, seps);
      // Only routes whose sixth field is "1" are translated; the others are passed over without a
      // report, as are entries without a network or mask.
      if (net.empty() || mask.empty() || getentrybyidx_d(entry, 5, seps) != "1") continue;
      if (!val::ipv4(net) || !val::netmask(mask)) {
        val::refuse_entry("firewall", "static_route", entry, "not a network and mask");
        continue;
      }
      fw_rules().chain("POSTROUTING", "-s %s/%d -o %s -j SNAT --to-source %s", net, getmask(mask),
                       run.wanface, run.wanaddr);
    }
  }
  // Traffic that leaves by the link itself, not through the tunnel, needs the link's own address
  // as its source, or the replies would not find their way back.
  if (is_dual_access()) {
    std::string link = getSTA();
    if (link.empty()) link = nvram_safe_get("wan_ifname");
    std::string addr = val::ifname(link) ? osl_ifaddr(link) : "";
    if (val::ipv4(addr))
      fw_rules().chain("POSTROUTING", "-o %s -j SNAT --to-source %s", link, addr);
  }
  // These rules use run.wanface and run.wanaddr without a check of their own; write_nat_table gets
  // here only after fw_wan_up has found both usable.
  auto others = fw_other_ifs(run.wanface);
  for (const auto& ifn : others) {
    if (!has_own_subnet(ifn)) continue;
    if (nvram_default_get(ifn + "_nat", "1") != "1") continue;
    auto sub = subnet_of(ifn + "_ipaddr", ifn + "_netmask");
    if (!sub) continue;
    fw_rules().chain("POSTROUTING", "-s %s/%d -o %s -j SNAT --to-source %s", sub->first,
                     sub->second, run.wanface, run.wanaddr);
  }
  bool filter_off = nvram_match("filter", "off");
  bool loopback_open = nvram_matchi("block_loopback", 0) || filter_off;
  // The broadcast rules below use the match pkttype, which this module provides.
  if (loopback_open) insmod("xt_pkttype");
  std::string block_loopback = nvram_safe_get("block_loopback");
  for (const auto& ifn : others) {
    if (!has_own_subnet(ifn)) continue;
    if (nvram_default_get(ifn + "_nat", "1") != "1") continue;
    // Starts at "0" and is written in either case, so a rebuild after loopback was blocked also
    // resets what an earlier build had switched on.
    const char* loop = "0";
    // An interface without its own _bloop setting follows the global block_loopback; a filter that
    // is off opens loopback for all of them.
    if (nvram_default_get(ifn + "_bloop", block_loopback) == "0" || filter_off) {
      auto sub = subnet_of(ifn + "_ipaddr", ifn + "_netmask");
      if (sub) {
        // Must stand before the MASQUERADE rule: broadcasts leave the chain here and keep their
        // sender's address.
        fw_rules().chain("POSTROUTING", "-o %s -m pkttype --pkt-type broadcast -j RETURN", ifn);
        // Covers a client that reaches a server in its own subnet through the WAN address. Without
        // the new source the server would answer the client directly, from an address the client
        // never contacted; with it the reply comes back through the router, which undoes both
        // translations.
        fw_rules().chain("POSTROUTING", "-o %s -s %s/%d -d %s/%d -j MASQUERADE", ifn, sub->first,
                         sub->second, sub->first, sub->second);
        loop = "1";
      }
    }
    writeprocsysnet(fmt::sprintf("ipv4/conf/%s/loop", ifn), loop);
  }
  if (loopback_open && !run.lanface.empty() && !lan_ip.empty()) {
    int bits = getmask(nvram_safe_get("lan_netmask"));
    fw_rules().chain("POSTROUTING", "-o %s -m pkttype --pkt-type broadcast -j RETURN", run.lanface);
    fw_rules().chain("POSTROUTING", "-o %s -s %s/%d -d %s/%d -j MASQUERADE", run.lanface, lan_ip,
                     bits, lan_ip, bits);
  }
  writeprocsysnet("ipv4/conf/br0/loop", loopback_open ? "1" : "0");
}

}  // namespace

// The empty test comes first, so wanactive is asked about the address only when there is a WAN
// interface to use it on.
bool fw_wan_up() { return !fw_run().wanface.empty() && wanactive(fw_run().wanaddr); }

void write_nat_table() {
  const FwValues& run = fw_run();
  fw_rules().text(
      "*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
  // Without a working WAN there is no address to match or translate to, so only the DNS
  // redirections are written. The table must still end with COMMIT, as each table of an
  // iptables-restore file does.
  if (!fw_wan_up()) {
    dns_redirect_rules("", run.iflist);
    fw_rules().text("COMMIT");
    return;
  }
  std::string lan_ip = val::setting("firewall", "lan_ipaddr", val::kIpv4);
  dns_redirect_rules(run.wanface, run.iflist);
  // The first matching rule in PREROUTING decides, so the order of these calls is a ranking: a
  // remote access port wins over a forward of the same port, and ping to the WAN address is
  // answered by the router, not by the DMZ host.
  remote_access_rules(lan_ip);
  if (!lan_ip.empty())
    fw_rules().chain("PREROUTING", "-p icmp -d %s -j DNAT --to-destination %s", run.wanaddr,
                     lan_ip);
  bool gateway = has_gateway();
  if (gateway) {
    writeprocsysnet("netfilter/nf_conntrack_helper", "1");
    one_to_one_nat_rules(0, run.wanface);
    upnp_forward_rules(run.wanface, run.wanaddr, run.lan_prefix);
    port_forward_spec_rules(run.wanaddr, nvram_safe_get("forward_spec"));
    port_range_forwards();
    // Placed after all fixed forwards, so a port opened by a trigger never takes over one that is
    // forwarded by a setting.
    fw_rules().chain("PREROUTING", "-d %s -j TRIGGER --trigger-type dnat", run.wanaddr);
  }
  // The DMZ rule matches no protocol or port and takes whatever is still addressed to the WAN
  // address. It has to stay the last PREROUTING rule, or those behind it would never be reached.
  if (run.dmz_active) {
    std::string host = fw_dmz_host();
    if (!host.empty())
      fw_rules().chain("PREROUTING", "-d %s -j DNAT --to-destination %s", run.wanaddr, host);
  }
  if (gateway) {
    source_translation(lan_ip, true);
  } else {
    // This command takes effect at once in the raw table, while the other rules here are only
    // added to the rule file.
    if (nvram_match("sfe", "0")) eval_va("iptables", "-t", "raw", "-A", "PREROUTING", "-j", "NOTRACK");
    // Without a gateway the LAN is not translated in general; only wl_br1_enable at 1 brings in
    // source translation, and then for everything that leaves by the WAN interface.
    if (nvram_matchi("wl_br1_enable", 1))
      fw_rules().chain("POSTROUTING", "-o %s -j SNAT --to-source %s", run.wanface, run.wanaddr);
  }
  fw_rules().text("COMMIT");
}
