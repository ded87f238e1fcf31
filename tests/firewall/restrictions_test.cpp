// Access restrictions: schedules and their state files, client matches,
// filter groups, the run-time switch, and settings that try to smuggle
// lines or words into the rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firewall/restrictions.h"
#include "firewall/rulefile.h"
#include "platform/nvram.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

// 2026-01-01 was a Thursday (weekday 4).
constexpr long long kThu2300 = 1767308400;
// Eleven hours (39600 seconds) before kThu2300, so the same weekday at noon UTC, outside a 22:0 to
// 6:30 window.
constexpr long long kThu1200 = 1767268800;
// Two days (172800 seconds) after kThu2300: the hour lies inside a 22:0 to 6:30 window, but
// weekday 6 lies outside 1-5, so the day alone decides.
constexpr long long kSat2300 = 1767481200;

// Googletest constructs the fixture anew for each test, so settings and files do not pass from one
// test to the next. Within one test they stay: a second build() sees what earlier lines set.
class Restrictions : public ::testing::Test {
 protected:
  Restrictions() {
    // The clock constants are UTC instants while schedules give local hours, so the zone is pinned
    // to keep the two in step.
    sb.write("/fixture/tz", "UTC0\n");
    sb.write("/tmp/.keep", "");
    sb.set_clock(kThu2300);
  }
  // The restriction part of a build, as the FORWARD writer calls it.
  Lines build(const char* prefix = "192.168.1.") {
    // The order of the locals matters. They are destroyed in reverse, so the scope ends before the
    // values it was given, and both before the sandbox binding. The returned lines are made while
    // all three still exist.
    qntest::InProcess in{sb};
    FwValues values;
    fw_set_targets(values, 0);
    FwScope run(values);
    write_restriction_rules(prefix);
    return qntest::lines(fw_rules().rules());
  }
  // Keeps the order of the rules, so comparisons also check order. The match is a plain prefix:
  // "-A grp_1" would take grp_10 as well, while "-A grp_" does not take "-A advgrp_".
  static Lines only(const Lines& all, std::string_view start) {
    Lines out;
    for (const auto& l : all)
      if (l.rfind(start, 0) == 0) out.push_back(l);
    return out;
  }
  qntest::Sandbox sb;
};

