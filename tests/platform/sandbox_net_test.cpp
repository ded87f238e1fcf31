// The sandbox's model of the commands that change interfaces: their effect
// reaches the modelled kernel, and what the kernel refuses is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/shutils.h"
#include "platform/system.h"
#include "tests/common/lines.h"
#include "tests/common/live.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

TEST(SandboxNet, BridgeTakenDownAndDeletedByTheLanStopIsGone) {
  qntest::Sandbox sb;
  sb.add_iface("eth0", "02:00:5e:10:00:01");
  sb.add_iface("eth1", "02:00:5e:10:00:02");
  sb.add_iface("lo", "00:00:00:00:00:00");
  sb.load_defaults(qntest::Factory::reset);
  sb.set("bridges", "br0>On>32768>1500");
  sb.service({"lan", "start"});
  sb.service({"bridging", "stop"});
  EXPECT_TRUE(qntest::in_order(sb.trace_lines({"exec", "bridge"}),
                               {"exec ifconfig br0 down", "bridge del br0"}));
  EXPECT_FALSE(sb.exists("/sys/class/net/br0"));
  EXPECT_EQ(sb.trace_lines({"refused"}), Lines{});
}

TEST(SandboxNet, CommandsChangeTheModelledKernel) {
  qntest::Sandbox sb;
  sb.add_iface("eth0", "02:00:5e:10:00:01");
  sb.add_iface("eth1", "02:00:5e:10:00:02");
  qntest::InProcess in{sb};
  EXPECT_EQ(eval_va("vconfig", "add", "eth0", "1"), 0);
  EXPECT_TRUE(ifexists("eth0.1"));
  EXPECT_EQ(sys::if_hwaddr("eth0.1"), "02:00:5e:10:00:01");
  EXPECT_EQ(eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD"), 0);
  EXPECT_EQ(eval_va("vconfig", "add", "eth1", "2"), 0);
  EXPECT_TRUE(ifexists("vlan2"));
  EXPECT_EQ(eval_va("vconfig", "rem", "vlan2"), 0);
  EXPECT_FALSE(ifexists("vlan2"));

  EXPECT_EQ(eval_va("ifconfig", "eth0", "192.168.1.1", "netmask", "255.255.255.0", "mtu", "1400",
                    "up"),
            0);
  EXPECT_EQ(sys::if_addr("eth0"), "192.168.1.1");
  EXPECT_EQ(sys::if_netmask("eth0"), "255.255.255.0");
  EXPECT_EQ(sb.read("/sys/class/net/eth0/mtu"), "1400\n");
  EXPECT_EQ(sys::if_flags("eth0").value_or(0) & sys::IFUP, sys::IFUP);
  EXPECT_EQ(eval_va("ifconfig", "eth0", "hw", "ether", "02:00:5e:00:00:09"), 0);
  EXPECT_EQ(sys::if_hwaddr("eth0"), "02:00:5e:00:00:09");
  EXPECT_EQ(eval_va("ifconfig", "eth0", "promisc"), 0);
  EXPECT_EQ(sys::if_flags("eth0").value_or(0) & 0x100u, 0x100u);

  EXPECT_EQ(eval_va("brctl", "addbr", "br0"), 0);
  EXPECT_EQ(eval_va("brctl", "addif", "br0", "eth1"), 0);
  EXPECT_TRUE(sb.exists("/sys/class/net/br0/brif/eth1"));
  EXPECT_EQ(eval_va("ip", "link", "add", "link", "eth1", "name", "eth1.5", "type", "vlan", "id",
                    "5"),
            0);
  EXPECT_TRUE(ifexists("eth1.5"));
  EXPECT_EQ(eval_va("ip", "link", "set", "eth1.5", "master", "br0"), 0);
  EXPECT_TRUE(sb.exists("/sys/class/net/br0/brif/eth1.5"));
  EXPECT_EQ(eval_va("ip", "link", "del", "eth1.5"), 0);
  EXPECT_FALSE(sb.exists("/sys/class/net/br0/brif/eth1.5"));
  EXPECT_EQ(eval_va("ip", "addr", "add", "10.0.0.1/8", "dev", "br0"), 0);
  EXPECT_EQ(sys::if_netmask("br0"), "255.0.0.0");
  EXPECT_EQ(eval_va("ip", "link", "set", "br0", "up"), 0);
  EXPECT_EQ(eval_va("ip", "route", "add", "10.1.0.0/16", "via", "10.0.0.2", "dev", "br0"), 0);
  EXPECT_EQ(eval_va("route", "add", "-net", "172.16.0.0", "netmask", "255.240.0.0", "gw",
                    "10.0.0.3"),
            0);
  EXPECT_EQ(sb.read("/proc-table/routes"),
            "10.1.0.0/16 via 10.0.0.2 dev br0\n172.16.0.0/12 via 10.0.0.3 dev br0\n");
  EXPECT_EQ(eval_va("route", "del", "-net", "172.16.0.0", "netmask", "255.240.0.0"), 0);
  EXPECT_EQ(sb.read("/proc-table/routes"), "10.1.0.0/16 via 10.0.0.2 dev br0\n");
  EXPECT_EQ(eval_va("ip", "link", "del", "br0"), 0);  // taken down and deleted
  EXPECT_FALSE(ifexists("br0"));
  EXPECT_EQ(sb.trace_lines({"refused"}), Lines{});
  // Each command is one exec line, its effects are not traced again.
  EXPECT_EQ(sb.trace_lines({"ifflags", "ifaddr", "bridge", "ifmtu", "ifhwaddr"}), Lines{});
}

TEST(SandboxNet, WhatTheKernelWouldNotTakeIsRefused) {
  qntest::Sandbox sb;
  sb.add_iface("eth0");
  qntest::InProcess in{sb};
  // The first line alone would be a valid address; the whole argument has to be one.
  EXPECT_EQ(eval_va("ifconfig", "eth0", "192.168.1.1\nx"), 1);
  EXPECT_EQ(eval_va("ifconfig", "eth0", "10.0.0.1", "netmask", "255.0.255.0"), 1);
  EXPECT_EQ(eval_va("ifconfig", "nosuch0", "up"), 1);
  EXPECT_EQ(eval_va("ifconfig", "eth0", "mtu", "12"), 1);
  // VLAN ids are 12 bits wide, so 4095 is the highest number that fits and 4096 is out of range.
  EXPECT_EQ(eval_va("vconfig", "add", "eth0", "4096"), 1);
  // This one succeeds so that the next, identical command meets an existing eth0.1.
  EXPECT_EQ(eval_va("vconfig", "add", "eth0", "1"), 0);
  EXPECT_EQ(eval_va("vconfig", "add", "eth0", "1"), 1);
  EXPECT_EQ(eval_va("vconfig", "rem", "eth0"), 1);
  EXPECT_EQ(eval_va("brctl", "delbr", "eth0"), 1);
  // With /24 the last byte belongs to the host part, so the network would have to be written
  // 10.0.0.0.
  EXPECT_EQ(eval_va("ip", "route", "add", "10.0.0.1/24", "dev", "eth0"), 1);
  EXPECT_EQ(eval_va("ip", "route", "add", "10.0.0.0/24", "dev", "nosuch0"), 1);
  // The same checks hold for direct calls to the seam. The refused second call must leave the
  // address of the first in place.
  EXPECT_TRUE(sys::if_set_addr("eth0", "10.0.0.1", "255.255.255.0"));
  EXPECT_FALSE(sys::if_set_addr("eth0", "10.0.0.1\n", "255.255.255.0"));
  EXPECT_EQ(sys::if_addr("eth0"), "10.0.0.1");
  // One line for each refused call, in call order; the two calls that succeed add none. Commands
  // are listed under their program's name, the direct call under ifaddr.
  EXPECT_EQ(sb.trace_lines({"refused"}),
            (Lines{"refused ifconfig eth0: not an IPv4 address",
                   "refused ifconfig eth0: not a netmask",
                   "refused ifconfig nosuch0: no such interface",
                   "refused ifconfig eth0: not an MTU",
                   "refused vconfig 4096: not a VLAN id",
                   "refused vconfig eth0.1: the name exists",
                   "refused vconfig eth0: not a VLAN interface",
                   "refused bridge eth0: not a bridge",
                   "refused ip 10.0.0.1/24: a host address as a network",
                   "refused ip nosuch0: no such interface",
                   "refused ifaddr eth0: not an IPv4 address"}));
}

// The route commands of a PPP link's completion (pppd's own default
// route, the completion's flush and its route by the peer, then the
// default replaced by the route tool) and the kernel's rules around them,
// one row after the other in the model and in a namespace: each is taken
// or refused alike, and the tables end alike. The kernel holds one route
// per destination and metric unless asked for a second path (the route
// tool's ioctl prepends one), finds the device of a gateway from the
// interfaces and link routes it has, and refuses a gateway it cannot
// reach or a device that is down.
TEST(SandboxNet, RoutesTakenAndResolvedAsTheKernelDoes) {
  const char* const setup[] = {
      "ifconfig ppp0 192.0.2.10 netmask 255.255.255.255 pointopoint 192.0.2.1 up",
      "ifconfig ixp1 198.51.100.2 netmask 255.255.255.0 up",
      "ifconfig ixp2 203.0.113.2 netmask 255.255.255.0 down"};
  struct Row {
    const char* command;
    bool taken;
  };
  const Row rows[] = {
      {"ip route add default dev ppp0", true},
      {"ip -4 route show default dev ppp0", true},
      {"ip route add 0.0.0.0/0 via 192.0.2.1 dev ppp0", false},  // the slot is taken
      {"ip route del 0.0.0.0/0 dev ppp0", true},
      {"ip route add 0.0.0.0/0 via 192.0.2.1 dev ppp0", true},
      {"route del default", true},
      {"route add default gw 192.0.2.1", true},  // on ppp0, the peer's device
      {"route add default gw 192.0.2.1", false},
      {"route add default gw 203.0.113.1", false},  // its device is down
      {"ip route add 10.0.0.0/8 via 203.0.113.1", false},
      {"ip route add 10.0.0.0/8 dev ixp2", false},
      {"ip route add 10.0.0.0/8 via 192.0.2.1 dev ixp1", false},
      {"route add default gw 198.51.100.1", true},  // a second path, first
      {"ip route del 198.51.100.7/32 dev ppp0", false},
      {"route add -net 172.16.0.0 netmask 255.240.0.0 gw 192.0.2.10", true},
      {"ip route add 10.2.0.0/16 via 198.51.100.9", true},
      {"route del default", true},  // the first: the one by ixp1
      // A lease's default route on the port beside the link: the link's
      // own is taken only once the port's is deleted too.
      {"route add default gw 198.51.100.1", true},
      {"ip route del 0.0.0.0/0 dev ppp0", true},
      {"ip route add 0.0.0.0/0 via 192.0.2.1 dev ppp0", false},
      {"ip route del 0.0.0.0/0 dev ixp1", true},
      {"ip route add 0.0.0.0/0 via 192.0.2.1 dev ppp0", true},
  };
  qntest::NetNs ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  std::string out;
  if (ns.exec("route -n", &out) != 0) GTEST_SKIP() << "route is not installed (Debian package net-tools)";
  qntest::Sandbox sb;
  for (const char* name : {"ppp0", "ixp1", "ixp2"}) {
    sb.add_iface(name);
    ASSERT_EQ(ns.exec(std::string("ip link add ") + name + " type veth peer name " + name + "p"), 0);
  }
  auto run_both = [&](const char* command, bool taken) {
    SCOPED_TRACE(command);
    {
      qntest::InProcess in{sb};
      EXPECT_EQ(eval(qntest::words(command)) == 0, taken) << "the model";
    }
    std::string said;
    EXPECT_EQ(ns.exec(command, &said) == 0, taken) << "the kernel: " << said;
  };
  for (const char* c : setup) run_both(c, true);
  for (const auto& row : rows) run_both(row.command, row.taken);
  // The kernel's table without its own routes of the addresses, and each
  // route as destination, gateway and device.
  std::string listed;
  ASSERT_EQ(ns.exec("ip -4 route show table main", &listed), 0);
  auto brief = [](const std::string& line) {
    auto w = qntest::words(line);
    std::string b = w.empty() ? "" : w[0];
    for (size_t i = 1; i + 1 < w.size(); ++i)
      if (w[i] == "via" || w[i] == "dev") b += " " + w[i] + " " + w[i + 1];
    return b;
  };
  qntest::Lines kernel, model;
  for (const auto& l : qntest::lines(listed))
    if (l.find("proto kernel") == std::string::npos) kernel.push_back(brief(l));
  for (const auto& l : qntest::lines(sb.read("/proc-table/routes"))) model.push_back(brief(l));
  std::sort(kernel.begin(), kernel.end());
  std::sort(model.begin(), model.end());
  EXPECT_EQ(model, kernel);
  EXPECT_EQ(model, (qntest::Lines{"10.2.0.0/16 via 198.51.100.9 dev ixp1", "172.16.0.0/12 via 192.0.2.10 dev ppp0",
                                  "default via 192.0.2.1 dev ppp0"}));
}

// The words of ifconfig that the router's own code gives (a WAN start's
// "allmulti promisc", a lease's "... broadcast B multicast") and the other
// flag words, taken or refused by the model as by the real tools on a
// kernel interface: one row after the other on one interface, so a row
// sees what the rows before it did. The flags the words change must end
// as the kernel's.
TEST(SandboxNet, IfconfigTakesWhatTheRealToolsTake) {
  struct Row {
    const char* words;
    bool taken;
  };
  const Row rows[] = {
      {"allmulti promisc", true},
      {"-allmulti -promisc", true},
      {"10.0.0.1 netmask 255.255.255.0 broadcast 10.0.0.255 multicast", true},
      {"-arp -trailers dynamic", true},
      {"arp trailers -dynamic", true},
      {"-multicast", true},
      {"multicast -broadcast -pointopoint", true},
      {"dstaddr 10.0.0.2", true},
      {"txqueuelen 500 mtu 1400 up", true},
      {"hw ether 02:00:5e:00:00:09", true},
      {"0.0.0.0 up", true},
      {"dstaddr 10.0.0.2", false},  // no address of its own any more
      {"metric 2", false},
      {"keepalive 3", false},
      {"irq 3", false},
      {"mtu 70000", false},
      {"mtu 67", false},
      {"netmask 255.0.255.0", false},
      {"allmulti nosuchword", false},
      {"down", true},
  };
  constexpr unsigned kWordFlags = 0x1 | 0x20 | 0x80 | 0x100 | 0x200 | 0x1000 | 0x8000;
  qntest::Sandbox sb;
  sb.add_iface("qn0", "02:00:5e:00:00:01");
  qntest::NetNs ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  ASSERT_EQ(ns.exec("ip link add qn0 type veth peer name qn0p"), 0);
  for (const char* tool : {"ifconfig", "busybox ifconfig"}) {
    std::string out;
    if (ns.exec(std::string(tool) + " qn0", &out) != 0)
      GTEST_SKIP() << tool << " is not installed (Debian packages net-tools, busybox)";
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.words);
    std::vector<std::string> argv = {"ifconfig", "qn0"};
    for (const auto& w : qntest::words(row.words)) argv.push_back(w);
    {
      qntest::InProcess in{sb};
      EXPECT_EQ(eval(argv) == 0, row.taken) << "the model";
    }
    for (const char* tool : {"ifconfig", "busybox ifconfig"}) {
      std::string out;
      EXPECT_EQ(ns.exec(std::string(tool) + " qn0 " + row.words, &out) == 0, row.taken)
          << tool << ": " << out;
    }
    std::string kflags;
    ns.exec("cat /sys/class/net/qn0/flags", &kflags);
    unsigned kernel = static_cast<unsigned>(std::strtoul(kflags.c_str(), nullptr, 16));
    qntest::InProcess in{sb};
    EXPECT_EQ(sys::if_flags("qn0").value_or(0) & kWordFlags, kernel & kWordFlags)
        << "flags of the model and of the kernel";
  }
}

}  // namespace
