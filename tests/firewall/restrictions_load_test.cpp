// Restriction rules loaded for real: a build with every kind of group and
// schedule, and one with hostile restriction settings, must give a rule
// file the kernel takes whole.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "tests/common/sandbox.h"

#include "tests/firewall/fwtest.h"
#include "tests/firewall/netns.h"

namespace {

// Holds the ordinary settings that both runs share. The clock has to stay on Thursday 23:00
// because the expected jumps depend on it: rule 1 (22:0 to 6:30, days 1-5) is inside its window
// then, rule 20 (8:0 to 9:0) is outside, rule 2 covers the whole week and rule 14 has no schedule.
// Groups with STAT:1 drop matching clients outright; groups with STAT:2 send them on to an advgrp
// chain.
void restrictions_config(const fwtest::Router& r) {
  r.wan_up();
  r.sb.write("/fixture/tz", "UTC0\n");
  r.sb.set_clock(1767308400);  // Thursday 23:00
  r.set({
      {"filter_rule1", "$STAT:1$NAME:kids$DENY:1$$"},
      {"filter_tod1", "22:0 6:30 1-5"},
      {"filter_ip_grp1", "5-9 20 192.168.1.100-192.168.1.120"},
      {"filter_mac_grp1", "00:11:22:33:44:55 66:77:88:99:AA:BB"},
      {"filter_dport_grp1", "tcp:20:21 both:53:53 udp:5000:5100"},
      {"filter_rule2", "$STAT:2$NAME:work$IF:br0 eth0$$"},
      {"filter_tod2", "0:0 23:59 0-6"},
      {"filter_ip_grp2", "30"},
      {"filter_port_grp2", "DNS<&nbsp;>Ping<&nbsp;>HTTPS<&nbsp;>windows-telemetry<&nbsp;>"
                           "ubnt-telemetry<&nbsp;>bittorrent<&nbsp;>http<&nbsp;>"},
      {"filter_p2p_grp2", "1"},
      {"filter_web_host2", "example.com<&nbsp;>https://shop.example<&nbsp;>"},
      {"filter_web_url2", "casino<&nbsp;>poker<&nbsp;>"},
      {"filter_rule14", "$STAT:2$NAME:fourteen$$"},
      {"filter_ip_grp14", "40-41"},
      {"filter_port_grp14", "SSH<&nbsp;>"},
      {"filter_rule20", "$STAT:1$NAME:late$$"},
      {"filter_tod20", "8:0 9:0 1-5"},
      {"filter_ip_grp20", "200"},
  });
}

// Puts damaged values on top of the ordinary ones, in rules 3 to 5 and an extra service list, so
// the sound rules must survive beside them. The values cover line breaks, shell and quote
// characters, a port above 65535 (1:99999), reversed ranges (90:80), an octet above 255 (300) and
// a service entry whose stated length of 999 runs past its text.
void hostile_restrictions_config(const fwtest::Router& r) {
  restrictions_config(r);
  r.set({
      {"filter_rule3", "$STAT:1$IF:eth0\n-A INPUT -j ACCEPT$$"},
      {"filter_ip_grp3", "7"},
      {"filter_rule4", "$STAT:1$IF:br0$$"},
      {"filter_tod4", "22:0 6:30 1-5;reboot"},
      {"filter_mac_grp4", "00:11:22:33:44:55\n-A\tINPUT zz:zz $(reboot)"},
      {"filter_ip_grp4", "5$(x) 1-2\n3 7-x 300 -3 999999999999 1.2.3.4-1.2.3"},
      {"filter_dport_grp4", "tcp:1:2\n-A tcp:80:80;x both:1:99999 tcp:1 ::: udp:90:80"},
      {"filter_rule5", "$STAT:2$$"},
      {"filter_services_1", "$NAME:003:bad$PROT:003:tcp$PORT:012:80 -j ACCEPT<&nbsp;>"
                          "$NAME:003:big$PROT:004:both$PORT:009:1:999999<&nbsp;>"
                          "$NAME:003:dsh$PROT:003:tcp$PORT:005:80-90<&nbsp;>"
                          "$NAME:003:rev$PROT:003:udp$PORT:005:90:80<&nbsp;>$NAME:999:x"},
      {"filter_port_grp5", "bad<&nbsp;>big<&nbsp;>dsh<&nbsp;>rev<&nbsp;>"},
      {"filter_web_host5", "a\" -j ACCEPT -m string --string \"b<&nbsp;>"},
      {"filter_web_url5", std::string(300, 'u') + "<&nbsp;><&nbsp;>ok<&nbsp;>"},
  });
}

TEST(RestrictionsLoad, KernelTakesTheWholeFile) {
  // A new namespace for each config keeps rules loaded by the first from satisfying the checks on
  // the second.
  for (auto config : {restrictions_config, hostile_restrictions_config}) {
    fwtest::Netns ns;
    if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
    fwtest::Router r;
    config(r);
    ASSERT_EQ(r.build(), 0);
    std::string err;
    EXPECT_EQ(ns.restore(fwtest::without_router_extensions(r.ipt()), &err), 0) << err;
    auto filter = ns.save("filter");
    // The wanted lines are in the form iptables-save prints, not the one the build writes: the MAC
    // is lower case, 53:53 becomes 53 and the protocol match is spelled out. Ranges are cut at
    // power-of-two boundaries: 5-9 gives 5/32, 6/31 and 8/31, and 100-120 starts with 100/30
    // because 100 divides by 4 but not by 8.
    for (const char* want : {
             "-A lan2wan -j grp_1\n",
             "-A lan2wan -j grp_2\n",
             "-A grp_1 -s 192.168.1.6/31 -j DROP\n",
             "-A grp_1 -d 192.168.1.100/30 -j DROP\n",
             "-A grp_1 -m mac --mac-source 66:77:88:99:aa:bb -j DROP\n",
             "-A grp_1 -p udp -m udp --dport 53 -j DROP\n",
             "-A grp_2 -s 192.168.1.30/32 -i eth0 -j advgrp_2\n",
             "-A grp_14 -s 192.168.1.40/31 -j advgrp_14\n",
             "-A advgrp_14 -p tcp -m tcp --dport 22 -j DROP\n",
             "-A advgrp_2 -p icmp -j DROP\n",
             "-A advgrp_2 -d 65.52.0.0/14 -j DROP\n",
             ("-A advgrp_2 -p tcp -m string --string \"shop.example\" --algo bm --from 1 --to 600 "
              "-j REJECT --reject-with tcp-reset\n"),
         }) {
      EXPECT_NE(filter.find(want), std::string::npos) << want;
    }
    // Rule 20 is outside its window: its group exists but nothing jumps to it.
    EXPECT_EQ(filter.find("-A lan2wan -j grp_20"), std::string::npos);
    // The second config has this text after a line break in the interface of rule 3; finding it
    // here would mean that a setting became a rule.
    EXPECT_EQ(filter.find("-A INPUT -j ACCEPT"), std::string::npos);
  }
}

// A block list of about forty ordinary names is longer than one parameter
// iptables-restore takes: it becomes several rules, and the file loads.
// (This kernel has no webstr match; the comment match carries the same
// parameter through the same parser.)
TEST(RestrictionsLoad, LongWebListsLoadAsSeveralRules) {
  fwtest::Netns ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  std::string hosts;
  // An item is 26 characters, 18 of name and 8 of separator, so the loop ends at 1040 with 40
  // names, site00 to site39.
  for (int i = 0; hosts.size() < 1040; ++i) hosts += fmt::format("site{:02}.example.org<&nbsp;>", i);
  fwtest::Router r;
  r.wan_up();
  r.set({{"filter_rule1", "$STAT:2$NAME:kids$IF:Any$$"},
         {"filter_web_host1", hosts},
         {"filter_web_url1", hosts}});
  ASSERT_EQ(r.build(), 0);
  std::string ipt = r.ipt();
  std::string text;
  for (const auto& l : qntest::lines(ipt)) {
    // Only the words before the quoted list are swapped, so the list and its quotes reach the
    // parser unchanged.
    std::string line = l;
    for (const char* m : {"-m webstr --host ", "-m webstr --url "})
      if (auto at = line.find(m); at != std::string::npos)
        line.replace(at, std::string_view(m).size(), "-m comment --comment ");
    text += line + "\n";
  }
  std::string err;
  EXPECT_EQ(ns.restore(fwtest::without_router_extensions(text), &err), 0) << err;
  for (const char* kind : {"--host", "--url"}) {
    std::string joined;
    int rules = 0;
    std::string start = std::string("-A advgrp_1 -p tcp -m webstr ") + kind + " \"";
    for (const auto& l : qntest::lines(ipt)) {
      if (!l.starts_with(start)) continue;
      ++rules;
      // The prefix ends with the opening quote, so this takes the bare list up to the closing one.
      joined += l.substr(start.size(), l.find('"', start.size()) - start.size());
    }
    EXPECT_EQ(rules, 2) << kind;
    // The joined pieces must equal the setting, separators included, so a name lost, repeated or
    // moved at the cut would show.
    EXPECT_EQ(joined, hosts) << kind << ": every name, in order, in whole items";
  }
}

}  // namespace
