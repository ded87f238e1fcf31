// The classification builder: what start_qos adds once init_qos has built
// the tree. Every rule is issued at once as an iptables, ip6tables or tc
// command (argument vectors), IPv6 twins only with ipv6_enable 1.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "qos/qos.h"
#include "qos/shaper.h"

namespace {

using Words = std::vector<std::string>;

const char* kTag = "qos";

// Issues each rule with iptables, then (ipv6_enable 1) each with ip6tables.
void both(const std::vector<Words>& rules) {
  // IPv4 and IPv6 keep separate tables, so each gets the whole list in its given order. That order
  // matters to callers that pass a flush, a delete and a create of the same chain, or a "-D"
  // before its "-A".
  for (const auto& r : rules) qos_ipt(r);
  for (const auto& r : rules) qos_ipt6(r);
}

Words mangle(std::initializer_list<std::string> w) {
  Words out = {"-t", "mangle"};
  out.insert(out.end(), w.begin(), w.end());
  return out;
}

// "-D" then "-A" of the same rule, so that it exists once.
std::vector<Words> once(const Words& rule) {
  // On a first build the delete finds nothing. Its failure goes unnoticed, because both() looks at
  // no result.
  Words del = {"-t", "mangle", "-D"}, add = {"-t", "mangle", "-A"};
  del.insert(del.end(), rule.begin(), rule.end());
  add.insert(add.end(), rule.begin(), rule.end());
  return {del, add};
}

// ---- the lists ---------------------------------------------------------------

std::vector<QosService> read_services() {
  std::vector<QosService> out;
  for (const auto& e : qos_entries("svqos_svcs", 4)) {
    // A level that is no number ends the list, and the entries before it stay. An entry refused
    // further down is only skipped. A number too large for an int arrives as -1, so it is refused
    // for its level and the list goes on.
    auto level = qos_int_field(e[3]);
    if (!level) break;
    const std::string text = fmt::format("{} {} {} {}", e[0], e[1], e[2], e[3]);
    QosService s{e[0], e[1], e[2], static_cast<int>(*level)};
    // The type is searched for a substring, so any type with "tcp", "udp" or "both" somewhere in
    // it must carry a valid port or port range. For other types the data field is taken unchecked
    // here.
    const bool ports = s.type.find("tcp") != std::string::npos ||
                       s.type.find("udp") != std::string::npos ||
                       s.type.find("both") != std::string::npos;
    if (*level != 0 && !qos_level(*level))
      val::refuse_entry(kTag, "svqos_svcs", text, "the level is not 0, 10, 20, 30, 40 or 100");
    else if (!val::chars_in(s.name, "_-.") || !val::chars_in(s.type, "_-"))
      val::refuse_entry(kTag, "svqos_svcs", text, "the name or type is not a word");
    else if (ports && !val::port_range(s.data))
      val::refuse_entry(kTag, "svqos_svcs", text, "not a port or port range");
    else
      out.push_back(std::move(s));
  }
  return out;
}

std::string wan_device() {
  std::string wan = safe_get_wan_face();
  // An empty result means there is no WAN that can be told apart from the LAN, and callers test
  // for it before they name the device in a rule.
  if (wan == "br0" || !val::ifname(wan)) return "";
  return wan;
}

// ---- steps -------------------------------------------------------------------

void base_filters(const std::string& dev, bool ackprio) {
  struct Row {
    int cls;
    int prio;
  };
  static constexpr Row rows[] = {{100, 12}, {10, 11}, {20, 10}, {30, 9}, {40, 3}};
  for (const char* proto : {"ip", "ipv6"}) {
    const bool six = std::string_view(proto) == "ipv6";
    // The IPv6 round repeats the same rows under priorities of its own, which qos_filter_prio
    // derives from the row's priority and the family.
    if (six && !nvram_match("ipv6_enable", "1")) continue;
    for (const auto& r : rows) qos_mark_filter(dev, proto, qos_filter_prio(r.prio, six), r.cls);
  }
  if (ackprio) init_ackprio(dev);
}

void marking_chains() {
  std::vector<Words> rules;
  // On a rebuild "-X" fails for a chain that something still jumps to, as PREROUTING does to
  // FILTER_IN, and then "-N" fails because the chain exists. The flush before them has already
  // emptied it, so the build starts from an empty chain either way.
  for (const char* chain : {"SVQOS_SVCS", "FILTER_OUT", "FILTER_IN"})
    rules.insert(rules.end(), {mangle({"-F", chain}), mangle({"-X", chain}), mangle({"-N", chain})});
  // The restore has to be the first rule of each chain. A packet of a connection classified
  // earlier gets its class back here, and the later rules that test for mark 0 then pass it by.
  rules.push_back(mangle({"-A", "FILTER_OUT", "-j", "CONNMARK", "--restore-mark"}));
  rules.push_back(mangle({"-A", "FILTER_IN", "-j", "CONNMARK", "--restore-mark"}));
  // Delete, then insert: the jump exists once, at the head of the built-in chain, however often
  // the build runs.
  rules.push_back(mangle({"-D", "PREROUTING", "-j", "FILTER_IN"}));
  rules.push_back(mangle({"-I", "PREROUTING", "-j", "FILTER_IN"}));
  rules.push_back(mangle({"-D", "POSTROUTING", "-j", "FILTER_OUT"}));
  rules.push_back(mangle({"-I", "POSTROUTING", "-j", "FILTER_OUT"}));
  both(rules);
}

// The LAN device, "" when it is none.
std::string lan_device() {
  const std::string lan = nvram_safe_get("lan_ifname");
  return val::ifname(lan) ? lan : "";
}

// Without IMQ the same traffic reaches imq0 and imq1 from tc's ingress hook
// of the device it arrives on: the WAN's into imq0, the LAN's into imq1.
// The hook comes before routing, so LAN traffic bound for the WAN is held
// on imq1 as well, at the uplink rate it gets on the WAN anyway.
void ifb_redirect(const std::string& dev_mode, const std::string& wan) {
  const std::string lan = lan_device();
  // Both devices are cleared whatever the mode, so a redirect left from LAN mode does not survive
  // a change to WAN mode.
  qos_ingress_clear(wan);
  qos_ingress_clear(lan);
  if (dev_mode == "WAN" && !wan.empty()) {
    qos_redirect_ingress(wan, "imq0");
  } else if (dev_mode == "LAN") {
    // With the WAN on but no usable device name nothing is redirected here. The else branch is for
    // a client bridge or a WAN that is off, where all traffic shares imq1.
    if (count_client_bridges() == 0 && !wan_protocol().off()) {
      if (!wan.empty()) {
        qos_redirect_ingress(wan, "imq0");
        qos_redirect_ingress(lan, "imq1");
      }
    } else {
      qos_redirect_ingress(lan, "imq1");
      qos_redirect_ingress(wan, "imq1");
    }
  }
}

void imq_redirect(const std::string& dev_mode, const std::string& wan) {
  if (!qos_have_imq()) {
    ifb_redirect(dev_mode, wan);
    return;
  }
  std::vector<Words> rules;
  auto add_once = [&](const Words& r) {
    auto both_ops = once(r);
    rules.insert(rules.end(), both_ops.begin(), both_ops.end());
  };
  if (dev_mode == "WAN" && !wan.empty()) {
    add_once({"INPUT", "-i", wan, "-j", "IMQ", "--todev", "0"});
    add_once({"FORWARD", "-i", wan, "-j", "IMQ", "--todev", "0"});
  } else if (dev_mode == "LAN") {
    // A WAN that can be told apart from the LAN is shaped on imq0, the
    // rest on imq1; without one (client bridge, WAN off) all on imq1.
    if (count_client_bridges() == 0 && !wan_protocol().off()) {
      if (!wan.empty()) {
        add_once({"INPUT", "-i", wan, "-j", "IMQ", "--todev", "0"});
        add_once({"FORWARD", "-i", wan, "-j", "IMQ", "--todev", "0"});
        add_once({"INPUT", "!", "-i", wan, "-j", "IMQ", "--todev", "1"});
        // LAN traffic leaving by the WAN matches neither FORWARD rule, so it passes no IMQ device
        // here. Traffic between two LAN interfaces goes to imq1, and what arrives from the WAN
        // goes to imq0.
        add_once({"FORWARD", "!", "-i", wan, "!", "-o", wan, "-j", "IMQ", "--todev", "1"});
      }
    } else {
      add_once({"INPUT", "-j", "IMQ", "--todev", "1"});
      add_once({"FORWARD", "-j", "IMQ", "--todev", "1"});
    }
  }
  // In WAN mode without a WAN device the list is empty and no command is issued.
  both(rules);
}

void take_down(const std::string& ifname) {
  // A mac80211 interface is left up but still listed. dev_pass1 can call this twice for one
  // device, and the unique add keeps a single entry.
  if (!qos_mac80211_if(ifname)) eval_va("ifconfig", ifname, "down");
  list_add_unique(qos_down_ifs(), ifname);
}

std::string in_chain(const std::string& i) { return fmt::format("FILTER_{}_IN", i); }
// The longer of the two names. dev_chain_ok in entries.cpp measures this form against the kernel's
// limit, so a change of the pattern has to be made there too.
std::string out_chain(const std::string& i) { return fmt::format("FILTER_{}_OUT", i); }

// First of three passes over the devices: it creates each device's two chains and hooks them into
// FILTER_IN and FILTER_OUT. It also notes in svc_devs the devices without a filter of their own,
// which dev_pass2 reads to decide who gets the whole service list.
void dev_pass1(const QosClient& c, const std::string& dev_mode, std::string& svc_devs) {
  const std::string& i = c.who;
  const std::string in = in_chain(i), out = out_chain(i);
  if (c.filter.empty()) list_add_unique(svc_devs, i);
  both({mangle({"-F", in}), mangle({"-X", in}), mangle({"-N", in}), mangle({"-F", out}),
        mangle({"-X", out}), mangle({"-N", out})});
  const bool bridged = nvram_nmatch("1", "%s_bridged", i) != 0;
  if (dev_mode == "LAN" && !qos_have_imq()) {
    if (bridged) take_down(i);
    qos_redirect_ingress(i, "imq0");
  } else if (dev_mode == "LAN") {
    // For a port of a bridge "-i" sees the bridge and not the port, so the rules must match the
    // port with physdev.
    if (bridged) {
      take_down(i);
      std::vector<Words> rules = once({"INPUT", "-m", "physdev", "--physdev-in", i, "-j", "IMQ",
                                       "--todev", "0"});
      auto fwd = once({"FORWARD", "-m", "physdev", "--physdev-in", i, "-j", "IMQ", "--todev", "0"});
      rules.insert(rules.end(), fwd.begin(), fwd.end());
      both(rules);
    } else {
      both({mangle({"-A", "INPUT", "-i", i, "-j", "IMQ", "--todev", "0"}),
            mangle({"-A", "FORWARD", "-i", i, "-j", "IMQ", "--todev", "0"})});
    }
  }
  if (bridged) {
    take_down(i);
    // "--physdev-out" is only known for frames that are bridged and not routed, hence
    // "--physdev-is-bridged" beside it.
    both({mangle({"-D", "FILTER_IN", "-m", "physdev", "--physdev-in", i, "-j", in}),
          mangle({"-D", "FILTER_OUT", "-m", "physdev", "--physdev-is-bridged", "--physdev-out", i,
                  "-j", out}),
          mangle({"-A", "FILTER_IN", "-m", "physdev", "--physdev-in", i, "-j", in}),
          mangle({"-A", "FILTER_OUT", "-m", "physdev", "--physdev-is-bridged", "--physdev-out", i,
                  "-j", out})});
  } else {
    both({mangle({"-D", "FILTER_IN", "-i", i, "-j", in}),
          mangle({"-D", "FILTER_OUT", "-o", i, "-j", out}),
          mangle({"-A", "FILTER_IN", "-i", i, "-j", in}),
          mangle({"-A", "FILTER_OUT", "-o", i, "-j", out})});
  }
}

void dev_pass2(const QosClient& c, const std::vector<QosService>& services,
               const std::string& svc_devs) {
  add_client_classes(c.n, c.a, c.b, c.c, c.d);
  const std::string in = in_chain(c.who), out = out_chain(c.who);
  if (!c.filter.empty()) {
    // A device with a filter gets rules for that one service, with the device's own level. Ports
    // 80 and 90 become "80:90". The first filter of that name counts, and a name not in the list
    // adds no rules.
    for (const auto& f : get_filters_list()) {
      if (c.filter != f.name) continue;
      QosService s{f.name, std::string(qos_proto_name(f.proto)),
                   fmt::format("{}:{}", f.portfrom, f.portto), static_cast<int>(c.d)};
      add_client_dev_srvfilter(s, c.n, in);
      add_client_dev_srvfilter(s, c.n, out);
      break;
    }
  } else if (list_contains(svc_devs, c.who) && !services.empty()) {
    for (const auto& s : services) {
      add_client_dev_srvfilter(s, c.n, in);
      add_client_dev_srvfilter(s, c.n, out);
    }
  }
}

void dev_pass3(const QosClient& c, const std::string& mark0) {
  const std::string in = in_chain(c.who), out = out_chain(c.who);
  // The catch-all for whatever the service rules left unmarked. A device with class number 210
  // marks with class 213, written 0xd50/0xfff0. A device with a filter gets no catch-all, so its
  // other traffic returns unmarked and can still match the general services.
  if (c.filter.empty()) {
    const std::string m = qos_nfmark(c.n + 3);
    both({mangle({"-D", in, "-m", "mark", "--mark", mark0, "-j", "MARK", "--set-mark", m}),
          mangle({"-D", out, "-m", "mark", "--mark", mark0, "-j", "MARK", "--set-mark", m}),
          mangle({"-A", in, "-m", "mark", "--mark", mark0, "-j", "MARK", "--set-mark", m}),
          mangle({"-A", out, "-m", "mark", "--mark", mark0, "-j", "MARK", "--set-mark", m})});
  }
  // RETURN must stay last, which is why this is a pass of its own after the service rules.
  both({mangle({"-D", in, "-j", "RETURN"}), mangle({"-D", out, "-j", "RETURN"}),
        mangle({"-A", in, "-j", "RETURN"}), mangle({"-A", out, "-j", "RETURN"})});
}

void router_address_mark() {
  const std::string wan = wan_device();
  const std::string addr = get_wan_ipaddr();
  if (wan.empty() || wan == "wwan0" || !val::ipv4(addr) || !wanactive(addr)) return;
  // The mark is needed only where the router's WAN address may be reached from inside, that is
  // with block_loopback 0 or the filter off.
  if (!nvram_match("block_loopback", "0") && !nvram_match("filter", "off")) return;
  // Value 1 of the FORWARD field, 0x1/0xf, which leaves the QoS class in the same mark untouched.
  const std::string m = get_NFServiceMark("FORWARD", 1);
  qos_ipt(mangle({"-A", "PREROUTING", "!", "-i", wan, "-d", addr, "-j", "MARK", "--set-mark", m}));
  qos_ipt(mangle({"-A", "PREROUTING", "-j", "CONNMARK", "--save-mark"}));
  // An IPv4 destination has no IPv6 twin; the save-mark rule has.
  qos_ipt6(mangle({"-A", "PREROUTING", "-j", "CONNMARK", "--save-mark"}));
}

void service_marks(const std::vector<QosService>& services) {
  for (const auto& s : services) {
    const std::string m = qos_nfmark(s.level);
    for (const auto& g : service_matches(s)) {
      // The match modules have to be loaded before the rules that use them are issued.
      for (const auto& mod : g.modules) insmod(mod);
      std::vector<Words> rules;
      for (const auto& r : g.rules) {
        Words w = {"-t", "mangle", "-A", "SVQOS_SVCS"};
        w.insert(w.end(), r.begin(), r.end());
        // MARK does not end the walk through a chain, so when the matches of two services both fit
        // a packet, the later entry's level stands.
        w.insert(w.end(), {"-j", "MARK", "--set-mark", m});
        rules.push_back(std::move(w));
      }
      both(rules);
    }
  }
}

void packet_types() {
  static constexpr std::string_view kFlags[] = {"SYN", "ACK", "FIN", "RST", "URG", "PSH"};
  const std::string list = nvram_safe_get("svqos_pkts");
  for (auto field : split(list, "|")) {
    std::string t(trim(field));
    if (t.empty()) continue;
    if (t == "ICMP") {
      qos_ipt(mangle({"-A", "FILTER_OUT", "-p", "icmp", "-j", "CLASSIFY", "--set-class", "1:100"}));
      // ICMP of IPv6 is its own protocol.
      qos_ipt6(
          mangle({"-A", "FILTER_OUT", "-p", "icmpv6", "-j", "CLASSIFY", "--set-class", "1:100"}));
      continue;
    }
    // The comparison is exact, so "syn" is refused. A refused field does not end the list.
    if (std::find(std::begin(kFlags), std::end(kFlags), t) == std::end(kFlags)) {
      val::refuse_entry(kTag, "svqos_pkts", t, "not ICMP or a TCP flag");
      continue;
    }
    // Mask and value are the same flag, so the others are ignored: "SYN" matches SYN and SYN-ACK
    // alike. The length limit keeps full data packets, which also carry ACK, out of class 100.
    // CLASSIFY sets the class directly and leaves the mark alone.
    both({mangle({"-A", "FILTER_OUT", "-p", "tcp", "-m", "tcp", "--tcp-flags", t, t, "-m",
                  "length", "--length", "0:64", "-j", "CLASSIFY", "--set-class", "1:100"})});
  }
}

// The base classes' filters, those of an earlier build removed first.
void class_filters(const std::string& dev_mode, const std::string& wan) {
  if (!wan.empty()) qos_tc({"filter", "del", "dev", wan});
  qos_tc({"filter", "del", "dev", "imq0"});
  // Cleared in WAN mode too, although only LAN mode fills imq1 again below.
  qos_tc({"filter", "del", "dev", "imq1"});

  if (!wan.empty() && dev_mode == "WAN") base_filters(wan, true);
  base_filters("imq0", false);
  if (dev_mode == "LAN") base_filters("imq1", false);
}

}  // namespace

