// The service qos and get_nfmark through the real binary in the sandbox:
// whole traces of the main paths, the classes and marks of clients,
// services and packet types.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/shutils.h"
#include "tests/common/sandbox.h"

namespace {

using Lines = std::vector<std::string>;

// Joins the lists in the order given, so that a whole expected trace can be built from shared
// parts and compared in one go, order included.
Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The lines of the trace that hold `what`.
Lines with(const qntest::Sandbox& sb, const std::string& what) {
  Lines out;
  // Only exec lines are searched, so write and log lines never show up here. The match is a plain
  // substring and keeps the trace's order: "classid 1:10" would also find 1:100, hence the closing
  // space in some of the callers' words.
  for (const auto& l : sb.trace_lines({"exec"}))
    if (l.find(what) != std::string::npos) out.push_back(l);
  return out;
}

// A static WAN on eth1 that is up.
void wan_up(const qntest::Sandbox& sb) {
  sb.add_iface("eth1", "02:00:5e:10:00:02");
  sb.set("wan_proto", "static");
  sb.set("wan_ifname", "eth1");
  sb.set("wan_ipaddr", "198.51.100.2");
  // At 1 the whole traces below hold no PREROUTING rule that marks traffic to the WAN address;
  // Ipv6Twins sets it to 0 and expects that rule.
  sb.set("block_loopback", "1");
  sb.set("filter", "on");
}

// Turns shaping on with 1000 kbit up and 8000 kbit down. The two rates differ, so a tree built
// with the other direction's rate fails the comparisons. Type "0" gives htb, "1" hfsc.
void shaping(const qntest::Sandbox& sb, const std::string& dev_mode, const std::string& type = "0") {
  sb.set("wshaper_enable", "1");
  sb.set("wshaper_dev", dev_mode);
  sb.set("wshaper_uplink", "1000");
  sb.set("wshaper_downlink", "8000");
  sb.set("qos_type", type);
}

// The fast path's stop. It is expected at every start, also when shaping is off or the start ends
// early, since these lines come before the settings are judged.
const Lines kSfeStop = {"exec rmmod fast-classifier", "exec rmmod shortcut-fe-ipv6",
                        "exec rmmod shortcut-fe", "write /proc/ctf 0"};

// The modules are loaded at each start that shapes, not just the first: the second start in
// WanModeWholeTrace expects the same list although the tree already stands.
const Lines kModules = {"exec insmod imq",     "exec insmod ipt_IMQ", "exec insmod xt_IMQ",
                        "exec insmod sch_red", "exec insmod sch_hfsc", "exec insmod sch_htb",
                        "exec insmod sch_sfq", "exec insmod sch_tbf", "exec insmod sch_cbq"};

// The full preparation of a queueing device that will carry traffic. In WAN mode only imq0 goes
// through it, while imq1 is merely set down.
Lines imq_prepare(const std::string& dev) {
  return {"exec ifconfig " + dev + " down", "exec ifconfig " + dev + " mtu 1500",
          "exec ifconfig " + dev + " txqueuelen 30", "exec ifconfig " + dev + " up"};
}

// The base tree of docs/qos.md on one device with htb.
Lines htb_tree(const std::string& dev, long r) {
  // The order matters as the trace is compared whole: the old root goes first, then the root
  // qdisc, its class 1:1, the five classes below it and last their leaf queues. With "default 30",
  // traffic that no filter claims falls into 1:30.
  const std::string d = "exec tc qdisc add dev " + dev;
  const std::string c = "exec tc class add dev " + dev + " parent 1:1 classid ";
  // Shares are whole kbit, cut by integer division. For r = 1000 they are 600, 250, 100, 40 and
  // 10, for r = 8000 they are 4800, 2000, 800, 320 and 80; either set adds up to exactly r.
  auto k = [](long v) { return std::to_string(v) + "kbit"; };
  // Each class has the device's whole rate as its ceiling, so it may borrow what the others leave
  // unused; only the guaranteed rates differ.
  const std::string ceil = " ceil " + k(r);
  return {"exec tc qdisc del dev " + dev + " root",
          d + " root handle 1: htb default 30",
          "exec tc class add dev " + dev + " parent 1: classid 1:1 htb rate " + k(r) + ceil,
          c + "1:100 htb rate " + k(r * 60 / 100) + ceil + " prio 0 quantum 1500",
          c + "1:10 htb rate " + k(r * 25 / 100) + ceil + " prio 1 quantum 1500",
          c + "1:20 htb rate " + k(r * 10 / 100) + ceil + " prio 2 quantum 1500",
          c + "1:30 htb rate " + k(r * 4 / 100) + ceil + " prio 3 quantum 1500",
          c + "1:40 htb rate " + k(r / 100) + ceil + " prio 7 quantum 1500",
          d + " parent 1:100 handle 100: sfq perturb 10",
          d + " parent 1:10 handle 10: sfq perturb 10",
          d + " parent 1:20 handle 20: sfq perturb 10",
          d + " parent 1:30 handle 30: sfq perturb 10",
          d + " parent 1:40 handle 40: sfq perturb 10"};
}

Lines base_filters(const std::string& dev) {
  // The mark of a class is its number shifted left by four bits: 100 becomes 0x640, 10 becomes
  // 0xa0, 30 becomes 0x1e0. The mask 0xfff0 leaves out the low four bits, which the FORWARD marks
  // use, so both kinds can sit in one packet mark.
  const std::string f = "exec tc filter add dev " + dev + " protocol ip parent 1: prio ";
  return {f + "12 u32 match mark 0x640 0xfff0 flowid 1:100",
          f + "11 u32 match mark 0xa0 0xfff0 flowid 1:10",
          f + "10 u32 match mark 0x140 0xfff0 flowid 1:20",
          f + "9 u32 match mark 0x1e0 0xfff0 flowid 1:30",
          f + "3 u32 match mark 0x280 0xfff0 flowid 1:40"};
}

// The read-back of the kernel's queueing on the tree's devices.
const std::string kListing = "exec tc -batch -";

// Loaded after the tree and before the chains that use these matches and targets. A start that
// keeps the standing tree loads them too, because it still builds the chains.
const Lines kMarkModules = {"exec insmod ipt_mark",     "exec insmod xt_mark",
                            "exec insmod ipt_CONNMARK", "exec insmod xt_CONNMARK",
                            "exec insmod ipt_mac",      "exec insmod xt_mac"};

// The prefix of the IPv4 commands only. A line of ip6tables never starts like this, so
// expectations made with it tell the two families apart.
const std::string M = "exec iptables -t mangle ";

// Flush, delete and create let a start run over chains that an earlier one left, and -D before -I
// keeps a second jump from piling up. The restore-mark rules stand first in both chains: a
// connection classified before gets its mark back and then passes by the rules that ask for an
// empty class field.
const Lines kChains = {
    M + "-F SVQOS_SVCS", M + "-X SVQOS_SVCS", M + "-N SVQOS_SVCS", M + "-F FILTER_OUT",
    M + "-X FILTER_OUT", M + "-N FILTER_OUT", M + "-F FILTER_IN",  M + "-X FILTER_IN",
    M + "-N FILTER_IN",  M + "-A FILTER_OUT -j CONNMARK --restore-mark",
    M + "-A FILTER_IN -j CONNMARK --restore-mark", M + "-D PREROUTING -j FILTER_IN",
    M + "-I PREROUTING -j FILTER_IN", M + "-D POSTROUTING -j FILTER_OUT",
    M + "-I POSTROUTING -j FILTER_OUT"};

// The service chain is visited only by packets whose class field is still 0, so a client's mark is
// not overwritten by a general service. The save comes after that visit; placed before it, the
// connection would store a mark without its class.
const Lines kEnds = {M + "-A FILTER_IN -m mark --mark 0x0/0xfff0 -j SVQOS_SVCS",
                     M + "-A FILTER_IN -j CONNMARK --save-mark", M + "-A FILTER_IN -j RETURN",
                     M + "-A FILTER_OUT -m mark --mark 0x0/0xfff0 -j SVQOS_SVCS"};
// These close the chains and so must come after all other rules: whatever is appended behind a
// bare RETURN is never reached. That of SVQOS_SVCS follows the service rules, as
// ServicesAndPacketTypes shows.
const Lines kFinal = {M + "-A FILTER_OUT -j CONNMARK --save-mark", M + "-A FILTER_OUT -j RETURN",
                      M + "-A SVQOS_SVCS -j RETURN"};

TEST(Qos, OffSetsOnlyTheDefaultQdiscAndTheFastPath) {
  qntest::Sandbox sb;
  wan_up(sb);
  sb.set("wshaper_enable", "0");
  EXPECT_EQ(sb.service({"qos", "start"}).status, 0);
  const Lines sfe_start = {"exec rmmod fast-classifier", "exec rmmod shortcut-fe-ipv6",
                           "exec rmmod shortcut-fe", "write /proc/ctf 0"};
  // The comparison covers every exec and write line, so a single tc, insmod or iptables command
  // with shaping off would fail it.
  EXPECT_EQ(sb.trace_lines({"exec", "write"}),
            concat({{"write /proc/sys/net/core/default_qdisc sfq"}, sfe_start}));
  // With bbr the default qdisc stays what the kernel tuning chose.
  sb.clear_trace();
  sb.set("tcp_congestion_control", "bbr");
  sb.service({"qos", "start"});
  EXPECT_EQ(sb.trace_lines({"exec", "write"}), sfe_start);
}

// In WAN mode the upload is shaped on eth1 itself and the download on imq0, to which packets
// arriving on eth1 are redirected. The whole trace is pinned: trees, filters, marking chains, and
// last the listing that the next start compares with the kernel.
TEST(Qos, WanModeWholeTrace) {
  qntest::Sandbox sb;
  wan_up(sb);
  shaping(sb, "WAN");
  EXPECT_EQ(sb.service({"qos", "start"}).status, 0);
  // Picks bare TCP ACKs by raw header bytes. 0x05 under 0x0f asks for a 20 byte IP header, without
  // which offset 33 (20 + 13) would not be the TCP flags. The length under 0xffc0 must be 0, which
  // means 0 to 63 bytes: an ACK of 40 bytes matches, a packet of 64 does not. The flags must be
  // exactly ACK, 0x10 under 0xff.
  const Lines ack = {
      "exec tc filter add dev eth1 parent 1: protocol ip prio 1 u32 match ip protocol 6 0xff "
      "match u8 0x05 0x0f at 0 match u16 0x0000 0xffc0 at 2 match u8 0x10 0xff at 33 flowid "
      "1:100"};
  // Each rule is deleted before it is appended, so a repeated start leaves one redirection and not
  // two; a packet would otherwise meet the IMQ target twice.
  const Lines imq = {M + "-D INPUT -i eth1 -j IMQ --todev 0", M + "-A INPUT -i eth1 -j IMQ --todev 0",
                     M + "-D FORWARD -i eth1 -j IMQ --todev 0",
                     M + "-A FORWARD -i eth1 -j IMQ --todev 0"};
  // The part of a start that does not depend on whether the tree stands. The second start below
  // expects it unchanged, which is why it holds no tc command.
  const Lines head = concat({
      {"write /proc/sys/net/core/default_qdisc sfq"},
      kSfeStop,
      {"write /sys/fast_classifier/skip_to_bridge_ingress 1"},
      kModules,
      imq_prepare("imq0"),
      {"exec ifconfig imq1 down"},
  });
  // The marking rules without any client, service or packet type. xt_physdev is loaded even so,
  // between the redirection and the end of the chains.
  const Lines rules = concat({kChains, imq, {"exec insmod xt_physdev"}, kEnds, kFinal});
  // eth1 gets the uplink's 1000 and imq0 the downlink's 8000. The old filters are removed on imq1
  // as well, although WAN mode builds no tree there, and the ACK filter stands on the upload side
  // only.
  const Lines want = concat({
      head,
      htb_tree("eth1", 1000),
      htb_tree("imq0", 8000),
      kMarkModules,
      {"exec tc filter del dev eth1", "exec tc filter del dev imq0", "exec tc filter del dev imq1"},
      base_filters("eth1"),
      ack,
      base_filters("imq0"),
      rules,
      {kListing},
  });
  EXPECT_EQ(sb.trace_lines({"exec", "write"}), want);
  EXPECT_EQ(sb.get("qos_done"), "1");
  // Without clients both lists are left empty; MacAndAddressClients shows them filled with one
  // client a line.
  EXPECT_EQ(sb.read("/tmp/aqos_macs"), "");
  EXPECT_EQ(sb.read("/tmp/aqos_ips"), "");

  // A second start (every firewall build makes one) finds the kernel
  // holding the tree the first left: tc lists it, nothing tears it down,
  // and only the marking chains, which the rule file's load replaced, are
  // built again.
  sb.clear_trace();
  sb.service({"qos", "start"});
  EXPECT_EQ(sb.trace_lines({"exec", "write"}), concat({head, {kListing}, kMarkModules, rules}));
}

// A start builds the tree again, torn down first, whenever the kernel does
// not hold the one its commands left the last time: its settings changed,
// someone else changed or removed it, or its device was made again (a PPP
// link on a redial).
TEST(Qos, TreeThatStandsIsKeptAnyOtherBuiltAgain) {
  // One change made between two starts. The settings flag separates a change the service can tell
  // from its own commands from one that only the kernel's listing can reveal.
  struct Case {
    const char* what;
    std::function<void(const qntest::Sandbox&)> change;  // nullptr: nothing
    bool settings;  // the plan changed: no listing is needed to know
    long uplink;    // of the tree built again; 0: none is
  };
  // Changes the sandbox's kernel behind the service's back, as another program would. The ASSERT
  // leaves only this lambda and not the test, and it needs the lambda to return void.
  auto kernel = [](const qntest::Sandbox& sb, const std::vector<std::string>& cmd) {
    ASSERT_EQ(sb.run("sandbox-kernel", cmd).status, 0);
  };
  // The first case changes nothing, two change the settings and three touch the kernel alone.
  const Case cases[] = {
      {"nothing changed", nullptr, false, 0},
      {"the uplink's rate", [](const qntest::Sandbox& sb) { sb.set("wshaper_uplink", "2000"); },
       true, 2000},
      {"a client added",
       [](const qntest::Sandbox& sb) { sb.set("svqos_ips", "192.168.1.10 300 400 0 0 |"); }, true,
       0},
      {"the tree removed",
       [&](const qntest::Sandbox& sb) { kernel(sb, {"tc", "qdisc", "del", "dev", "eth1", "root"}); },
       false, 1000},
      {"a class changed",
       [&](const qntest::Sandbox& sb) {
         // Only one class on imq0 changes, from 320 kbit (4 percent of 8000) to 64, yet the tree
         // on eth1 is expected anew as well: the trees are kept or rebuilt together, not device by
         // device.
         kernel(sb, {"tc", "class", "change", "dev", "imq0", "parent", "1:1", "classid", "1:30",
                     "htb", "rate", "64kbit"});
       },
       false, 1000},
      {"the WAN device made again",
       [&](const qntest::Sandbox& sb) {
         // The new device has the old name and the settings are the same, so nothing but the
         // listing can show that its tree is gone.
         kernel(sb, {"ip", "link", "del", "eth1"});
         kernel(sb, {"ip", "link", "add", "eth1", "type", "veth"});
       },
       false, 1000},
  };
  for (const Case& c : cases) {
    qntest::Sandbox sb;
    wan_up(sb);
    sb.add_iface("imq0");
    shaping(sb, "WAN");
    ASSERT_EQ(sb.service({"qos", "start"}).status, 0) << c.what;
    // The tc commands of a full build, its closing listing included; the rebuilds that follow a
    // kernel change are measured against this.
    const Lines first = with(sb, "exec tc ");
    if (c.change) c.change(sb);
    sb.clear_trace();
    ASSERT_EQ(sb.service({"qos", "start"}).status, 0) << c.what;
    const Lines tc = with(sb, "exec tc ");
    if (c.change == nullptr) {
      // Exactly one tc command, the listing: a tree that stands is read but not touched, so
      // traffic in its queues is not disturbed.
      EXPECT_EQ(tc, Lines{kListing}) << c.what;
      continue;
    }
    // The whole tree from its teardown on, as a first start builds it,
    // and the listing of what it left; a listing first unless the
    // commands themselves changed.
    ASSERT_GE(tc.size(), 2U) << c.what;
    // If the settings changed, the commands differ from the last ones and no look at the kernel is
    // needed, so the teardown comes first. Otherwise the listing comes first and its mismatch sets
    // off the rebuild.
    EXPECT_EQ(tc.front() == kListing, !c.settings) << c.what;
    EXPECT_EQ(tc.back(), kListing) << c.what;
    // One teardown of imq0 proves a single rebuild. It is the main proof for the added client,
    // whose tree is not searched for below.
    EXPECT_EQ(std::count(tc.begin(), tc.end(), "exec tc qdisc del dev imq0 root"), 1) << c.what;
    // A client scales the base guarantees down, so the fixed shares of htb_tree would not be found
    // in that case's trace; its 0 skips the search.
    if (c.uplink != 0) {
      const Lines tree = htb_tree("eth1", c.uplink);
      EXPECT_NE(std::search(tc.begin(), tc.end(), tree.begin(), tree.end()), tc.end()) << c.what;
    }
    if (!c.settings) {
      // After a change in the kernel alone, the commands behind the first listing must be those of
      // the first start, one for one.
      EXPECT_EQ(Lines(tc.begin() + 1, tc.end()), first) << c.what;
    }
  }
}

TEST(Qos, EarlyEnds) {
  // A start that gives up, with the settings or the bridge mode that make it do so and the writes
  // it still gets to.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> set;
    bool client_bridge;
    Lines tail;  // after the fast path's stop
  };
  // The cases stop at two points. With the WAN off or a client bridge nothing follows the fast
  // path's stop; with an uplink that is no rate the bridge switch has been written already. "1e6"
  // must be refused as a whole: a number parser that stops at the first letter would take it for 1
  // kbit.
  const Case cases[] = {
      {"WAN off", {{"wan_proto", "disabled"}}, false, {}},
      {"client bridge", {}, true, {}},
      {"no uplink", {{"wshaper_uplink", ""}}, false,
       {"write /sys/fast_classifier/skip_to_bridge_ingress 1"}},
      {"uplink not a rate", {{"wshaper_uplink", "1e6"}}, false,
       {"write /sys/fast_classifier/skip_to_bridge_ingress 1"}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    wan_up(sb);
    shaping(sb, "WAN");
    for (const auto& [k, v] : c.set) sb.set(k, v);
    if (c.client_bridge) {
      // A wireless interface in mode "wet" makes the router a client bridge. That ends a start in
      // WAN mode, while LanModeRedirection shows that LAN mode goes on.
      sb.add_iface("wlan0");
      sb.set("wlan0_mode", "wet");
    }
    sb.service({"qos", "start"});
    EXPECT_EQ(sb.trace_lines({"exec", "write"}),
              concat({{"write /proc/sys/net/core/default_qdisc sfq"}, kSfeStop, c.tail}))
        << c.what;
    // The flag need not be "0": it may also have never been set. What counts is that an early end
    // does not claim a finished setup.
    EXPECT_NE(sb.get("qos_done"), "1") << c.what;
  }
}

TEST(Qos, HfscTree) {
  qntest::Sandbox sb;
  wan_up(sb);
  shaping(sb, "WAN", "1");
  sb.service({"qos", "start"});
  const std::string c = "exec tc class add dev eth1 parent 1:1 classid ";
  EXPECT_EQ(with(sb, "dev eth1 root"),
            (Lines{"exec tc qdisc del dev eth1 root", "exec tc qdisc add dev eth1 root handle 1: hfsc default 30"}));
  // The shares are those of htb: 60, 25, 10, 4 and 1 percent. Only 1:100 has a real-time curve
  // (rt), a true guarantee; the others share by weight (ls) what is left, and the upper limit (ul)
  // lets each reach the full 1000.
  EXPECT_EQ(with(sb, "tc class add dev eth1"),
            (Lines{"exec tc class add dev eth1 parent 1: classid 1:1 hfsc ls rate 1000kbit ul rate 1000kbit",
                   c + "1:100 hfsc rt rate 600kbit ls rate 600kbit ul rate 1000kbit",
                   c + "1:10 hfsc ls rate 250kbit ul rate 1000kbit",
                   c + "1:20 hfsc ls rate 100kbit ul rate 1000kbit",
                   c + "1:30 hfsc ls rate 40kbit ul rate 1000kbit",
                   c + "1:40 hfsc ls rate 10kbit ul rate 1000kbit"}));
}

// One class as the tree gave it to tc: its parent, its guarantee (htb
// rate, hfsc real-time rate, 0 without one) and its ceiling (htb ceil,
// hfsc upper limit), in kbit/s.
struct TcClass {
  std::string parent;
  long long rate = 0;
  long long ceil = 0;
};

// Reads the class commands of one device back into a map keyed by class id. The space after the
// device name keeps eth1 from matching a longer name, and a second command for the same id would
// replace the first.
std::map<std::string, TcClass> classes_of(const qntest::Sandbox& sb, const std::string& dev) {
  std::map<std::string, TcClass> out;
  for (const auto& l : with(sb, "tc class add dev " + dev + " ")) {
    const auto w = foreach_words(l);
    TcClass c;
    std::string id;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
      const std::string& next = w[i + 1];
      if (w[i] == "parent") c.parent = next;
      if (w[i] == "classid") id = next;
      // The word before "rate" tells what the rate means. "hfsc rt rate 600kbit ls rate 600kbit ul
      // rate 1000kbit" gives rate 600 and ceil 1000, while the ls rate is passed over because it
      // guarantees nothing. stoll stops at the first letter, so "600kbit" reads as 600.
      if (i + 2 < w.size() && w[i + 1] == "rate") {
        const long long v = std::stoll(w[i + 2]);
        if (w[i] == "htb" || w[i] == "rt") c.rate = v;
        if (w[i] == "ul") c.ceil = v;
      }
      if (w[i] == "ceil") c.ceil = std::stoll(next);
    }
    out[id] = c;
  }
  return out;
}

