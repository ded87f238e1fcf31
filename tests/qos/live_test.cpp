// Shaping on the wire: the class tree the program builds for the WAN
// device is loaded onto a veth in a router namespace, LAN hosts send
// through it to a WAN host with iperf3, and the WAN host must receive no
// more than the uplink. Needs root, `ip netns` and iperf3; skipped
// otherwise. The traffic is two UDP streams of two seconds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/shutils.h"
#include "tests/common/live.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::host;
using qntest::NetNs;

constexpr long long kUplink = 2000;  // kbit/s

// The tc commands of the class tree on eth1, as traced, without the leaf
// queues (sfq and its kin are not in every kernel, and the classes shape
// with the kernel's default queue just as well) and without the mark
// filters (u32 "match mark" needs a kernel option many kernels lack).
std::vector<std::string> tree_commands(const qntest::Sandbox& sb) {
  std::vector<std::string> out;
  for (const auto& l : sb.trace_lines({"exec"})) {
    const std::string cmd = l.substr(5);
    const bool tree = cmd.rfind("tc class add dev eth1 ", 0) == 0 ||
                      cmd.rfind("tc qdisc add dev eth1 root ", 0) == 0;
    if (tree) out.push_back(cmd);
  }
  return out;
}

// LAN hosts 192.168.1.50 and .51 behind the router's br0, the WAN host
// 198.51.100.1 on its eth1.
void wire(const NetNs& router, const NetNs& lan, const NetNs& wan) {
  const std::string r = router.name();
  for (const auto& cmd :
       {"ip link add br0 netns " + r + " type veth peer name eth0 netns " + lan.name(),
        "ip link add eth1 netns " + r + " type veth peer name eth0 netns " + wan.name()})
    ASSERT_EQ(host(cmd), 0) << cmd;
  for (const auto& [ns, cmd] : std::initializer_list<std::pair<const NetNs*, std::string>>{
           {&router, "ip addr add 192.168.1.1/24 dev br0"},
           {&router, "ip addr add 198.51.100.2/24 dev eth1"},
           {&router, "ip link set br0 up"},
           {&router, "ip link set eth1 up"},
           // The leaf queues hold 30 packets, as the router's own do, so
           // that what is offered above the rate is dropped, not queued
           // for seconds past the test.
           {&router, "ip link set eth1 txqueuelen 30"},
           {&router, "sysctl -qw net.ipv4.ip_forward=1"},
           {&lan, "ip addr add 192.168.1.50/24 dev eth0"},
           {&lan, "ip addr add 192.168.1.51/24 dev eth0"},
           {&lan, "ip link set eth0 up"},
           {&lan, "ip route add default via 192.168.1.1"},
           {&wan, "ip addr add 198.51.100.1/24 dev eth0"},
           {&wan, "ip link set eth0 up"},
           {&wan, "ip route add 192.168.1.0/24 via 198.51.100.2"}})
    ASSERT_EQ(ns->exec(cmd), 0) << cmd;
}

// The router's store for shaping its WAN: eth1 with a static address,
// shaped on the WAN device at `uplink` and `downlink` kbit/s with classes
// by client (qos_type 0); `extra` on top.
void shaping_store(const qntest::Sandbox& sb, long long uplink, long long downlink,
                   const qntest::Settings& extra = {}) {
  sb.add_iface("eth1", "02:00:5e:10:00:02");
  qntest::Settings s{{"wan_proto", "static"},
                     {"wan_ifname", "eth1"},
                     {"wan_ipaddr", "198.51.100.2"},
                     {"wshaper_enable", "1"},
                     {"wshaper_dev", "WAN"},
                     {"wshaper_uplink", std::to_string(uplink)},
                     {"wshaper_downlink", std::to_string(downlink)},
                     {"qos_type", "0"}};
  s.insert(s.end(), extra.begin(), extra.end());
  sb.set_all(s);
}

// The rate the receiver saw, in kbit/s, from iperf3's JSON report; -1
// when the report has none.
long long received_kbit(const std::string& json) {
  const size_t sum = json.find("\"sum_received\"");
  if (sum == std::string::npos) return -1;
  const size_t bps = json.find("\"bits_per_second\":", sum);
  if (bps == std::string::npos) return -1;
  return static_cast<long long>(std::stod(json.substr(bps + 18)) / 1000);
}

