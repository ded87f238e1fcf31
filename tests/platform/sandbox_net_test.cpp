// The sandbox's model of the commands that change interfaces: their effect
// reaches the modelled kernel, and what the kernel refuses is refused.
#include <gtest/gtest.h>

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
  EXPECT_EQ(eval_va("ip", "route", "add", "10.1.0.0/16", "via", "10.0.0.2", "dev", "br0"), 0);
  EXPECT_EQ(eval_va("route", "add", "-net", "172.16.0.0", "netmask", "255.240.0.0", "gw",
                    "10.0.0.3"),
            0);
  EXPECT_EQ(sb.read("/proc-table/routes"),
            "10.1.0.0/16 via 10.0.0.2 dev br0\n172.16.0.0/12 via 10.0.0.3\n");
  EXPECT_EQ(eval_va("route", "del", "-net", "172.16.0.0", "netmask", "255.240.0.0"), 0);
  EXPECT_EQ(sb.read("/proc-table/routes"), "10.1.0.0/16 via 10.0.0.2 dev br0\n");
  EXPECT_EQ(eval_va("ip", "link", "set", "br0", "up"), 0);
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
  EXPECT_EQ(eval_va("ifconfig", "eth0", "192.168.1.1\nx"), 1);
  EXPECT_EQ(eval_va("ifconfig", "eth0", "10.0.0.1", "netmask", "255.0.255.0"), 1);
  EXPECT_EQ(eval_va("ifconfig", "nosuch0", "up"), 1);
  EXPECT_EQ(eval_va("ifconfig", "eth0", "mtu", "12"), 1);
  EXPECT_EQ(eval_va("vconfig", "add", "eth0", "4096"), 1);
  EXPECT_EQ(eval_va("vconfig", "add", "eth0", "1"), 0);
  EXPECT_EQ(eval_va("vconfig", "add", "eth0", "1"), 1);
  EXPECT_EQ(eval_va("vconfig", "rem", "eth0"), 1);
  EXPECT_EQ(eval_va("brctl", "delbr", "eth0"), 1);
  EXPECT_EQ(eval_va("ip", "route", "add", "10.0.0.1/24", "dev", "eth0"), 1);
  EXPECT_EQ(eval_va("ip", "route", "add", "10.0.0.0/24", "dev", "nosuch0"), 1);
  EXPECT_TRUE(sys::if_set_addr("eth0", "10.0.0.1", "255.255.255.0"));
  EXPECT_FALSE(sys::if_set_addr("eth0", "10.0.0.1\n", "255.255.255.0"));
  EXPECT_EQ(sys::if_addr("eth0"), "10.0.0.1");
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