TEST(Qos, ClientGuaranteesStayWithinTheDeviceRate) {
  // Uplink 1000 on eth1, downlink 8000 on imq0; every client has the same
  // rate on both. A class under its guarantee sends whatever its parent
  // has (htb) or on its real-time curve (hfsc): the guarantees under 1:1
  // and those of the leaves must each add up to no more than the device's
  // rate. A client's ceiling is its own rate, and never more than the
  // device's: a client rate above the uplink is the uplink.
  struct Row {
    const char* what;
    const char* type;
    std::vector<long long> rates;
  };
  // Forty clients of 10 kbit each. On their own they fit into the uplink, but together with the
  // base classes they try both the scaling and the rounding of very small shares.
  const std::vector<long long> small(40, 10);
  const Row rows[] = {
      {"two default clients", "0", {0, 0}},
      {"clients above their share", "0", {900, 900}},
      {"a client above the uplink", "0", {5000, 0}},
      {"a client above both rates", "0", {9000, 300}},
      {"forty small clients", "0", small},
      {"hfsc, a default client", "1", {0}},
      {"hfsc, clients above the uplink", "1", {5000, 9000}},
  };
  for (const Row& row : rows) {
    qntest::Sandbox sb;
    wan_up(sb);
    shaping(sb, "WAN", row.type);
    std::string ips;
    for (size_t i = 0; i < row.rates.size(); ++i)
      ips += "192.168.1." + std::to_string(10 + i) + " " + std::to_string(row.rates[i]) + " " +
             std::to_string(row.rates[i]) + " 0 0 | ";
    sb.set("svqos_ips", ips);
    sb.service({"qos", "start"});
    for (const auto& [dev, r] : {std::pair<std::string, long long>{"eth1", 1000}, {"imq0", 8000}}) {
      const std::string at = std::string(row.what) + " on " + dev;
      const auto cls = classes_of(sb, dev);
      // Six base classes, which are 1:1 and the five below it, and six per client, its own class
      // and five levels: two clients make 18. As the map keeps one entry per id, two classes given
      // the same number would also show here.
      ASSERT_EQ(cls.size(), 6 + 6 * row.rates.size()) << at;
      long long under_root = 0, leaves = 0;
      std::map<std::string, long long> children;
      for (const auto& [id, c] : cls) {
        // 1:1 itself has the parent "1:" and is therefore not counted among its own children.
        if (c.parent == "1:1") under_root += c.rate;
        children[c.parent] += c.rate;
        EXPECT_LE(c.ceil, r) << at << " " << id;
      }
      // A leaf is a class that no other names as its parent. This needs a second pass: 1:210 comes
      // before 1:211 in the map, so its children are not yet known when the first pass meets it.
      for (const auto& [id, c] : cls)
        if (children.count(id) == 0) leaves += c.rate;
      EXPECT_LE(under_root, r) << at;
      EXPECT_LE(leaves, r) << at;
      for (size_t i = 0; i < row.rates.size(); ++i) {
        // The clients take ids in steps of ten, from 1:210 for the first to 1:600 for the
        // fortieth.
        const std::string id = "1:" + std::to_string(210 + 10 * i);
        // A rate of 0 means no limit of its own, and a rate above the device's is cut to it. A
        // client of 5000 gets the ceiling 1000 on eth1 but 5000 on imq0; one of 9000 gets 1000 and
        // 8000.
        const long long want = row.rates[i] == 0 || row.rates[i] > r ? r : row.rates[i];
        EXPECT_EQ(cls.at(id).ceil, want) << at << " " << id;
        // A client's level classes stay within its own guarantee (htb).
        if (std::string(row.type) == "0") {
          EXPECT_LE(children[id], cls.at(id).rate) << at << " " << id;
        }
      }
    }
  }
}