// Each LAN host sends 2 x uplink of UDP for two seconds, at once, to its
// own iperf3 server on the WAN host; what each server received (kbit/s).
std::vector<long long> send_both(const NetNs& lan, const NetNs& wan, std::string* log) {
  const std::string w = "ip netns exec " + wan.name();
  std::string s = "d=$(mktemp -d)\n";
  for (const char* port : {"5201", "5202"})
    s += fmt::format("{} timeout 10 iperf3 -s -1 -p {} >/dev/null 2>&1 &\n", w, port);
  s += fmt::format(
      "for i in $(seq 100); do [ \"$({} ss -Hltn | grep -c ':520[12] ')\" = 2 ] && break; "
      "sleep 0.05; done\n",
      w);
  for (const auto& [host_byte, port] : {std::pair{"50", "5201"}, std::pair{"51", "5202"}})
    s += fmt::format(
        "timeout 10 iperf3 -c 198.51.100.1 -p {} -B 192.168.1.{} -u -b {}K -t 2 -J >$d/{} 2>&1 &\n",
        port, host_byte, 2 * kUplink, host_byte);
  s += "wait\ncat $d/50; echo '=== next'; cat $d/51; rm -r \"$d\"\n";
  std::string out;
  lan.script(s, &out);
  *log = out;
  const size_t cut = out.find("=== next");
  if (cut == std::string::npos) return {-1, -1};
  return {received_kbit(out.substr(0, cut)), received_kbit(out.substr(cut))};
}

// Two clients with the default rate (0: the whole uplink) both busy: their
// guarantees and the base classes' together stay within the uplink, so
// the WAN gets no more than the uplink, and each client half of it.
TEST(QosLive, TwoDefaultClientsShareTheUplink) {
  NetNs router, lan, wan;
  if (!router.skip_reason().empty()) GTEST_SKIP() << router.skip_reason();
  if (host("command -v iperf3 && command -v ss") != 0) GTEST_SKIP() << "iperf3 is not installed";
  ASSERT_TRUE(lan.skip_reason().empty() && wan.skip_reason().empty());
  wire(router, lan, wan);
  if (HasFatalFailure()) return;

  qntest::Sandbox sb;
  shaping_store(sb, kUplink, 10000, {{"svqos_ips", "192.168.1.50 0 0 0 0 | 192.168.1.51 0 0 0 0 |"}});
  ASSERT_EQ(sb.service({"qos", "start"}).status, 0);
  const auto tree = tree_commands(sb);
  ASSERT_GE(tree.size(), 7U);
  for (const auto& cmd : tree) ASSERT_EQ(router.exec(cmd), 0) << cmd;
  // The classes the program's marks select for each client's unclassified
  // traffic (mark 213, 223), set directly: the mark filters cannot be
  // relied on in every kernel. iperf3's control connections stay in the
  // default class, out of the way of the streams.
  for (const auto& cmd : {"iptables -t mangle -A POSTROUTING -o eth1 -p udp -s 192.168.1.50 "
                          "-j CLASSIFY --set-class 1:213",
                          "iptables -t mangle -A POSTROUTING -o eth1 -p udp -s 192.168.1.51 "
                          "-j CLASSIFY --set-class 1:223"})
    ASSERT_EQ(router.exec(cmd), 0) << cmd;

  std::string log;
  const auto got = send_both(lan, wan, &log);
  ASSERT_EQ(got.size(), 2U);
  ASSERT_TRUE(got[0] > 0 && got[1] > 0) << log;
  const long long total = got[0] + got[1];
  const std::string shown = fmt::format("received {} + {} = {} kbit/s on a {} kbit/s uplink",
                                        got[0], got[1], total, kUplink);
  std::cout << shown << "\n";
  EXPECT_LE(total, kUplink * 11 / 10) << shown;
  EXPECT_GE(total, kUplink * 9 / 10) << shown;
  // Neither client starves the other.
  EXPECT_GE(got[0], kUplink / 4) << shown;
  EXPECT_GE(got[1], kUplink / 4) << shown;
}

// ---- a stock kernel: IFB devices and the program's own filters by mark ----

