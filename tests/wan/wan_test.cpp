// WAN bring-up for a static address, the completion's order, the MTU and
// MAC rules, test mode, the stop, the query tools, the heartbeat login and
// the event links of the front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/lines.h"
#include "tests/wan/wan_fixture.h"

namespace {

using want::Lines;

// A complete static setup on the fixture's WAN port. Tests that need another protocol or MAC rule
// lay their changes over it.
const pppt::Settings kStatic = {{"wan_proto", "static"},
                                {"wan_ipaddr", "198.51.100.2"},
                                {"wan_netmask", "255.255.255.0"},
                                {"wan_gateway", "198.51.100.1"}};

// The steps of a run: interface changes, the commands that are not module
// loads and shell lines.
Lines steps(const qntest::Sandbox& sb) {
  // Log, file and signal lines are left out, so a test that cares about those has to ask the trace
  // for them itself.
  return want::lines_of(sb, {"exec", "shell", "ifflags", "ifaddr", "ifhwaddr", "ifmtu"});
}

TEST(StaticWan, BringUpAndCompletionInOrder) {
  qntest::Sandbox sb;
  want::board(sb, kStatic);
  sb.clear_trace();
  EXPECT_EQ(sb.service({"wan_boot", "start"}).status, 0);
  // The firewall is built twice in one start, before the port is touched and again at its end, so
  // its four steps are kept in one list.
  const Lines firewall = {"shell cat /proc/net/ip_conntrack_flush 2>&1",
                          "shell cat /proc/sys/net/netfilter/nf_conntrack_flush 2>&1",
                          "exec iptables-restore /tmp/.ipt", "exec wrtbwmon setup /tmp/bw.db"};
  Lines want = {"exec ifconfig eth1 allmulti promisc"};
  want.insert(want.end(), firewall.begin(), firewall.end());
  // The port is taken down before its MAC and MTU change, since many drivers refuse a new address
  // on a running interface. The MAC is et0macaddr plus one: ...:10 gives ...:11. The flags 0x1043
  // are up, broadcast, running and multicast: 0x1 + 0x2 + 0x40 + 0x1000.
  for (const char* l : {
           "ifflags eth1 0x0",
           "exec ifconfig eth1 down",
           "ifhwaddr eth1 02:00:5E:10:00:11",
           "ifmtu eth1 1500",
           "exec ifconfig eth1 txqueuelen 1000",
           "ifflags eth1 0x1043",
           // the static address, then wan_done
           "ifaddr eth1 198.51.100.2 255.255.255.0",
           "ifflags eth1 0x1043",
           "exec ip -4 route show default dev eth1",
           "exec ip route add 0.0.0.0/0 via 198.51.100.1 dev eth1",
           "exec route del default",  // set_routes
           "exec route add default gw 198.51.100.1",
           "exec wland",
           "exec dnsmasq -u root -g root -C /tmp/dnsmasq.conf",
       })
    want.emplace_back(l);
  // The second build comes after the address is set, because the SNAT rule checked below names
  // that address.
  want.insert(want.end(), firewall.begin(), firewall.end());
  want.emplace_back("exec gratarp eth1");
  EXPECT_EQ(steps(sb), want);
  EXPECT_EQ(sb.get("wanup"), "1");
  EXPECT_EQ(sb.get("wan_iface"), "eth1");
  EXPECT_EQ(sb.get("wan_hwaddr"), "02:00:5E:10:00:11");
  // The fixture's uptime of 1000.25 seconds is stored without its fraction.
  EXPECT_EQ(sb.read("/tmp/.wanuptime"), "1000");
  EXPECT_NE(sb.read("/tmp/.ipt").find("-o eth1 -j SNAT --to-source 198.51.100.2"),
            std::string::npos);
  Lines logs = sb.trace_lines({"log"});
  EXPECT_NE(std::find(logs.begin(), logs.end(), "log wan: WAN is up. IP: 198.51.100.2"), logs.end());
}

TEST(StaticWan, MtuClampsAndWhatIsApplied) {
  // "stored" is wan_mtu after the start and "applied" what the port got. PPPoE takes 8 bytes for
  // its headers, so 1500 is cut to 1492. PPTP is held between 1200 and 1460: 1000 rises to the
  // one, 1500 falls to the other. A static link has a floor of 576, keeps 9000 when mtu_enable is
  // on, and gets 1500 when it is off.
  struct Case {
    const char* proto;
    const char* mtu_enable;
    const char* wan_mtu;
    const char* stored;
    const char* applied;  // on the link interface
  } cases[] = {
      {"pppoe", "0", "1500", "1492", "1500"},  // PPP links keep the configured MTU
      {"pptp", "1", "1000", "1200", "1500"},
      {"pptp", "1", "1500", "1460", "1500"},
      {"static", "1", "400", "576", "576"},
      {"static", "1", "9000", "9000", "9000"},
      {"static", "0", "9000", "1500", "1500"},
      {"bogus", "1", "1400", "1400", "1400"},  // an unknown protocol is a static address
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    want::board(sb, kStatic);
    pppt::settings(sb, {}, {{"wan_proto", c.proto}, {"mtu_enable", c.mtu_enable},
                            {"wan_mtu", c.wan_mtu}, {"wan_ifname", "eth1"},
                            {"wan_ipaddr", "198.51.100.2"}, {"wan_netmask", "255.255.255.0"},
                            {"et0macaddr", "02:00:5E:10:00:10"}});
    sb.clear_trace();
    sb.service({"wan_boot", "start"});
    EXPECT_EQ(sb.get("wan_mtu"), c.stored) << c.proto << " " << c.wan_mtu;
    // Comparing the whole list also makes sure that the MTU is set once only.
    EXPECT_EQ(sb.trace_lines({"ifmtu"}), Lines{std::string("ifmtu eth1 ") + c.applied})
        << c.proto << " " << c.wan_mtu;
    // The row gives "0", so the start itself must have switched the setting on.
    if (std::string(c.proto) == "pppoe") {
      EXPECT_EQ(sb.get("mtu_enable"), "1");
    }
  }
}

TEST(StaticWan, MacIsLeftAloneOnABridgeFaceAndCloneNeedsARealAddress) {
  {
    qntest::Sandbox sb;
    want::board(sb, kStatic);
    // With the WAN disabled there is no port to give a MAC to, so the stored address is that of
    // br0, in capitals. The completion still runs and sets wanup.
    pppt::settings(sb, {}, {{"wan_proto", "disabled"}});
    sb.clear_trace();
    sb.service({"wan_boot", "start"});
    EXPECT_EQ(sb.trace_lines({"ifhwaddr"}), Lines{});
    EXPECT_EQ(sb.get("wan_hwaddr"), "02:00:5E:10:00:01");  // br0's own
    EXPECT_EQ(sb.get("wanup"), "1");
    EXPECT_EQ(want::runs_of(sb, "gratarp"), Lines{});
  }
  for (const char* clone : {"00:00:00:00:00:00", "02:00:5E:AA:BB:CC"}) {
    qntest::Sandbox sb;
    want::board(sb, kStatic);
    pppt::settings(sb, {}, {{"mac_clone_enable", "1"}, {"def_hwaddr", clone}});
    sb.clear_trace();
    sb.service({"wan_boot", "start"});
    // Both addresses begin with 0, and the second character tells them apart. With the zero
    // address the start falls back on et0macaddr plus one; the other is used as it is.
    EXPECT_EQ(sb.trace_lines({"ifhwaddr"}),
              Lines{std::string("ifhwaddr eth1 ") +
                    (clone[1] == '0' ? "02:00:5E:10:00:11" : clone)});
  }
}

TEST(StaticWan, TestModeRunsAsBootAndSkipsTheCompletion) {
  qntest::Sandbox sb;
  want::board(sb, kStatic);
  pppt::settings(sb, {}, {{"wan_testmode", "1"}});
  auto r = sb.service({"wan_redial", "start"});
  EXPECT_EQ(r.err, "[SERVICE WAN] testmode\n[WAN IF] testmode: skipping wan_done\n");
  // Setting wanup and the default route belongs to the completion, so both must be missing when it
  // is skipped.
  EXPECT_EQ(sb.get("wanup"), "");
  EXPECT_EQ(want::runs_of(sb, "route"), Lines{});
}

// The multicast proxy at a WAN start (the completion skipped in test
// mode): stopped off a VDSL line and on a BNG line without VLAN 8, left
// running where the television comes over VLAN 8 or the line is neither.
TEST(StaticWan, MulticastProxyAtTheStart) {
  struct Case {
    const char* vlan8;
    const char* bng;
    const char* vdsl;
    bool stopped;
  };
  const Case cases[] = {{"0", "0", "0", true},  {"1", "1", "0", true},
                        {"0", "0", "1", false}, {"0", "1", "1", true},
                        {"1", "1", "1", false}, {"1", "0", "1", false}};
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    pppt::Settings s = kStatic;
    s.insert(s.end(), {{"wan_testmode", "1"},
                       {"dtag_vlan8", c.vlan8},
                       {"dtag_bng", c.bng},
                       {"wan_vdsl", c.vdsl}});
    want::board(sb, s);
    sb.add_process("igmprt", 4242);
    EXPECT_EQ(sb.service({"wan_redial", "start"}).status, 0);
    EXPECT_EQ(sb.process_running("igmprt"), !c.stopped)
        << "vlan8 " << c.vlan8 << " bng " << c.bng << " vdsl " << c.vdsl;
  }
}