TEST(Qos, LanModeRedirection) {
  {
    qntest::Sandbox sb;
    wan_up(sb);
    shaping(sb, "LAN");
    sb.service({"qos", "start"});
    // What arrives on the WAN goes to imq0, and what neither enters nor leaves by it goes to imq1.
    // A LAN host's upload, in on br0 and out on eth1, matches neither FORWARD rule and is not
    // redirected; the tree on eth1 itself takes it.
    EXPECT_EQ(with(sb, "IMQ --todev"),
              (Lines{M + "-D INPUT -i eth1 -j IMQ --todev 0", M + "-A INPUT -i eth1 -j IMQ --todev 0",
                     M + "-D FORWARD -i eth1 -j IMQ --todev 0", M + "-A FORWARD -i eth1 -j IMQ --todev 0",
                     M + "-D INPUT '!' -i eth1 -j IMQ --todev 1", M + "-A INPUT '!' -i eth1 -j IMQ --todev 1",
                     M + "-D FORWARD '!' -i eth1 '!' -o eth1 -j IMQ --todev 1",
                     M + "-A FORWARD '!' -i eth1 '!' -o eth1 -j IMQ --todev 1"}));
    // imq1 is prepared and shaped; the WAN device has its tree but no filters.
    EXPECT_TRUE(std::ranges::includes(sb.trace_lines({"exec"}), imq_prepare("imq1")) ||
                !with(sb, "ifconfig imq1 txqueuelen 30").empty());
    EXPECT_EQ(with(sb, "tc filter add dev imq1"), base_filters("imq1"));
    EXPECT_TRUE(with(sb, "tc filter add dev eth1").empty());
    EXPECT_EQ(sb.trace_lines({"write"})[0], "write /proc/sys/net/core/default_qdisc sfq");
    auto w = sb.trace_lines({"write"});
    // Bridged frames pass through the iptables rules only while this switch is 1, and the LAN's
    // traffic could not be marked or redirected without it. A stop sets it back to 0.
    EXPECT_NE(std::find(w.begin(), w.end(), "write /proc/sys/net/bridge/bridge-nf-call-iptables 1"),
              w.end());
  }
  {
    // A wireless client bridge: everything to imq1.
    qntest::Sandbox sb;
    wan_up(sb);
    shaping(sb, "LAN");
    sb.add_iface("wlan0");
    sb.set("wlan0_mode", "wet");
    sb.service({"qos", "start"});
    EXPECT_EQ(with(sb, "IMQ --todev"),
              (Lines{M + "-D INPUT -j IMQ --todev 1", M + "-A INPUT -j IMQ --todev 1",
                     M + "-D FORWARD -j IMQ --todev 1", M + "-A FORWARD -j IMQ --todev 1"}));
  }
  {
    // No WAN at all ("br0" is no WAN device): nothing on br0 or "xx".
    qntest::Sandbox sb;
    // wan_up is left out, so there is no WAN device at all. Where WAN mode ends early with the
    // protocol disabled, LAN mode still shapes on the two queueing devices.
    shaping(sb, "LAN");
    sb.set("wan_proto", "disabled");
    sb.service({"qos", "start"});
    EXPECT_TRUE(with(sb, "br0").empty());
    EXPECT_TRUE(with(sb, " xx").empty());
    EXPECT_EQ(with(sb, "IMQ --todev").size(), 4U);
    EXPECT_EQ(with(sb, "root handle 1:").size(), 2U);  // imq0 and imq1
  }
}

