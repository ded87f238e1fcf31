// The filter section through the real binary: the full and the minimal
// INPUT chain, FORWARD, the bridges, the logging chains, WAN down.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/common/sandbox.h"
#include "tests/firewall/fwtest.h"

namespace {

using fwtest::concat;
using fwtest::kPlainLogChains;
using fwtest::Lines;
using fwtest::pos;
using fwtest::Router;

// Expected brute-force chain with logging off. --set stamps the source address, and the inverted
// --update returns while fewer than four stamps fall within 60 seconds. The current packet is
// already stamped by then, so the fourth attempt in a minute goes on to the limit rule, which
// returns one packet a minute. DROP must stay the last entry, because the WAN-down test replaces
// back().
const Lines kLogbrute = {
    ":logbrute - [0:0]",
    "-A logbrute -m recent --set --name BRUTEFORCE --rsource",
    "-A logbrute -m recent ! --update --seconds 60 --hitcount 4 --name BRUTEFORCE --rsource -j RETURN",
    "-A logbrute -m limit --limit 1/min --limit-burst 1 -j RETURN", "-A logbrute -j DROP"};

// An isolated wireless interface with its own subnet.
void isolated_wlan(const Router& r) {
  // The interface has to exist in the sandbox as well as in the settings. Call this before
  // build(), which turns the settings into rules.
  r.sb.add_iface("wlan0");
  r.set({{"wlan0_isolation", "1"},
         {"wlan0_bridged", "0"},
         {"wlan0_nat", "1"},
         {"wlan0_ipaddr", "192.168.2.1"},
         {"wlan0_netmask", "255.255.255.0"}});
}

// Compares the whole filter section line by line, so an extra, missing or moved rule fails it. The
// expectation is put together in the order the rules are written: declarations, logbrute, INPUT,
// FORWARD and the closing log chains.
TEST(FirewallFilter, FullChainsWholeSection) {
  Router r;
  r.wan_up();
  isolated_wlan(r);
  // br1 and br2 exist while br9, named in the bridges setting below, does not. That difference is
  // what the ifconfig checks at the end rely on.
  for (const char* b : {"br1", "br2"}) r.sb.add_iface(b);
  // Several lists mix entries that yield rules with entries that do not. In filter_port, tcp gives
  // one DROP, both gives a tcp and a udp DROP, and disable gives none; in port_trigger the entry
  // marked off leaves no trace in trigger_out.
  r.set({{"pptpd_enable", "1"},       {"limit_pptp", "1"},
         {"openvpn_enable", "1"},     {"openvpn_proto", "udp"},
         {"openvpn_port", "1194"},    {"openvpn_tuntap", "tun"},
         {"dr_wan_rx", "1"},          {"no_route_if", "eth3 eth4"},
         {"ipv6_enable", "1"},        {"remote_management", "1"},
         {"remote_mgt_ssh", "1"},     {"sshd_enable", "1"},
         {"sshd_wanport", "2200"},    {"sshd_port", "22"},
         {"limit_ssh", "1"},          {"remote_mgt_telnet", "1"},
         {"telnetd_enable", "1"},     {"telnet_wanport", "2323"},
         {"block_multicast", "0"},    {"snmpd_enable", "1"},
         {"block_snmp", "0"},         {"block_ident", "0"},
         {"no_firewall_if", "tun9"},  {"wl0_br1_enable", "1"},
         {"wl0_br1_nat", "0"},        {"wl_br1_nat", "0"},
         {"bridges", "br9:on:1 br1:on:32768 :x br2:on:1"},
         {"br1_ipaddr", "192.168.5.1"}, {"br1_netmask", "255.255.255.0"},
         {"filter_port", "tcp:135:139 both:445:445 disable:1:2"},
         {"l2tp_pass", "0"},          {"privoxy_transp_enable", "1"},
         {"port_trigger",
          "irc:on:tcp:6660:6669>113:113 game:on:both:7000:7001>8000:8010 old:off:udp:1:2>3:4"}});
  // A failed build leaves nothing worth comparing, so the test stops here instead of reporting a
  // long list difference.
  ASSERT_EQ(r.build(), 0);

  // Order decides the meaning: the logbrute jump comes before the ACCEPT for the same port,
  // otherwise the limit would never be reached. Remote access rules carry the inner port, since
  // INPUT sees a packet after DNAT has rewritten it: sshd_wanport 2200 shows up as --dport 22 and
  // telnet_wanport 2323 as 23. The tun2 FORWARD rule stands among the INPUT rules because the
  // section keeps the order of writing.
  Lines input = {
      "-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT",
      "-A INPUT -i eth1 -p tcp --dport 1723 -j logbrute",
      "-A INPUT -i eth1 -p tcp --dport 1723 -j ACCEPT",
      "-A INPUT -i eth1 -p 47 -j ACCEPT",
      "-A INPUT -i eth1 -p udp --dport 1194 -j ACCEPT",
      "-A INPUT -i tun2 -j ACCEPT",
      "-A FORWARD -i tun2 -j ACCEPT",
      "-A INPUT -p udp -i eth1 --dport 520 -j ACCEPT",
      "-A INPUT -p udp -i eth3 --dport 520 -j DROP",
      "-A INPUT -p udp -i eth4 --dport 520 -j DROP",
      "-A INPUT -i eth1 -p 41 -j ACCEPT",
      "-A INPUT -i br1 -j ACCEPT",
      "-A INPUT -i eth1 -p tcp -d 192.168.1.1 --dport 80 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A INPUT -i eth1 -p tcp -d 192.168.1.1 --dport 22 -j logbrute",
      "-A INPUT -i eth1 -p tcp -d 192.168.1.1 --dport 22 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A INPUT -i eth1 -p tcp -d 192.168.1.1 --dport 23 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A INPUT -i eth1 -p icmp -j DROP",
      "-A INPUT -i eth1 -p igmp -j ACCEPT",
      "-A INPUT -i eth1 -p udp --dport 161 -j ACCEPT",
      "-A INPUT -i eth1 -p tcp --dport 113 -j ACCEPT",
      "-A INPUT -i lo -m state --state NEW -j ACCEPT",
      "-A INPUT -i br0 -m state --state NEW -j ACCEPT",
      "-A INPUT -i tun9 -m state --state NEW -j ACCEPT",
      "-A INPUT -i wlan0 -p udp --dport 67 -j ACCEPT",
      "-A INPUT -i wlan0 -p udp --dport 53 -j ACCEPT",
      "-A INPUT -i wlan0 -p tcp --dport 53 -j ACCEPT",
      "-A INPUT -i wlan0 -m state --state NEW -j DROP",
      "-A INPUT -i wlan0 -j ACCEPT",
      "-A INPUT -i br1 -j ACCEPT",
      "-A INPUT -j DROP",
      "-A OUTPUT -o br1 -j ACCEPT",
      "-A OUTPUT -o br1 -j ACCEPT"};
  Lines per_if;
  // One block per further interface, in name order. br0 and the WAN port eth1 are handled outside
  // this loop. br2 gets its block although its bridge entry is skipped, so these rules do not
  // depend on the bridges list.
  for (const char* i : {"br1", "br2", "eth0", "wlan0"}) {
    // The isolation DROP must precede the NEW accept of the same block. The proxy rule uses -I,
    // which puts it at the head of INPUT although it is written among the FORWARD rules; appended,
    // it would sit behind the final INPUT DROP and never match.
    if (std::string(i) == "wlan0") {
      per_if.push_back("-A FORWARD -i br0 -o wlan0 -m state --state NEW -j DROP");
      per_if.push_back("-I INPUT -i wlan0 -d 192.168.1.1/255.255.255.0 -p tcp --dport 8118 -j ACCEPT");
    }
    // Both trigger rules come before the NEW accept, because ACCEPT ends the walk through the
    // chain and an outgoing packet would then never reach trigger_out.
    per_if.push_back(std::string("-A FORWARD -i eth1 -o ") + i + " -j TRIGGER --trigger-type in");
    per_if.push_back(std::string("-A FORWARD -i ") + i + " -j trigger_out");
    per_if.push_back(std::string("-A FORWARD -i ") + i + " -m state --state NEW -j ACCEPT");
  }
  // The wlan0 isolation DROP stands ahead of the ESTABLISHED accept, and the general DROP closes
  // the chain. A port trigger set to both is written twice, once for tcp and once for udp: game
  // with 7000:7001>8000:8010 matches 7000-7001 in each and relates 8000-8010, with the trigger
  // protocol all.
  Lines forward = concat(
      {{"-A FORWARD -i wlan0 -d 192.168.1.1/255.255.255.0 -m state --state NEW -j DROP",
        "-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT",
        "-A FORWARD -j upnp",
        "-A FORWARD -i wlan0 -j lan2wan",
        "-A FORWARD -j lan2wan",
        "-A FORWARD -i br0 -o br0 -j ACCEPT",
        "-A FORWARD -i br0 -p tcp --dport 135:139 -j DROP",
        "-A FORWARD -i br0 -p tcp --dport 445:445 -j DROP",
        "-A FORWARD -i br0 -p udp --dport 445:445 -j DROP",
        "-A FORWARD -i br1 -o br0 -j ACCEPT",
        "-A FORWARD -i br1 -o eth1 -j ACCEPT",
        "-A FORWARD -o eth1 -s 192.168.1.1/24 -p tcp --dport 1723 -j ACCEPT",
        "-A FORWARD -o eth1 -s 192.168.1.1/24 -p gre -j ACCEPT",
        "-A FORWARD -o eth1 -p udp --dport 1701 -j DROP",
        "-A FORWARD -i eth1 -p udp --destination 224.0.0.0/4 -j ACCEPT",
        "-A FORWARD -i eth1 -o br0 -j TRIGGER --trigger-type in",
        "-A FORWARD -i br0 -j trigger_out"},
       per_if,
       {"-A FORWARD -i br0 -m state --state NEW -j ACCEPT",
        "-A FORWARD -i br1 -o eth1 -j ACCEPT",
        "-A FORWARD -j DROP",
        "-A trigger_out -p tcp -m tcp --dport 6660:6669 -j TRIGGER --trigger-type out --trigger-proto tcp --trigger-match 6660-6669 --trigger-relate 113-113",
        "-A trigger_out -p tcp --dport 7000:7001 -j TRIGGER --trigger-type out --trigger-proto all --trigger-match 7000-7001 --trigger-relate 8000-8010",
        "-A trigger_out -p udp --dport 7000:7001 -j TRIGGER --trigger-type out --trigger-proto all --trigger-match 7000-7001 --trigger-relate 8000-8010"}});
  // kPlainLogChains ends in COMMIT, as section() does, so the comparison also proves that nothing
  // follows the log chains.
  EXPECT_EQ(r.section("filter"),
            concat({fwtest::filter_declarations(), kLogbrute, input, forward, kPlainLogChains}));

  // Each of the three bridge passes brings br1 up with its address; the
  // bridge that does not exist and the one after the nameless entry are
  // left alone.
  Lines t = r.sb.trace_lines({"exec"});
  EXPECT_EQ(std::count(t.begin(), t.end(),
                       "exec ifconfig br1 192.168.5.1 netmask 255.255.255.0 up"),
            3);
  // Only the start of the line is compared, so an ifconfig call with whatever arguments on either
  // bridge fails the check.
  EXPECT_TRUE(std::none_of(t.begin(), t.end(), [](const std::string& l) {
    return l.starts_with("exec ifconfig br9") || l.starts_with("exec ifconfig br2");
  }));
}

TEST(FirewallFilter, FilterOffWritesTheMinimalInputChain) {
  Router r;
  r.wan_up();
  // The port filter, the Java block and the two pass-through switches are set on purpose: the
  // FORWARD list expected below has no rule for them, which shows that they have no effect there
  // while the filter is off.
  r.set({{"filter", "off"},
         {"sshd_port", "22"},
         {"filter_port", "tcp:135:139"},
         {"block_java", "1"},
         {"pptp_pass", "0"},
         {"l2tp_pass", "0"}});
  ASSERT_EQ(r.build(), 0);
  // The declared INPUT policy is ACCEPT and this chain has no closing DROP, so just the listed WAN
  // ports are shut.
  EXPECT_EQ(r.chain("filter", "INPUT"),
            (Lines{"-A INPUT -p tcp -i eth1 --dport 8080 -j DROP",
                   "-A INPUT -p tcp -i eth1 --dport 80 -j DROP",
                   "-A INPUT -p tcp -i eth1 --dport 443 -j DROP",
                   "-A INPUT -p tcp -i eth1 --dport 69 -j DROP",
                   "-A INPUT -i eth1 -p tcp --dport 22 -j DROP",
                   "-A INPUT -p tcp -i eth1 --dport 23 -j DROP"}));
  // Without the filter there is no final DROP either; a packet that matches no rule falls through
  // to the ACCEPT policy.
  EXPECT_EQ(r.chain("filter", "FORWARD"),
            (Lines{"-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT",
                   "-A FORWARD -j upnp", "-A FORWARD -j lan2wan",
                   "-A FORWARD -i br0 -o br0 -j ACCEPT",
                   "-A FORWARD -i eth1 -o br0 -j TRIGGER --trigger-type in",
                   "-A FORWARD -i br0 -j trigger_out",
                   "-A FORWARD -i eth1 -o eth0 -j TRIGGER --trigger-type in",
                   "-A FORWARD -i eth0 -j trigger_out",
                   "-A FORWARD -i eth0 -m state --state NEW -j ACCEPT",
                   "-A FORWARD -i br0 -m state --state NEW -j ACCEPT"}));
  // Remote access switched on removes its drop from the minimal chain.
  r.set({{"remote_management", "1"}});
  // The second build runs in the same sandbox, so the earlier settings still apply. One changed
  // switch takes the chain from six drops to two.
  ASSERT_EQ(r.build(), 0);
  EXPECT_EQ(r.chain("filter", "INPUT").size(), 2U);
}

// Runs the same setup with and without an access restriction and compares where the ESTABLISHED
// accept lands.
TEST(FirewallFilter, RestrictionsMoveEstablishedBehindTheGroups) {
  for (bool restricted : {false, true}) {
    // A new Router for each pass keeps the settings of one pass out of the other.
    Router r;
    r.wan_up();
    // The Java block yields a webstr rule in both passes, which serves as a fixed mark to measure
    // positions from.
    r.set({{"block_java", "1"}});
    if (restricted) r.set({{"filter_rule3", "$STAT:2$NAME:kids$DENY:0$$"}});
    ASSERT_EQ(r.build(), 0);
    Lines fwd = r.chain("filter", "FORWARD");
    size_t est = pos(fwd, "-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT");
    size_t upnp = pos(fwd, "-A FORWARD -j upnp");
    size_t web = pos(fwd, "-A FORWARD -i br0 -o eth1 -p tcp -m webstr --content 1 -j REJECT --reject-with tcp-reset");
    // An index equal to the size means the rule was not found. These must be ASSERTs, because
    // fwd[est] is read next.
    ASSERT_LT(est, fwd.size());
    ASSERT_LT(web, fwd.size());
    // The accept has to be moved, not copied: a second one further up would undo the later
    // position.
    EXPECT_EQ(std::count(fwd.begin(), fwd.end(), fwd[est]), 1);
    // With a restriction, packets of a running connection must pass the checks first, or a
    // connection opened earlier would escape them. Without one, the accept comes early, directly
    // before the upnp jump.
    if (restricted)
      EXPECT_EQ(est, web + 1);
    else
      EXPECT_EQ(est + 1, upnp);
  }
}

// wan_up() is not called, so the rules tied to the WAN port vanish, and FORWARD is left with its
// declaration alone.
TEST(FirewallFilter, WanDownKeepsOnlyDeclarationsIsolationAndLogging) {
  Router r;
  isolated_wlan(r);
  r.set({{"limit_telnet", "1"},
         {"log_level", "2"},
         {"log_enable", "1"},
         {"log_accepted", "1"},
         {"log_dropped", "1"},
         {"log_rejected", "1"}});
  ASSERT_EQ(r.build(), 0);
  Lines logbrute = kLogbrute;
  // With logging on, the closing DROP becomes a LOG rule followed by a jump to logdrop. LOG does
  // not end the walk, so the packet still reaches the chain that drops it.
  logbrute.back() =
      "-A logbrute -j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options --log-ip-options";
  logbrute.push_back("-A logbrute -j logdrop");
  // Shared by the LOG rules of the three log chains; the logbrute rule above has no sequence
  // option and is spelled out by itself.
  const std::string opts = " --log-tcp-sequence --log-tcp-options --log-ip-options";
  // ACCEPT and DROP targets turn into jumps to logaccept and logdrop. Those chains log selected
  // states but end in an unconditional verdict, so logging does not change what happens to a
  // packet.
  EXPECT_EQ(r.section("filter"),
            concat({fwtest::filter_declarations(), logbrute,
                    {"-A INPUT -i wlan0 -p udp --dport 67 -j logaccept",
                     "-A INPUT -i wlan0 -p udp --dport 53 -j logaccept",
                     "-A INPUT -i wlan0 -p tcp --dport 53 -j logaccept",
                     "-A INPUT -i wlan0 -m state --state NEW -j logdrop",
                     "-A INPUT -i wlan0 -j logaccept",
                     "-A logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \"" + opts,
                     "-A logaccept -j ACCEPT",
                     "-A logdrop -m state --state NEW -j LOG --log-prefix \"DROP \"" + opts,
                     "-A logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \"" + opts,
                     "-A logdrop -j DROP",
                     "-A logreject -j LOG --log-prefix \"WEBDROP \"" + opts,
                     "-A logreject -p tcp -j REJECT --reject-with tcp-reset", "COMMIT"}}));
}

}  // namespace