// The board line of the router namespace's kernel, from what its tc takes:
// the first filter by mark it has (fw, else bpf) and the connmark action.
// "" when it has no filter by mark.
std::string stock_qdiscs(const NetNs& ns) {
  const std::string probe =
      "ip link add qprobe type ifb && tc qdisc add dev qprobe root handle 1: htb && "
      "tc qdisc add dev qprobe handle ffff: ingress";
  if (ns.exec(probe) != 0) return "";
  std::string line;
  if (ns.exec("tc filter add dev qprobe parent 1: prio 1 handle 0x10/0xfff0 fw flowid 1:1") == 0)
    line = "fw";
  else if (ns.exec("tc filter add dev qprobe parent 1: prio 2 bpf bytecode '1,6 0 0 0' "
                   "flowid 1:1") == 0)
    line = "bpf";
  if (!line.empty() &&
      ns.exec("tc filter add dev qprobe parent ffff: prio 1 u32 match u32 0 0 action connmark") == 0)
    line += " connmark";
  ns.exec("ip link del qprobe");
  return line;
}

// Runs, in the router namespace, the commands the program issued for the
// kernel (tc, ip, ifconfig, iptables), in order; the ones that failed
// although they build something (a delete, flush or chain creation may
// find nothing), "" when none.
std::string replay(const NetNs& router, const qntest::Sandbox& sb) {
  std::string script;
  for (const auto& l : sb.trace_lines({"exec"})) {
    const std::string cmd = l.substr(5);
    const std::string prog = cmd.substr(0, cmd.find(' '));
    if (prog != "tc" && prog != "ip" && prog != "ifconfig" && prog != "iptables") continue;
    if (cmd == "tc -batch -") continue;  // the program's listing changes nothing
    const bool clears = cmd.find(" del ") != std::string::npos || cmd.find(" -D ") != std::string::npos ||
                        cmd.find(" -F ") != std::string::npos || cmd.find(" -X ") != std::string::npos ||
                        cmd.find(" -N ") != std::string::npos;
    script += cmd + " >/dev/null 2>&1";
    if (!clears) script += " || echo \"FAILED: $(cat <<'EOC'\n" + cmd + "\nEOC\n)\"";
    script += "\n";
  }
  std::string out;
  router.script(script, &out);
  return out;
}

// Bytes each class of a device has sent, by class id, from tc's counters.
std::map<std::string, long long> class_bytes(const NetNs& ns, const std::string& dev) {
  std::string out;
  ns.exec("tc -s class show dev " + dev, &out);
  std::map<std::string, long long> got;
  std::string id;
  for (std::string_view l : split_lines(out)) {
    const auto w = foreach_words(l);
    if (w.empty()) continue;
    if (w[0] == "class") id = w.size() > 2 ? w[2] : "";
    if (w[0] == "Sent" && !id.empty() && w.size() > 1) got[id] = std::stoll(w[1]);
  }
  return got;
}

struct Flow {
  const NetNs* from;
  const NetNs* to;
  std::string to_addr, bind_addr;
  int port;
  long long kbit;  // offered rate
};

// Every flow at once: UDP at its rate for two seconds; what each receiver
// got (kbit/s), -1 where the report has none.
std::vector<long long> send(const std::vector<Flow>& flows, std::string* log) {
  std::string s = "d=$(mktemp -d)\n";
  for (const auto& f : flows)
    s += fmt::format("ip netns exec {} timeout 10 iperf3 -s -1 -p {} >/dev/null 2>&1 &\n",
                     f.to->name(), f.port);
  for (const auto& f : flows)
    s += fmt::format(
        "for i in $(seq 100); do ip netns exec {} ss -Hltn | grep -q ':{} ' && break; sleep 0.05; "
        "done\n",
        f.to->name(), f.port);
  for (const auto& f : flows)
    s += fmt::format(
        "ip netns exec {} timeout 10 iperf3 -c {} -p {} -B {} -u -b {}K -t 2 -J >$d/{} 2>&1 &\n",
        f.from->name(), f.to_addr, f.port, f.bind_addr, f.kbit, f.port);
  s += "wait\n";
  for (const auto& f : flows) s += fmt::format("cat $d/{}; echo '=== next'\n", f.port);
  s += "rm -r \"$d\"\n";
  std::string out;
  flows.front().from->script(s, &out);
  *log = out;
  std::vector<long long> got;
  size_t at = 0;
  for (size_t i = 0; i < flows.size(); ++i) {
    const size_t cut = out.find("=== next", at);
    if (cut == std::string::npos) {
      got.push_back(-1);
      continue;
    }
    got.push_back(received_kbit(out.substr(at, cut - at)));
    at = cut + 8;
  }
  return got;
}