// Before a PPP link stands there is no PPP interface to set up: a boot
// start of each PPP protocol asks nothing of one (a kernel would refuse
// it), and the face is the one the link will bring.
TEST(PppWan, BootStartAsksNothingOfTheLinkNotYetMade) {
  for (const char* proto : {"pppoe", "pppoe_dual", "pptp", "l2tp"}) {
    qntest::Sandbox sb;
    want::board(sb, {{"wan_proto", proto}, {"ppp_username", "u"}, {"ppp_passwd", "p"}});
    sb.clear_trace();
    EXPECT_EQ(sb.service({"wan_boot", "start"}).status, 0) << proto;
    EXPECT_EQ(sb.trace_lines({"refused"}), Lines{}) << proto;
    EXPECT_EQ(sb.service({"get_wanface", "main"}).out, "ppp0") << proto;
  }
}

TEST(StopWan, LeavesTheWanDown) {
  qntest::Sandbox sb;
  want::board(sb, kStatic);
  sb.service({"wan_boot", "start"});
  ASSERT_EQ(sb.read("/sys/class/net/eth1/ipaddr"), "198.51.100.2\n");
  sb.write("/var/run/udhcpc.pid", "4321\n");
  sb.add_process("udhcpc", 4321);
  sb.add_process("redial", 77);
  sb.add_process("inadyn", 78);
  sb.clear_trace();
  EXPECT_EQ(sb.service({"wan", "stop"}).status, 0);
  EXPECT_EQ(sb.get("wanup"), "0");
  EXPECT_EQ(sb.get("wan_get_dns"), "");
  EXPECT_EQ(sb.get("pppd_pppifname"), "");
  EXPECT_FALSE(sb.exists("/tmp/.wanuptime"));
  EXPECT_FALSE(sb.process_running("udhcpc"));
  EXPECT_FALSE(sb.process_running("redial"));
  EXPECT_FALSE(sb.process_running("inadyn")) << "the dynamic DNS client outlived its WAN";
  // The port keeps no address of the stopped WAN.
  const Lines tail = {"ifflags eth1 0x0", "ifaddr eth1 0.0.0.0 ''", "exec ifconfig eth1 down"};
  Lines s = steps(sb);
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(Lines(s.end() - 3, s.end()), tail);
  EXPECT_EQ(sb.read("/sys/class/net/eth1/ipaddr"), "0.0.0.0\n");
  // A pid file without a process number signals nobody.
  for (const char* junk : {"", "0", "1", "-1", "12ab", "99999999999"}) {
    sb.write("/var/run/udhcpc.pid", junk);
    sb.clear_trace();
    EXPECT_EQ(sb.service({"dhcpc", "stop"}).status, 0);
    EXPECT_EQ(sb.trace_lines({"kill"}), Lines{}) << junk;
  }
}