TEST(Qos, ServicesAndPacketTypes) {
  qntest::Sandbox sb;
  wan_up(sb);
  shaping(sb, "WAN");
  // An entry is a name, a protocol, ports and a level, closed by a bar. The level is the number of
  // a base class, so 10 turns into the mark 0xa0 and 40 into 0x280.
  sb.set("svqos_svcs",
         "games both 27000:27015 10 | BitTorrent p2p 0 40 | skype l7 0 20 | other p2p 0 30 |");
  sb.set("svqos_pkts", "ACK | SYN | ICMP");
  sb.service({"qos", "start"});
  const std::string S = M + "-A SVQOS_SVCS ";
  // "both" gives udp and tcp, each by destination and by source port, so that both directions of a
  // flow match. BitTorrent takes an ipp2p rule and two layer7 rules, while the p2p entry "other"
  // adds none. The space and dash in the searched word leave out the lines that merely create or
  // jump to the chain.
  EXPECT_EQ(with(sb, "SVQOS_SVCS -"),
            (Lines{S + "-p udp -m udp --dport 27000:27015 -j MARK --set-mark 0xa0/0xfff0",
                   S + "-p udp -m udp --sport 27000:27015 -j MARK --set-mark 0xa0/0xfff0",
                   S + "-p tcp -m tcp --dport 27000:27015 -j MARK --set-mark 0xa0/0xfff0",
                   S + "-p tcp -m tcp --sport 27000:27015 -j MARK --set-mark 0xa0/0xfff0",
                   S + "-p tcp -m ipp2p --bit -j MARK --set-mark 0x280/0xfff0",
                   S + "-m length --length 0:550 -m layer7 --l7proto bt -j MARK --set-mark 0x280/0xfff0",
                   S + "-m layer7 --l7proto bt2 -j MARK --set-mark 0x280/0xfff0",
                   S + "-m layer7 --l7proto skype -j MARK --set-mark 0x140/0xfff0",
                   M + "-A SVQOS_SVCS -j RETURN"}));
  EXPECT_EQ(with(sb, "insmod ipt_ipp2p").size(), 1U);
  // Three rules use layer7, yet its module is loaded once.
  EXPECT_EQ(with(sb, "insmod ipt_layer7").size(), 1U);
  // CLASSIFY names the class itself, so these packets need no mark and no tc filter. "ACK ACK"
  // tests that one flag and ignores the rest, so a small SYN-ACK matches too; the length limit
  // keeps data packets, which also carry ACK, out of the top class.
  EXPECT_EQ(with(sb, "CLASSIFY"),
            (Lines{M + "-A FILTER_OUT -p tcp -m tcp --tcp-flags ACK ACK -m length --length 0:64 -j CLASSIFY --set-class 1:100",
                   M + "-A FILTER_OUT -p tcp -m tcp --tcp-flags SYN SYN -m length --length 0:64 -j CLASSIFY --set-class 1:100",
                   M + "-A FILTER_OUT -p icmp -j CLASSIFY --set-class 1:100"}));
}