// An empty schedule gives the jump but state 0, and a whole-day one gives both on any weekday: 0-0
// still holds on Thursday. Timed rows write two crontab lines, with the minute padded by a zero
// and the hour by a blank, so 8:5 becomes "05  8". The 22:0 to 6:30 window crosses midnight.
// Malformed values give no jump and no crontab line; in the last row the text after the line break
// is dropped and the schedule before it still counts.
TEST_F(Restrictions, SchedulesGiveJumpsStateAndCrontab) {
  struct {
    const char* tod;
    long long clock;
    bool jump;
    const char* state;
    const char* crontab;
  } const cases[] = {
      {"", kThu2300, true, "0", ""},
      {"0:0 23:59 0-6", kThu2300, true, "1", ""},
      {"0:0 23:59 0-0", kThu1200, true, "1", ""},
      {"22:0 6:30 1-5", kThu2300, true, "1",
       "00 22 * * 1-5 root /sbin/filter add 1\n30  6 * * 1-5 root /sbin/filter del 1\n"},
      {"22:0 6:30 1-5", kThu1200, false, "0",
       "00 22 * * 1-5 root /sbin/filter add 1\n30  6 * * 1-5 root /sbin/filter del 1\n"},
      {"22:0 6:30 1-5", kSat2300, false, "0",
       "00 22 * * 1-5 root /sbin/filter add 1\n30  6 * * 1-5 root /sbin/filter del 1\n"},
      {"8:5 17:45 0,4,6", kThu1200, true, "1",
       "05  8 * * 0,4,6 root /sbin/filter add 1\n45 17 * * 0,4,6 root /sbin/filter del 1\n"},
      {"junk", kThu2300, false, "0", ""},
      {"22:0 6:30", kThu2300, false, "0", ""},
      // Values that would put other words or lines into the crontab.
      {"22:0 6:30 1-5;reboot", kThu2300, false, "0", ""},
      {"22:0 6:30 $(reboot)", kThu2300, false, "0", ""},
      {"25:0 6:30 1-5", kThu2300, false, "0", ""},
      {"22:-1 6:30 1-5", kThu2300, false, "0", ""},
      {"22:0 6:30 1-9", kThu2300, false, "0", ""},
      {"22:0 6:30 1-5\n* * * * * root /bin/sh", kThu2300, true, "1",
       "00 22 * * 1-5 root /sbin/filter add 1\n30  6 * * 1-5 root /sbin/filter del 1\n"},
  };
  // The rows share one sandbox, so a row that expects an empty crontab after one that wrote
  // entries also shows that the old entries do not survive a build.
  for (const auto& c : cases) {
    sb.set_clock(c.clock);
    sb.set("filter_rule1", "$STAT:1$NAME:a$$");
    sb.set("filter_tod1", c.tod);
    auto rules = build();
    EXPECT_EQ(only(rules, "-A lan2wan"), c.jump ? Lines{"-A lan2wan -j grp_1"} : Lines{}) << c.tod;
    // The state file has one digit per rule, rule 1 first, with a comma after each digit including
    // the last. Just the first digit varies here, because the other nineteen rules are not set.
    EXPECT_EQ(sb.read("/tmp/.rule"), std::string(c.state) + ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,")
        << c.tod;
    EXPECT_EQ(sb.read("/tmp/crontab"), c.crontab) << c.tod;
  }
  // An unused rule has no jump whatever its schedule says.
  sb.set("filter_rule1", "");
  sb.set("filter_tod1", "0:0 23:59 0-6");
  EXPECT_TRUE(only(build(), "-A lan2wan").empty());
}

// Rule 4 has STAT 1 and drops its matches directly; rule 7 has STAT 2 and sends them to its advgrp
// chain. Named interfaces multiply the matches, while Any leaves out the -i word.
TEST_F(Restrictions, ClientMatchPerInterfaceAndWithout) {
  sb.set("filter_rule4", "$STAT:1$NAME:kids$IF:eth2 wlan0$$");
  sb.set("filter_mac_grp4", "00:11:22:33:44:55");
  // A range becomes aligned blocks: 5 is odd and stands alone as /32, then 6-7 and 8-9 fit a /31
  // each. The single address 20 is written without a mask.
  sb.set("filter_ip_grp4", "5-9 20");
  // "both" expands to a tcp and a udp rule, and the "disable" entry yields none.
  sb.set("filter_dport_grp4", "both:53:53 disable:1:2");
  sb.set("filter_rule7", "$STAT:2$NAME:other$IF:Any$$");
  sb.set("filter_ip_grp7", "192.168.1.30-192.168.1.31 0-0 0.0.0.0-0.0.0.0 0");
  sb.set("filter_dport_grp7", "udp:1000:2000");
  auto rules = build();
  // The order is part of the check: MAC addresses, then IP addresses, then ports. For one address
  // the interfaces follow each other, source before destination; ports are matched as destination
  // ports alone.
  EXPECT_EQ(only(rules, "-A grp_"),
            (Lines{
                "-A grp_4 -i eth2 -m mac --mac-source 00:11:22:33:44:55 -j DROP",
                "-A grp_4 -i eth2 -m mac --mac-destination 00:11:22:33:44:55 -j DROP",
                "-A grp_4 -i wlan0 -m mac --mac-source 00:11:22:33:44:55 -j DROP",
                "-A grp_4 -i wlan0 -m mac --mac-destination 00:11:22:33:44:55 -j DROP",
                "-A grp_4 -i eth2 -s 192.168.1.5/32 -j DROP",
                "-A grp_4 -i eth2 -d 192.168.1.5/32 -j DROP",
                "-A grp_4 -i wlan0 -s 192.168.1.5/32 -j DROP",
                "-A grp_4 -i wlan0 -d 192.168.1.5/32 -j DROP",
                "-A grp_4 -i eth2 -s 192.168.1.6/31 -j DROP",
                "-A grp_4 -i eth2 -d 192.168.1.6/31 -j DROP",
                "-A grp_4 -i wlan0 -s 192.168.1.6/31 -j DROP",
                "-A grp_4 -i wlan0 -d 192.168.1.6/31 -j DROP",
                "-A grp_4 -i eth2 -s 192.168.1.8/31 -j DROP",
                "-A grp_4 -i eth2 -d 192.168.1.8/31 -j DROP",
                "-A grp_4 -i wlan0 -s 192.168.1.8/31 -j DROP",
                "-A grp_4 -i wlan0 -d 192.168.1.8/31 -j DROP",
                "-A grp_4 -i eth2 -s 192.168.1.20 -j DROP",
                "-A grp_4 -i eth2 -d 192.168.1.20 -j DROP",
                "-A grp_4 -i wlan0 -s 192.168.1.20 -j DROP",
                "-A grp_4 -i wlan0 -d 192.168.1.20 -j DROP",
                "-A grp_4 -i eth2 -p tcp --dport 53:53 -j DROP",
                "-A grp_4 -i eth2 -p udp --dport 53:53 -j DROP",
                "-A grp_4 -i wlan0 -p tcp --dport 53:53 -j DROP",
                "-A grp_4 -i wlan0 -p udp --dport 53:53 -j DROP",
                "-A grp_7 -s 192.168.1.30/31 -j advgrp_7",
                "-A grp_7 -d 192.168.1.30/31 -j advgrp_7",
                "-A grp_7 -p udp --dport 1000:2000 -j advgrp_7",
            }));
  // A LAN address that does not give a prefix gives no client addresses.
  EXPECT_TRUE(only(build("xxx.xxx.xxx."), "-A grp_4 -i eth2 -s").empty());
}

TEST_F(Restrictions, FilterGroupServicesPeerToPeerAndWeb) {
  sb.set("filter_rule2", "$STAT:2$NAME:g$$");
  // The number after NAME, PROT and PORT is the length of the value that follows: 003 for DNS, 005
  // for 53:53, 017 for windows-telemetry.
  sb.set("filter_services",
         "$NAME:003:DNS$PROT:004:both$PORT:005:53:53<&nbsp;>"
         "$NAME:004:Ping$PROT:004:icmp$PORT:003:0:0<&nbsp;>"
         "$NAME:017:windows-telemetry$PROT:002:ip$PORT:003:0:0<&nbsp;>");
  // DNS and Ping come from the list above, and edonkey gives an ipp2p rule without being listed
  // there. FTP, nosuch, the empty entry and http yield nothing.
  sb.set("filter_port_grp2", "DNS<&nbsp;>Ping<&nbsp;>edonkey<&nbsp;>FTP<&nbsp;>nosuch<&nbsp;>"
                             "<&nbsp;>http<&nbsp;>");
  sb.set("filter_web_host2", "example.com<&nbsp;>https://shop.example<&nbsp;>tail");
  sb.set("filter_web_url2", "casino<&nbsp;>");
  sb.set("filter_rule3", "$STAT:2$NAME:t$$");
  sb.set("filter_port_grp3", "windows-telemetry<&nbsp;>");
  sb.set("filter_rule5", "$STAT:2$NAME:nothing$$");
  auto adv = only(build(), "-A advgrp_2");
  EXPECT_EQ(adv, (Lines{
                     "-A advgrp_2 -p tcp --dport 53:53 -j DROP",
                     "-A advgrp_2 -p udp --dport 53:53 -j DROP",
                     "-A advgrp_2 -p icmp -j DROP",
                     "-A advgrp_2 -m ipp2p --edk -j DROP",
                     "-A advgrp_2 -p tcp -m webstr --host \"example.com<&nbsp;>https://shop.example<&nbsp;>tail\" -j REJECT --reject-with tcp-reset",
                     "-A advgrp_2 -p tcp -m string --string \"example.com\" --algo bm --from 1 --to 600 -j REJECT --reject-with tcp-reset",
                     "-A advgrp_2 -p tcp -m string --string \"shop.example\" --algo bm --from 1 --to 600 -j REJECT --reject-with tcp-reset",
                     "-A advgrp_2 -p tcp -m webstr --url \"casino<&nbsp;>\" -j REJECT --reject-with tcp-reset",
                     "-A advgrp_2 -p tcp -m string --string \"casino\" --algo bm --from 1 --to 600 -j REJECT --reject-with tcp-reset",
                 }));
  auto tele = only(build(), "-A advgrp_3");
  // Pins how many rules this one service expands to, so a change to its list of destinations has
  // to change the number here.
  EXPECT_EQ(tele.size(), 167u);
  EXPECT_EQ(tele.front().substr(0, 15), "-A advgrp_3 -d ");
  // A later group without the service does not undo the DNS blocking.
  qntest::InProcess in{sb};
  // The build leaves its DNS choice in nvram, not in the rules. The two telemetry flags are
  // separate: choosing the Windows service leaves the other at "0".
  EXPECT_EQ(nvram_safe_get("dnsmasq_ms_telemetry"), "1");
  EXPECT_EQ(nvram_safe_get("dnsmasq_ubnt_telemetry"), "0");

  // This switch blocks a whole set of peer-to-peer protocols at once, where a service name such as
  // edonkey in group 2 gives a single rule. The build below runs while the InProcess above is
  // still alive, so the two must nest.
  sb.set("filter_p2p_grp3", "1");
  auto p2p = only(build(), "-A advgrp_3 -m ipp2p");
  EXPECT_EQ(p2p.size(), 12u);
  EXPECT_EQ(p2p.front(), "-A advgrp_3 -m ipp2p --edk -j DROP");
}

// Each bad value sits beside a usable one where possible, so the test shows both that nothing
// leaks into the rules and that one bad word does not discard its neighbours.
TEST_F(Restrictions, HostileSettingsAddNoLineNorWord) {
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"filter_rule1", "$STAT:1$IF:eth0\n-A INPUT -j ACCEPT$$"},
      {"filter_rule2", "$STAT:1$IF:eth0;reboot$$"},
      {"filter_ip_grp2", "5"},
      {"filter_rule3", "$STAT:1$$"},
      {"filter_mac_grp3", "00:11:22:33:44:55\n-A\tINPUT 00:11:22:33:44:5$(x) 00:11:22:33:44:55;"},
      {"filter_ip_grp3", "5$(reboot) 1-2\n3 7-x 192.168.1.1-10.0.0.0.1 99999999999 -3"},
      {"filter_dport_grp3", "tcp:1:2\n-A tcp:80:80;x both:1:99999 tcp:1 tcp:1:2$(x)"},
      {"filter_rule4", "$STAT:2$$"},
      {"filter_services", "$NAME:003:bad$PROT:003:tcp$PORT:012:80 -j ACCEPT<&nbsp;>"
                          "$NAME:004:evil$PROT:002:l7$PORT:003:0:0<&nbsp;>$NAME:999:x"},
      {"filter_port_grp4", "bad<&nbsp;>evil<&nbsp;>"},
      {"filter_web_host4", "a\" -j ACCEPT -m string --string \"b<&nbsp;>"},
      {"filter_rule5", "$STAT:2$$"},
      {"filter_web_url5", std::string(300, 'u') + "<&nbsp;>ok<&nbsp;>"},
      {"filter_rule6", "$STAT:2$$"},
      {"filter_web_host6", "x\\<&nbsp;>"},
  };
  for (const auto& [k, v] : hostile) sb.set(k, v);
  sb.set("filter_services_1", "$NAME:004:Evil$PROT:002:l7$PORT:003:0:0<&nbsp;>");
  auto rules = build();
  for (const auto& l : rules) {
    // A line break let through from a setting would start a line of its own. An injected "-A
    // INPUT" would still pass this check, which is why the words are searched for as well.
    EXPECT_EQ(l.rfind("-A ", 0), 0u) << l;
    // These are fragments of the settings above that sound rules do not contain: "55;" marks the
    // MAC address with a tail, and the quote before b shows a host that closed its string early.
    for (const char* bad : {"INPUT", "ACCEPT", "reboot", "$(", ";x", "55;", "\"b", "\\"}) {
      EXPECT_EQ(l.find(bad), std::string::npos) << l;
    }
  }
  // What is sound in the same settings still counts.
  EXPECT_EQ(only(rules, "-A grp_3"),
            (Lines{"-A grp_3 -m mac --mac-source 00:11:22:33:44:55 -j DROP",
                   "-A grp_3 -m mac --mac-destination 00:11:22:33:44:55 -j DROP",
                   // the line break is a list separator like a blank
                   "-A grp_3 -s 192.168.1.1/32 -j DROP", "-A grp_3 -d 192.168.1.1/32 -j DROP",
                   "-A grp_3 -s 192.168.1.2/32 -j DROP", "-A grp_3 -d 192.168.1.2/32 -j DROP",
                   "-A grp_3 -s 192.168.1.3 -j DROP", "-A grp_3 -d 192.168.1.3 -j DROP",
                   "-A grp_3 -p tcp --dport 1:2 -j DROP"}));
  // A backslash at the end of a quoted host would escape the closing quote, so this group gets
  // neither a webstr nor a string rule.
  EXPECT_TRUE(only(rules, "-A advgrp_6").empty());
  // The word of 300 characters gets no string rule, but "ok" after it does. The prefix leaves
  // webstr rules out of this comparison.
  EXPECT_EQ(only(rules, "-A advgrp_5 -p tcp -m string"),
            (Lines{"-A advgrp_5 -p tcp -m string --string \"ok\" --algo bm --from 1 --to 600 -j "
                   "REJECT --reject-with tcp-reset"}));
  EXPECT_TRUE(only(rules, "-A grp_1").empty());
  // Group 2 has a usable client address, so its empty chain shows that a bad interface drops the
  // match instead of widening it to every interface.
  EXPECT_TRUE(only(rules, "-A grp_2").empty());
  // The service with extra words in its port gives no rule, nor does the quoted web host. The
  // entry cut off after NAME:999 does not spoil the ones before it, and the second list adds no
  // duplicate.
  EXPECT_EQ(only(rules, "-A advgrp_4"),
            (Lines{"-A advgrp_4 -m layer7 --l7proto evil -j DROP"}));
}

