// Traffic shaping against the kernel: a firewall build with shaping on is
// replayed in a private network namespace with veth and ifb devices (ifb
// stands for imq0 and imq1), every tc, iptables and ip6tables command the
// build issued is run for real, and the kernel must then hold the class
// tree and the marking chains. Needs root and `ip netns`; skipped otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"
#include "tests/firewall/fwtest.h"
#include "tests/firewall/netns.h"

namespace {

using fwtest::Lines;
using fwtest::Netns;

// Queue disciplines the router's kernel has and this one lacks: the leaf
// queues (sfq, codel, fq_codel, pie, cake) and the hfsc scheduler. This
// list is the one place that names the tc lines left out here; the
// iptables lines left out are the firewall's (without_router_extensions:
// IMQ, layer7, ipp2p).
const std::set<std::string> kMissingQdiscs = {"sfq", "codel", "fq_codel", "pie", "cake", "hfsc"};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return w;
}

bool loadable_tc(const std::string& cmd) {
  for (const auto& w : split(cmd))
    if (kMissingQdiscs.count(w) != 0) return false;
  return true;
}

// Commands that clear before they build: on a fresh kernel there is
// nothing to delete, flush or remove, and a chain that exists is not made
// again. Their failure is part of the design.
bool may_fail(const std::string& cmd) {
  auto w = split(cmd);
  if (w[0] == "tc") return w.size() > 2 && w[2] == "del";
  for (const auto& x : w)
    if (x == "-D" || x == "-F" || x == "-X" || x == "-N") return true;
  return false;
}

// The build's tc, iptables and ip6tables commands that this kernel can
// take, in order, as they were traced (the trace quotes like sh).
Lines replayable(const qntest::Sandbox& sb) {
  Lines out;
  for (const auto& l : sb.trace_lines({"exec"})) {
    std::string cmd = l.substr(5);
    std::string prog = cmd.substr(0, cmd.find(' '));
    // The program's listing of the kernel's queueing changes nothing.
    if (prog == "tc" && loadable_tc(cmd) && cmd != "tc -batch -") out.push_back(cmd);
    if ((prog == "iptables" || prog == "ip6tables") &&
        !fwtest::without_router_extensions(cmd + "\n").empty())
      out.push_back(cmd);
  }
  return out;
}

// Runs the commands in the namespace; the ones that failed and should not
// have, "" when none.
std::string replay(const Netns& ns, const Lines& cmds) {
  std::string script;
  for (const auto& c : cmds) {
    script += c + " >/dev/null 2>&1";
    if (!may_fail(c)) {
      std::string shown = c;
      for (auto& ch : shown)
        if (ch == '\'') ch = '"';
      script += " || echo 'FAILED: " + shown + "'";
    }
    script += "\n";
  }
  std::string out;
  ns.script(script, &out);
  return out;
}

// "class parent" pairs of a device's tree, as tc shows them.
std::set<std::string> classes(const Netns& ns, const std::string& dev) {
  std::string out;
  ns.exec("tc -s class show dev " + dev, &out);
  std::set<std::string> got;
  for (const auto& l : qntest::lines(out)) {
    auto w = split(l);
    if (w.size() < 4 || w[0] != "class") continue;
    got.insert(w[2] + (w[3] == "root" ? " root" : " " + w[4]));
  }
  return got;
}

std::set<std::string> base_tree() {
  return {"1:1 root",     "1:100 1:1", "1:10 1:1", "1:20 1:1",
          "1:30 1:1",     "1:40 1:1"};
}

void add_client(std::set<std::string>& t, int n) {
  t.insert("1:" + std::to_string(n) + " 1:1");
  for (int k = 1; k <= 5; ++k) t.insert("1:" + std::to_string(n + k) + " 1:" + std::to_string(n));
}

