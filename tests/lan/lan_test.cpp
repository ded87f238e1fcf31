// start_lan and stop_lan through the real binary on the fixture board of
// the virtual router (with two more ports), and the MAC choices in-process.
#include "lan/lan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/netif.h"
#include "platform/nvram.h"
#include "tests/common/sandbox.h"
#include "tests/lan/board.h"

namespace {

using qntest::Lines;

// The board of the LAN tests (board.h) and the LAN settings of the
// factory defaults.
void fixture_board(const qntest::Sandbox& sb) {
  // ixp0, eth0 and eth1 are left for the bridge, as wan_ifname2 names ixp1 as the WAN port. Tests
  // put their own settings on top afterwards, so a later set replaces a value from here.
  lantest::add_lan_board(sb);
  sb.set_all({{"lan_ipaddr", "192.168.1.1"},
              {"lan_netmask", "255.255.255.0"},
              {"lan_gateway", "0.0.0.0"},
              {"wan_proto", "dhcp"},
              {"wan_ifname2", "ixp1"}});
}

Lines effects(const qntest::Sandbox& sb) {
  return sb.trace_lines({"exec", "bridge", "write", "ifflags", "ifaddr", "ifhwaddr"});
}

// The preparation of one member up to its attachment.
Lines member(const std::string& n) {
  // The order matters: the old address goes first, the interface is down while its MTU and queue
  // length change, and it is up again before it joins the bridge or gets its own address. The
  // empty netmask shows as two quotes in the trace.
  return {"ifaddr " + n + " 0.0.0.0 ''",
          "ifflags " + n + " 0x1043",
          "exec ifconfig " + n + " down",
          "exec ifconfig " + n + " mtu 1500",
          "exec ifconfig " + n + " txqueuelen 1000",
          "exec ifconfig " + n + " up"};
}

using qntest::concat;

// What is traced before the first port is touched. No bridges entry is set, so br0 gets the
// default timers, 20 and 15 seconds in hundredths.
const Lines kHead = {
    "write /proc/sys/net/bridge/bridge-nf-call-arptables 0",
    "write /proc/sys/net/bridge/bridge-nf-call-ip6tables 0",
    "write /proc/sys/net/bridge/bridge-nf-call-iptables 0",
    "write /proc/sys/net/ipv4/neigh/default/gc_thresh1 1",
    "write /proc/sys/net/ipv4/neigh/default/gc_interval 120",
    "ifflags wlan0 0x0",
    "ifflags wlan0 0x1043",
    "bridge add br0",
    "exec ifconfig br0 promisc",
    "write /sys/class/net/br0/bridge/stp_state 0",
    "write /sys/class/net/br0/bridge/max_age 2000",
    "write /sys/class/net/br0/bridge/forward_delay 1500",
};

// What follows the last port. The MAC must be given in upper case, the form the trace shows even
// for a setting in lower case. Address and MAC are each set twice, so a change that drops or adds
// a round breaks the expected list.
Lines tail(const std::string& lan_mac) {
  return {"ifflags br0 0x1043",
          "exec ifconfig br0 promisc",
          "exec ifconfig br0 promisc",
          "exec ifconfig eth0:0 down",
          "ifaddr br0 192.168.1.1 255.255.255.0",
          "ifflags br0 0x1043",
          // configure_wifi on a board without radios
          "ifhwaddr br0 " + lan_mac,
          "exec startservice resetleds -f",
          "ifhwaddr br0 " + lan_mac,
          "ifaddr br0 192.168.1.1 255.255.255.0",
          "ifflags br0 0x1043",
          "exec gratarp br0",
          "ifaddr lo 127.0.0.1 255.0.0.0",
          "ifflags lo 0x1043",
          "exec ip route add 127.0.0.0/8 dev lo",
          "write /sys/class/net/br0/bridge/stp_state 0"};
}

// Looks in the bridge's own directory for three known names and returns them in this fixed order,
// not in the order they joined. ixp0 and ixp1 are not among them, so a test that cares about those
// checks them itself.
Lines ports(const qntest::Sandbox& sb, const std::string& br) {
  Lines out;
  for (const char* p : {"eth0", "eth1", "wlan0.sta1"})
    if (sb.exists("/sys/class/net/" + br + "/brif/" + p)) out.emplace_back(p);
  return out;
}

TEST(StartLan, FixtureBoardBridgesItsLanPortsAndStopTakesThemOut) {
  qntest::Sandbox sb;
  fixture_board(sb);
  auto r = sb.service({"lan", "start"});
  EXPECT_EQ(r.status, 0);
  // The ports join in the order of lan_ifnames, with ixp0 first, and that decides the MAC: no LAN
  // MAC is stored yet, so the bridge's, taken from ixp0, is used.
  EXPECT_EQ(effects(sb), concat({kHead,
                                 member("ixp0"),
                                 {"bridge addif br0 ixp0"},
                                 member("eth0"),
                                 {"bridge addif br0 eth0"},
                                 member("eth1"),
                                 {"bridge addif br0 eth1"},
                                 tail("02:00:5E:10:00:01")}));
  // The WAN port is looked at and left out.
  EXPECT_EQ(r.err,
            "check ixp0\nname=[ixp0] lan_ifname=[br0]\n"
            "check ixp1\n"
            "check eth0\nname=[eth0] lan_ifname=[br0]\n"
            "check eth1\nname=[eth1] lan_ifname=[br0]\n");
  EXPECT_EQ(ports(sb, "br0"), (Lines{"eth0", "eth1"}));
  EXPECT_TRUE(sb.exists("/sys/class/net/br0/brif/ixp0"));
  EXPECT_FALSE(sb.exists("/sys/class/net/ixp1/brport"));
  EXPECT_EQ(sb.read("/tmp/hosts").rfind("127.0.0.1\tlocalhost\n", 0), 0u);
  EXPECT_EQ(sb.get("lan_ifname"), "br0");
  // The list names ixp1 and radios this board lacks. Being listed is not enough to join: ixp1 is
  // held back as the WAN port, and the absent names leave no line in the output above.
  EXPECT_EQ(sb.get("lan_ifnames"), "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm");
  EXPECT_EQ(sb.get("wan_ifname"), "ixp1");
  EXPECT_EQ(sb.get("wan_ifnames"), "ixp1");
  // The bridge took its first port's MAC, which became the LAN MAC.
  EXPECT_EQ(sb.get("lan_hwaddr"), "02:00:5E:10:00:01");
  EXPECT_EQ(sb.trace_lines({"log"}), (Lines{"log service: gratarp br0"}));

  sb.clear_trace();
  EXPECT_EQ(sb.service({"lan", "stop"}).status, 0);
  // The bridge goes down first, each port is taken down before it leaves, and the bridge is
  // deleted last, once it is empty.
  EXPECT_EQ(effects(sb), (Lines{"ifflags br0 0x0", "ifflags ixp0 0x0", "bridge delif br0 ixp0",
                                "ifflags eth0 0x0", "bridge delif br0 eth0", "ifflags eth1 0x0",
                                "bridge delif br0 eth1", "bridge del br0"}));
  EXPECT_FALSE(sb.exists("/sys/class/net/br0"));
  EXPECT_FALSE(sb.exists("/sys/class/net/eth0/brport"));

  // Up again on the same settings: the same bridge.
  sb.clear_trace();
  sb.service({"lan", "start"});
  EXPECT_EQ(ports(sb, "br0"), (Lines{"eth0", "eth1"}));
}

// Settings variants: what happens to eth1 and the WAN names.
TEST(StartLan, MemberPlacementAndWanNames) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> settings;
    Lines br0_ports;
    const char* wan_ifname;
    const char* wan_ifnames;
  };
  // Two things decide where eth1 goes: whether it is the WAN port, and whether eth1_bridged is
  // unset, empty or 1. With the WAN disabled, or wlan0 as client or Ethernet bridge, no wired WAN
  // remains: both WAN names are emptied and eth1 joins although wan_ifname2 names it. A value of 2
  // keeps it out as 0 does.
  const Case cases[] = {
      {"WAN port named by wan_ifname2", {{"wan_ifname2", "eth1"}}, {"eth0"}, "eth1", "eth1"},
      {"board default when wan_ifname2 is empty",
       {{"wan_ifname2", ""}},
       {"eth0", "eth1"},
       "ixp1",
       "ixp1"},
      {"no WAN", {{"wan_proto", "disabled"}, {"wan_ifname2", "eth1"}}, {"eth0", "eth1"}, "", ""},
      {"wireless client",
       {{"wlan0_mode", "sta"}, {"wan_ifname2", "eth1"}},
       {"eth0", "eth1"},
       "",
       ""},
      {"wireless Ethernet bridge",
       {{"wlan0_mode", "wet"}, {"wan_ifname2", "eth1"}},
       {"eth0", "eth1"},
       "",
       ""},
      {"stand-alone member",
       {{"eth1_bridged", "0"}, {"eth1_ipaddr", "10.0.0.1"}, {"eth1_netmask", "255.0.0.0"}},
       {"eth0"},
       "ixp1",
       "ixp1"},
      {"empty bridged counts as unset", {{"eth1_bridged", ""}}, {"eth0", "eth1"}, "ixp1", "ixp1"},
      {"only 1 is bridged", {{"eth1_bridged", "2"}}, {"eth0"}, "ixp1", "ixp1"},
      // A name that cannot be an interface would keep nothing out of the
      // bridge: the board's WAN port stays the WAN.
      {"wan_ifname2 not an interface name", {{"wan_ifname2", "eth1 x"}}, {"eth0", "eth1"}, "ixp1",
       "ixp1"},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    fixture_board(sb);
    sb.set_all(c.settings);
    sb.service({"lan", "start"});
    EXPECT_EQ(ports(sb, "br0"), c.br0_ports) << c.what;
    EXPECT_EQ(sb.get("wan_ifname"), c.wan_ifname) << c.what;
    EXPECT_EQ(sb.get("wan_ifnames"), c.wan_ifnames) << c.what;
    if (std::string(c.wan_ifname) == "ixp1") {
      EXPECT_FALSE(sb.exists("/sys/class/net/br0/brif/ixp1")) << c.what;
    }
  }
  qntest::Sandbox sb;
  fixture_board(sb);
  sb.set("wan_ifname2", "eth1 x");
  sb.service({"lan", "start"});
  EXPECT_EQ(sb.trace_lines({"log"})[0], "log lan: wan_ifname2 is not an interface name, left out");
}

