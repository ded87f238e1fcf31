// Switch VLANs, tagged sub-interfaces, bonding, virtual access points, the
// client-bridge relay and IPv6 enabling through the real binary in the
// sandbox. The VLAN and bonding paths are checked here only: the kernel
// these tests run on has neither the 8021q nor the bonding module, so
// their commands are compared as the trace records them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/lines.h"
#include "tests/common/sandbox.h"

namespace {

using Lines = std::vector<std::string>;

// Keeps just the trace records of commands, file writes, bridge and address changes, signals and
// log messages. Most tests compare the whole list, so a missing line, an extra one or a changed
// order fails them.
Lines effects(const qntest::Sandbox& sb) {
  return sb.trace_lines({"exec", "write", "bridge", "ifhwaddr", "kill", "log"});
}

// The switch eth0 with the media files of ports 0 to 4.
void switch_fixture(const qntest::Sandbox& sb) {
  sb.write("/proc/switch/eth0/enable", "1\n");
  // Port 5 gets no media file here, and the expected traces below hold an enable write for it but
  // no media write.
  for (int p = 0; p <= 4; ++p) sb.write("/proc/switch/eth0/port/" + std::to_string(p) + "/media", "");
}

// What follows the prefix is the rest of the path, a space and the value written: "port/0/enable
// 1" means that 1 went into /proc/switch/eth0/port/0/enable.
const std::string SW = "write /proc/switch/eth0/";

TEST(SetupVlans, TaggedPortAndCpuVlans) {
  qntest::Sandbox sb;
  switch_fixture(sb);
  sb.set("vlans", "1");
  sb.set("portvlan_count", "2");
  // The port settings name positions in this list, not ids: index 0 stands for VLAN 10 and index 1
  // for VLAN 20.
  sb.set("portvlanlist", "10 20");
  // Index 1 puts port 0 into VLAN 20, and 16000 makes it a tagged member there, which is why the
  // last list below reads "0t 5*".
  sb.set("port0vlans", "1 16000");
  sb.set("port5vlans", "0 1");
  // The star on port 5 is carried into both lists below; a later test without this setting expects
  // a plain 5.
  sb.set("vlan0ports", "1 2 3 4 5*");
  sb.set("vlan20_bridged", "0");
  sb.set("vlan20_ipaddr", "10.0.20.1");
  sb.set("vlan20_netmask", "255.255.255.0");
  sb.set("vlan10_hwaddr", "02:00:00:00:00:10");
  auto r = sb.service({"setup_vlans", "start"});
  EXPECT_EQ(r.status, 0);
  // Both port lists are emptied before either is filled, so no member of an earlier setup stays
  // behind in one VLAN while the other is written. Each list entry has a leading space: the two
  // spaces after "ports" are the trace's separator and the first character of the value.
  EXPECT_EQ(effects(sb),
            (Lines{SW + "port/0/enable 1", SW + "port/0/media AUTO",
                   "exec vconfig set_name_type VLAN_PLUS_VID_NO_PAD", "exec vconfig add eth0 10",
                   "ifhwaddr vlan10 02:00:00:00:00:10", "exec ifconfig vlan10 0.0.0.0 up",
                   "bridge addif br0 vlan10", "exec vconfig set_name_type VLAN_PLUS_VID_NO_PAD",
                   "exec vconfig add eth0 20",
                   "exec ifconfig vlan20 10.0.20.1 netmask 255.255.255.0 up",
                   SW + "port/5/enable 1", SW + "vlan/10/ports  ", SW + "vlan/20/ports  ",
                   SW + "vlan/10/ports  5*", SW + "vlan/20/ports  0t 5*"}));
  EXPECT_EQ(r.err,
            "set port 0 to AUTO\nconfigure vlan ports to  5*\nconfigure vlan ports to  0t 5*\n");
}

TEST(SetupVlans, MediaEnableAndTheBoardsPortOrder) {
  struct Case {
    const char* words;
    Lines want;
  };
  // Read the rows as additions to AUTO: 17000 alone gives 1000FD, 18000 added to it gives 100FD,
  // and 19000 added to both gives 10FD. 20000 turns the FD of each of these into HD.
  const Case cases[] = {
      {"0", {SW + "port/3/enable 1", SW + "port/3/media AUTO"}},
      {"0 17000", {SW + "port/3/enable 1", SW + "port/3/media 1000FD"}},
      {"0 17000 20000", {SW + "port/3/enable 1", SW + "port/3/media 1000HD"}},
      {"0 17000 18000", {SW + "port/3/enable 1", SW + "port/3/media 100FD"}},
      {"0 17000 18000 20000", {SW + "port/3/enable 1", SW + "port/3/media 100HD"}},
      {"0 17000 18000 19000", {SW + "port/3/enable 1", SW + "port/3/media 10FD"}},
      {"0 17000 18000 19000 20000", {SW + "port/3/enable 1", SW + "port/3/media 10HD"}},
      // Disabled: the enable file gets 0 and the media is still written.
      {"0 21000", {SW + "port/3/enable 0", SW + "port/3/media AUTO"}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    switch_fixture(sb);
    // Web port 2 is the switch's port 3 on this board.
    sb.write("/etc/board", "switchports=0 1 3 2 4 5\n");
    sb.set("portvlan_count", "1");
    // An empty value still counts as set. Without port5vlans nothing is programmed, so the rows
    // need this line even though the CPU port joins no VLAN.
    sb.set("port5vlans", "");
    sb.set("port2vlans", c.words);
    sb.service({"setup_vlans", "start"});
    // The table holds just the writes that differ between rows. The tail is common to them: port 5
    // is enabled, then the list of VLAN 0 is emptied and filled with port 3. No vconfig command is
    // expected, as port 5 names no VLAN.
    Lines want = c.want;
    want.push_back(SW + "port/5/enable 1");
    want.push_back(SW + "vlan/0/ports  ");
    want.push_back(SW + "vlan/0/ports  3");
    EXPECT_EQ(effects(sb), want) << c.words;
  }
}

TEST(SetupVlans, OffAndRefusals) {
  {
    qntest::Sandbox sb;
    sb.set("port0vlans", "0");  // no port5vlans: nothing at all
    sb.service({"setup_vlans", "start"});
    sb.set("port5vlans", "0");
    sb.set("vlans", "0");
    sb.service({"setup_vlans", "start"});
    sb.set("vlans", "1");
    sb.set("wan_vdsl", "1");
    sb.service({"setup_vlans", "start"});
    // The trace is not cleared between the three starts, so one check covers them all.
    EXPECT_TRUE(effects(sb).empty());
    EXPECT_EQ(sb.get("vdsl_state"), "0");
  }
  qntest::Sandbox sb;
  switch_fixture(sb);
  sb.set("portvlan_count", "3");
  // Of the three ids 7 alone lies within 0 to 4094, so VLAN 7 is the one whose port list is
  // written.
  sb.set("portvlanlist", "9999 7 4095");
  sb.set("port5vlans", "");
  // A count of three allows the indexes 0 to 2, so 5 is refused along with the word abc. Refused
  // words do not end the reading: 16000 after them still applies, and the port is listed as 1t.
  sb.set("port1vlans", "0 1 5 abc 16000");
  sb.service({"setup_vlans", "start"});
  // The refusals are logged before the first write to the switch.
  EXPECT_EQ(effects(sb),
            (Lines{"log vlan: portvlanlist: entry '9999' left out: not a VLAN id from 0 to 4094",
                   "log vlan: portvlanlist: entry '4095' left out: not a VLAN id from 0 to 4094",
                   "log vlan: port1vlans: entry '5' left out: not a VLAN index or port option",
                   "log vlan: port1vlans: entry 'abc' left out: not a VLAN index or port option",
                   SW + "port/1/enable 1", SW + "port/1/media AUTO", SW + "port/5/enable 1",
                   SW + "vlan/7/ports  ", SW + "vlan/7/ports  1t"}));
  // A count that is no number is left out as if unset: the indexes the
  // ports name stand.
  qntest::Sandbox big;
  switch_fixture(big);
  // The value is larger than a 64-bit integer can hold, so a conversion that wrapped or was cut
  // short would show up here as some other count.
  big.set("portvlan_count", "99999999999999999999");
  big.set("port5vlans", "0");
  EXPECT_EQ(big.service({"setup_vlans", "start"}).status, 0);
  EXPECT_EQ(big.trace_lines({"log"}),
            (Lines{"log vlan: portvlan_count is not a number from 0 to 4095, left out"}));
  // Index 0 with no portvlanlist stands for VLAN id 0. The line breaks on both sides make the
  // search match a whole trace line, not the start of a longer id.
  EXPECT_NE(big.trace().find("\nexec vconfig add eth0 0\n"), std::string::npos);
}

// Without a count (the factory store has none) every index a port names
// is a VLAN, and so is every id of portvlanlist: the lists of the factory
// board, and a VLAN no port names yet, which is still emptied.
TEST(SetupVlans, UnsetCountTakesTheIndexesTheSettingsName) {
  qntest::Sandbox sb;
  switch_fixture(sb);
  // Index 2, VLAN 30, is named by neither port setting below.
  sb.set("portvlanlist", "10 20 30");
  sb.set("port0vlans", "1 16000");
  sb.set("port5vlans", "0 1");
  sb.service({"setup_vlans", "start"});
  EXPECT_EQ(sb.trace_lines({"log"}), Lines{});
  // VLAN 30 is expected twice: once with a single space, when the lists are emptied, and once with
  // an empty value, its own list of no ports.
  EXPECT_TRUE(qntest::in_order(effects(sb), {"exec vconfig add eth0 10", "exec vconfig add eth0 20",
                                             SW + "vlan/30/ports  ", SW + "vlan/10/ports  5",
                                             SW + "vlan/20/ports  0t 5", SW + "vlan/30/ports "}));
}

// The port lists a factory reset stores (ports 1 to 4 in VLAN 1, port 0 in
// VLAN 2, the CPU port tagged in both, and no count): on a board with a
// switch every one is programmed and nothing is refused; on a board
// without one (the fixture board) nothing is programmed.
TEST(SetupVlans, FactoryPortLists) {
  for (bool with_switch : {true, false}) {
    SCOPED_TRACE(with_switch ? "switch" : "no switch");
    qntest::Sandbox sb;
    sb.add_board();
    sb.service({"restore_defaults", "start"});
    // Stops the test if the reset did not store the lists; the checks after it would then say
    // nothing about the factory settings.
    ASSERT_EQ(sb.get("port5vlans"), "1 2 16000");
    if (with_switch) switch_fixture(sb);
    // Drops what the reset itself recorded, so that the checks see the VLAN setup alone.
    sb.clear_trace();
    sb.service({"setup_vlans", "start"});
    if (!with_switch) {
      EXPECT_EQ(effects(sb), Lines{});
      continue;
    }
    EXPECT_EQ(sb.trace_lines({"log"}), Lines{});
    // No portvlanlist appears to be needed for these: the indexes 1 and 2 come out as the ids 1
    // and 2. The 16000 in port5vlans tags port 5 in both.
    EXPECT_TRUE(qntest::in_order(effects(sb), {"exec vconfig add eth0 1", "exec vconfig add eth0 2",
                                               SW + "vlan/1/ports  1 2 3 4 5t",
                                               SW + "vlan/2/ports  0 5t"}));
  }
}

// The parent interface is found in steps: vlan1hwname names et0, et0macaddr holds an address, and
// the interface with that address is eth1. So VLAN 1 is added on eth1, although the name et0 might
// suggest eth0.
TEST(ConfigVlan, PortListsAndTheInterfaceOfAnAddress) {
  qntest::Sandbox sb;
  sb.add_iface("eth0", "02:00:5e:10:00:01");
  sb.add_iface("eth1", "02:00:5e:10:00:02");
  sb.set("vlan1ports", "0 1 2 5*");
  sb.set("vlan2ports", "3 5t");
  // The whole value is refused, not cut at the semicolon: no port list is written for VLAN 3.
  sb.set("vlan3ports", "1; reboot");
  sb.set("vlan1hwname", "et0");
  sb.set("et0macaddr", "02:00:5e:10:00:02");
  sb.set("vlan2hwname", "et1");
  sb.set("et1macaddr", "02:00:5e:10:00:99");  // no such interface
  sb.service({"config_vlan", "start"});
  // The reset and the enabling of VLANs come before the port lists. VLAN 2 still gets its list,
  // but no vconfig command, since no interface has the address of et1.
  EXPECT_EQ(effects(sb), (Lines{SW + "reset 1", SW + "enable_vlan 1",
                                SW + "vlan/1/ports 0 1 2 5*", SW + "vlan/2/ports 3 5t",
                                "log vlan: vlan3ports is not a switch port list, left out",
                                "exec vconfig set_name_type VLAN_PLUS_VID_NO_PAD",
                                "exec ifconfig eth1 0.0.0.0 up", "exec vconfig add eth1 1"}));
}

// An entry is parent, id and an optional priority, joined by ">"; a missing priority counts as 0.
// An entry out of range is logged and skipped, while one without an id ends the list, so the valid
// "eth1>9" at the end makes no interface.
TEST(VlanTagging, EntriesEgressMapsAndStop) {
  qntest::Sandbox sb;
  // 4095 is reserved and 4094 the last id; "007" would make eth0.7 while
  // every later command (and the stop) names eth0.007.
  sb.set("vlan_tags", "eth0>5 eth1>7>3 eth0>4096 eth0>4095 eth0>007 eth2>4094 eth0 eth1>9");
  sb.set("eth1.7_bridged", "0");
  sb.set("eth1.7_ipaddr", "10.7.0.1");
  sb.set("eth1.7_netmask", "255.255.0.0");
  sb.service({"vlantagging", "start"});
  // Refused entries are logged as the list is read, before any command.
  Lines want;
  for (const char* e : {"eth0>4096", "eth0>4095", "eth0>007"})
    want.push_back(std::string("log vlantagging: vlan_tags: entry '") + e +
                   "' left out: needs an interface, a VLAN id from 0 to 4094 and a priority "
                   "from 0 to 7");
  // Adds the commands expected for one tagged interface. All eight queue priorities map to the
  // same VLAN priority: for "eth1>7>3" the pairs run from "0 3" to "7 3".
  auto tag = [&](const std::string& parent, const std::string& vid, const std::string& prio) {
    want.push_back("exec vconfig set_name_type DEV_PLUS_VID_NO_PAD");
    want.push_back("exec vconfig add " + parent + " " + vid);
    for (int q = 0; q < 8; ++q)
      want.push_back("exec vconfig set_egress_map " + parent + "." + vid + " " + std::to_string(q) +
                     " " + prio);
  };
  tag("eth0", "5", "0");
  want.push_back("exec ifconfig eth0.5 0.0.0.0 up");
  tag("eth1", "7", "3");
  want.push_back("exec ifconfig eth1.7 10.7.0.1 netmask 255.255.0.0 up");
  tag("eth2", "4094", "0");
  want.push_back("exec ifconfig eth2.4094 0.0.0.0 up");
  EXPECT_EQ(effects(sb), want);  // "eth0" lacks its id: the list ends there
  EXPECT_EQ(sb.get("sfe"), "0");

  // The stop removes just the interfaces that exist. Of the three made above the sandbox knows
  // this one, so a single rem command is expected.
  sb.add_iface("eth1.7");
  sb.clear_trace();
  sb.service({"vlantagging", "stop"});
  EXPECT_EQ(sb.trace_lines({"exec"}),
            (Lines{"exec vconfig set_name_type DEV_PLUS_VID_NO_PAD", "exec vconfig rem eth1.7"}));
}

TEST(Bonding, ModuleOnceMembersAndBridges) {
  qntest::Sandbox sb;
  // An existing bond0 makes the start clean up first: it leaves its bridge, goes down and the
  // module is removed. The mode and the number of bonds are module parameters, so a new setting
  // needs the module loaded afresh.
  sb.add_iface("bond0");  // from an earlier start
  sb.add_iface("wlan0");
  sb.set("bonding_type", "active-backup");
  sb.set("bonding_number", "2");
  // Each entry is a bond and one member. A member name with a semicolon is refused with a log
  // line, and "bad", which has no ">", leaves no trace at all.
  sb.set("bondings", "bond0>eth1 bond0>eth2 bond1>wlan0 bond1>x;y bad");
  // In this mode the member needs an extra step: wlan0 is taken down, wdssep is set to 0 and it is
  // brought up again before it is enslaved.
  sb.set("wlan0_mode", "wdsap");
  // The bridges are joined after the last member has been added. The delif at the start concerns
  // bond0 alone, because bond1 does not exist yet.
  sb.set("bridgesif", "br1>bond0 br0>bond1");
  sb.service({"bonding", "start"});
  EXPECT_EQ(effects(sb),
            (Lines{"bridge delif br1 bond0", "exec ifconfig bond0 down", "exec rmmod bonding",
                   "exec insmod bonding miimon=100 downdelay=200 updelay=200 mode=active-backup max_bonds=2",
                   "exec ifconfig bond0 0.0.0.0 up", "exec ifenslave bond0 eth1",
                   "exec ifconfig bond0 0.0.0.0 up", "exec ifenslave bond0 eth2",
                   "exec ifconfig wlan0 down", "exec iwpriv wlan0 wdssep 0", "exec ifconfig wlan0 up",
                   "exec ifconfig bond1 0.0.0.0 up", "exec ifenslave bond1 wlan0",
                   "log bonding: bondings: entry 'bond1>x;y' left out: needs two interface names",
                   "bridge addif br1 bond0", "bridge addif br0 bond1"}));
  // Unknown modes and counts do not reach the module.
  qntest::Sandbox bad;
  // Passed on as it stands, the space would split this into a second module parameter. The
  // defaults balance-rr and 1 are used in place of both refused settings.
  bad.set("bonding_type", "mode=4 miimon=1");
  bad.set("bonding_number", "100000");
  bad.set("bondings", "bond0>eth1");
  bad.service({"bonding", "start"});
  // The first line is left unchecked. The at() calls throw on a trace that is too short, so the
  // test fails instead of reading past the end.
  Lines e = bad.trace_lines({"exec", "log"});
  EXPECT_EQ(e.at(1), "log bonding: bonding_type is not a bonding mode, left out");
  EXPECT_EQ(e.at(2), "log bonding: bonding_number is not a number from 1 to 10, left out");
  EXPECT_EQ(e.at(3),
            "exec insmod bonding miimon=100 downdelay=200 updelay=200 mode=balance-rr max_bonds=1");
}

// Three access points take three paths: wlan0.1 joins the bridge that bridgesif names, wlan0.2 is
// unbridged and gets an MTU, a queue length and its own address, and wlan0.3, a station, gets the
// maccmd and is not brought up.
TEST(Vifs, BridgedOwnAddressAndStation) {
  qntest::Sandbox sb;
  sb.write("/sys/class/ieee80211/phy0/index", "0\n");
  for (const char* i : {"wlan0.1", "wlan0.2", "wlan0.3", "br0"}) sb.add_iface(i);
  sb.set("wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3");
  sb.set("wlan0.2_bridged", "0");
  sb.set("wlan0.2_ipaddr", "10.2.0.1");
  sb.set("wlan0.2_netmask", "255.255.255.0");
  sb.set("wlan0.3_mode", "sta");
  sb.set("bridgesif", "br0>wlan0.1");
  sb.service({"vifs", "start"});
  EXPECT_EQ(effects(sb),
            (Lines{"exec iwpriv wlan0.1 maccmd 3", "exec ifconfig wlan0.1 0.0.0.0 up",
                   "bridge addif br0 wlan0.1", "exec iwpriv wlan0.2 maccmd 3",
                   "exec ifconfig wlan0.2 mtu 1500", "exec ifconfig wlan0.2 txqueuelen 1000",
                   "exec ifconfig wlan0.2 10.2.0.1 netmask 255.255.255.0 up",
                   "exec iwpriv wlan0.3 maccmd 3"}));
  EXPECT_EQ(sb.get("sfe"), "0");
  sb.clear_trace();
  // The stop takes down all three, including the station interface that the start did not bring
  // up.
  sb.service({"vifs", "stop"});
  EXPECT_EQ(sb.trace_lines({"exec"}), (Lines{"exec ifconfig wlan0.1 down", "exec ifconfig wlan0.2 down",
                                            "exec ifconfig wlan0.3 down"}));
}

TEST(Stabridge, RelayArguments) {
  struct Case {
    const char* gw_auto;
    const char* debug;
    const char* want;
  };
  // The gateway option -G appears when automatic mode is off. Debugging adds two -d and pipes the
  // output to logger through a shell; there relayd is "$0" and its arguments are "$@", so they
  // stay separate words and the shell does not parse them.
  const Case cases[] = {
      {"1", "0", "exec relayd -I br1 -I wlan0 -L 192.168.1.1 -D -B"},
      {"0", "0", "exec relayd -I br1 -I wlan0 -G 192.168.1.254 -L 192.168.1.1 -D -B"},
      {"1", "1",
       "exec sh -c '\"$0\" \"$@\" 2>&1 | /usr/bin/logger' relayd -I br1 -I wlan0 -L 192.168.1.1 "
       "-D -B -d -d"},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    sb.write("/sys/class/ieee80211/phy0/index", "0\n");
    sb.set("wlan0_mode", "wet");
    sb.set("wlan0_relayd_gw_auto", c.gw_auto);
    sb.set("wlan0_relayd_gw_ipaddr", "192.168.1.254");
    sb.set("wlan0_relayd_debug", c.debug);
    sb.set("lan_ipaddr", "192.168.1.1");
    // Gives the relay its first interface, br1. With no entry for wlan0 it is br0, as the boot
    // test below shows.
    sb.set("bridgesif", "br1>wlan0");
    sb.service({"stabridge", "start"});
    EXPECT_EQ(sb.trace_lines({"exec"}), (Lines{c.want})) << c.gw_auto << c.debug;
  }
  qntest::Sandbox none;  // no radio in client-bridge mode
  none.service({"stabridge", "start"});
  EXPECT_TRUE(none.trace_lines({"exec"}).empty());
  // The stop has to end a running relay even when no radio is set to client-bridge mode any more,
  // as after a change of mode.
  none.add_process("relayd");
  none.service({"stabridge", "stop"});
  EXPECT_FALSE(none.process_running("relayd"));
}

TEST(Ipv6, ModulesAndAcceptRa) {
  qntest::Sandbox sb;
  // With the WAN disabled, the LAN bridge is the one interface whose accept_ra is written.
  sb.set("wan_proto", "disabled");
  sb.set("lan_ifname", "br0");
  sb.service({"ipv6", "start"});
  Lines want;
  // insmod does not load what a module depends on, so the order matters: ipv6, for one, has to
  // come before the modules built on it.
  for (const char* m : {"ipv6", "tunnel4", "ip_tunnel", "sit", "xfrm_algo", "esp6", "ah6", "mip6",
                        "tunnel6", "ip6_tunnel", "xfrm6_mode_beet", "xfrm6_mode_ro",
                        "xfrm6_mode_transport", "xfrm6_mode_tunnel", "xfrm6_tunnel", "xfrm_ipcomp",
                        "ipcomp6"})
    want.push_back(std::string("exec insmod ") + m);
  // On Linux 2 accepts router advertisements even while the interface forwards, which 1 does not.
  want.push_back("write /proc/sys/net/ipv6/conf/br0/accept_ra 2");
  want.push_back("log ipv6: successfully started");
  EXPECT_EQ(effects(sb), want);

  sb.clear_trace();
  sb.set("wan_proto", "static");
  sb.set("wan_ifname", "eth1");
  sb.service({"ipv6", "stop"});
  want.clear();
  // Removal runs from the dependent modules back to ipv6, because rmmod refuses a module that is
  // still in use.
  for (const char* m : {"ipcomp6", "xfrm6_tunnel", "xfrm6_mode_tunnel", "xfrm6_mode_transport",
                        "xfrm6_mode_ro", "xfrm6_mode_beet", "ip6_tunnel", "tunnel6", "mip6", "ah6",
                        "esp6", "ipv6"})
    want.push_back(std::string("exec rmmod ") + m);
  want.push_back("write /proc/sys/net/ipv6/conf/eth1/accept_ra 1");
  want.push_back("log ipv6: successfully stopped");
  EXPECT_EQ(effects(sb), want);

  qntest::Sandbox off;
  off.set("ipv6_enable", "0");
  off.service({"ipv6", "start"});
  EXPECT_TRUE(effects(off).empty());
  // A WAN name that could not be an interface makes no path.
  off.set("ipv6_enable", "1");
  off.set("wan_proto", "static");
  // Used in the path, this name would climb out of the conf directory:
  // /proc/sys/net/ipv6/conf/../../x is /proc/sys/net/x.
  off.set("wan_ifname", "../../x");
  off.service({"ipv6", "start"});
  EXPECT_TRUE(off.trace_lines({"write"}).empty());
}

TEST(Layer2, BootAndShutdownCallThemInOrder) {
  qntest::Sandbox sb;
  switch_fixture(sb);
  sb.write("/sys/class/ieee80211/phy0/index", "0\n");
  sb.set("port5vlans", "0");
  sb.set("portvlan_count", "1");
  sb.set("bondings", "bond0>eth1");
  sb.set("vlan_tags", "eth0>5");
  sb.set("wlan0_mode", "wet");
  sb.set("wlan0_relayd_gw_auto", "1");
  sb.set("lan_ipaddr", "192.168.1.1");
  sb.service({"init_start", "start"});
  Lines steps;
  // A boot runs many other commands, so just one marker line for each step is kept, in trace
  // order. A new step needs its marker here as well as in the expected list.
  for (const auto& l : sb.trace_lines({"exec", "write"}))
    if (l == "exec insmod ipv6" || l == "exec resetbutton" || l == SW + "port/5/enable 1" ||
        l.rfind("exec insmod bonding", 0) == 0 || l.rfind("exec relayd", 0) == 0 ||
        l == "exec vconfig add eth0 5" || l == "exec startservices")
      steps.push_back(l);
  // The enable write for port 5 is expected twice, as the switch VLANs are set up twice during a
  // boot, and resetbutton is started both early and after startservices.
  EXPECT_EQ(steps, (Lines{"exec insmod ipv6", "exec resetbutton", SW + "port/5/enable 1",
                          SW + "port/5/enable 1",
                          "exec insmod bonding miimon=100 downdelay=200 updelay=200 "
                          "mode=balance-rr max_bonds=1",
                          "exec relayd -I br0 -I wlan0 -L 192.168.1.1 -D -B",
                          "exec vconfig add eth0 5", "exec startservices",
                          "exec resetbutton"}));
  // The trace records commands without carrying out their effects, so the relay process and the
  // tagged interface have to be put in place for the shutdown to find them.
  sb.add_process("relayd");
  sb.add_iface("eth0.5");
  sb.clear_trace();
  sb.service({"init_stop", "start"});
  steps.clear();
  for (const auto& l : sb.trace_lines({"exec", "kill"}))
    if (l == "kill TERM relayd" || l == "exec rmmod bonding" || l == "exec vconfig rem eth0.5" ||
        l == "exec rmmod ipv6" || l == "kill TERM resetbutton")
      steps.push_back(l);
  // The reset button daemon the boot launched still runs and is ended.
  EXPECT_EQ(steps, (Lines{"kill TERM relayd", "exec rmmod bonding", "exec vconfig rem eth0.5",
                          "kill TERM resetbutton", "exec rmmod ipv6"}));
}

TEST(HotplugNet, EmptyStopAndMasksOfAnyProcessorCount) {
  qntest::Sandbox sb;
  EXPECT_EQ(sb.service({"hotplug_net", "stop"}).status, 0);
  EXPECT_TRUE(sb.trace_lines().empty());
  EXPECT_NE(sb.service({}).out.find("\thotplug_net\t\t[start] [stop] [restart] (emulated) \n"),
            std::string::npos);
  struct Case {
    const char* online;
    const char* mask;
  };
  // The mask has one bit for each processor, in hexadecimal words of 32 bits with the highest
  // first. 0-39 is 40 processors: 32 fill the low word and the other 8 give ff. 0-31 and 0-63 end
  // exactly on a word, and 0-64 needs a third one for a single bit.
  for (const Case& c : {Case{"0-3", "f"}, Case{"0-31", "ffffffff"}, Case{"0-39", "ff,ffffffff"},
                        Case{"0-63", "ffffffff,ffffffff"}, Case{"0-64", "1,ffffffff,ffffffff"}}) {
    qntest::Sandbox s;
    s.add_iface("eth0");
    s.write("/sys/class/net/eth0/queues/rx-0/rps_cpus", "0\n");
    s.write("/sys/devices/system/cpu/online", std::string(c.online) + "\n");
    // The event arrives through environment variables and not through settings or arguments, hence
    // run() with an environment instead of the service() helper.
    s.run("service", {"hotplug_net", "start"}, {{"INTERFACE", "eth0"}, {"ACTION", "add"}});
    EXPECT_EQ(s.trace_lines({"write"}),
              (Lines{std::string("write /sys/class/net/eth0/queues/rx-0/rps_cpus ") + c.mask}))
        << c.online;
  }
}

}  // namespace