int flowids(const Netns& ns, const std::string& dev) {
  std::string out;
  ns.exec("tc filter show dev " + dev, &out);
  int n = 0;
  for (const auto& l : qntest::lines(out)) n += l.find("flowid") != std::string::npos ? 1 : 0;
  return n;
}

std::string mangle_chains(const Netns& ns) {
  std::string kept;
  for (const auto& l : qntest::lines(ns.save("mangle")))
    if (l.find(":") != 0) kept += l + "\n";  // counters differ between runs
  return kept;
}

TEST(QosNetns, TreeAndClassificationLoadAndReplaceCleanly) {
  Netns ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  for (const auto& cmd : {"ip link add eth1 type veth peer name wan0",
                          "ip link add eth2 type veth peer name lan2",
                          "ip link add imq0 type ifb", "ip link add imq1 type ifb",
                          "ip link set eth1 up", "ip link set eth2 up", "ip link set imq0 up",
                          "ip link set imq1 up"})
    ASSERT_EQ(ns.exec(cmd), 0) << cmd;

  struct Case {
    const char* mode;
    std::vector<std::string> devs;  // shaped devices with filters
  };
  for (const Case& c : {Case{"WAN", {"eth1", "imq0"}}, Case{"LAN", {"imq0", "imq1"}}}) {
    fwtest::Router r;
    r.wan_up();
    r.set({{"wshaper_enable", "1"},
           {"wshaper_dev", c.mode},
           {"wshaper_uplink", "2000"},
           {"wshaper_downlink", "16000"},
           {"qos_type", "0"},
           {"ipv6_enable", "1"},
           {"block_loopback", "0"},
           {"svqos_svcs", "dns udp 53 10 | games both 27000:27015 20 | web tcp 80 30 | "
                          "skype l7 0 20 | bittorrent p2p 0 40 |"},
           {"svqos_macs", "00:11:22:33:44:55 100 200 phone 0 10 |"},
           {"svqos_ips", "192.168.1.10 300 400 0 0 | 192.168.2.0/24 0 0 0 40 |"},
           {"svqos_devs", "eth2 500 600 700 0 | eth2 0 0 0 20 http |"},
           {"eth2_bridged", "1"},
           {"svqos_pkts", "ACK | SYN | ICMP"}});
    std::string err;
    ASSERT_EQ(ns.restore(fwtest::without_router_extensions(r.ipt()), &err), 0)
        << "fresh build needed first";
    // Twice, as every firewall build starts the shaping again.
    std::string first;
    for (int run = 0; run < 2; ++run) {
      r.sb.clear_trace();
      ASSERT_EQ(r.build(), 0);
      ASSERT_EQ(ns.restore(fwtest::without_router_extensions(r.ipt()), &err), 0) << err;
      EXPECT_EQ(replay(ns, replayable(r.sb)), "") << c.mode << " run " << run;
      std::set<std::string> want = base_tree();
      for (int n : {210, 220, 230, 240, 250}) add_client(want, n);
      for (const auto& dev : c.devs) {
        EXPECT_EQ(classes(ns, dev), want) << c.mode << " " << dev;
        // Base classes (ip and ipv6), five per client class per protocol;
        // the WAN device also has the acknowledgement filter.
        const int ack = (c.mode == std::string("WAN") && dev == "eth1") ? 1 : 0;
        EXPECT_EQ(flowids(ns, dev), 10 + 5 * 5 * 2 + ack) << c.mode << " " << dev;
      }
      std::string chains = mangle_chains(ns);
      EXPECT_NE(chains.find("-A FILTER_IN -m mac --mac-source 00:11:22:33:44:55"),
                std::string::npos);
      EXPECT_NE(chains.find("-A POSTROUTING -j FILTER_OUT"), std::string::npos);
      if (run == 0) first = chains;
      // The second start replaced its chains: no rule twice.
      if (run == 1) {
        EXPECT_EQ(chains, first) << c.mode;
      }
    }
  }
}

}  // namespace
