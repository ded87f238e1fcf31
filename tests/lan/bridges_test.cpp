// User bridges, bridge ports, hot-plugged station interfaces and the two
// bridge tools through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"
#include "tests/lan/board.h"

namespace {

using qntest::Lines;

// Keeps four kinds of trace line, in the order they happened across the kinds, so one expected
// list also checks that, say, the address is set before the interface comes up. Log lines are not
// among them; tests of refusals ask for those separately.
Lines effects(const qntest::Sandbox& sb) {
  return sb.trace_lines({"exec", "bridge", "write", "ifhwaddr"});
}

TEST(Bridging, CreatesEachBridgeWithItsOptionsAndStopDeletesThem) {
  qntest::Sandbox sb;
  // br1 and br3 have no address setting of their own and fall back to this one; br2 uses
  // br2_hwaddr.
  sb.set("lan_hwaddr", "00:11:22:33:44:55");
  sb.set("br2_hwaddr", "00:11:22:33:44:66");
  // The fields are name, STP, priority, MTU, forward delay and max age, split by '>', with a blank
  // between entries. The timers are given in seconds and written in hundredths: br2's 4 and 6
  // become 400 and 600. br1 leaves them out and gets 15 and 20 seconds, written as 1500 and 2000.
  // An empty or missing priority writes no priority file.
  sb.set("bridges", "br1>On br2>Off>4096>1400>4>6 br3>On>>1400");
  EXPECT_EQ(sb.service({"bridging", "start"}).status, 0);
  EXPECT_EQ(effects(sb), (Lines{
                             "bridge add br1",
                             "write /sys/class/net/br1/bridge/stp_state 1",
                             "write /sys/class/net/br1/bridge/max_age 2000",
                             "write /sys/class/net/br1/bridge/forward_delay 1500",
                             "ifhwaddr br1 00:11:22:33:44:55",
                             "exec ifconfig br1 up",
                             "bridge add br2",
                             "write /sys/class/net/br2/bridge/stp_state 0",
                             "write /sys/class/net/br2/bridge/max_age 600",
                             "write /sys/class/net/br2/bridge/forward_delay 400",
                             "write /sys/class/net/br2/bridge/priority 4096",
                             "ifhwaddr br2 00:11:22:33:44:66",
                             "exec ifconfig br2 up",
                             "bridge add br3",
                             "write /sys/class/net/br3/bridge/stp_state 1",
                             "write /sys/class/net/br3/bridge/max_age 2000",
                             "write /sys/class/net/br3/bridge/forward_delay 1500",
                             "ifhwaddr br3 00:11:22:33:44:55",
                             "exec ifconfig br3 up",
                         }));
  // Start hands the MTU on as a setting named after the bridge; no line of the trace above carries
  // it.
  EXPECT_EQ(sb.get("br2_mtu"), "1400");
  EXPECT_EQ(sb.get("br3_mtu"), "");  // an MTU without a priority is not taken

  sb.clear_trace();
  EXPECT_EQ(sb.service({"bridging", "stop"}).status, 0);
  // Each bridge is taken down before it is deleted, since the kernel refuses to delete a bridge
  // that is up.
  EXPECT_EQ(effects(sb),
            (Lines{"exec ifconfig br1 down", "bridge del br1", "exec ifconfig br2 down",
                   "bridge del br2", "exec ifconfig br3 down", "bridge del br3"}));
  EXPECT_FALSE(sb.exists("/sys/class/net/br2"));
}

TEST(Bridging, EntryLoopsEndAtAMissingField) {
  qntest::Sandbox sb;
  // br4 has no STP field, so the loop stops there and the well-formed br5 is not made either. A
  // field with a bad number is different: it costs only its own entry.
  sb.set("bridges", "br1>On br4 br5>On");
  sb.service({"bridging", "start"});
  EXPECT_EQ(sb.trace_lines({"bridge"}), (Lines{"bridge add br1"}));
  // An entry without a bridge name ends the loop too.
  qntest::Sandbox nameless;
  nameless.set("bridges", ">On br2>On");
  nameless.service({"bridging", "start"});
  EXPECT_EQ(nameless.trace_lines({"bridge", "exec"}), Lines{});
  // br0 keeps the LAN MAC even when a br0_hwaddr is set.
  qntest::Sandbox sb2;
  sb2.set("lan_hwaddr", "00:11:22:33:44:55");
  sb2.set("br0_hwaddr", "00:11:22:33:44:66");
  sb2.set("bridges", "br0>On");
  sb2.service({"bridging", "start"});
  EXPECT_EQ(sb2.trace_lines({"ifhwaddr"}), (Lines{"ifhwaddr br0 00:11:22:33:44:55"}));
}

TEST(Bridging, NumbersTheKernelWouldRefuseOrCutAreRefusedByKey) {
  // The kernel keeps the low 16 bits of a bridge priority (65536 would be
  // 0, the preferred root) and refuses timers outside its ranges; a number
  // too large for an int would be cut before it got there.
  struct Row {
    const char* entry;
    const char* why;  // "" when the bridge is made
  };
  // The rows stand on the edges of each range. The lower bound of the forward delay depends on
  // STP: with On, 2 passes and 1 is refused; with Off, 0 passes too. An empty field is not
  // refused, as the rows that give only a timer show.
  const Row rows[] = {
      {"br1>On>65535", ""},
      {"br1>On>65536", "the priority must be a number from 0 to 65535"},
      {"br1>On>-1", "the priority must be a number from 0 to 65535"},
      {"br1>On>99999999999", "the priority must be a number from 0 to 65535"},
      {"br1>On>0>>2>6", ""},
      {"br1>On>>>30>40", ""},
      {"br1>On>>>1", "the forward delay must be a number from 2 to 30"},
      {"br1>Off>>>0", ""},
      {"br1>Off>>>31", "the forward delay must be a number from 0 to 30"},
      {"br1>On>>>>5", "the max age must be a number from 6 to 40"},
      {"br1>On>>>>41", "the max age must be a number from 6 to 40"},
  };
  for (const Row& r : rows) {
    qntest::Sandbox sb;
    // A good entry follows the one under test, so a refusal that ended the loop would show as a
    // missing br2.
    sb.set("bridges", std::string(r.entry) + " br2>On");
    sb.service({"bridging", "start"});
    const Lines made = sb.trace_lines({"bridge"});
    if (*r.why == '\0') {
      EXPECT_EQ(made, (Lines{"bridge add br1", "bridge add br2"})) << r.entry;
      EXPECT_EQ(sb.trace_lines({"log"}), Lines{}) << r.entry;
    } else {
      // Only that entry is left out.
      EXPECT_EQ(made, (Lines{"bridge add br2"})) << r.entry;
      EXPECT_EQ(sb.trace_lines({"log"}),
                (Lines{std::string("log bridging: bridges: entry '") + r.entry +
                       "' left out: " + r.why}))
          << r.entry;
    }
  }
  // The LAN bridge takes its timers from its entry only when the entry holds.
  qntest::Sandbox sb;
  lantest::add_lan_board(sb);
  // The forward delay of 1 is too low with STP on, which drops the whole entry: the max age of 30
  // would be valid, yet 2000 is written and not 3000. br0 itself still comes up, since the LAN
  // start makes it.
  sb.set("bridges", "br0>On>>>1>30");
  sb.service({"lan", "start"});
  const Lines w = sb.trace_lines({"write"});
  EXPECT_NE(std::find(w.begin(), w.end(), "write /sys/class/net/br0/bridge/max_age 2000"), w.end());
  EXPECT_NE(std::find(w.begin(), w.end(), "write /sys/class/net/br0/bridge/forward_delay 1500"),
            w.end());
}

TEST(Bridgesif, OptionsTheKernelWouldRefuseOrCutAreRefusedByKey) {
  struct Row {
    const char* entry;
    const char* why;  // "" when the port joins
  };
  // The fields are bridge, interface, port priority, hairpin mode, port STP and path cost. Skipped
  // ones stay empty, so '>>>>65535' after the interface gives a path cost alone. The two modes are
  // flags, 0 or 1, and a path cost starts at 1.
  const Row rows[] = {
      {"br1>eth1>63", ""},
      {"br1>eth1>64", "the port priority must be a number from 0 to 63"},
      // 2^32 + 32: cut to an int it would have been 32.
      {"br1>eth1>4294967328", "the port priority must be a number from 0 to 63"},
      {"br1>eth1>>1>1", ""},
      {"br1>eth1>>2", "the hairpin mode must be a number from 0 to 1"},
      {"br1>eth1>>>2", "the port STP must be a number from 0 to 1"},
      {"br1>eth1>>>>65535", ""},
      {"br1>eth1>>>>0", "the path cost must be a number from 1 to 65535"},
      {"br1>eth1>>>>65536", "the path cost must be a number from 1 to 65535"},
  };
  for (const Row& r : rows) {
    qntest::Sandbox sb;
    sb.add_iface("eth1");
    sb.add_iface("eth2");
    sb.set("bridges", "br1>On");
    sb.service({"bridging", "start"});
    sb.set("bridgesif", std::string(r.entry) + " br1>eth2");
    sb.clear_trace();
    sb.service({"bridgesif", "start"});
    const Lines joined = sb.trace_lines({"bridge"});
    if (*r.why == '\0') {
      EXPECT_EQ(joined, (Lines{"bridge addif br1 eth1", "bridge addif br1 eth2"})) << r.entry;
      EXPECT_EQ(sb.trace_lines({"log"}), Lines{}) << r.entry;
      continue;
    }
    EXPECT_EQ(joined, (Lines{"bridge addif br1 eth2"})) << r.entry;
    const Lines refused = {std::string("log bridgesif: bridgesif: entry '") + r.entry +
                           "' left out: " + r.why};
    EXPECT_EQ(sb.trace_lines({"log"}), refused) << r.entry;
    // The tool applies no option of it either.
    sb.clear_trace();
    // setportprio reads the same setting again, so it logs the same refusal again and writes
    // nothing.
    sb.service({"setportprio", "main", "br1", "eth1"});
    EXPECT_EQ(sb.trace_lines({"write", "log"}), refused) << r.entry;
  }
}

TEST(Bridgesif, AttachesPortsWithTheirOptions) {
  qntest::Sandbox sb;
  sb.add_iface("eth0");
  sb.add_iface("eth1");
  sb.add_iface("eth2");
  sb.add_iface("tap0");
  sb.set("lan_stp", "1");
  sb.set("bridges", "br1>On");
  sb.service({"bridging", "start"});
  // Five entries: eth1 with options, eth2 with none, an EOP name that start passes over, a br1
  // without an interface that is skipped without ending the loop, and eth0 with a path cost alone.
  // That eth0 joins proves the loop went on. eth1's port STP of 0 leaves no line in the expected
  // trace.
  sb.set("bridgesif", "br1>eth1>32>1>0>100 br1>eth2 EOP1>tap0>5 br1 br1>eth0>>>>7");
  sb.clear_trace();
  EXPECT_EQ(sb.service({"bridgesif", "start"}).status, 0);
  EXPECT_EQ(effects(sb), (Lines{
                             "bridge addif br1 eth1",
                             "write /sys/class/net/br1/brif/eth1/priority 32",
                             "write /sys/class/net/br1/brif/eth1/hairpin_mode 1",
                             "write /sys/class/net/br1/brif/eth1/path_cost 100",
                             "bridge addif br1 eth2",
                             "bridge addif br1 eth0",
                             "write /sys/class/net/br1/brif/eth0/path_cost 7",
                         }));
  EXPECT_TRUE(sb.exists("/sys/class/net/br1/brif/eth2"));
  // br0 does not exist here: its STP state has nowhere to go.
  EXPECT_FALSE(sb.exists("/sys/class/net/br0"));

  // The tool re-applies the options of one interface.
  sb.clear_trace();
  // The arguments after main are the bridge and the interface. The result is the start's list
  // without the addif line, and only for eth1: eth0's path cost is not written again.
  auto r = sb.service({"setportprio", "main", "br1", "eth1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(effects(sb), (Lines{"write /sys/class/net/br1/brif/eth1/priority 32",
                                "write /sys/class/net/br1/brif/eth1/hairpin_mode 1",
                                "write /sys/class/net/br1/brif/eth1/path_cost 100"}));