// A router on a stock kernel (no IMQ, no u32 mark match: the board says
// netfilter=none and the qdiscs its tc takes): the program's own commands
// shape the uplink on the WAN device with and without client classes, the
// downlink through the IFB device imq0 fed from the WAN's ingress hook,
// and each client's traffic reaches its own class by the marks of the
// program's marking chains and its filters by mark.
TEST(QosLive, StockKernelShapesThroughIfbAndMarks) {
  NetNs router, lan, wan;
  if (!router.skip_reason().empty()) GTEST_SKIP() << router.skip_reason();
  if (host("command -v iperf3 && command -v ss && command -v ifconfig") != 0)
    GTEST_SKIP() << "iperf3, ss or ifconfig is not installed";
  ASSERT_TRUE(lan.skip_reason().empty() && wan.skip_reason().empty());
  const std::string qdiscs = stock_qdiscs(router);
  if (qdiscs.empty()) GTEST_SKIP() << "the kernel has no ifb device or no filter by mark";
  wire(router, lan, wan);
  if (HasFatalFailure()) return;
  constexpr long long kDownlink = 3000;

  qntest::Sandbox sb;
  sb.write("/etc/board", "netfilter=none\nqdiscs=" + qdiscs + "\n");
  shaping_store(sb, kUplink, kDownlink);
  std::cout << "board: qdiscs=" << qdiscs << "\n";

  // Without client classes: everything in the default class 1:30.
  ASSERT_EQ(sb.service({"qos", "start"}).status, 0);
  ASSERT_EQ(replay(router, sb), "");
  std::string log;
  auto got = send({{&lan, &wan, "198.51.100.1", "192.168.1.50", 5201, 2 * kUplink}}, &log);
  ASSERT_GT(got[0], 0) << log;
  auto bytes = class_bytes(router, "eth1");
  std::string shown = fmt::format("no clients: received {} kbit/s on a {} kbit/s uplink; 1:30 sent "
                                  "{} of 1:1's {} bytes",
                                  got[0], kUplink, bytes["1:30"], bytes["1:1"]);
  std::cout << shown << "\n";
  EXPECT_LE(got[0], kUplink * 11 / 10) << shown;
  EXPECT_GE(got[0], kUplink * 9 / 10) << shown;
  EXPECT_GE(bytes["1:30"], bytes["1:1"] * 9 / 10) << shown;

  // Two clients of the default rate, and at once the downlink to one.
  sb.set("svqos_ips", "192.168.1.50 0 0 0 0 | 192.168.1.51 0 0 0 0 |");
  sb.clear_trace();
  ASSERT_EQ(sb.service({"qos", "start"}).status, 0);
  ASSERT_EQ(replay(router, sb), "");
  got = send({{&lan, &wan, "198.51.100.1", "192.168.1.50", 5201, 2 * kUplink},
              {&lan, &wan, "198.51.100.1", "192.168.1.51", 5202, 2 * kUplink},
              {&wan, &lan, "192.168.1.50", "198.51.100.1", 5203, 2 * kDownlink}},
             &log);
  ASSERT_EQ(got.size(), 3U);
  ASSERT_TRUE(got[0] > 0 && got[1] > 0 && got[2] > 0) << log;
  bytes = class_bytes(router, "eth1");
  const auto down = class_bytes(router, "imq0");
  const long long total = got[0] + got[1];
  shown = fmt::format(
      "two clients: received {} + {} = {} kbit/s on a {} kbit/s uplink; 1:213 sent {}, 1:223 {}, "
      "1:30 {} of 1:1's {} bytes; downlink received {} kbit/s of {} through imq0 (1:1 sent {} "
      "bytes)",
      got[0], got[1], total, kUplink, bytes["1:213"], bytes["1:223"], bytes["1:30"], bytes["1:1"],
      got[2], kDownlink, down.count("1:1") ? down.at("1:1") : 0);
  std::cout << shown << "\n";
  EXPECT_LE(total, kUplink * 11 / 10) << shown;
  EXPECT_GE(total, kUplink * 9 / 10) << shown;
  EXPECT_GE(got[0], kUplink / 4) << shown;
  EXPECT_GE(got[1], kUplink / 4) << shown;
  // Each client's packets went through its own class, by its mark.
  EXPECT_GE(bytes["1:213"], bytes["1:1"] / 4) << shown;
  EXPECT_GE(bytes["1:223"], bytes["1:1"] / 4) << shown;
  // The downlink is held to its rate: the receiver gets no more, and the
  // IFB device's class sent at least 90% of it. What the receiver counts
  // below that is the receiver's own loss: on a loaded 2-core machine
  // iperf3 took 1180 kbit/s of the 3200 the class had sent, so its floor
  // only says that the downlink is not starved.
  EXPECT_LE(got[2], kDownlink * 11 / 10) << shown;
  EXPECT_GE(got[2], kDownlink / 4) << shown;
  ASSERT_GT(down.count("1:1"), 0U) << shown;
  EXPECT_GE(down.at("1:1") * 8 / 2 / 1000, kDownlink * 9 / 10) << shown;

  // The stop takes the redirection and the IFB device away again.
  sb.clear_trace();
  sb.service({"qos", "stop"});
  replay(router, sb);
  EXPECT_NE(router.exec("ip link show imq0"), 0);
  std::string ingress;
  router.exec("tc qdisc show dev eth1 ingress", &ingress);
  EXPECT_EQ(ingress.find("ffff:"), std::string::npos) << ingress;
}

}  // namespace

