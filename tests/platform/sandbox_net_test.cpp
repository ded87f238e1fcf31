// The sandbox's model of the commands that change interfaces: their effect
// reaches the modelled kernel, and what the kernel refuses is refused.
#include <gtest/gtest.h>

#include <string>

#include "platform/shutils.h"
#include "platform/system.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

TEST(SandboxNet, BridgeTakenDownAndDeletedByTheLanStopIsGone) {
  qntest::Sandbox sb;
  sb.add_iface("eth0", "02:00:5e:10:00:01");
  sb.add_iface("eth1", "02:00:5e:10:00:02");
  sb.add_iface("lo", "00:00:00:00:00:00");
  sb.service({"restore_defaults", "start"});
  sb.set("bridges", "br0>On>32768>1500");
  sb.service({"lan", "start"});
  sb.service({"bridging", "stop"});
  // A bridge that is up cannot be deleted, so the order matters. The trace also records a delete
  // that was refused, which is why the directory and the refusals are checked as well.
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
  // With the default name type the VLAN is called parent.id, and it takes over the hardware
  // address of its parent.
  EXPECT_EQ(eval_va("vconfig", "add", "eth0", "1"), 0);
  EXPECT_TRUE(ifexists("eth0.1"));
  EXPECT_EQ(sys::if_hwaddr("eth0.1"), "02:00:5e:10:00:01");
  // From here on vconfig builds names from "vlan" and the id, so id 2 on eth1 becomes vlan2 and
  // not eth1.2.
  EXPECT_EQ(eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD"), 0);
  EXPECT_EQ(eval_va("vconfig", "add", "eth1", "2"), 0);
  EXPECT_TRUE(ifexists("vlan2"));
  EXPECT_EQ(eval_va("vconfig", "rem", "vlan2"), 0);
  EXPECT_FALSE(ifexists("vlan2"));

  // One command carries the address, mask, MTU and up state; the four checks below show that each
  // part took effect.
  EXPECT_EQ(eval_va("ifconfig", "eth0", "192.168.1.1", "netmask", "255.255.255.0", "mtu", "1400",
                    "up"),
            0);
  EXPECT_EQ(sys::if_addr("eth0"), "192.168.1.1");
  EXPECT_EQ(sys::if_netmask("eth0"), "255.255.255.0");
  EXPECT_EQ(sb.read("/sys/class/net/eth0/mtu"), "1400\n");
  // The flags are optional; value_or(0) turns a missing interface into a failed comparison.
  EXPECT_EQ(sys::if_flags("eth0").value_or(0) & sys::IFUP, sys::IFUP);
  EXPECT_EQ(eval_va("ifconfig", "eth0", "hw", "ether", "02:00:5e:00:00:09"), 0);
  EXPECT_EQ(sys::if_hwaddr("eth0"), "02:00:5e:00:00:09");
  EXPECT_EQ(eval_va("ifconfig", "eth0", "promisc"), 0);
  EXPECT_EQ(sys::if_flags("eth0").value_or(0) & 0x100u, 0x100u);

  EXPECT_EQ(eval_va("brctl", "addbr", "br0"), 0);
  EXPECT_EQ(eval_va("brctl", "addif", "br0", "eth1"), 0);
  EXPECT_TRUE(sb.exists("/sys/class/net/br0/brif/eth1"));
  // The name is given outright here, so the name type set through vconfig above does not matter.
  EXPECT_EQ(eval_va("ip", "link", "add", "link", "eth1", "name", "eth1.5", "type", "vlan", "id",
                    "5"),
            0);
  EXPECT_TRUE(ifexists("eth1.5"));
  EXPECT_EQ(eval_va("ip", "link", "set", "eth1.5", "master", "br0"), 0);
  EXPECT_TRUE(sb.exists("/sys/class/net/br0/brif/eth1.5"));
  // Deleting an interface that is still a port must also take its entry out of the bridge.
  EXPECT_EQ(eval_va("ip", "link", "del", "eth1.5"), 0);
  EXPECT_FALSE(sb.exists("/sys/class/net/br0/brif/eth1.5"));
  // A prefix of 8 sets the first 8 bits, which reads back as 255.0.0.0.
  EXPECT_EQ(eval_va("ip", "addr", "add", "10.0.0.1/8", "dev", "br0"), 0);
  EXPECT_EQ(sys::if_netmask("br0"), "255.0.0.0");
  EXPECT_EQ(eval_va("ip", "route", "add", "10.1.0.0/16", "via", "10.0.0.2", "dev", "br0"), 0);
  EXPECT_EQ(eval_va("route", "add", "-net", "172.16.0.0", "netmask", "255.240.0.0", "gw",
                    "10.0.0.3"),
            0);
  EXPECT_EQ(sb.read("/proc-table/routes"),
            "10.1.0.0/16 via 10.0.0.2 dev br0\n172.16.0.0/12 via 10.0.0.3\n");
  // Network and mask are enough to find the route; the gateway is not repeated.
  EXPECT_EQ(eval_va("route", "del", "-net", "172.16.0.0", "netmask", "255.240.0.0"), 0);
  EXPECT_EQ(sb.read("/proc-table/routes"), "10.1.0.0/16 via 10.0.0.2 dev br0\n");
  // The bridge is put up on purpose: ip link del takes it down itself, while sys::br_del refuses a
  // bridge that is up.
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

}  // namespace