// ---- the run-time switch through the real binary -----------------------

TEST(FilterCommand, SwitchesARuleAtItsPlace) {
  qntest::Sandbox sb;
  sb.write("/tmp/.rule", "1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  auto r = sb.service({"filter", "main", "add", "3"});
  EXPECT_EQ(r.status, 0);
  // Deleting first keeps the jump from standing twice if it was already there. The place is one
  // more than the number of lower rules in force: 1 and 2 are on, so rule 3 goes in at 3.
  EXPECT_EQ(sb.trace_lines({"exec"}), (Lines{"exec iptables -D lan2wan -j grp_3",
                                            "exec iptables -I lan2wan 3 -j grp_3"}));
  EXPECT_EQ(sb.read("/tmp/.rule"), "1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  EXPECT_FALSE(sb.exists("/tmp/.fw_lock"));

  sb.clear_trace();
  r = sb.service({"filter", "main", "del", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sb.trace_lines({"exec"}), (Lines{"exec iptables -D lan2wan -j grp_1"}));
  EXPECT_EQ(sb.read("/tmp/.rule"), "0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");

  // A short or damaged state file counts the missing rules as off.
  sb.write("/tmp/.rule", "1,x,1,");
  sb.clear_trace();
  EXPECT_EQ(sb.service({"filter", "main", "add", "20"}).status, 0);
  // Reading stops at the x, so the 1 after it does not count. Rule 1 alone is on ahead of rule 20,
  // which gives place 2, and the file is written back with all twenty digits.
  EXPECT_EQ(sb.trace_lines({"exec"}).back(), "exec iptables -I lan2wan 2 -j grp_20");
  EXPECT_EQ(sb.read("/tmp/.rule"), "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,");

  // The switch waits for a build or stop that holds the lock.
  sb.write("/tmp/.fw_lock", "L");
  sb.clear_trace();
  EXPECT_EQ(sb.service({"filter", "main", "del", "20"}).status, 0);
  // Nothing in this test removes the lock, so the command sleeps ten times, then goes ahead and
  // deletes the lock file itself. Tracing sleep and exec together proves that the waiting comes
  // before the iptables call.
  Lines waited(10, "sleep 1000");
  waited.push_back("exec iptables -D lan2wan -j grp_20");
  EXPECT_EQ(sb.trace_lines({"sleep", "exec"}), waited);
  EXPECT_FALSE(sb.exists("/tmp/.fw_lock"));
}

TEST(FilterCommand, RefusesAnythingButTheTwentyRulesAndNeverLeavesTheLock) {
  qntest::Sandbox sb;
  sb.write("/tmp/.rule", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  // Covers missing words, both sides of the range 1 to 20, trailing text after a number, an empty
  // number, one too large for an integer type, and an unknown verb.
  const std::vector<std::vector<std::string>> bad = {
      {}, {"add"}, {"add", "0"}, {"add", "21"}, {"del", "-1"}, {"add", "3x"}, {"add", ""},
      {"add", "99999999999999999999"}, {"toggle", "3"}, {"add", "1;reboot"}};
  for (const auto& words : bad) {
    std::vector<std::string> args = {"filter", "main"};
    args.insert(args.end(), words.begin(), words.end());
    auto r = sb.service(args);
    EXPECT_NE(r.status, 0) << testing::PrintToString(words);
    EXPECT_EQ(r.err, "usage: filter [add|del] number\n");
  }
  // The trace is not cleared between the attempts, so this one check covers the whole list.
  EXPECT_TRUE(sb.trace_lines({"exec"}).empty());
  EXPECT_FALSE(sb.exists("/tmp/.fw_lock"));

  // Without its state file the switch fails, and still releases the lock.
  sb.write("/tmp/.keep", "");
  std::remove(sb.path("/tmp/.rule").c_str());
  auto r = sb.service({"filter", "main", "add", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(sb.exists("/tmp/.fw_lock"));
  // The failure comes before any iptables call, so the kernel's rules and the state cannot drift
  // apart.
  EXPECT_TRUE(sb.trace_lines({"exec"}).empty());
}

// Sync recomputes the rules from their schedules and the clock, not from the old state digits. An
// empty schedule therefore switches rule 1 off here, although a build gives such a rule its jump.
TEST(FilterCommand, SyncFollowsTheSchedules) {
  qntest::Sandbox sb;
  sb.write("/fixture/tz", "UTC0\n");
  sb.set_clock(kThu2300);
  sb.write("/tmp/.rule", "1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  sb.set("filter_tod1", "");                // in force after a build, switched off now
  sb.set("filter_tod2", "0:0 23:59 0-6");   // always
  sb.set("filter_tod3", "22:0 6:30 1-5");   // in its window
  sb.set("filter_tod4", "8:0 9:0 1-5");     // outside its window
  sb.set("sfe", "1");
  sb.clear_trace();
  EXPECT_EQ(sb.service({"filtersync", "main"}).status, 0);
  auto ex = sb.trace_lines({"exec"});
  Lines ipt;
  for (const auto& l : ex)
    if (l.rfind("exec iptables", 0) == 0) ipt.push_back(l);
  // Each rule is deleted first and put back if its schedule holds now. Places count the rules
  // already switched on in this pass: rule 1 is off, so rule 2 goes to 1 and rule 3 to 2.
  Lines want = {"exec iptables -D lan2wan -j grp_1", "exec iptables -D lan2wan -j grp_2",
                "exec iptables -I lan2wan 1 -j grp_2", "exec iptables -D lan2wan -j grp_3",
                "exec iptables -I lan2wan 2 -j grp_3"};
  // Rules without a schedule get their delete too, whatever their old digit was, so a leftover
  // jump would also go.
  for (int n = 4; n <= 20; ++n) want.push_back("exec iptables -D lan2wan -j grp_" + std::to_string(n));
  EXPECT_EQ(ipt, want);
  EXPECT_EQ(ex.front(), "exec rmmod fast-classifier");  // fast path off while rules change
  EXPECT_EQ(ex.back(), "exec insmod fast-classifier");
  EXPECT_EQ(sb.read("/tmp/.rule"), "0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  EXPECT_FALSE(sb.exists("/tmp/.fw_lock"));
}

}  // namespace