TEST(StartLan, OnePortBoardHasItsOwnListAndWanPort) {
  qntest::Sandbox sb;
  fixture_board(sb);
  sb.write("/etc/board", "code=10511\n");
  // Emptied so that the board's default decides; the fixture's ixp1 would otherwise win. For this
  // board code the default WAN is ixp0, and ixp1 is missing from the LAN list.
  sb.set("wan_ifname2", "");
  sb.add_iface("ixp0", "00:aa:bb:cc:dd:01");
  sb.service({"lan", "start"});
  EXPECT_EQ(sb.get("lan_ifnames"), "ixp0 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm");
  EXPECT_EQ(sb.get("wan_ifnames"), "ixp0");
  EXPECT_EQ(ports(sb, "br0"), (Lines{"eth0", "eth1"}));
  EXPECT_FALSE(sb.exists("/sys/class/net/ixp0/brport"));
}

TEST(StartLan, StandAloneMemberHasItsOwnAddress) {
  qntest::Sandbox sb;
  fixture_board(sb);
  sb.set("sfe", "1");
  sb.set("eth1_bridged", "0");
  sb.set("eth1_ipaddr", "10.0.0.1");
  sb.set("eth1_netmask", "255.0.0.0");
  sb.service({"lan", "start"});
  Lines t = effects(sb);
  // This is the last step of the common preparation, so the three lines after it show what a
  // stand-alone port gets in place of a bridge join: its own address, its flags, then an ARP
  // announcement.
  auto at = std::find(t.begin(), t.end(), "exec ifconfig eth1 up");
  ASSERT_NE(at, t.end());
  EXPECT_EQ(Lines(at + 1, at + 4),
            (Lines{"ifaddr eth1 10.0.0.1 255.0.0.0", "ifflags eth1 0x1043", "exec gratarp eth1"}));
  EXPECT_EQ(sb.get("sfe"), "0");
  EXPECT_EQ(sb.read("/sys/class/net/eth1/ipaddr"), "10.0.0.1\n");
}