TEST(Qos, MacAndAddressClients) {
  qntest::Sandbox sb;
  wan_up(sb);
  shaping(sb, "WAN");
  sb.set("svqos_svcs", "dns udp 53 10 |");
  // The second and third fields are the upload and download rates, and the last one is the
  // client's level. Here "phone" has level 0 and "tv" 30, and the rest of both clients' traffic
  // goes to class n + 3, so 0 acts as 30 does.
  sb.set("svqos_macs",
         "00:11:22:33:44:55 100 200 phone 0 0 | 00:11:22:33:44:66 0 0 tv 0 30 |");
  sb.set("svqos_ips", "192.168.1.10 300 400 0 0 |");
  sb.service({"qos", "start"});
  EXPECT_EQ(sb.read("/tmp/aqos_macs"), "00:11:22:33:44:55\n00:11:22:33:44:66\n");
  EXPECT_EQ(sb.read("/tmp/aqos_ips"), "192.168.1.10\n");
  // Classes 210 and 220 (MACs), 230 (the address), each on the WAN device
  // and on imq0, with the client's rate as ceiling (0: the device's). The
  // guarantees are scaled by rate / (rate + the clients' rates) - on eth1
  // 1000 / (1000 + 100 + 1000 + 300) - so that they and the base classes'
  // (1000 - 41 - 416 - 125 = 418 kbit) make the device's rate.
  Lines clients;
  // The search also finds the base class 1:20, whose command carries a prio. Client classes have
  // none, which is what sorts them out.
  for (const auto& l : with(sb, "parent 1:1 classid 1:2"))
    if (l.find(" prio ") == std::string::npos) clients.push_back(l);
  // On imq0 the sum is 8000 + 200 + 8000 + 400 = 16600, so the first client gets 200 * 8000 /
  // 16600 = 96 and the second 3855. Fractions are cut, not rounded, which keeps the total from
  // passing the device's rate.
  EXPECT_EQ(clients,
            (Lines{"exec tc class add dev eth1 parent 1:1 classid 1:210 htb rate 41kbit ceil 100kbit",
                   "exec tc class add dev imq0 parent 1:1 classid 1:210 htb rate 96kbit ceil 200kbit",
                   "exec tc class add dev eth1 parent 1:1 classid 1:220 htb rate 416kbit ceil 1000kbit",
                   "exec tc class add dev imq0 parent 1:1 classid 1:220 htb rate 3855kbit ceil 8000kbit",
                   "exec tc class add dev eth1 parent 1:1 classid 1:230 htb rate 125kbit ceil 300kbit",
                   "exec tc class add dev imq0 parent 1:1 classid 1:230 htb rate 192kbit ceil 400kbit"}));
  // The base classes divide the 418 kbit that the clients leave in their usual shares: 60 percent
  // is 250. Their ceiling stays at the device's full rate.
  EXPECT_EQ(with(sb, "dev eth1 parent 1:1 classid 1:100 "),
            (Lines{"exec tc class add dev eth1 parent 1:1 classid 1:100 htb rate 250kbit ceil 1000kbit prio 0 quantum 1500"}));
  // The client's 41 kbit are split like the base tree: 24, 10, 4 and 1. One percent would be cut
  // to 0, so the last class gets 1 instead; the sum of 40 still fits. The order shows the
  // numbering: n + 1 is the top level, n + 2 level 10, n + 4 level 20, n + 3 level 30 and n + 5
  // level 40.
  EXPECT_EQ(with(sb, "dev eth1 parent 1:210 "),
            (Lines{"exec tc class add dev eth1 parent 1:210 classid 1:211 htb rate 24kbit ceil 100kbit prio 0 quantum 1500",
                   "exec tc class add dev eth1 parent 1:210 classid 1:212 htb rate 10kbit ceil 100kbit prio 1 quantum 1500",
                   "exec tc class add dev eth1 parent 1:210 classid 1:214 htb rate 4kbit ceil 100kbit prio 2 quantum 1500",
                   "exec tc class add dev eth1 parent 1:210 classid 1:213 htb rate 1kbit ceil 100kbit prio 3 quantum 1500",
                   "exec tc class add dev eth1 parent 1:210 classid 1:215 htb rate 1kbit ceil 100kbit prio 7 quantum 1500"}));
  // Marks of client classes follow the same rule as the base ones: 211 shifted left by four bits
  // is 0xd30. The filters all share priority 15, which the base filters do not use.
  EXPECT_EQ(with(sb, "flowid 1:21"),
            (Lines{"exec tc filter add dev eth1 protocol ip parent 1: prio 15 u32 match mark 0xd30 0xfff0 flowid 1:211",
                   "exec tc filter add dev eth1 protocol ip parent 1: prio 15 u32 match mark 0xd40 0xfff0 flowid 1:212",
                   "exec tc filter add dev eth1 protocol ip parent 1: prio 15 u32 match mark 0xd60 0xfff0 flowid 1:214",
                   "exec tc filter add dev eth1 protocol ip parent 1: prio 15 u32 match mark 0xd50 0xfff0 flowid 1:213",
                   "exec tc filter add dev eth1 protocol ip parent 1: prio 15 u32 match mark 0xd70 0xfff0 flowid 1:215",
                   "exec tc filter add dev imq0 protocol ip parent 1: prio 15 u32 match mark 0xd30 0xfff0 flowid 1:211",
                   "exec tc filter add dev imq0 protocol ip parent 1: prio 15 u32 match mark 0xd40 0xfff0 flowid 1:212",
                   "exec tc filter add dev imq0 protocol ip parent 1: prio 15 u32 match mark 0xd60 0xfff0 flowid 1:214",
                   "exec tc filter add dev imq0 protocol ip parent 1: prio 15 u32 match mark 0xd50 0xfff0 flowid 1:213",
                   "exec tc filter add dev imq0 protocol ip parent 1: prio 15 u32 match mark 0xd70 0xfff0 flowid 1:215"}));
  // MAC clients have rules in FILTER_IN only. The mac match looks at the source address of an
  // arriving frame and is not valid in POSTROUTING, where FILTER_OUT hangs.
  const std::string mac = M + "-A FILTER_IN -m mac --mac-source 00:11:22:33:44:55 ";
  const std::string ip = "192.168.1.10 ";
  // MARK does not end the walk through a chain. Because each rule asks for an empty class field,
  // the first match wins; without that test the catch-all at the end would overwrite the mark of
  // the dns rule.
  const std::string tail = "-m mark --mark 0x0/0xfff0 -j MARK --set-mark ";
  const std::string mac2 = M + "-A FILTER_IN -m mac --mac-source 00:11:22:33:44:66 ";
  // The dns service at level 10 is class n + 2 of each client; the rest of
  // its traffic n + 3 (marks 213 and 223).
  EXPECT_EQ(with(sb, "--mac-source"),
            (Lines{mac + "-p udp -m udp --dport 53 " + tail + "0xd40/0xfff0",
                   mac + "-p udp -m udp --sport 53 " + tail + "0xd40/0xfff0",
                   mac + tail + "0xd50/0xfff0",
                   mac2 + "-p udp -m udp --dport 53 " + tail + "0xde0/0xfff0",
                   mac2 + "-p udp -m udp --sport 53 " + tail + "0xde0/0xfff0",
                   mac2 + tail + "0xdf0/0xfff0"}));
  EXPECT_EQ(with(sb, tail + "0xe90/0xfff0"),  // mark 233 = 230 + 3
            (Lines{M + "-A FILTER_OUT -s " + ip + tail + "0xe90/0xfff0",
                   M + "-A FILTER_OUT -d " + ip + tail + "0xe90/0xfff0",
                   M + "-A FILTER_IN -s " + ip + tail + "0xe90/0xfff0",
                   M + "-A FILTER_IN -d " + ip + tail + "0xe90/0xfff0"}));
  EXPECT_EQ(with(sb, "-s " + ip + "-p udp").size(), 4U);  // the dns filter of the address
}