// A WAN that is off has the LAN bridge for its face: neither its start
// (at every boot) nor its stop may take the LAN down or clear its address.
TEST(StopWan, AWanThatIsOffLeavesTheLanUp) {
  qntest::Sandbox sb;
  want::board(sb, {{"wan_proto", "disabled"}, {"lan_ifname", "br0"}});
  sb.add_iface("br0");
  sb.write("/sys/class/net/br0/flags", "0x1043\n");
  sb.write("/sys/class/net/br0/ipaddr", "192.168.1.1\n");
  EXPECT_EQ(sb.service({"get_wanface", "main"}).out, "br0");
  for (const char* stage : {"start", "stop"}) {
    sb.clear_trace();
    sb.service({stage == std::string("start") ? "wan_boot" : "wan", stage});
    EXPECT_EQ(sb.read("/sys/class/net/br0/flags"), "0x1043\n") << stage;
    EXPECT_EQ(sb.read("/sys/class/net/br0/ipaddr"), "192.168.1.1\n") << stage;
    const Lines runs = want::runs_of(sb, "ifconfig");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), "exec ifconfig br0 down"), 0) << stage;
  }
}

TEST(WanTools, QueriesPrintTheWanState) {
  qntest::Sandbox sb;
  want::board(sb, {{"wan_proto", "pppoe"}, {"wan_ipaddr", "203.0.113.5"}, {"wan_iface", "ppp0"}});
  auto r = sb.service({"checkwanip", "main"});
  EXPECT_EQ(r.status, 255);  // -1: the link is down
  EXPECT_EQ(r.out, "");
  // For a PPP link this file is what marks it as up: the same query failed a moment ago without
  // it.
  sb.write("/tmp/ppp/link", "ppp0");
  r = sb.service({"checkwanip", "main"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "203.0.113.5\n");
  // These two print the bare value with no line end, unlike checkwanip, so the comparison is
  // exact.
  EXPECT_EQ(sb.service({"get_wanface", "main"}).out, "ppp0");
  EXPECT_EQ(sb.service({"get_wanip", "main"}).out, "203.0.113.5");
  // For PPTP the answer comes from pptp_get_ip, although wan_ipaddr still holds 203.0.113.5.
  pppt::settings(sb, {}, {{"wan_proto", "pptp"}, {"pptp_get_ip", "10.9.9.9"}});
  EXPECT_EQ(sb.service({"checkwanip", "main"}).out, "10.9.9.9\n");
}

// The daemons run their scripts under the names the links have.
TEST(EventLinks, PppScriptsAndPidHandOverReachTheirRoutines) {
  qntest::Sandbox sb;
  want::board(sb, {{"wan_proto", "pppoe"}});
  sb.write("/tmp/ppp/options.pppoe", "");  // the link's start made /tmp/ppp
  // pppd: ip-up <interface> <tty> <speed> <local> <remote> <ipparam>
  auto r = sb.run("/tmp/ppp/ip-up", {"ppp0", "/dev/pts/3", "0", "203.0.113.5", "203.0.113.1", ""},
                  {{"IFNAME", "ppp0"}, {"IPLOCAL", "203.0.113.5"}, {"IPREMOTE", "203.0.113.1"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.get("wan_ipaddr"), "203.0.113.5");
  EXPECT_EQ(sb.read("/tmp/ppp/link"), "ppp0");
  r = sb.run("/tmp/ppp/ip-down", {"ppp0", "/dev/pts/3", "0", "203.0.113.5", "203.0.113.1", ""},
             {{"IFNAME", "ppp0"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
  // The same through the front end's own name.
  EXPECT_EQ(sb.run("rc", {"/tmp/ppp/ip-down", "ppp0"}).status, 1);

  // The first argument selects the setting, 1 giving pppoe_pid1, and the second is the process
  // number. One that is not a number ends in 22, which is EINVAL on Linux, and stores nothing.
  EXPECT_EQ(sb.run("/tmp/ppp/set-pppoepid", {"1", "4242"}).status, 0);
  EXPECT_EQ(sb.get("pppoe_pid1"), "4242");
  EXPECT_EQ(sb.run("/tmp/ppp/set-pppoepid", {"0", "1; reboot"}).status, 22);
  EXPECT_EQ(sb.get("pppoe_pid0"), "");
}

TEST(Heartbeat, LoginConfigurationAndEvents) {
  qntest::Sandbox sb;
  want::board(sb, {{"wan_proto", "heartbeat"},
                   {"hb_server_ip", "10.1.1.1"},
                   {"ppp_username", "user"},
                   {"ppp_passwd", "pass word"},
                   {"ppp_demand", "0"},
                   {"wan_ipaddr", "198.51.100.20"}});
  EXPECT_EQ(sb.service({"heartbeat_redial", "start"}).status, 0);
  // The password is written without quotes although it has a blank in it. The file holds it in
  // clear text, hence the mode check that follows.
  EXPECT_EQ(sb.read("/tmp/bpalogin.conf"),
            "username user\npassword pass word\nauthserver 10.1.1.1\nlocalport 5050\n"
            "logging syslog\ndebuglevel 2\nminheartbeatinterval 60\nmaxheartbeatinterval 420\n"
            "connectedprog hb_connect\ndisconnectedprog hb_disconnect\n");
  EXPECT_EQ(sb.mode("/tmp/bpalogin.conf"), 0600u);
  EXPECT_EQ(sb.get("hb_server_name"), "10.1.1.1");
  EXPECT_EQ(want::runs_of(sb, "bpalogin"), Lines{"exec bpalogin -c /tmp/bpalogin.conf"});
  EXPECT_EQ(want::runs_of(sb, "/tmp/ppp/redial"), Lines{});  // never from the redial mode

  sb.clear_trace();
  // This start differs from the first both in its mode and in finding this file, and the expected
  // command gains -t.
  sb.write("/tmp/hb_connect_success", "");
  sb.service({"heartbeat_boot", "start"});
  EXPECT_EQ(want::runs_of(sb, "bpalogin"), Lines{"exec bpalogin -c /tmp/bpalogin.conf -t"});
  EXPECT_EQ(want::runs_of(sb, "/tmp/ppp/redial"), Lines{"exec /tmp/ppp/redial 30"});

  sb.clear_trace();
  EXPECT_EQ(sb.run("hb_connect", {"5050", "eth1", "10.1.1.1"}).status, 1);
  EXPECT_EQ(sb.read("/tmp/ppp/link"), "eth1");
  EXPECT_EQ(sb.get("wanup"), "1");
  // The rule lets the server's heartbeats in. It is put together from the event's arguments, which
  // are the port, the interface and the server, and from wan_ipaddr as the destination. 5050 is
  // also the localport of the login file.
  EXPECT_EQ(want::runs_of(sb, "iptables"),
            Lines{"exec iptables -I INPUT -i eth1 -p udp -s 10.1.1.1 -d 198.51.100.20 --dport "
                  "5050 -j ACCEPT"});
  EXPECT_EQ(sb.run("hb_disconnect", {"1"}).status, 0);
  EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
  EXPECT_EQ(sb.get("wanup"), "1");  // "1": the rest of the WAN stays
  // With "0" the same event takes the whole WAN down, not just the link file.
  sb.run("hb_disconnect", {"0"});
  EXPECT_EQ(sb.get("wanup"), "0");
}

// The heartbeat WAN is a lease on the port with a login beside it: no PPP
// interface is ever made, so the relay the completion starts reaches its
// server through the leased port.
TEST(Heartbeat, RelayReachesItsServerThroughTheLeasedPort) {
  qntest::Sandbox sb;
  want::board(sb, {{"wan_proto", "heartbeat"},
                   {"hb_server_ip", "10.1.1.1"},
                   {"dhcpfwd_enable", "1"},
                   {"dhcpfwd_ip", "198.51.100.67"}});
  EXPECT_EQ(want::dhcp_event(sb, "bound").status, 0);
  EXPECT_EQ(sb.run("hb_connect", {"5050", "eth1", "10.1.1.1"}).status, 1);
  std::string server_side;
  for (const auto& line : qntest::lines(sb.read("/tmp/dhcp-fwd/dhcp-fwd.conf")))
    if (line.size() > 3 && line.rfind("if\t", 0) == 0 &&
        line.find("\tfalse\ttrue\ttrue") != std::string::npos)
      server_side = line.substr(3, line.find('\t', 3) - 3);
  EXPECT_EQ(server_side, "eth1");
  EXPECT_TRUE(sb.exists("/sys/class/net/" + server_side)) << server_side;
  EXPECT_FALSE(sb.exists("/sys/class/net/ppp0"));
  EXPECT_EQ(sb.service({"get_wanface", "main"}).out, "eth1");
}

}  // namespace