// The same steps as build_qos_classes, in its order, without the rules
// between them.
void plan_qos_classes() {
  const std::string dev_mode = nvram_safe_get("wshaper_dev");
  const std::string wan = wan_device();
  class_filters(dev_mode, wan);
  if (!qos_have_imq()) ifb_redirect(dev_mode, wan);
  const QosClients clients = qos_clients();
  for (const auto* list : {&clients.macs, &clients.ips})
    for (const auto& c : *list) add_client_classes(c.n, c.a, c.b, c.c, c.d);
  // All device redirects come before the device classes, as dev_pass1 runs over every device
  // before dev_pass2.
  if (dev_mode == "LAN" && !qos_have_imq())
    for (const auto& c : clients.devs) qos_redirect_ingress(c.who, "imq0");
  for (const auto& c : clients.devs) add_client_classes(c.n, c.a, c.b, c.c, c.d);
}

// Counts the interfaces whose "<name>_mode" setting is "wet". With one or more, the redirects no
// longer tell WAN traffic from LAN traffic.
int count_client_bridges() {
  const auto ifs = foreach_words(getIfList(""));
  return static_cast<int>(std::count_if(ifs.begin(), ifs.end(), [](const std::string& i) {
    return nvram_nmatch("wet", "%s_mode", i) != 0;
  }));
}