TEST(StartLan, MacAddresses) {
  qntest::Sandbox sb;
  fixture_board(sb);
  // ixp0 gets a known MAC because the base MAC is read from it: the one ending in 01 becomes the
  // base, and one more, 02, the WAN's. Both are stored in upper case.
  sb.add_iface("ixp0", "00:aa:bb:cc:dd:01");
  sb.set("eth1_hwaddr", "00:11:22:33:44:55");
  sb.set("wlan0_mode", "sta");
  sb.service({"lan", "start"});
  // An empty base MAC is read from ixp0 before anything is derived from it.
  EXPECT_EQ(sb.get("et0macaddr"), "00:AA:BB:CC:DD:01");
  EXPECT_EQ(sb.get("wan_hwaddr"), "00:AA:BB:CC:DD:02");
  EXPECT_EQ(sb.read("/sys/class/net/eth1/address"), "00:11:22:33:44:55\n");
  // ixp0 is a member too and the bridge's first port.
  EXPECT_EQ(sb.get("lan_hwaddr"), "00:AA:BB:CC:DD:01");
  EXPECT_EQ(sb.get("sta_ifname"), "wlan0");

  // A stored LAN MAC wins over the bridge's; the wireless clone address
  // goes to wifi0.
  qntest::Sandbox sb2;
  fixture_board(sb2);
  sb2.set("lan_hwaddr", "00:12:34:56:78:9a");
  sb2.set("mac_clone_enable", "1");
  sb2.set("def_whwaddr", "00:de:ad:be:ef:00");
  sb2.add_iface("wifi0");
  sb2.service({"lan", "start"});
  Lines t = sb2.trace_lines({"ifhwaddr", "exec"});
  EXPECT_NE(std::find(t.begin(), t.end(), "ifhwaddr br0 00:12:34:56:78:9A"), t.end());
  // The interface is taken down just before its address changes, because many drivers refuse a new
  // MAC while up.
  auto clone = std::find(t.begin(), t.end(), "exec ifconfig wifi0 down");
  ASSERT_NE(clone, t.end());
  EXPECT_EQ(*(clone + 1), "ifhwaddr wifi0 00:DE:AD:BE:EF:00");
}