namespace {

// What the router namespace's kernel holds on the shaped devices. The
// count of packets sent past the classes is left out: packets the kernel
// itself sends on the link may raise it at any moment.
std::string queueing(const NetNs& router) {
  std::string all;
  for (const char* dev : {"eth1", "imq0"})
    for (const char* what : {"qdisc", "class", "filter"}) {
      std::string out;
      router.exec(std::string("tc ") + what + " show dev " + dev, &out);
      all += out;
    }
  return std::regex_replace(all, std::regex("direct_packets_stat [0-9]+"), "direct_packets_stat");
}

// The program on a stock kernel, its tc, ip and ifconfig run in the router
// namespace: what decides whether the tree stands is that kernel's own
// listing. A second start leaves the kernel's tree as the first built it;
// a tree someone removed, or one with other rates, is built again.
TEST(QosLive, TreeOfTheKernelKeptWhileItStandsBuiltAgainOtherwise) {
  NetNs router;
  if (!router.skip_reason().empty()) GTEST_SKIP() << router.skip_reason();
  if (host("command -v ifconfig") != 0) GTEST_SKIP() << "ifconfig is not installed";
  const std::string qdiscs = stock_qdiscs(router);
  if (qdiscs.empty()) GTEST_SKIP() << "the kernel has no ifb device or no filter by mark";
  for (const char* cmd : {"ip link add eth1 type veth peer name wan0", "ip link set eth1 up",
                          "ip link set wan0 up"})
    ASSERT_EQ(router.exec(cmd), 0) << cmd;

  qntest::Sandbox sb;
  sb.write("/etc/board", "netfilter=none\nqdiscs=" + qdiscs + "\n");
  for (const char* prog : {"tc", "ip", "ifconfig"})
    sb.add_fake(prog, fmt::format("exec ip netns exec {} {} \"$@\"\n", router.name(), prog));
  shaping_store(sb, 2000, 3000);
  auto start = [&] {
    sb.clear_trace();
    EXPECT_EQ(sb.service({"qos", "start"}).status, 0);
    return sb.trace_lines({"exec"});
  };
  auto teardown = [](const std::vector<std::string>& trace) {
    return std::count(trace.begin(), trace.end(), "exec tc qdisc del dev eth1 root");
  };

  start();
  const std::string built = queueing(router);
  ASSERT_NE(built.find("class htb 1:1 root rate 2Mbit"), std::string::npos) << built;
  ASSERT_NE(built.find("qdisc htb 1: root"), std::string::npos) << built;

  EXPECT_EQ(teardown(start()), 0);
  EXPECT_EQ(queueing(router), built);

  ASSERT_EQ(router.exec("tc qdisc del dev eth1 root"), 0);
  EXPECT_EQ(teardown(start()), 1);
  EXPECT_EQ(queueing(router), built);

  sb.set("wshaper_uplink", "1000");
  EXPECT_EQ(teardown(start()), 1);
  const std::string changed = queueing(router);
  EXPECT_NE(changed.find("class htb 1:1 root rate 1Mbit"), std::string::npos) << changed;
  EXPECT_EQ(teardown(start()), 0);
  EXPECT_EQ(queueing(router), changed);
}

}  // namespace
