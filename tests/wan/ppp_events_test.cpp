// The PPP daemons' events through the event front end: the WAN state an
// ip-up leaves per protocol, the DNS list, the link marker, what ip-down
// restores and counts, and a dropped on-demand pppoecd connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"
#include "tests/wan/ppp_fixture.h"
#include "tests/wan/wan_fixture.h"

namespace {

using pppt::Lines;
using pppt::Settings;
using Env = std::map<std::string, std::string>;

// pppd's ip-up arguments: interface, tty, speed, local, remote, ipparam.
const std::vector<std::string> kUpArgs = {"ppp0", "/dev/ttyS0", "0", "100.64.1.2", "100.64.0.1",
                                          ""};

// IPLOCAL has a blank on each side, yet the cases expect the bare address in the keys and in the
// ifaddr effect.
const Env kUpEnv = {{"IFNAME", "ppp0"},   {"IPLOCAL", " 100.64.1.2 "},
                    {"IPREMOTE", "100.64.0.1"}, {"DNS1", "198.51.100.1"},
                    {"DNS2", "198.51.100.2"}, {"AC_NAME", "BRAS-7"},
                    {"SRV_NAME", "internet"}, {"MTU", "1492"}};

// Puts the sandbox in the state an event finds: both interfaces, a running listen process that the
// event can signal, and the settings. `s` is written after the base keys, so a case can override
// any of them. The trace is cleared last, so that the effects a test compares come from the event
// alone.
void up(qntest::Sandbox& sb, const Settings& s) {
  sb.add_iface("ppp0");
  sb.add_iface("eth1");
  sb.add_process("listen");
  pppt::settings(sb, {{"wan_ifname", "eth1"}, {"wan_ipaddr", "192.0.2.10"}, {"lan_ifname", "br0"},
                      {"wan_testmode", "1"}},
                 s);
  // Writing a file creates /tmp/ppp, the directory the link marker goes into. Without it ip-up
  // ends with an error, as the last block of FastpathBusyAndUnwritableMarker shows.
  sb.write("/tmp/ppp/.keep", "");
  sb.clear_trace();
}

// For pppoe the tunnel address becomes wan_ipaddr and the former one is kept in wan_ipaddr_buf.
// For pptp and l2tp wan_ipaddr stays that of the underlying link, and the tunnel address goes to
// pptp_get_ip or l2tp_get_ip.
TEST(IpUp, StateKeysPerProtocol) {
  struct Case {
    const char* proto;
    Settings want;
    Lines effects;
  };
  // The effects are compared as a whole list, so the order counts too: the listener is stopped
  // before the interface gets its address, and the flags come last.
  const Lines common = {"kill TERM listen", "ifaddr ppp0 100.64.1.2 255.255.255.255",
                        "ifflags ppp0 0x1043"};
  // Only pptp adds route commands here: the old default route is deleted before the one through
  // the peer is added.
  const Case cases[] = {
      {"pppoe",
       {{"wan_ipaddr", "100.64.1.2"}, {"wan_ipaddr_buf", "192.0.2.10"},
        {"wan_netmask", "255.255.255.255"}, {"pppoe_ifname", "ppp0"}, {"pptp_get_ip", ""}},
       common},
      {"pptp",
       {{"wan_ipaddr", "192.0.2.10"}, {"wan_ipaddr_buf", "192.0.2.10"},
        {"pptp_get_ip", "100.64.1.2"}, {"pppoe_ifname", ""}},
       {"kill TERM listen", "ifaddr ppp0 100.64.1.2 255.255.255.255", "ifflags ppp0 0x1043",
        "exec route del default", "exec ip route add 0.0.0.0/0 via 100.64.0.1 dev ppp0"}},
      {"l2tp",
       {{"wan_ipaddr", "192.0.2.10"}, {"l2tp_get_ip", "100.64.1.2"}, {"pppoe_ifname", ""}},
       common},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    up(sb, {{"wan_proto", c.proto}});
    auto r = sb.run("ipup", kUpArgs, kUpEnv);
    EXPECT_EQ(r.status, 0) << c.proto;
    for (const auto& [k, v] : c.want) EXPECT_EQ(sb.get(k), v) << c.proto << " " << k;
    EXPECT_EQ(sb.get("wan_iface"), "ppp0") << c.proto;
    EXPECT_EQ(sb.get("pppd_pppifname"), "ppp0") << c.proto;
    EXPECT_EQ(sb.get("wan_gateway"), "100.64.0.1") << c.proto;
    EXPECT_EQ(sb.get("wan_get_dns"), "198.51.100.1 198.51.100.2") << c.proto;
    EXPECT_EQ(sb.get("ppp_get_ac"), "BRAS-7") << c.proto;
    EXPECT_EQ(sb.get("ppp_get_srv"), "internet") << c.proto;
    EXPECT_EQ(sb.get("wan_run_mtu"), "1492") << c.proto;
    EXPECT_EQ(sb.read("/tmp/ppp/link"), "ppp0") << c.proto;
    EXPECT_EQ(pppt::effects(sb), c.effects) << c.proto;
  }
}

TEST(IpUp, DnsListFromTheTwoServers) {
  struct Case {
    Env env;
    std::string dns;
  };
  // A blank inside an address is dropped and the rest kept, so "10.0. 0.1" gives 10.0.0.1. A value
  // with a line break or shell characters is refused whole, not cut at the first bad character, so
  // the last case leaves an empty list.
  const Case cases[] = {
      {{{"DNS1", "10.0.0.1"}, {"DNS2", "10.0.0.2"}}, "10.0.0.1 10.0.0.2"},
      {{{"DNS2", "10.0.0.2"}}, "10.0.0.2"},
      {{}, ""},
      {{{"DNS1", "10.0. 0.1"}}, "10.0.0.1"},
      {{{"DNS1", "10.0.0.1\nnameserver 6.6.6.6"}, {"DNS2", "$(reboot)"}}, ""},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    // The list starts with an old server, so the cases that expect "" prove that ip-up overwrites
    // the key even when it has nothing to put there.
    up(sb, {{"wan_proto", "pppoe"}, {"wan_get_dns", "192.0.2.99"}});
    Env env = c.env;
    env["IFNAME"] = "ppp0";
    sb.run("ipup", kUpArgs, env);
    EXPECT_EQ(sb.get("wan_get_dns"), c.dns) << c.dns;
  }
}

TEST(IpUp, FastpathBusyAndUnwritableMarker) {
  // The mobile fast path completes the WAN and does nothing else.
  {
    qntest::Sandbox sb;
    up(sb, {{"wan_proto", "pppoe"}});
    // The second argument selects this path. The environment is a full one, so the empty wan_iface
    // below shows that its values are not used.
    EXPECT_EQ(sb.run("ipup", {"wwan0", "fastpath"}, kUpEnv).status, 0);
    EXPECT_EQ(pppt::effects(sb), Lines{});
    EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
    EXPECT_EQ(sb.get("wan_iface"), "");
  }
  // While another configuration action runs the event is dropped after
  // the listener stopped and wan_iface was set.
  {
    qntest::Sandbox sb;
    up(sb, {{"wan_proto", "pppoe"}});
    sb.write("/tmp/action", "1\n");
    // An exit status keeps only the low eight bits, so a return of -1 is seen as 255.
    EXPECT_EQ(sb.run("ipup", kUpArgs, kUpEnv).status, -1 & 0xff);
    EXPECT_EQ(pppt::effects(sb), Lines{"kill TERM listen"});
    EXPECT_EQ(sb.get("wan_iface"), "ppp0");
    EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
    EXPECT_EQ(sb.get("wan_ipaddr"), "192.0.2.10");
  }
  // A marker that cannot be written ends the event with its error.
  {
    qntest::Sandbox sb;
    up(sb, {{"wan_proto", "pppoe"}});
    // Removes the directory that up() made, so opening the marker fails. The unchanged wan_ipaddr
    // below shows that the marker is written before the address keys are touched.
    std::filesystem::remove_all(sb.path("/tmp/ppp"));
    auto r = sb.run("ipup", kUpArgs, kUpEnv);
    EXPECT_EQ(r.status, 2);  // ENOENT
    EXPECT_NE(r.err.find("/tmp/ppp/link"), std::string::npos);
    EXPECT_EQ(sb.get("wan_ipaddr"), "192.0.2.10");
  }
}

// Once a PPP link is up, whatever works on the WAN face works on the PPP
// interface, although the completion sets wan_iface back to the Ethernet
// port: the firewall translates and opens the VPN port there, UPnP and
// shaping run there, and neither it nor the port under the link counts
// as an interface towards the LAN. A stop takes both down.
TEST(IpUp, EveryReaderOfTheWanFaceGetsThePppInterface) {
  auto lines_with = [](const std::string& text, std::string_view what) {
    Lines out;
    for (const auto& l : qntest::lines(text))
      if (l.find(what) != std::string::npos) out.push_back(l);
    return out;
  };
  for (const char* proto : {"pppoe", "pppoe_dual", "pptp", "l2tp"}) {
    qntest::Sandbox sb;
    for (const char* i : {"ppp0", "eth1", "br0"}) sb.add_iface(i);
    pppt::settings(sb, {{"wan_proto", proto}, {"wan_ifname", "eth1"}, {"openvpn_enable", "1"},
                        {"openvpn_proto", "udp"}, {"openvpn_port", "1194"},
                        {"upnp_enable", "1"}, {"wshaper_enable", "1"},
                        {"wshaper_uplink", "1000"}, {"wshaper_downlink", "8000"}});
    sb.write("/tmp/ppp/.keep", "");
    ASSERT_EQ(sb.run("ipup", kUpArgs, kUpEnv).status, 0) << proto;
    EXPECT_EQ(sb.get("wanup"), "1") << proto;
    EXPECT_EQ(sb.get("wan_iface"), "eth1") << proto;
    EXPECT_EQ(sb.service({"get_wanface", "main"}).out, "ppp0") << proto;

    const std::string ipt = sb.read("/tmp/.ipt");
    EXPECT_EQ(lines_with(ipt, "SNAT"),
              Lines{"-A POSTROUTING -s 192.168.1.1/24 -o ppp0 -j SNAT --to-source 100.64.1.2"})
        << proto;
    EXPECT_EQ(lines_with(ipt, "1194"), Lines{"-A INPUT -i ppp0 -p udp --dport 1194 -j ACCEPT"})
        << proto;
    EXPECT_EQ(lines_with(ipt, "--state NEW -j ACCEPT"),
              (Lines{"-A INPUT -i lo -m state --state NEW -j ACCEPT",
                     "-A INPUT -i br0 -m state --state NEW -j ACCEPT",
                     "-A FORWARD -i br0 -m state --state NEW -j ACCEPT"}))
        << proto;
    EXPECT_EQ(lines_with(ipt, "eth1"), Lines{}) << proto;
    const std::string trace = sb.trace();
    EXPECT_NE(trace.find("exec upnp -D -W ppp0\n"), std::string::npos) << proto;
    EXPECT_NE(trace.find("exec tc qdisc add dev ppp0 root "), std::string::npos) << proto;

    // Down again, the face is still no Ethernet port.
    ASSERT_EQ(sb.run("ipdown", {"ppp0", "/dev/ttyS0"}).status, 1) << proto;
    EXPECT_EQ(sb.service({"get_wanface", "main"}).out, "ppp0") << proto;
    sb.clear_trace();
    EXPECT_EQ(sb.service({"wan", "stop"}).status, 0) << proto;
    EXPECT_EQ(want::runs_of(sb, "ifconfig"),
              (Lines{"exec ifconfig ppp0 down", "exec ifconfig eth1 down"}))
        << proto;
  }
}

TEST(IpDown, TunnelUnderlayRestoredAndCounters) {
  struct Case {
    const char* proto;
    Settings keys;
    Lines effects;
    std::string gateway;
  };
  const Case cases[] = {
      {"l2tp",
       {{"l2tp_server_ip", "198.51.100.7"}, {"wan_gateway_buf", "192.0.2.1"}},
       {"exec ip route del 198.51.100.7/32 via 192.0.2.1 dev eth1",
        "exec ip route add 0.0.0.0/0 via 192.0.2.1 dev eth1"},
       "192.0.2.1"},
      // The link dropped with the WAN up: the LAN goes out through the
      // port, translated there until the link is back.
      {"pptp",
       {{"wan_gateway_buf", "192.0.2.1"}, {"pptp_ifname", "eth1"}, {"wanup", "1"}},
       {"exec route del default", "exec route add default gw 192.0.2.1",
        "exec iptables -t nat -A POSTROUTING -o eth1 -j MASQUERADE"},
       "192.0.2.1"},
      // The WAN stop took the link down after its firewall: no rule of
      // the router may outlive that.
      {"pptp",
       {{"wan_gateway_buf", "192.0.2.1"}, {"pptp_ifname", "eth1"}, {"wanup", "0"}},
       {"exec route del default", "exec route add default gw 192.0.2.1"},
       "192.0.2.1"},
      {"pppoe", {}, {}, "100.64.0.1"},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    up(sb, {{"wan_proto", c.proto}, {"wan_gateway", "100.64.0.1"}, {"pppoe_ifname", "ppp0"},
            {"pppd_pppifname", "ppp0"}});
    pppt::settings(sb, c.keys);
    sb.write("/tmp/ppp/link", "ppp0");
    sb.clear_trace();
    EXPECT_EQ(sb.run("ipdown", {"ppp0", "/dev/ttyS0"}).status, 1) << c.proto;
    Lines fx = pppt::effects(sb);
    // The WAN indicator goes dark (the board's LED pin), then the
    // protocol's own restoring.
    Lines led = {"write /sys/class/gpio/export 5", "write /sys/class/gpio/gpio5/direction high"};
    ASSERT_GE(fx.size(), led.size()) << c.proto;
    EXPECT_EQ(Lines(fx.begin(), fx.begin() + 2), led) << c.proto;
    EXPECT_EQ(Lines(fx.begin() + 2, fx.end()), c.effects) << c.proto;
    EXPECT_EQ(sb.get("wan_gateway"), c.gateway) << c.proto;
    EXPECT_FALSE(sb.exists("/tmp/ppp/link")) << c.proto;
    EXPECT_EQ(sb.get("pppoe_ifname"), "") << c.proto;
    EXPECT_EQ(sb.get("pppd_pppifname"), "") << c.proto;
    // ip-down leaves the address of the link alone.
    EXPECT_EQ(sb.get("wan_ipaddr"), "192.0.2.10") << c.proto;
  }
}

TEST(IpDown, TrafficTotalsAre64BitAndDemandRearmsTheListener) {
  struct Case {
    Settings totals;
    Env env;
    std::string in, out;
  };
  // The expected totals are the stored value plus the session's count: 4294967000 + 4000000000 =
  // 8294967000, and 2147483647 + 1 = 2147483648. A number with anything else in it is worth 0 as a
  // whole, so "12abc" does not count as 12, nor "7\n8" as 7.
  const Case cases[] = {
      {{{"ppp_byte_in", "1000"}}, {{"BYTES_RCVD", "500"}}, "1500", "0"},
      // Past 2^31 and 2^32 the totals go on counting.
      {{{"ppp_byte_in", "4294967000"}, {"ppp_byte_out", "2147483647"}},
       {{"BYTES_RCVD", "4000000000"}, {"BYTES_SENT", "1"}},
       "8294967000",
       "2147483648"},
      // Garbage counts as nothing.
      {{{"ppp_byte_in", "12abc"}}, {{"BYTES_RCVD", "-5"}, {"BYTES_SENT", "7\n8"}}, "0", "0"},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    up(sb, {{"wan_proto", "pppoe"}, {"ppp_traffic", "1"}, {"ppp_demand", "1"}});
    pppt::settings(sb, c.totals);
    sb.set_clock(1767225600);
    sb.clear_trace();
    sb.run("ipdown", {"ppp0"}, c.env);
    EXPECT_EQ(sb.get("ppp_byte_in"), c.in);
    EXPECT_EQ(sb.get("ppp_byte_out"), c.out);
    EXPECT_EQ(sb.get("ppp_byte_stamp"), "1767225600");
    Lines fx = pppt::effects(sb);
    // With ppp_demand set, the old listener is stopped before a new one starts on the interface
    // from lan_ifname. Only the tail is compared, since the LED writes come earlier.
    EXPECT_EQ(Lines(fx.end() - 2, fx.end()), (Lines{"kill TERM listen", "exec listen br0"}));
  }
  // Before the clock is set the stamp is 0; past January 2038 it goes on.
  for (const auto& [clock, stamp] : {std::pair{1000000000LL, "0"}, {4102444800LL, "4102444800"}}) {
    // The second clock value is above 2147483647, the largest a signed 32-bit number holds, so a
    // stamp of that width could not pass.
    qntest::Sandbox sb;
    up(sb, {{"wan_proto", "pppoe"}, {"ppp_traffic", "1"}});
    sb.set_clock(clock);
    sb.run("ipdown", {"ppp0"});
    EXPECT_EQ(sb.get("ppp_byte_stamp"), stamp);
  }
}

TEST(IpDown, UserScriptsRunOnceAndABusyRouterDropsTheEvent) {
  qntest::Sandbox sb;
  up(sb, {{"wan_proto", "pppoe"}});
  sb.write("/jffs/etc/config/notify.ipdown", "#!/bin/sh\necho down >> /tmp/downs\n", 0755);
  sb.write("/tmp/etc/config/notify.ipdown", "#!/bin/sh\necho down >> /tmp/downs\n", 0755);
  sb.clear_trace();
  sb.run("ipdown", {"ppp0"});
  // Each hook script once, not twice around the LED change.
  Lines runs;
  for (const auto& l : sb.trace_lines({"exec"}))
    if (l.find("notify.ipdown") != std::string::npos) runs.push_back(l);
  EXPECT_EQ(runs, (Lines{"exec /jffs/etc/config/notify.ipdown",
                         "exec /tmp/etc/config/notify.ipdown"}));

  // The busy check comes before any cleanup: the marker and pppoe_ifname must both outlive the
  // dropped event.
  qntest::Sandbox busy;
  up(busy, {{"wan_proto", "pppoe"}, {"pppoe_ifname", "ppp0"}});
  busy.write("/tmp/action", "1");
  busy.write("/tmp/ppp/link", "ppp0");
  EXPECT_EQ(busy.run("ipdown", {"ppp0"}).status, -1 & 0xff);
  EXPECT_TRUE(busy.exists("/tmp/ppp/link"));
  EXPECT_EQ(busy.get("pppoe_ifname"), "ppp0");
}

TEST(DisconnectedPppoe, RedialsOnlyAnOnDemandConnection) {
  struct Case {
    std::vector<std::string> args;
    Settings keys;
    bool redials;
  };
  // The argument is the connection index: "1" goes with ppp_demand_1, "0" with the plain
  // ppp_demand. Nothing is redialed while action_service already holds start_pppoe, for index 7,
  // or without an argument. Each of these still exits with 0.
  const Case cases[] = {
      {{"1"}, {{"ppp_demand_1", "0"}}, false},
      {{"0"}, {{"ppp_demand", "1"}, {"action_service", "start_pppoe"}}, false},
      {{"7"}, {{"ppp_demand", "1"}}, false},
      {{}, {{"ppp_demand", "1"}}, false},
      {{"0"}, {{"ppp_demand", "1"}, {"pppoe_pid0", "4242"}}, true},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    up(sb, c.keys);
    EXPECT_EQ(sb.run("disconnected_pppoe", c.args).status, 0);
    Lines fx = pppt::effects(sb);
    bool started = false;
    for (const auto& l : fx) started = started || l.starts_with("exec pppoecd");
    EXPECT_EQ(started, c.redials) << ::testing::PrintToString(c.args);
    // The daemon recorded in pppoe_pid0 is signalled before anything else, so the old process is
    // told to end before the new pppoecd starts.
    if (c.redials) {
      EXPECT_EQ(fx.front(), "kill TERM 4242");
    }
  }
}

}  // namespace