TEST(StartLan, LanGatewayRoute) {
  for (const char* gw : {"0.0.0.0", "", "192.168.1.254"}) {
    qntest::Sandbox sb;
    fixture_board(sb);
    sb.set("lan_gateway", gw);
    sb.service({"lan", "start"});
    Lines routes;
    for (auto& l : sb.trace_lines({"exec"}))
      if (l.rfind("exec ip route add default", 0) == 0) routes.push_back(l);
    EXPECT_EQ(routes, std::string(gw) == "192.168.1.254"
                          ? Lines{"exec ip route add default via 192.168.1.254 dev br0"}
                          : Lines{})
        << gw;
  }
}

TEST(StartLan, OneBoardTakesTheBaseMacFromTheRadio) {
  qntest::Sandbox sb;
  fixture_board(sb);
  sb.write("/etc/board", "code=15895\n");
  sb.set("et0macaddr", "0011223344AA");
  // The base MAC becomes the radio's minus one, with a borrow: 45:00 gives 44:FF. The stored base
  // ending in AA is replaced, the LAN MAC follows, and the WAN MAC is emptied although it held a
  // value.
  sb.set("wl0_hwaddr", "00:11:22:33:45:00");
  sb.set("wan_hwaddr", "x");
  sb.service({"lan", "start"});
  EXPECT_EQ(sb.get("et0macaddr"), "00:11:22:33:44:FF");
  EXPECT_EQ(sb.get("lan_hwaddr"), "00:11:22:33:44:FF");
  EXPECT_EQ(sb.get("wan_hwaddr"), "");
  Lines ev;
  for (auto& l : sb.trace_lines({"exec"}))
    if (l.rfind("exec event", 0) == 0) ev.push_back(l);
  EXPECT_EQ(ev, (Lines{"exec event 5 1 15"}));
}

TEST(WanHwaddr, FromTheSystemMac) {
  struct Case {
    const char* board;
    const char* proto;
    const char* swap;
    const char* et1;
    const char* want;
  };
  // The WAN MAC is the base plus one, 55 to 56. With port_swap it is the base plus two, or
  // et1macaddr plus one when that is set: 55:FF carries to 56:00. With the WAN disabled, or on the
  // board of the last row, the base is returned as it is, even with the swap on.
  const Case cases[] = {
      {"", "dhcp", "0", "", "00:11:22:33:44:56"},
      {"", "dhcp", "1", "", "00:11:22:33:44:57"},
      {"", "dhcp", "1", "00:11:22:33:55:FF", "00:11:22:33:56:00"},
      {"", "disabled", "1", "", "00:11:22:33:44:55"},
      {"code=48409\n", "dhcp", "1", "", "00:11:22:33:44:55"},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    sb.write("/etc/board", c.board);
    qntest::InProcess in{sb};
    nvram_set("et0macaddr_safe", "00:11:22:33:44:55");
    nvram_set("wan_proto", c.proto);
    nvram_set("port_swap", c.swap);
    nvram_set("et1macaddr", c.et1);
    EXPECT_EQ(get_wan_hwaddr(), c.want) << c.board << c.proto << c.swap << c.et1;
  }
}

// Both functions treat the six bytes as one number, so a carry or borrow can run through several
// of them: 01:00:00 minus one is 00:FF:FF. A MAC without colons is taken and comes back with them,
// in upper case. Text that is too short, has a wrong digit or dashes, or ends in a newline is
// returned unchanged.
TEST(MacArithmetic, CarriesWrapsAndLeavesNonMacsAlone) {
  EXPECT_EQ(MAC_ADD("00:11:22:33:44:ff"), "00:11:22:33:45:00");
  EXPECT_EQ(MAC_ADD("FF:FF:FF:FF:FF:FF"), "00:00:00:00:00:00");
  EXPECT_EQ(MAC_SUB("00:00:00:01:00:00"), "00:00:00:00:FF:FF");
  EXPECT_EQ(MAC_SUB("001122334400"), "00:11:22:33:43:FF");
  for (const char* bad :
       {"", "00:11:22:33:44", "00:11:22:33:44:5g", "00-11-22-33-44-55", "00:11:22:33:44:55\n"})
    EXPECT_EQ(MAC_ADD(bad), bad);
}

}  // namespace
