// Shaping on the wire: the class tree the program builds for the WAN
// device is loaded onto a veth in a router namespace, LAN hosts send
// through it to a WAN host with iperf3, and the WAN host must receive no
// more than the uplink. Needs root, `ip netns` and iperf3; skipped
// otherwise. The traffic is two UDP streams of two seconds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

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
  sb.add_iface("eth1", "02:00:5e:10:00:02");
  for (const auto& [k, v] : std::initializer_list<std::pair<const char*, std::string>>{
           {"wan_proto", "static"},
           {"wan_ifname", "eth1"},
           {"wan_ipaddr", "198.51.100.2"},
           {"wshaper_enable", "1"},
           {"wshaper_dev", "WAN"},
           {"wshaper_uplink", std::to_string(kUplink)},
           {"wshaper_downlink", "10000"},
           {"qos_type", "0"},
           {"svqos_ips", "192.168.1.50 0 0 0 0 | 192.168.1.51 0 0 0 0 |"}})
    sb.set(k, v);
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

}  // namespace
