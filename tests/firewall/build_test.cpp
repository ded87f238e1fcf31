// The IPv4 firewall build through the real binary: the sequence, the
// mangle, nat and filter sections, the lock, the load, hostile settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "firewall/internal.h"
#include "firewall/rulefile.h"
#include "platform/nvram.h"
#include "tests/common/sandbox.h"
#include "tests/firewall/fwtest.h"

namespace {

using fwtest::concat;
using fwtest::filter_declarations;
using fwtest::kPlainLogChains;
using fwtest::Lines;
using fwtest::pos;
using fwtest::Router;

// Opening lines of the nat section in iptables-restore format: the table, then its built-in chains
// with their policy and packet and byte counters. Expected sections put it before their rules.
const Lines kNatHead = {"*nat", ":PREROUTING ACCEPT [0:0]", ":POSTROUTING ACCEPT [0:0]",
                        ":OUTPUT ACCEPT [0:0]"};

// True when every marker occurs in `l`, in this order.
::testing::AssertionResult in_order(const Lines& l, const Lines& markers) {
  // The search resumes one past the last match, so other lines may stand between markers, but a
  // marker listed twice needs two occurrences. With the lines a, b, a the markers b, a match at 1
  // and 2, while b, a, a fail because the search then starts at the end.
  size_t at = 0;
  for (const auto& m : markers) {
    auto it = std::find(l.begin() + static_cast<long>(at), l.end(), m);
    if (it == l.end()) return ::testing::AssertionFailure() << "missing or out of order: " << m;
    at = static_cast<size_t>(it - l.begin()) + 1;
  }
  return ::testing::AssertionSuccess();
}

TEST(FirewallBuild, FactoryDefaultsWholeFileAndSequence) {
  Router r;
  // The three scripts and rc_firewall mark points in the sequence: the trace below has .prewall
  // before the modules are loaded, .firewall and rc_firewall after the rules are loaded, and
  // .wanup after those.
  r.sb.write("/jffs/etc/config/a.prewall", "");
  r.sb.write("/jffs/etc/config/a.firewall", "");
  r.sb.write("/jffs/etc/config/a.wanup", "");
  r.set({{"rc_firewall", "echo hi"}});
  // The build has to replace this file, not append to it; the comparison of the whole file would
  // show any leftover.
  r.sb.write("/tmp/.ipt", "stale content of an earlier build\n");
  ASSERT_EQ(r.build(), 0);

  // The WAN is not up in this test, so the nat section is just its header and COMMIT, and mangle
  // carries the TCPMSS rule alone.
  Lines want = concat({{"*mangle", ":PREROUTING ACCEPT [0:0]", ":OUTPUT ACCEPT [0:0]",
                        "-A FORWARD -p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu",
                        "COMMIT"},
                       kNatHead,
                       {"COMMIT"},
                       filter_declarations(),
                       kPlainLogChains});
  EXPECT_EQ(qntest::lines(r.ipt()), want);

  Lines t = r.sb.trace_lines({"exec", "shell", "write"});
  // The order matters to a running router: ip_forward is set to 1 after iptables-restore, so
  // forwarding is switched on with the new rules already in place. in_order allows further lines
  // in between, which is why the number of loads is counted separately.
  EXPECT_TRUE(in_order(t, {"exec /jffs/etc/config/a.prewall",
                           "exec insmod iptable_raw",
                           "exec insmod ipt_ah",
                           "shell cat /proc/net/ip_conntrack_flush 2>&1",
                           "shell cat /proc/sys/net/netfilter/nf_conntrack_flush 2>&1",
                           "write /proc/net/arp_spoofing_enable 0",
                           "write /sys/fast_classifier/skip_to_bridge_ingress 1",
                           "write /proc/sys/net/core/netdev_max_backlog 2048",
                           "write /proc/sys/net/ipv4/conf/all/arp_ignore 1",
                           "exec iptables-restore /tmp/.ipt",
                           "exec /jffs/etc/config/a.firewall",
                           "shell /tmp/.rc_firewall",
                           "exec /jffs/etc/config/a.wanup",
                           "write /proc/sys/net/ipv4/ip_forward 1",
                           "write /proc/ctf 0",
                           "exec wrtbwmon setup /tmp/bw.db",
                           "write /proc/sys/net/core/default_qdisc sfq"}));
  // Nothing else ran the rule file, and the lock is gone after the build.
  EXPECT_EQ(std::count(t.begin(), t.end(), "exec iptables-restore /tmp/.ipt"), 1);
  EXPECT_FALSE(r.sb.exists("/tmp/.fw_lock"));
  // With no other build holding the lock, the build gets it without a wait.
  EXPECT_TRUE(r.sb.trace_lines({"sleep"}).empty());
}

TEST(FirewallNat, ForwardsOfEveryKindWholeSection) {
  Router r;
  fwtest::forwards_config(r);
  ASSERT_EQ(r.build(), 0);

  Lines remote;
  for (const char* svc : {"8080 -j DNAT --to-destination 192.168.1.1:80",
                          "2200 -j DNAT --to-destination 192.168.1.1:22"})
    for (const char* block : {"203.0.113.10/31", "203.0.113.12/30", "203.0.113.16/30",
                              "203.0.113.20/32"})
      remote.push_back(std::string("-A PREROUTING -p tcp -s ") + block +
                       " -d 198.51.100.2 --dport " + svc);
  Lines want = concat(
      {kNatHead, remote,
       {"-A PREROUTING -p icmp -d 198.51.100.2 -j DNAT --to-destination 192.168.1.1",
        "-A PREROUTING -i eth1 -d 198.51.100.10 -j DNAT --to-destination 192.168.1.50",
        "-A PREROUTING -i eth1 -p tcp -d 198.51.100.2 --dport 5000 -j DNAT --to-destination 192.168.1.60:5001",
        "-A PREROUTING -i eth1 -p tcp -d 198.51.100.2 --dport 7000 -j DNAT --to-destination 192.168.1.61:7000",
        "-A PREROUTING -i eth1 -p udp -d 198.51.100.2 --dport 7000 -j DNAT --to-destination 192.168.1.61:7000",
        "-A PREROUTING -p tcp -m tcp -d 198.51.100.2 --dport 2222 -j DNAT --to-destination 192.168.1.10:22",
        "-A PREROUTING -p tcp -m tcp -s 203.0.113.0/24 -d 198.51.100.2 --dport 5353 -j DNAT --to-destination 192.168.1.11:53",
        "-A PREROUTING -p udp -m udp -s 203.0.113.0/24 -d 198.51.100.2 --dport 5353 -j DNAT --to-destination 192.168.1.11:53",
        "-A PREROUTING -p tcp -m tcp -d 198.51.100.2 --dport 8443 -j DNAT --to-destination 192.168.1.1:443",
        "-A PREROUTING -p tcp -d 198.51.100.2 --dport 8000:8010 -j DNAT --to-destination 192.168.1.25",
        "-A PREROUTING -p tcp -d 198.51.100.2 --dport 27000:27015 -j DNAT --to-destination 192.168.1.254",
        "-A PREROUTING -p udp -d 198.51.100.2 --dport 27000:27015 -j DNAT --to-destination 192.168.1.254",
        "-A PREROUTING -d 198.51.100.2 -j TRIGGER --trigger-type dnat",
        "-A PREROUTING -d 198.51.100.2 -j DNAT --to-destination 192.168.1.100",
        "-A POSTROUTING -o eth1 -s 192.168.1.50 -j SNAT --to-source 198.51.100.10",
        "-A POSTROUTING -s 192.168.1.1/24 -o eth1 -j SNAT --to-source 198.51.100.2",
        "-A POSTROUTING -o br0 -m pkttype --pkt-type broadcast -j RETURN",
        "-A POSTROUTING -o br0 -s 192.168.1.1/24 -d 192.168.1.1/24 -j MASQUERADE", "COMMIT"}});
  EXPECT_EQ(r.section("nat"), want);

  // The accepts of the forwards stand in FORWARD as one block, followed by
  // the empty line of the raw write, before the trigger rules; each takes
  // only the connections the router translated to its host.
  Lines deferred = {
      "-A FORWARD -d 192.168.1.50 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A upnp -p tcp -m tcp -d 192.168.1.60 --dport 5001 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A upnp -p tcp -m tcp -d 192.168.1.61 --dport 7000 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A upnp -p udp -m udp -d 192.168.1.61 --dport 7000 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A FORWARD -p tcp -m tcp -d 192.168.1.10 --dport 22 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A FORWARD -p tcp -m tcp -s 203.0.113.0/24 -d 192.168.1.11 --dport 53 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A FORWARD -p udp -m udp -s 203.0.113.0/24 -d 192.168.1.11 --dport 53 -m conntrack --ctstate DNAT -j ACCEPT",
      "-I INPUT -p tcp -m tcp -d 192.168.1.1 --dport 443 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A FORWARD -p tcp -m tcp -d 192.168.1.25 --dport 8000:8010 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A FORWARD -p tcp -m tcp -d 192.168.1.254 --dport 27000:27015 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A FORWARD -p udp -m udp -d 192.168.1.254 --dport 27000:27015 -m conntrack --ctstate DNAT -j ACCEPT",
      "-A FORWARD -p tcp -m tcp -d 192.168.1.30 --sport 6000:6001 -j DROP",
      "-A FORWARD -p udp -m udp -d 192.168.1.31 --dport 7000:7001 -j DROP",
      "",
      "-A FORWARD -i eth1 -o br0 -j TRIGGER --trigger-type in"};
  Lines filter = r.section("filter");
  size_t at = pos(filter, deferred.front());
  // Stops the test before the iterators below could run past the end, as they would if the first
  // rule were missing or the section too short.
  ASSERT_LT(at + deferred.size(), filter.size());
  EXPECT_EQ(Lines(filter.begin() + static_cast<long>(at),
                  filter.begin() + static_cast<long>(at + deferred.size())),
            deferred);
  EXPECT_EQ(pos(filter, "-A FORWARD -o br0 -d 192.168.1.100 -m conntrack --ctstate DNAT -j ACCEPT") < filter.size(), true);
  // The enabled one-to-one entry got the first WAN alias.
  Lines t = r.sb.trace_lines({"exec"});
  EXPECT_EQ(std::count_if(t.begin(), t.end(),
                          [](const std::string& l) { return l.starts_with("exec ifconfig eth1:"); }),
            1);
  EXPECT_TRUE(in_order(t, {"exec ifconfig eth1:0 198.51.100.10 netmask 255.255.255.255 up"}));
}

// With pppoe_dual the session runs on ppp0 while eth1 also carries traffic. Each forward therefore
// gets a second rule that matches on the interface eth1 and leaves out the WAN address.
TEST(FirewallNat, DualAccessAddsInterfaceRules) {
  Router r;
  r.wan_up();
  r.set({{"wan_proto", "pppoe_dual"},
         {"wan_iface", "ppp0"},
         {"forward_port", "web:on:udp:8000:8000>25"},
         {"forward_spec", "ssh:on:tcp:2222>192.168.1.10:22"}});
  r.sb.add_iface("ppp0");
  ASSERT_EQ(r.build(), 0);
  Lines pre = r.chain("nat", "PREROUTING");
  EXPECT_TRUE(in_order(
      pre, {"-A PREROUTING -p tcp -m tcp -d 198.51.100.2 --dport 2222 -j DNAT --to-destination 192.168.1.10:22",
            "-A PREROUTING -i eth1 -p tcp -m tcp --dport 2222 -j DNAT --to-destination 192.168.1.10:22",
            "-A PREROUTING -p udp -d 198.51.100.2 --dport 8000:8000 -j DNAT --to-destination 192.168.1.25",
            "-A PREROUTING -i eth1 -p udp -m udp --dport 8000:8000 -j DNAT --to-destination 192.168.1.25"}));
  EXPECT_TRUE(in_order(r.chain("nat", "POSTROUTING"),
                       {"-A POSTROUTING -s 192.168.1.1/24 -o ppp0 -j SNAT --to-source 198.51.100.2"}));
}

// Without wan_up() the port forward and the DMZ set here must leave no trace, while the DNS
// redirections, which concern LAN clients, are still written.
TEST(FirewallNat, WanInactiveHoldsOnlyLanDnsRedirections) {
  Router r;
  r.sb.add_iface("eth2");
  r.sb.add_iface("eth3");
  r.set({{"dns_redirect", "1"},
         {"dns_redirectdot", "1"},
         {"eth2_dns_redirect", "1"},
         {"eth2_dns_ipaddr", "192.168.2.1"},
         {"eth3_dns_redirect", "1"},
         {"eth3_dns_ipaddr", "0.0.0.0"},
         {"forward_port", "web:on:tcp:8000:8010>25"},
         {"dmz_enable", "1"},
         {"dmz_ipaddr", "100"}});
  ASSERT_EQ(r.build(), 0);
  Lines want = concat({kNatHead,
                       {"-A PREROUTING -i br0 -p udp --dport 853 -j DNAT --to 192.168.1.1:53",
                        "-A PREROUTING -i br0 -p tcp --dport 853 -j DNAT --to 192.168.1.1:53",
                        "-A PREROUTING -i br0 -p udp --dport 53 -j DNAT --to 192.168.1.1",
                        "-A PREROUTING -i br0 -p tcp --dport 53 -j DNAT --to 192.168.1.1",
                        "-A PREROUTING -i eth2 -p udp --dport 53 -j DNAT --to 192.168.2.1",
                        "-A PREROUTING -i eth2 -p tcp --dport 53 -j DNAT --to 192.168.2.1",
                        "-A PREROUTING -i eth3 -p udp --dport 53 -j DNAT --to 192.168.1.1",
                        "-A PREROUTING -i eth3 -p tcp --dport 53 -j DNAT --to 192.168.1.1", "COMMIT"}});
  EXPECT_EQ(r.section("nat"), want);
  // And the filter section has no FORWARD rule and no final INPUT drop.
  EXPECT_TRUE(r.chain("filter", "FORWARD").empty());
  EXPECT_TRUE(r.chain("filter", "INPUT").empty());
}

TEST(FirewallNat, UpnpClearErasesTheMappings) {
  Router r;
  r.wan_up();
  // forward_cur says 3, but entries 49 and 999 exist too. They must also be erased, so clearing
  // cannot stop at the count.
  r.set({{"upnp_enable", "1"},
         {"upnp_clear", "1"},
         {"forward_cur", "3"},
         {"forward_port0", "5000>192.168.1.60:5001:tcp:on"},
         {"forward_port49", "5001>192.168.1.61:5001:tcp:on"},
         {"forward_port999", "x"}});
  ASSERT_EQ(r.build(), 0);
  for (const char* k : {"upnp_clear", "forward_port0", "forward_port49", "forward_port999"})
    EXPECT_EQ(r.sb.get(k), "") << k;
  EXPECT_EQ(r.sb.get("forward_cur"), "0");
  // The mappings are erased before the rules are written, so the same build already leaves them
  // out.
  EXPECT_EQ(r.ipt().find("upnp -p"), std::string::npos);
  EXPECT_EQ(r.ipt().find("192.168.1.60"), std::string::npos);
}

TEST(RangeToCidr, CoversExactlyInAscendingOrder) {
  struct Case {
    const char *from, *to, *want;
  };
  const Case cases[] = {
      {"192.168.1.10", "192.168.1.20",
       "192.168.1.10/31 192.168.1.12/30 192.168.1.16/30 192.168.1.20/32 "},
      {"10.0.0.0", "10.0.0.255", "10.0.0.0/24 "},
      {"0.0.0.0", "255.255.255.255", "0.0.0.0/0 "},
      {"203.0.113.7", "203.0.113.7", "203.0.113.7/32 "},
      {"192.168.1.5", "192.168.1.9", "192.168.1.5/32 192.168.1.6/31 192.168.1.8/31 "},
      {"10.0.0.1", "10.0.1.0", "10.0.0.1/32 10.0.0.2/31 10.0.0.4/30 10.0.0.8/29 10.0.0.16/28 10.0.0.32/27 10.0.0.64/26 10.0.0.128/25 10.0.1.0/32 "},
      {"10.0.0.9", "10.0.0.1", ""},
      {"10.0.0", "10.0.0.1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(range_to_cidr_list(c.from, c.to), c.want) << c.from;
  // The widest split: every prefix length but the shortest, twice.
  std::string worst = range_to_cidr_list("0.0.0.1", "255.255.255.254");
  EXPECT_EQ(std::count(worst.begin(), worst.end(), '/'), 62);
}

TEST(FirewallValues, TargetsWebPortAndLanPrefix) {
  struct Case {
    std::map<std::string, std::string> set;
    std::string drop, accept, reject, prefix;
    int web;
  };
  // Level 1 and up logs drops and rejects, level 2 and up accepts as well, and a negative level
  // acts like 0. With remote_mgt_https on, the web port comes from https_lanport, or is 443 when
  // that is unset; otherwise it comes from http_lanport, where 0 gives 80. A LAN address without
  // four parts gives the prefix "xxx.xxx.xxx.".
  const Case cases[] = {
      {{}, "DROP", "ACCEPT", "REJECT --reject-with tcp-reset", "192.168.1.", 80},
      {{{"log_level", "1"}}, "logdrop", "ACCEPT", "logreject", "192.168.1.", 80},
      {{{"log_level", "2"}}, "logdrop", "logaccept", "logreject", "192.168.1.", 80},
      {{{"log_level", "7"}}, "logdrop", "logaccept", "logreject", "192.168.1.", 80},
      {{{"log_level", "-1"}}, "DROP", "ACCEPT", "REJECT --reject-with tcp-reset", "192.168.1.", 80},
      {{{"remote_mgt_https", "1"}}, "DROP", "ACCEPT", "REJECT --reject-with tcp-reset", "192.168.1.", 443},
      {{{"remote_mgt_https", "1"}, {"https_lanport", "8443"}}, "DROP", "ACCEPT",
       "REJECT --reject-with tcp-reset", "192.168.1.", 8443},
      {{{"remote_mgt_https", "0"}, {"http_lanport", "0"}}, "DROP", "ACCEPT",
       "REJECT --reject-with tcp-reset", "192.168.1.", 80},
      {{{"http_lanport", "8081"}, {"lan_ipaddr", "10.0.0.1"}}, "DROP", "ACCEPT",
       "REJECT --reject-with tcp-reset", "10.0.0.", 8081},
      {{{"lan_ipaddr", "10.0.0"}}, "DROP", "ACCEPT", "REJECT --reject-with tcp-reset",
       "xxx.xxx.xxx.", 80},
  };
  // Each case gets a router of its own, so no setting carries over to the next.
  for (const auto& c : cases) {
    Router r;
    r.set(c.set);
    qntest::InProcess in{r.sb};
    // Computed values become visible through fw_run() for as long as this object lives, so it must
    // stay in scope until the checks are done.
    FwScope run(fw_compute_values());
    const FwValues& v = fw_run();
    // Labels a failure with the first setting in key order, since a std::map is sorted: the case
    // with remote_mgt_https and https_lanport is shown as https_lanport=8443.
    std::string where = c.set.empty() ? "defaults" : c.set.begin()->first + "=" + c.set.begin()->second;
    EXPECT_EQ(v.log_drop, c.drop) << where;
    EXPECT_EQ(v.log_accept, c.accept) << where;
    EXPECT_EQ(v.log_reject, c.reject) << where;
    EXPECT_EQ(v.lan_prefix, c.prefix) << where;
    EXPECT_EQ(v.web_lanport, c.web) << where;
  }
}

// The values of a build live as long as its scope: a second build in the
// same process, or a handler after it, never sees one of them.
TEST(FirewallValues, NoValueOfABuildOutlivesIt) {
  Router r;
  r.wan_up();
  // These settings move the checked values away from their defaults, so a value left over from the
  // build would be noticed at the end.
  r.set({{"remote_mgt_https", "1"},
         {"https_lanport", "8443"},
         {"dmz_enable", "1"},
         {"dmz_ipaddr", "50"},
         {"log_level", "2"}});
  qntest::InProcess in{r.sb};
  {
    FwScope run(fw_compute_values());
    EXPECT_EQ(fw_run().wanface, "eth1");
    EXPECT_EQ(fw_run().web_lanport, 8443);
    EXPECT_TRUE(fw_run().dmz_active);
    {
      // A scope inside another hides the outer values completely: wanface is empty here instead of
      // "eth1". When it ends, the outer values are back, as the check of log_drop shows.
      FwScope inner{FwValues{}};
      EXPECT_EQ(fw_run().wanface, "");
    }
    EXPECT_EQ(fw_run().log_drop, "logdrop");
  }
  // With no scope alive fw_run() can still be called and gives the default values, such as web
  // port 80 and the target DROP.
  const FwValues& after = fw_run();
  EXPECT_EQ(after.wanface, "");
  EXPECT_EQ(after.wanaddr, "");
  EXPECT_EQ(after.web_lanport, 80);
  EXPECT_FALSE(after.dmz_active);
  EXPECT_EQ(after.log_drop, "DROP");
  EXPECT_EQ(after.lan_prefix, "xxx.xxx.xxx.");
}

TEST(FirewallNat, LogLevelsReachEveryTarget) {
  struct Case {
    const char* level;
    const char *drop, *accept, *reject;
  };
  // A null level leaves log_level at what the router starts with, and the expected targets are
  // then the plain ones.
  const Case cases[] = {{nullptr, "DROP", "ACCEPT", "REJECT --reject-with tcp-reset"},
                        {"1", "logdrop", "ACCEPT", "logreject"},
                        {"2", "logdrop", "logaccept", "logreject"}};
  for (const auto& c : cases) {
    Router r;
    // The FORWARD rules checked below are written only with the WAN up.
    r.wan_up();
    // One disabled and one enabled forward, so that both the drop and the accept target show up in
    // a forward rule.
    r.set({{"block_java", "1"}, {"forward_port", "a:off:tcp:6000:6001>30 b:on:udp:53:53>31"}});
    if (c.level != nullptr) r.set({{"log_level", c.level}});
    ASSERT_EQ(r.build(), 0);
    Lines filter = r.section("filter");
    std::string d = c.drop, a = c.accept, j = c.reject;
    for (const auto& want :
         {"-A INPUT -m state --state RELATED,ESTABLISHED -j " + a, "-A INPUT -j " + d,
          "-A FORWARD -i br0 -o eth1 -p tcp -m webstr --content 1 -j " + j,
          "-A FORWARD -p tcp -m tcp -d 192.168.1.30 --sport 6000:6001 -j " + d,
          "-A FORWARD -p udp -m udp -d 192.168.1.31 --dport 53:53 -m conntrack --ctstate DNAT -j " + a, "-A FORWARD -j " + d})
      EXPECT_LT(pos(filter, want), filter.size()) << (c.level ? c.level : "unset") << ": " << want;
  }
}

TEST(FirewallMangle, PriorityAndTypeOfService) {
  struct Case {
    const char* name;
    bool vlan;
    std::map<std::string, std::string> set;
    Lines rules;  // between the header and the TCPMSS rule
  };
  // The mark picks out the traffic that passes the WAN interface; the later CLASSIFY and TOS rules
  // match on the mark instead of on the interface.
  const std::string mark_pre = "-A PREROUTING -i eth1 -j MARK --set-mark 0x100000";
  const std::string mark_post = "-A POSTROUTING -o eth1 -j MARK --set-mark 0x100000";
  const std::string tos = "-A POSTROUTING -m mark --mark 0x100000 -j TOS --set-tos 0x00";
  // Marks are written only when some rule uses them. Priority without a VLAN alone gives no rules,
  // filter_tos gives the marks and the TOS rule, and a VLAN adds CLASSIFY. CLASSIFY does not end
  // the walk through the chain, so the DHCP rule for port 67 has to follow the general one: class
  // 0:1 is set first and then overwritten with 0:0 for DHCP.
  const Case cases[] = {
      {"all off", true, {}, {}},
      {"priority without a VLAN", false, {{"wan_priority", "1"}}, {}},
      {"priority without a VLAN, tos", false, {{"wan_priority", "1"}, {"filter_tos", "1"}},
       {mark_pre, mark_post, tos}},
      {"priority on a VLAN, tos", true, {{"wan_priority", "1"}, {"filter_tos", "1"}},
       {mark_pre, mark_post, "-A POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0:1",
        "-A POSTROUTING -o eth1 -p udp --dport 67 -j CLASSIFY --set-class 0:0", tos}},
  };
  for (const auto& c : cases) {
    Router r;
    r.wan_up();
    // An entry named after the WAN interface in this directory is what marks it as a VLAN.
    if (c.vlan) r.sb.write("/proc/net/vlan/eth1", "eth1 VID: 7\n");
    r.set(c.set);
    ASSERT_EQ(r.build(), 0);
    Lines want = concat({{"*mangle", ":PREROUTING ACCEPT [0:0]", ":OUTPUT ACCEPT [0:0]"},
                         c.rules,
                         {"-A FORWARD -p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu",
                          "COMMIT"}});
    EXPECT_EQ(r.section("mangle"), want) << c.name;
    Lines t = r.sb.trace_lines({"exec"});
    bool vconfig = std::any_of(t.begin(), t.end(),
                               [](const std::string& l) { return l.starts_with("exec vconfig"); });
    // Looks at whether the case has the setting, not at its value, so a new case with wan_priority
    // "0" would need a different expectation.
    EXPECT_EQ(vconfig, c.vlan && c.set.count("wan_priority") != 0) << c.name;
  }
}

TEST(FirewallMangle, VlanPriorityCommandsInOrder) {
  Router r;
  r.wan_up();
  // An empty file will do: the interface counts as a VLAN because the entry exists, whatever it
  // contains.
  r.sb.write("/proc/net/vlan/eth1", "");
  r.set({{"wan_priority", "1"}, {"filter_tos", "1"}, {"ipv6_enable", "1"}});
  ASSERT_EQ(r.build(), 0);
  Lines t = r.sb.trace_lines({"exec"});
  // The IPv6 rules are changed one command at a time in the live table and not loaded as a whole
  // file. Deleting each rule before adding it keeps a repeated build from stacking copies. DHCP
  // here is DHCPv6, hence port 547 in place of 67.
  Lines want;
  for (const char* rule : {"PREROUTING -i eth1 -j MARK --set-mark 0x100000",
                           "POSTROUTING -o eth1 -j MARK --set-mark 0x100000",
                           "POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0:1",
                           "POSTROUTING -o eth1 -p udp --dport 547 -j CLASSIFY --set-class 0:0",
                           "POSTROUTING -m mark --mark 0x100000 -j TOS --set-tos 0x00"})
    for (const char* op : {"-D", "-A"})
      want.push_back(std::string("exec ip6tables -t mangle ") + op + " " + rule);
  Lines got;
  std::copy_if(t.begin(), t.end(), std::back_inserter(got),
               [](const std::string& l) { return l.starts_with("exec ip6tables -t mangle"); });
  // Compares the full list, so an extra command or a swapped -D and -A fails too.
  EXPECT_EQ(got, want);
  // The egress map translates packet priority into VLAN priority: 0 becomes 6 and 1 becomes 0.
  // Marked traffic in class 0:1 has packet priority 1 and leaves with VLAN priority 0, while DHCP
  // in class 0:0 leaves with 6.
  EXPECT_TRUE(in_order(t, {"exec vconfig set_egress_map eth1 0 6", "exec vconfig set_egress_map eth1 1 0",
                           "exec insmod nf_defrag_ipv6", "exec insmod xt_CLASSIFY", "exec insmod xt_DSCP"}));
}

}  // namespace

namespace {

TEST(FirewallNat, DisabledForwardToTheDmzHostIsNotDropped) {
  Router r;
  r.wan_up();
  r.set({{"dmz_enable", "1"},
         {"dmz_ipaddr", "50"},
         {"forward_port", "a:off:tcp:1000:1001>50 b:off:tcp:1000:1001>192.168.1.51"}});
  ASSERT_EQ(r.build(), 0);
  Lines fwd = r.chain("filter", "FORWARD");
  // Counts the rules with a source port match whatever their host, so a drop for the DMZ host
  // would raise the count to 2 even if it were worded differently from the one for .51.
  EXPECT_EQ(std::count_if(fwd.begin(), fwd.end(),
                          [](const std::string& l) { return l.find("--sport") != std::string::npos; }),
            1);
  EXPECT_LT(pos(fwd, "-A FORWARD -p tcp -m tcp -d 192.168.1.51 --sport 1000:1001 -j DROP"), fwd.size());
  EXPECT_LT(pos(fwd, "-A FORWARD -o br0 -d 192.168.1.50 -m conntrack --ctstate DNAT -j ACCEPT"), fwd.size());
}

}  // namespace