TEST(Qos, InterfaceClientsThreePasses) {
  qntest::Sandbox sb;
  wan_up(sb);
  shaping(sb, "LAN");
  sb.add_iface("wlan1");
  sb.add_iface("eth2");
  // The flag decides how the rules recognise an interface. For a bridged one iptables sees the
  // bridge as the incoming device, so wlan1 needs the physdev match; eth2 stands alone and is
  // matched with -i.
  sb.set("wlan1_bridged", "1");
  sb.set("eth2_bridged", "0");
  sb.set("svqos_svcs", "dns udp 53 10 |");
  // The last word of an entry may name a service as a filter. wlan1 has none and goes through the
  // whole service list; eth2 at level 20 marks http alone. eth3 is never added as an interface,
  // yet it still gets its class.
  sb.set("svqos_devs", "wlan1 100 200 300 0 | eth2 0 0 0 20 http | eth3 0 0 0 20 nosuch |");
  sb.service({"qos", "start"});
  const std::string W = "FILTER_wlan1_";
  // The chains are created and hooked in first, then filled, and the catch-all and the RETURN come
  // last, since a service rule placed after them would never take effect. The outgoing hook asks
  // for --physdev-is-bridged because the bridge port a packet leaves by is known only for bridged
  // traffic.
  EXPECT_EQ(with(sb, "FILTER_wlan1_"),
            (Lines{M + "-F FILTER_wlan1_IN", M + "-X FILTER_wlan1_IN", M + "-N FILTER_wlan1_IN",
                   M + "-F FILTER_wlan1_OUT", M + "-X FILTER_wlan1_OUT", M + "-N FILTER_wlan1_OUT",
                   M + "-D FILTER_IN -m physdev --physdev-in wlan1 -j FILTER_wlan1_IN",
                   M + "-D FILTER_OUT -m physdev --physdev-is-bridged --physdev-out wlan1 -j FILTER_wlan1_OUT",
                   M + "-A FILTER_IN -m physdev --physdev-in wlan1 -j FILTER_wlan1_IN",
                   M + "-A FILTER_OUT -m physdev --physdev-is-bridged --physdev-out wlan1 -j FILTER_wlan1_OUT",
                   // pass 2: the whole service list, class 210
                   M + "-A FILTER_wlan1_IN -p udp -m udp --dport 53 -m mark --mark 0x0/0xfff0 -j MARK --set-mark 0xd40/0xfff0",
                   M + "-A FILTER_wlan1_IN -p udp -m udp --sport 53 -m mark --mark 0x0/0xfff0 -j MARK --set-mark 0xd40/0xfff0",
                   M + "-A FILTER_wlan1_OUT -p udp -m udp --dport 53 -m mark --mark 0x0/0xfff0 -j MARK --set-mark 0xd40/0xfff0",
                   M + "-A FILTER_wlan1_OUT -p udp -m udp --sport 53 -m mark --mark 0x0/0xfff0 -j MARK --set-mark 0xd40/0xfff0",
                   // pass 3
                   M + "-D FILTER_wlan1_IN -m mark --mark 0x0/0xfff0 -j MARK --set-mark 0xd50/0xfff0",
                   M + "-D FILTER_wlan1_OUT -m mark --mark 0x0/0xfff0 -j MARK --set-mark 0xd50/0xfff0",
                   M + "-A FILTER_wlan1_IN -m mark --mark 0x0/0xfff0 -j MARK --set-mark 0xd50/0xfff0",
                   M + "-A FILTER_wlan1_OUT -m mark --mark 0x0/0xfff0 -j MARK --set-mark 0xd50/0xfff0",
                   M + "-D FILTER_wlan1_IN -j RETURN", M + "-D FILTER_wlan1_OUT -j RETURN",
                   M + "-A FILTER_wlan1_IN -j RETURN", M + "-A FILTER_wlan1_OUT -j RETURN"}));
  EXPECT_EQ(with(sb, "physdev-in wlan1 -j IMQ"),
            (Lines{M + "-D INPUT -m physdev --physdev-in wlan1 -j IMQ --todev 0",
                   M + "-A INPUT -m physdev --physdev-in wlan1 -j IMQ --todev 0",
                   M + "-D FORWARD -m physdev --physdev-in wlan1 -j IMQ --todev 0",
                   M + "-A FORWARD -m physdev --physdev-in wlan1 -j IMQ --todev 0"}));
  // eth2: not bridged, the built-in http filter at level 20 (class 224 of
  // client 220); the catch-all mark only for interfaces without a filter.
  EXPECT_EQ(with(sb, "FILTER_eth2_IN"),
            (Lines{M + "-F FILTER_eth2_IN", M + "-X FILTER_eth2_IN", M + "-N FILTER_eth2_IN",
                   M + "-D FILTER_IN -i eth2 -j FILTER_eth2_IN",
                   M + "-A FILTER_IN -i eth2 -j FILTER_eth2_IN",
                   M + "-A FILTER_eth2_IN -p tcp -m tcp --dport 80:80 -m mark --mark 0x0/0xfff0 -j MARK --set-mark 0xe00/0xfff0",
                   M + "-A FILTER_eth2_IN -p tcp -m tcp --sport 80:80 -m mark --mark 0x0/0xfff0 -j MARK --set-mark 0xe00/0xfff0",
                   M + "-D FILTER_eth2_IN -j RETURN", M + "-A FILTER_eth2_IN -j RETURN"}));
  EXPECT_EQ(with(sb, "-i eth2 -j IMQ"),
            (Lines{M + "-A INPUT -i eth2 -j IMQ --todev 0", M + "-A FORWARD -i eth2 -j IMQ --todev 0"}));
  // eth3 names a filter that does not exist: chains and class, no marks.
  EXPECT_TRUE(with(sb, "FILTER_eth3_IN -p").empty());
  EXPECT_FALSE(with(sb, "classid 1:230 ").empty());
  // wlan1 is a mac80211 interface: never taken down, but brought up
  // again is left to its daemons too; eth2 is not bridged and stays up.
  EXPECT_TRUE(with(sb, "ifconfig wlan1").empty());
  EXPECT_TRUE(with(sb, "ifconfig eth2").empty());
  (void)W;
}

