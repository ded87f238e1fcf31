// PPPoE links: the whole options file of both access variants, the VDSL
// VLANs, the order of what a start runs, the on-demand wait, the pppoecd
// client and the stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "tests/common/sandbox.h"
#include "tests/wan/ppp_fixture.h"
#include "wan/ppp.h"

namespace {

using pppt::Lines;
using pppt::Settings;

// Runs the PPPoE starts and stops in a sandbox and compares what they leave behind: the options
// file, the stored settings, the hook links and the traced effects. A test seeds kBase with its
// own settings on top, makes the call inside a scoped InProcess block, and reads the results once
// that block has closed. Single and dual access write the same options path, so one constant
// serves both. The ppp0 interface exists only where a test adds it, and that decides how the
// on-demand waits end.
constexpr const char* kOptions = "/tmp/ppp/options.pppoe";

// The lines of every file under the base settings, from the compression
// choice to the account.
const std::string kMiddle =
    "noccp\nnomppc\nnoipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n"
    "nomppe\nusepeerdns\nuser 'isp-user@example.net'\npassword 'pa ss'\ndefault-asyncmap\n";
// The tail of a link that stays up. An echo every 3 seconds with 20 allowed failures gives up on a
// silent peer after about 60 seconds. The on-demand case replaces this whole block with its own
// idle and echo lines.
const std::string kPersist =
    "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n";

// Several expected numbers come from here: ppp_idletime is in minutes, so 5 becomes "idle 300" for
// pppd and "-i 300" for pppoecd, and ppp_redialperiod 30 is the argument of the redial daemon. The
// blank in the password makes missing quotes show up. Settings a test passes after these override
// them.
const Settings kBase = {{"wan_proto", "pppoe"},
                        {"wan_ifname", "eth1"},
                        {"ppp_username", "isp-user@example.net"},
                        {"ppp_passwd", "pa ss"},
                        {"ppp_idletime", "5"},
                        {"ppp_redialperiod", "30"}};

// Results are held by value because the sandbox they come from is gone once start_single returns.
struct Started {
  std::string file;
  Lines trace;
  mode_t mode = 0;
};

Started start_single(const Settings& extra, int mode = 0) {
  qntest::Sandbox sb;
  sb.add_iface("eth1");
  pppt::settings(sb, kBase, extra);
  {
    // The inner scope ends the in-process run before the file, the trace and the mode are read
    // from the sandbox.
    qntest::InProcess in{sb};
    start_pppoe_link(mode);
  }
  return {sb.read(kOptions), pppt::effects(sb), sb.mode(kOptions)};
}

TEST(PppoeOptions, SingleAccessWholeFiles) {
  struct Case {
    const char* what;
    Settings extra;
    std::string file;
  };
  // The empty second line is the place of the service name: with pppoe_service set, "
  // rp_pppoe_service 'fast line'" stands there instead, leading blank included. The comparison is
  // of the whole text, so that blank line counts.
  const std::string head = "plugin /usr/lib/rp-pppoe.so\n\nnic-eth1\n";
  // With mtu_enable 1, wan_mtu supplies both mtu and mru; with 0, pppoe_ppp_mtu and pppoe_ppp_mru
  // each supply their own. The bounds are inclusive: 128 and 16384 are written, while 127, 16385
  // and 65536 leave the line out and the rest of the file unchanged. In the quoting case,
  // o'brien\x becomes 'o\'brien\\x', whereas double quotes inside the single quotes stay as they
  // are. Cases that alter the account or the compression choice spell out the middle lines, since
  // kMiddle has those values fixed.
  const Case cases[] = {
      {"base", {}, head + kMiddle + kPersist},
      {"service name, compression, mppe text, multilink, asyncmap, debug, ipv6",
       {{"pppoe_service", "fast line"},
        {"ppp_compression", "1"},
        {"ppp_mppe", "mppe required,no40,no56,stateless"},
        {"ppp_mlppp", "1"},
        {"ppp_asyncmap", "1"},
        {"ppp_debug", "1"},
        {"ipv6_enable", "1"}},
       "plugin /usr/lib/rp-pppoe.so\n rp_pppoe_service 'fast line'\nnic-eth1\nmppc\n"
       "noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n"
       "mppe required,no40,no56,stateless\nmp\nusepeerdns\nuser 'isp-user@example.net'\n"
       "password 'pa ss'\nasyncmap 0\ndebug\n" +
           kPersist + "+ipv6\n"},
      {"mtu from wan_mtu",
       {{"mtu_enable", "1"}, {"wan_mtu", "1480"}},
       head + kMiddle + "mtu 1480\nmru 1480\n" + kPersist},
      {"own mtu and mru",
       {{"mtu_enable", "0"}, {"pppoe_ppp_mtu", "1454"}, {"pppoe_ppp_mru", "1460"}},
       head + kMiddle + "mtu 1454\nmru 1460\n" + kPersist},
      {"own mtu 0 writes no line",
       {{"mtu_enable", "0"}, {"pppoe_ppp_mtu", "0"}},
       head + kMiddle + kPersist},
      // pppd refuses the whole file for an mtu outside 128..16384.
      {"own mtu and mru at pppd's bounds",
       {{"mtu_enable", "0"}, {"pppoe_ppp_mtu", "128"}, {"pppoe_ppp_mru", "16384"}},
       head + kMiddle + "mtu 128\nmru 16384\n" + kPersist},
      {"own mtu and mru past pppd's bounds write no line",
       {{"mtu_enable", "0"}, {"pppoe_ppp_mtu", "127"}, {"pppoe_ppp_mru", "16385"}},
       head + kMiddle + kPersist},
      {"own mtu and mru of 65536 write no line",
       {{"mtu_enable", "0"}, {"pppoe_ppp_mtu", "65536"}, {"pppoe_ppp_mru", "65536"}},
       head + kMiddle + kPersist},
      {"wan_mtu past pppd's bound writes no line",
       {{"mtu_enable", "1"}, {"wan_mtu", "65536"}},
       head + kMiddle + kPersist},
      {"on demand, ipv6",
       {{"ppp_demand", "1"}, {"ipv6_enable", "1"}},
       "connect true\n" + head + kMiddle +
           "demand\nidle 300\n10.112.112.112:10.112.112.113\nlcp-echo-interval 600\n"
           "lcp-echo-failure 10\nlcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\n"
           "ktune\n+ipv6\nipv6 ,::123\n"},
      {"quotes and backslashes in the account stay one word",
       {{"ppp_username", "o'brien\\x"}, {"ppp_passwd", "it's \"q\""}},
       head +
           "noccp\nnomppc\nnoipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\n"
           "nopcomp\nnomppe\nusepeerdns\nuser 'o\\'brien\\\\x'\npassword 'it\\'s \"q\"'\n"
           "default-asyncmap\n" +
           kPersist},
      {"a user name of 100 characters is cut to 79",
       {{"ppp_username", std::string(100, 'u')}},
       head +
           "noccp\nnomppc\nnoipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\n"
           "nopcomp\nnomppe\nusepeerdns\nuser '" +
           std::string(79, 'u') + "'\npassword 'pa ss'\ndefault-asyncmap\n" + kPersist},
  };
  for (const auto& c : cases) {
    Started r = start_single(c.extra);
    EXPECT_EQ(r.file, c.file) << c.what;
    // The file holds the password in clear text, so only its owner may read it.
    EXPECT_EQ(r.mode, 0600u) << c.what;
  }
}

TEST(PppoeOptions, DualAccessWholeFile) {
  qntest::Sandbox sb;
  sb.add_iface("eth1");
  // ppp_demand is set on purpose, to show that dual access ignores it and still writes the persist
  // block. With pptp_use_dhcp 0 the port gets the static address pair before pppd is launched.
  // IPv6 is written here as "ipv6 ," and not as the "+ipv6" of single access.
  pppt::settings(sb, kBase,
                 {{"wan_proto", "pppoe_dual"},
                  {"ppp_demand", "1"},
                  {"ipv6_enable", "1"},
                  {"pptp_use_dhcp", "0"},
                  {"wan_ipaddr_static", "192.0.2.10"},
                  {"wan_netmask_static", "255.255.255.0"},
                  {"pppoe_ifname", "ppp0"}});
  {
    qntest::InProcess in{sb};
    start_pppoe_dual_link(0);
  }
  // Dual access never dials on demand.
  EXPECT_EQ(sb.read(kOptions),
            "plugin /usr/lib/rp-pppoe.so\n\nnic-eth1\n" + kMiddle + kPersist + "ipv6 ,\n");
  EXPECT_EQ(sb.mode(kOptions), 0600u);
  // The redial daemon and the WAN completion (its own tests) follow the launch.
  Lines e = pppt::effects(sb);
  // A fatal check, because e[4] below would read past the end of a shorter list.
  ASSERT_GE(e.size(), 5u);
  EXPECT_EQ(e[4], "exec /tmp/ppp/redial 30");
  // Cuts off the redial daemon, checked just above, and the effects of the WAN completion after
  // it, so that the exact comparison covers only the four steps up to the launch.
  e.resize(4);
  EXPECT_EQ(e, (Lines{"ifaddr eth1 192.0.2.10 255.255.255.0", "ifflags eth1 0x1043",
                      pppt::kPppModules, "exec pppd file " + std::string(kOptions)}));
}

// What a start runs, in order: the VDSL VLANs (with the IPTV VLAN and its
// own DHCP client where the line carries one), the daemon, and the
// on-demand wait for ppp0.
TEST(PppoeStart, VlansAndOrder) {
  // Here ifaces lists what exists besides eth1 before the start, and nic is the interface the
  // options file must name; an empty nic means that no nic line may be written.
  struct Case {
    const char* what;
    Settings extra;
    std::vector<std::string> ifaces;
    std::string nic;
    Lines effects;
  };
  const std::string pppd = "exec pppd file /tmp/ppp/options.pppoe";
  const std::string redial = "exec /tmp/ppp/redial 30";
  // The name type is set before each VLAN is added, since DEV_PLUS_VID is what yields the padded
  // name eth1.0007 that later commands use. For vlan2 the VLAN sits on eth0, and as eth0.0007
  // already exists no vconfig runs. The name longname012 has 11 characters, and ".0007" would make
  // 16, one more than Linux allows for an interface name; the daemon is still launched.
  const Case cases[] = {
      {"plain line: stale VDSL VLANs removed", {}, {"eth1.0007"}, "eth1",
       {"exec vconfig rem eth1.0007", pppt::kPppModules, pppd, redial}},
      {"VDSL with IPTV: VLAN 8 with its own client, then VLAN 7",
       {{"wan_vdsl", "1"}, {"dtag_vlan8", "1"}, {"dtag_bng", "0"}}, {}, "eth1.0007",
       {"exec vconfig set_name_type DEV_PLUS_VID", "exec vconfig add eth1 8",
        "exec ifconfig eth1.0008 up",
        "exec udhcpc -i eth1.0008 -p /var/run/udhcpc_tv.pid -s /tmp/udhcpc_tv -O routes -O "
        "msstaticroutes -O staticroutes",
        "exec vconfig set_name_type DEV_PLUS_VID", "exec vconfig add eth1 7",
        "exec ifconfig eth1.0007 up", pppt::kPppModules, pppd, redial}},
      {"VDSL on a vlan interface: VLAN 7 of eth0, which exists already",
       {{"wan_vdsl", "1"}, {"wan_ifname", "vlan2"}}, {"vlan2", "eth0.0007"}, "eth0.0007",
       {pppt::kPppModules, pppd, redial}},
      {"a name too long for its VLAN is left out",
       {{"wan_vdsl", "1"}, {"wan_ifname", "longname012"}}, {"longname012"}, "",
       {pppt::kPppModules, pppd, redial}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    sb.add_iface("eth1");
    for (const auto& i : c.ifaces) sb.add_iface(i);
    pppt::settings(sb, kBase, c.extra);
    // Drops what the setup may have traced, so that the effects compared below are those of the
    // start alone.
    sb.clear_trace();
    {
      qntest::InProcess in{sb};
      start_pppoe_link(0);
    }
    std::string file = sb.read(kOptions);
    // The pattern begins at the empty service line. Without a nic, noccp must follow it directly,
    // which proves the line was left out and not written with an empty name.
    EXPECT_NE(file.find(c.nic.empty() ? "\n\nnoccp\n" : "\n\nnic-" + c.nic + "\nnoccp\n"),
              std::string::npos)
        << c.what << "\n"
        << file;
    EXPECT_EQ(pppt::effects(sb), c.effects) << c.what;
    EXPECT_EQ(pppt::link_of(sb, "/tmp/ppp/ip-down"), "/sbin/rc") << c.what;
  }
  // Repeats the IPTV case for what the table does not check: the setting that records the VLAN 8
  // interface, and the link at the script path given to udhcpc with -s.
  qntest::Sandbox sb;
  sb.add_iface("eth1");
  pppt::settings(sb, kBase, {{"wan_vdsl", "1"}, {"dtag_vlan8", "1"}, {"dtag_bng", "0"}});
  {
    qntest::InProcess in{sb};
    start_pppoe_link(0);
  }
  EXPECT_EQ(sb.get("tvnicfrom"), "eth1.0008");
  EXPECT_EQ(pppt::link_of(sb, "/tmp/udhcpc_tv"), "/sbin/rc");
}

TEST(PppoeStart, OnDemandRecordsThePlaceholderAddresses) {
  qntest::Sandbox sb;
  sb.add_iface("eth1");
  sb.add_iface("ppp0");
  // These are the two addresses the on-demand options file gives pppd. The start reads them back
  // from the interface and stores the local one as the WAN address, with a host netmask, and the
  // peer as the gateway.
  sb.write("/sys/class/net/ppp0/ipaddr", "10.112.112.112\n");
  sb.write("/sys/class/net/ppp0/dstaddr", "10.112.112.113\n");
  // Test mode: the WAN completion (its own tests) says so and does nothing.
  pppt::settings(sb, kBase,
                 {{"ppp_demand", "1"}, {"action_service", "start_pppoe"}, {"wan_testmode", "1"}});
  sb.clear_trace();
  {
    qntest::InProcess in{sb};
    start_pppoe_link(0);
  }
  EXPECT_EQ(sb.get("wan_ipaddr"), "10.112.112.112");
  EXPECT_EQ(sb.get("wan_netmask"), "255.255.255.255");
  EXPECT_EQ(sb.get("wan_gateway"), "10.112.112.113");
  EXPECT_EQ(sb.get("action_service"), "");
  EXPECT_EQ(pppt::effects(sb), (Lines{pppt::kPppModules, "exec pppd file " + std::string(kOptions),
                                      "ifflags ppp0 0x1003", "sleep 3000",
                                      // the dial forced through the peer
                                      "sleep 1000", "exec ping -c 1 10.112.112.113"}));

  // Without the interface: six tries a second apart, four reads of each
  // address, and the placeholders stay unknown.
  qntest::Sandbox none;
  none.add_iface("eth1");
  pppt::settings(none, kBase, {{"ppp_demand", "1"}, {"wan_testmode", "1"}});
  {
    qntest::InProcess in{none};
    start_pppoe_link(0);
  }
  Lines fx = pppt::effects(none);
  EXPECT_EQ(std::count(fx.begin(), fx.end(), "ifflags ppp0 0x1"), 6);
  // Six tries have five pauses between them, and four reads of each of the two addresses cost one
  // sleep apiece: 5 + 4 + 4 = 13.
  EXPECT_EQ(std::count(fx.begin(), fx.end(), "sleep 1000"), 5 + 4 + 4);
  EXPECT_EQ(none.get("wan_ipaddr"), "0.0.0.0");
}

// On demand the daemon's interface stands from the start and the start
// runs the completion on it: the firewall built there translates towards
// that interface, not the Ethernet port the completion leaves in wan_iface.
TEST(PppoeStart, OnDemandCompletionPutsTheFirewallOnTheDemandInterface) {
  qntest::Sandbox sb;
  for (const char* i : {"eth1", "ppp0", "br0"}) sb.add_iface(i);
  sb.write("/sys/class/net/ppp0/ipaddr", "10.112.112.112\n");
  sb.write("/sys/class/net/ppp0/dstaddr", "10.112.112.113\n");
  // wan_iface names the Ethernet port so that a firewall built from it would show the wrong
  // interface. Unlike the test before, wan_testmode is not set, because here the completion has to
  // do its work.
  pppt::settings(sb, kBase, {{"ppp_demand", "1"}, {"wan_iface", "eth1"}});
  {
    qntest::InProcess in{sb};
    start_pppoe_link(1);
  }
  EXPECT_EQ(sb.get("wanup"), "1");
  EXPECT_NE(sb.read("/tmp/.ipt").find("-o ppp0 -j SNAT --to-source 10.112.112.112\n"),
            std::string::npos)
      << sb.read("/tmp/.ipt");
}

// pppoecd takes its account on the command line: the vector as the client
// reads it, the password kept out of the trace and the log.
TEST(Pppoecd, ArgumentsOfBothConnections) {
  qntest::Sandbox sb;
  sb.add_iface("eth1");
  // Connection 1 reads keys ending in _1. It has no service or access concentrator of its own, so
  // -s and -a are absent, while wan_mtu and the static address are shared by both. Its
  // ppp_demand_1 of 0 turns the idle time into "-i 0", against 5 * 60 = 300 for connection 0.
  pppt::settings(sb, kBase,
                 {{"wan_mtu", "1492"}, {"ppp_demand", "1"}, {"ppp_service", "svc"},
                  {"ppp_ac", "BRAS 1"}, {"ppp_static", "1"}, {"ppp_static_ip", "100.64.9.9"},
                  {"ppp_username_1", "second"}, {"ppp_passwd_1", "pw1"}, {"ppp_demand_1", "0"}});
  sb.clear_trace();
  {
    qntest::InProcess in{sb};
    start_pppoecd_link(0);
    start_pppoecd_link(1);
  }
  // Other effects, such as the on-demand wait of connection 0, are filtered out; only the two
  // client command lines are compared.
  Lines runs;
  for (const auto& l : pppt::effects(sb))
    if (l.starts_with("exec pppoecd")) runs.push_back(l);
  EXPECT_EQ(runs,
            (Lines{"exec pppoecd eth1 -u isp-user@example.net -p '<hidden>' -r 1492 -t 1492 -i 300 "
                   "-I 10 -T 20 -P 0 -N 5 -C disconnected_pppoe -R -s svc -a 'BRAS 1' -L "
                   "100.64.9.9 -k",
                   "exec pppoecd eth1 -u second -p '<hidden>' -r 1492 -t 1492 -i 0 -I 10 -T 20 -P 1 "
                   "-N 5 -C disconnected_pppoe -L 100.64.9.9 -k"}));
  // Searches the raw trace, not just the filtered effects, so the password may not appear in any
  // other entry either.
  EXPECT_EQ(sb.trace().find("pa ss"), std::string::npos);
  EXPECT_EQ(pppt::link_of(sb, "/tmp/ppp/set-pppoepid"), "/sbin/rc");
}

TEST(Pppoecd, OnDemandWithoutAReportedInterfaceIsNotWaitedFor) {
  qntest::Sandbox sb;
  sb.add_iface("eth1");
  pppt::settings(sb, kBase, {{"ppp_demand", "1"}, {"wan_ipaddr", "192.0.2.10"}});
  sb.clear_trace();
  {
    qntest::InProcess in{sb};
    start_pppoecd_link(0);
  }
  Lines fx = pppt::effects(sb);
  EXPECT_EQ(std::count(fx.begin(), fx.end(), "sleep 1000"), 5);
  EXPECT_EQ(sb.get("wan_ipaddr"), "192.0.2.10");
}

TEST(PppoeStops, SignalsOnlyARealProcessNumber) {
  struct Case {
    const char* pid;
    Lines effects;
  };
  // To kill(), 0 means the caller's own process group and -1 every process it may signal, and 1 is
  // init, so none of them may get through. Trailing letters and a number too large for a process
  // id are refused as well, while a trailing blank is tolerated: "4243 " signals 4243.
  const Case cases[] = {{"4242", {"kill TERM 4242"}}, {"", {}},     {"0", {}},
                        {"1", {}},                    {"-1", {}},   {"12x", {}},
                        {"99999999999", {}},          {"4243 ", {"kill TERM 4243"}}};
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    pppt::settings(sb, kBase, {{"pppoe_pid1", c.pid}, {"pppoe_ifname1", "ppp1"},
                               {"wan_get_dns_1", "10.0.0.1"}});
    sb.write("/tmp/ppp/link_1", "ppp1");
    sb.clear_trace();
    {
      qntest::InProcess in{sb};
      stop_pppoecd_link(1);
    }
    EXPECT_EQ(pppt::effects(sb), c.effects) << c.pid;
    // The link file and the DNS setting are cleared in every case, even when the process number
    // was refused and nothing was signalled.
    EXPECT_FALSE(sb.exists("/tmp/ppp/link_1"));
    EXPECT_EQ(sb.get("wan_get_dns_1"), "");
  }
  // The pppoe stop takes the VDSL VLAN down with the daemon.
  qntest::Sandbox sb;
  pppt::settings(sb, kBase, {{"wan_vdsl", "1"}, {"wan_iface", "eth1.0007"}});
  sb.add_process("pppd");
  sb.write("/tmp/ppp/link", "ppp0");
  sb.clear_trace();
  sb.service({"pppoe", "stop"});
  // The order matters: the daemon using the VLAN is signalled first, then the interface goes down,
  // and only then is it removed.
  EXPECT_EQ(pppt::effects(sb), (Lines{"kill TERM pppd", "exec ifconfig eth1.0007 down",
                                      "exec vconfig rem eth1.0007"}));
  EXPECT_FALSE(sb.exists("/tmp/ppp/link"));
  sb.clear_trace();
  sb.service({"pppmodules", "stop"});
  // Modules are listed with the users ahead of what they use, since the kernel refuses to unload
  // one still in use: pppoe before pppox, both before ppp_generic, and slhc and crc-ccitt last.
  EXPECT_EQ(pppt::effects(sb),
            (Lines{"exec rmmod pppoe pppox ppp_mppe ppp_synctty ppp_async ppp_deflate bsd_comp "
                   "ppp_generic slhc crc-ccitt"}));
}

}  // namespace