void build_qos_classes() {
  const std::string dev_mode = nvram_safe_get("wshaper_dev");
  const std::string wan = wan_device();
  // "0x0/0xfff0" tests the QoS field alone, so a packet with a FORWARD or HOTSPOT mark still
  // counts as unclassified.
  const std::string mark0 = qos_nfmark(0);
  const std::vector<QosService> services = read_services();

  for (const char* m : {"ipt_mark", "xt_mark", "ipt_CONNMARK", "xt_CONNMARK", "ipt_mac", "xt_mac"})
    insmod(m);
  if (dev_mode == "LAN") {
    // Bridged frames pass the iptables chains only with these switches on. Without them traffic
    // between two ports of the LAN bridge would never meet the marking rules.
    writeprocsysnet("bridge/bridge-nf-call-arptables", "1");
    writeprocsysnet("bridge/bridge-nf-call-ip6tables", "1");
    writeprocsysnet("bridge/bridge-nf-call-iptables", "1");
    insmod("ebtables");
  }
  class_filters(dev_mode, wan);
  marking_chains();
  imq_redirect(dev_mode, wan);

  ConfFile ips("/tmp/aqos_ips", 0644, kTag);
  ConfFile macs("/tmp/aqos_macs", 0644, kTag);
  insmod("xt_physdev");
  const QosClients clients = qos_clients();

  for (const auto& c : clients.macs) {
    macs.line("%s", c.who);
    add_client_classes(c.n, c.a, c.b, c.c, c.d);
    for (const auto& s : services) add_client_mac_srvfilter(s, c.n, c.who);
    // The source MAC is known only on the way in, so there is no FILTER_OUT twin. Packets going
    // the other way get the class from the connection mark that FILTER_IN saves. The service rules
    // come first, and this rule takes what they left unmarked.
    const Words r = mangle({"-A", "FILTER_IN", "-m", "mac", "--mac-source", c.who, "-m", "mark",
                            "--mark", mark0, "-j", "MARK", "--set-mark", qos_nfmark(c.n + 3)});
    qos_ipt(r);
    qos_ipt6(r);
  }

  for (const auto& c : clients.ips) {
    ips.line("%s", c.who);
    add_client_classes(c.n, c.a, c.b, c.c, c.d);
    for (const auto& s : services) add_client_ip_srvfilter(s, c.n, c.who);
    const std::string m = qos_nfmark(c.n + 3);
    // Source and destination in both chains cover both directions of the client's traffic. The
    // addresses are checked as IPv4, so ip6tables gets none of this.
    for (const char* chain : {"FILTER_OUT", "FILTER_IN"})
      for (const char* dir : {"-s", "-d"})
        qos_ipt(mangle({"-A", chain, dir, c.who, "-m", "mark", "--mark", mark0, "-j", "MARK",
                        "--set-mark", m}));
  }

  const std::vector<QosClient>& devs = clients.devs;
  std::string svc_devs;
  // The passes must not be merged into one loop: every chain is filled in the order services,
  // catch-all, RETURN. The devices come after the MAC and IP clients, whose catch-alls have
  // already marked their packets, so those rules win over a device's.
  for (const auto& c : devs) dev_pass1(c, dev_mode, svc_devs);
  for (const auto& c : devs) dev_pass2(c, services, svc_devs);
  svc_devs.clear();
  for (const auto& c : devs) dev_pass3(c, mark0);

  ips.write();
  macs.write();

  router_address_mark();
  if (nvram_match("wk_mode", "ospf"))
    both({mangle({"-A", "FILTER_OUT", "-p", "ospf", "-j", "MARK", "--set-mark", mark0})});
  service_marks(services);
  // The general services see only packets that no client rule has marked. The class must be saved
  // to the connection before RETURN, or later packets would have nothing to restore.
  both({mangle({"-A", "FILTER_IN", "-m", "mark", "--mark", mark0, "-j", "SVQOS_SVCS"}),
        mangle({"-A", "FILTER_IN", "-j", "CONNMARK", "--save-mark"}),
        mangle({"-A", "FILTER_IN", "-j", "RETURN"}),
        mangle({"-A", "FILTER_OUT", "-m", "mark", "--mark", mark0, "-j", "SVQOS_SVCS"})});
  // These rules have to enter FILTER_OUT before its closing RETURN, which is appended next.
  packet_types();
  both({mangle({"-A", "FILTER_OUT", "-j", "CONNMARK", "--save-mark"}),
        mangle({"-A", "FILTER_OUT", "-j", "RETURN"}),
        mangle({"-A", "SVQOS_SVCS", "-j", "RETURN"})});
}