TEST(Qos, BridgedInterfaceTakenDownAndBroughtUp) {
  qntest::Sandbox sb;
  wan_up(sb);
  shaping(sb, "LAN");
  sb.add_iface("eth2");
  sb.set("eth2_bridged", "1");
  sb.set("svqos_devs", "eth2 0 0 0 0 |");
  sb.service({"qos", "start"});
  // The bridged wired interface is the one kind that is cycled; InterfaceClientsThreePasses
  // expects no ifconfig for wlan1 or for the unbridged eth2. The list is exact, so both downs must
  // come before the single up.
  EXPECT_EQ(with(sb, "ifconfig eth2"),
            (Lines{"exec ifconfig eth2 down", "exec ifconfig eth2 down", "exec ifconfig eth2 up"}));
}

TEST(Qos, Ipv6Twins) {
  qntest::Sandbox sb;
  wan_up(sb);
  shaping(sb, "WAN");
  sb.set("ipv6_enable", "1");
  sb.set("svqos_pkts", "ICMP");
  sb.set("wan_ipaddr", "198.51.100.2");
  // At 0 the router adds a rule that marks traffic sent to the WAN address from inside with
  // 0x1/0xf. That mark lies in the low four bits and so leaves the class field at 0xfff0 alone.
  sb.set("block_loopback", "0");
  sb.service({"qos", "start"});
  Lines six;
  for (const auto& l : with(sb, "ip6tables")) six.push_back(l);
  // Fifteen is the length of kChains: at the least, the setup of the chains must have its IPv6
  // twins. It is an ASSERT because six[0] is read next.
  ASSERT_GE(six.size(), 15U);
  EXPECT_EQ(six[0], "exec ip6tables -t mangle -F SVQOS_SVCS");
  // The kernel keeps one protocol per filter priority: the twins stand 20
  // further down.
  EXPECT_EQ(with(sb, "protocol ipv6 parent 1: prio 32 u32 match mark 0x640 0xfff0 flowid 1:100").size(), 2U);
  // The router's WAN address has no IPv6 twin; ICMPv6 is its own protocol.
  EXPECT_EQ(with(sb, "-d 198.51.100.2"),
            (Lines{M + "-A PREROUTING '!' -i eth1 -d 198.51.100.2 -j MARK --set-mark 0x1/0xf"}));
  // The mark is saved to the connection in both families, even though only IPv4 has the rule for
  // the WAN address.
  EXPECT_EQ(with(sb, "PREROUTING -j CONNMARK --save-mark"),
            (Lines{M + "-A PREROUTING -j CONNMARK --save-mark",
                   "exec ip6tables -t mangle -A PREROUTING -j CONNMARK --save-mark"}));
  EXPECT_EQ(with(sb, "icmp"),
            (Lines{M + "-A FILTER_OUT -p icmp -j CLASSIFY --set-class 1:100",
                   "exec ip6tables -t mangle -A FILTER_OUT -p icmpv6 -j CLASSIFY --set-class 1:100"}));
}

TEST(Qos, StopRemovesEachQdiscOnce) {
  qntest::Sandbox sb;
  wan_up(sb);
  for (const char* i : {"eth0", "wlan0", "wlan0.1", "imq0", "br0"}) sb.add_iface(i);
  sb.set("qos_done", "1");
  EXPECT_EQ(sb.service({"qos", "stop"}).status, 0);
  EXPECT_EQ(sb.get("qos_done"), "0");
  const std::string del = "exec tc qdisc del dev ";
  // The WAN device and both imq devices come first, whether present or not, then the interfaces
  // that exist, so eth1 and imq0 are named in both rounds; br0 gets no command. The modules go
  // last, as the kernel does not unload a scheduler still in use, and the IMQ targets go before
  // imq itself.
  EXPECT_EQ(sb.trace_lines({"exec", "write"}),
            (Lines{del + "eth1 root", del + "imq0 root", del + "imq1 root", del + "eth0 root",
                   del + "eth1 root", del + "imq0 root", del + "wlan0 root", del + "wlan0.1 root",
                   "write /proc/sys/net/bridge/bridge-nf-call-arptables 0",
                   "write /proc/sys/net/bridge/bridge-nf-call-ip6tables 0",
                   "write /proc/sys/net/bridge/bridge-nf-call-iptables 0", "exec rmmod xt_IMQ",
                   "exec rmmod ipt_IMQ", "exec rmmod imq", "exec rmmod sch_codel",
                   "exec rmmod sch_fq_codel", "exec rmmod sch_fq_codel_fast", "exec rmmod sch_cake",
                   "exec rmmod sch_red", "exec rmmod sch_hfsc", "exec rmmod sch_htb",
                   "exec rmmod sch_sfq", "exec rmmod sch_tbf", "exec rmmod sch_cbq"}));
}