  sb.clear_trace();
  EXPECT_EQ(sb.service({"bridgesif", "stop"}).status, 0);
  // Stop does not pass over EOP entries; it ends at the entry without an
  // interface, as start skips it.
  EXPECT_EQ(effects(sb),
            (Lines{"bridge delif br1 eth1", "bridge delif br1 eth2", "bridge delif EOP1 tap0"}));
}

TEST(BridgeTools, GetbridgeAndSyntax) {
  qntest::Sandbox sb;
  sb.set("lan_ifname", "br0");
  // eth1 stands under two bridges and the first entry wins, so getbridge prints br1. eth0 stands
  // under none and falls back to lan_ifname.
  sb.set("bridgesif", "br1>eth1>10 br2>eth1");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {{"getbridge", "main", "eth1"}, 0, "br1\n", ""},
      {{"getbridge", "main", "eth0"}, 0, "br0\n", ""},
      {{"getbridge", "main"}, 255, "", "syntax: getbridge [ifname]\n"},
      {{"setportprio", "main", "br1"}, 255, "", "syntax: setportprio [bridge] [ifname]\n"},
  };
  for (const auto& c : cases) {
    auto r = sb.service(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// Steering masks: one per receive and transmit queue file that exists.
TEST(HotplugNet, SpreadsQueuesOverTheOnlineProcessors) {
  struct Case {
    const char* online;  // nullptr: no kernel file
    const char* action;
    const char* mask;  // nullptr: nothing written
  };
  // The mask has one bit per online processor, counted rather than placed by number: '0,2-3' is
  // three processors and gives 7, where their numbers would give d. A single processor gets no
  // mask, as there is nothing to spread. A missing list and a remove event write nothing either.
  const Case cases[] = {
      {"0-3\n", "add", "f"},   {"0\n", "add", nullptr},      {nullptr, "add", nullptr},
      {"0,2-3\n", "add", "7"}, {"0-3\n", "remove", nullptr},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    sb.add_iface("eth2");
    for (int i = 0; i < 8; ++i) {
      sb.write("/sys/class/net/eth2/queues/rx-" + std::to_string(i) + "/rps_cpus", "0\n");
      sb.write("/sys/class/net/eth2/queues/tx-" + std::to_string(i) + "/xps_cpus", "0\n");
    }
    if (c.online != nullptr) sb.write("/sys/devices/system/cpu/online", c.online);
    sb.run("service", {"hotplug_net", "start"}, {{"INTERFACE", "eth2"}, {"ACTION", c.action}});
    Lines want;
    if (c.mask != nullptr) {
      // The expected order is all receive queues first, then all transmit queues, each from 0 to
      // 7.
      for (const char* q : {"rx-%d/rps_cpus", "tx-%d/xps_cpus"})
        for (int i = 0; i < 8; ++i) {
          std::string f = q;
          f.replace(f.find("%d"), 2, std::to_string(i));
          want.push_back("write /sys/class/net/eth2/queues/" + f + " " + c.mask);
        }
    }
    EXPECT_EQ(sb.trace_lines({"write"}), want) << c.online << c.action;
  }
  // Queue files that do not exist are skipped, not made up.
  qntest::Sandbox sb;
  sb.add_iface("eth2");
  sb.write("/sys/devices/system/cpu/online", "0-1\n");
  sb.write("/sys/class/net/eth2/queues/rx-0/rps_cpus", "0\n");
  sb.run("service", {"hotplug_net", "start"}, {{"INTERFACE", "eth2"}, {"ACTION", "add"}});
  EXPECT_EQ(sb.trace_lines({"write"}), (Lines{"write /sys/class/net/eth2/queues/rx-0/rps_cpus 3"}));
  EXPECT_FALSE(sb.exists("/sys/class/net/eth2/queues/rx-1"));
}

TEST(HotplugNet, StationInterfacesFollowTheirRadio) {
  qntest::Sandbox sb;
  sb.add_iface("eth0");
  sb.add_iface("wlan0.sta1");
  sb.set("bridges", "br1>On");
  // The setting names the radio, not its station interfaces. wlan0.sta1 goes by the part before
  // the dot: it joins br1 with wlan0's priority 20 and hairpin mode 1. The eth0 entry must not
  // act, as the event is not about eth0.
  sb.set("bridgesif", "br1>wlan0>20>1 br1>eth0>30");
  sb.set("wlan0_bridged", "1");
  sb.service({"bridging", "start"});
  sb.clear_trace();
  const std::map<std::string, std::string> add = {{"INTERFACE", "wlan0.sta1"}, {"ACTION", "add"}};
  EXPECT_EQ(sb.run("service", {"hotplug_net", "start"}, add).status, 0);
  EXPECT_EQ(effects(sb), (Lines{"exec ifconfig wlan0.sta1 up", "bridge addif br1 wlan0.sta1",
                                "write /sys/class/net/br1/brif/wlan0.sta1/priority 20",
                                "write /sys/class/net/br1/brif/wlan0.sta1/hairpin_mode 1"}));
  EXPECT_TRUE(sb.exists("/sys/class/net/br1/brif/wlan0.sta1"));

  sb.clear_trace();
  sb.run("service", {"hotplug_net", "start"}, {{"INTERFACE", "wlan0.sta1"}, {"ACTION", "remove"}});
  EXPECT_EQ(effects(sb), (Lines{"exec ifconfig wlan0.sta1 down", "bridge delif br1 wlan0.sta1"}));
  EXPECT_FALSE(sb.exists("/sys/class/net/br1/brif/wlan0.sta1"));

  // A radio that is not bridged: the station interface stays out.
  sb.set("wlan0_bridged", "0");
  // Set to 1 first, so that the 0 checked below shows the event turned it off.
  sb.set("sfe", "1");
  sb.clear_trace();
  sb.run("service", {"hotplug_net", "start"}, add);
  EXPECT_EQ(effects(sb), (Lines{"exec ifconfig wlan0.sta1 up"}));
  EXPECT_EQ(sb.get("sfe"), "0");

  // Not a station interface, or an event without both variables: nothing.
  const std::vector<std::map<std::string, std::string>> none = {
      {{"INTERFACE", "wlan0.1"}, {"ACTION", "add"}},
      {{"INTERFACE", "eth0.sta1"}, {"ACTION", "add"}},
      {{"INTERFACE", "wlan0sta1"}, {"ACTION", "add"}},
      {{"INTERFACE", "wlan0.sta1"}},
      {{"ACTION", "add"}},
  };
  // The names fail one at a time: no sta part, a parent that is no radio, no dot before sta. The
  // last two events lack ACTION and INTERFACE.
  for (const auto& env : none) {
    sb.clear_trace();
    sb.run("service", {"hotplug_net", "start"}, env);
    EXPECT_EQ(effects(sb), Lines{});
  }
}

}  // namespace