TEST(GetNfmark, MarksAndUsage) {
  qntest::Sandbox sb;
  // Each service owns a field of the mark: FORWARD the low four bits, QOS the twelve above them,
  // HOTSPOT the four from bit 16. So 10 for QOS is 0xa0 and 2 for HOTSPOT is 0x20000.
  auto r = sb.service({"get_nfmark", "main", "QOS", "10"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0xa0/0xfff0\n");
  EXPECT_EQ(sb.service({"get_nfmark", "main", "FORWARD", "1"}).out, "0x1/0xf\n");
  EXPECT_EQ(sb.service({"get_nfmark", "main", "HOTSPOT", "2"}).out, "0x20000/0xf0000\n");
  // Without a mark the usage goes to stderr and stdout stays empty, so a script that takes the
  // output as a mark gets nothing rather than the help text.
  r = sb.service({"get_nfmark", "main", "QOS"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  QOS\n\n"
            "\teg: get_nfmark QOS 10\n");
  // A mark the field cannot hold, or a service that has none, is not
  // printed as if it were one.
  for (const auto& args : std::vector<Lines>{{"QOS", "4096"}, {"QOS", "99999999999999999999999"},
                                             {"NOSUCH", "1"}, {"QOS", "-1"}}) {
    // The twelve bits of QOS hold at most 4095, so 4096 is the first value refused; shifted
    // anyway, it would spill into the HOTSPOT field. The long number does not fit a 64-bit integer
    // either and must not wrap round to a valid mark.
    r = sb.service({"get_nfmark", "main", args[0], args[1]});
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
    EXPECT_EQ(r.out, "");
  }
}

TEST(Qos, FirewallBuildEndsWithTheClassification) {
  qntest::Sandbox sb;
  wan_up(sb);
  shaping(sb, "WAN");
  sb.service({"firewall", "start"});
  auto e = sb.trace_lines({"exec"});
  auto restore = std::find(e.begin(), e.end(), "exec iptables-restore /tmp/.ipt");
  auto chains = std::find(e.begin(), e.end(), M + "-N FILTER_IN");
  // iptables-restore replaces the table's content, so chains made before it would be lost; the
  // classification has to come after the load.
  EXPECT_TRUE(restore != e.end() && chains != e.end() && restore < chains);
  EXPECT_EQ(sb.get("qos_done"), "1");
  sb.clear_trace();
  sb.service({"firewall", "stop"});
  e = sb.trace_lines({"exec"});
  ASSERT_FALSE(e.empty());
  // A firewall stop begins with the qos stop, so the queues go before anything else is taken down.
  EXPECT_EQ(e[0], "exec tc qdisc del dev eth1 root");
  EXPECT_EQ(sb.get("qos_done"), "0");
}

}  // namespace

namespace {

// What each kind of kernel gets: the board's netfilter and qdiscs lines
// decide the queueing devices, the filter by mark, the leaf queue and the
// scheduler. Per variant the commands that differ, and the log lines that
// say what fell back.
TEST(Qos, BoardVariants) {
  // One kernel and the settings asked of it. The trace must show which of the wishes the kernel
  // could meet and what was used in place of the others.
  struct Variant {
    const char* what;
    const char* board;  // "" : no board file, the router's own kernel
    // The leaf queue asked for. Empty stands for the default, sfq, as the log line of the bpf
    // variant shows.
    const char* aqd;
    const char* type;
    Lines want;   // trace lines (exec and log) that must be there, in order
    Lines never;  // words no tc or iptables command may hold
    const char* mode = "WAN";
  };
  const std::string T = "exec tc ";
  // Matches every packet at the ingress hook of eth1, since a u32 value of 0 under a mask of 0 is
  // always true. What follows the prefix is the action, which differs by kernel.
  const std::string ing = T + "filter add dev eth1 parent ffff: protocol all prio 1 u32 match u32 0 0 ";
  // Without the IMQ target an IFB device takes its place, fed from the ingress hook. That hook
  // runs before netfilter has marked anything, so only the connmark action can bring a class
  // along; without it arriving traffic stays in the default class. The filter by mark has three
  // forms, u32, fw and bpf, with the same numbers: 65520 and 480 in the bytecode are 0xfff0 and
  // 0x1e0.
  const Variant variants[] = {
      {"firmware", "", "fq_codel", "1",
       {"exec insmod imq", T + "qdisc add dev eth1 root handle 1: hfsc default 30",
        T + "qdisc add dev eth1 parent 1:30 handle 30: fq_codel",
        T + "filter add dev eth1 protocol ip parent 1: prio 9 u32 match mark 0x1e0 0xfff0 flowid 1:30",
        M + "-A INPUT -i eth1 -j IMQ --todev 0",
        T + "filter add dev imq0 protocol ip parent 1: prio 15 u32 match mark 0xd50 0xfff0 flowid 1:213"},
       {"ifb", "ingress", " fw", "bpf"}},
      {"stock, fw and connmark", "netfilter=none\nqdiscs=fw connmark sfq\n", "fq_codel", "1",
       {"exec ip link add imq0 type ifb", "exec ifconfig imq0 up",
        "log qos: the kernel has no hfsc scheduler: shaping with htb",
        "log qos: the kernel has no fq_codel queue: the leaf classes use sfq",
        T + "qdisc add dev eth1 root handle 1: htb default 30",
        T + "qdisc add dev eth1 parent 1:30 handle 30: sfq perturb 10",
        T + "filter add dev eth1 protocol ip parent 1: prio 9 handle 0x1e0/0xfff0 fw flowid 1:30",
        T + "qdisc del dev eth1 ingress", T + "qdisc add dev eth1 handle ffff: ingress",
        ing + "action connmark action mirred egress redirect dev imq0",
        T + "filter add dev imq0 protocol ip parent 1: prio 15 handle 0xd50/0xfff0 fw flowid 1:213"},
       {"IMQ", "hfsc", "u32 match mark", "bpf"}},
      {"stock, bpf only (a minimal kernel)", "netfilter=none\nqdiscs=bpf\n", "", "0",
       {"exec ip link add imq0 type ifb",
        "log qos: the kernel has no sfq queue: the leaf classes keep the kernel's default queue",
        T + "filter add dev eth1 protocol ip parent 1: prio 9 bpf bytecode '5,32 0 0 4294963220,84 0 "
            "0 65520,21 0 1 480,6 0 0 4294967295,6 0 0 0' flowid 1:30",
        "log qos: the kernel has no connmark action: traffic arriving on eth1 is shaped in the "
        "default class of imq0",
        ing + "action mirred egress redirect dev imq0"},
       {"IMQ", "sfq", "connmark", "u32 match mark", " fw"}},
      {"stock, no filter by mark", "netfilter=none\nqdiscs=none\n", "", "0",
       {"log qos: the kernel has no filter by packet mark (u32 mark, fw or bpf): marked traffic "
        "stays in the default class",
        ing + "action mirred egress redirect dev imq0"},
       {"IMQ", "flowid 1:30", "flowid 1:213"}},
      {"stock, LAN mode: the WAN into imq0, the LAN into imq1", "netfilter=none\nqdiscs=fw\n", "",
       "0",
       {"exec ip link add imq0 type ifb", "exec ip link add imq1 type ifb", "exec ifconfig imq1 up",
        T + "qdisc add dev imq1 root handle 1: htb default 30",
        T + "filter add dev imq1 protocol ip parent 1: prio 9 handle 0x1e0/0xfff0 fw flowid 1:30",
        ing + "action mirred egress redirect dev imq0",
        T + "filter add dev br0 parent ffff: protocol all prio 1 u32 match u32 0 0 action mirred "
            "egress redirect dev imq1"},
       {"IMQ"},
       "LAN"},
  };
  for (const Variant& v : variants) {
    qntest::Sandbox sb;
    if (*v.board != 0) sb.write("/etc/board", v.board);
    wan_up(sb);
    shaping(sb, v.mode, v.type);
    sb.set("svqos_aqd", v.aqd);
    sb.set("lan_ifname", "br0");
    // One client without limits, so that the variants can also check a client's filter: its
    // catch-all class is 1:213 with mark 0xd50.
    sb.set("svqos_ips", "192.168.1.50 0 0 0 0 |");
    ASSERT_EQ(sb.service({"qos", "start"}).status, 0) << v.what;
    Lines got;
    for (const auto& l : sb.trace_lines({"exec", "log"})) got.push_back(l);
    // want is a subsequence of the trace.
    auto at = got.begin();
    // The search goes on from the last line found, so other commands may stand between but the
    // order must hold. The position stays on that line: a text listed twice in a row would be
    // satisfied by one line of the trace. The first miss ends the loop, as all later searches
    // would fail with it.
    for (const auto& w : v.want) {
      at = std::find(at, got.end(), w);
      EXPECT_NE(at, got.end()) << v.what << ": missing or out of order: " << w;
      if (at == got.end()) break;
    }
    for (const auto& l : sb.trace_lines({"exec"})) {
      // The banned words count only in commands that begin with tc or iptables. Module loads may
      // still name hfsc or IMQ, and the log lines name the very things that are lacking.
      if (l.rfind("exec tc ", 0) != 0 && l.rfind("exec iptables ", 0) != 0) continue;
      for (const auto& n : v.never)
        EXPECT_EQ(l.find(n), std::string::npos) << v.what << ": " << l;
    }
    // This kernel redirects with IMQ and has neither an ingress qdisc nor IFB devices, so the
    // checks on stop do not apply to it.
    if (std::string(v.what) == "firmware") continue;
    // A stop takes the redirection and the IFB devices away again.
    sb.clear_trace();
    sb.service({"qos", "stop"});
    const Lines stop = sb.trace_lines({"exec"});
    // Only the presence of the two commands is checked, not their order; the tests of
    // /sys/class/net below then show that the devices are really gone.
    for (const auto& w : {T + "qdisc del dev eth1 ingress", std::string("exec ip link del imq0")})
      EXPECT_NE(std::find(stop.begin(), stop.end(), w), stop.end()) << v.what << ": " << w;
    EXPECT_FALSE(sb.exists("/sys/class/net/imq0")) << v.what;
    EXPECT_FALSE(sb.exists("/sys/class/net/imq1")) << v.what;
  }
}

}  // namespace
