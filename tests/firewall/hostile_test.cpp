// What no setting may do to a build: add lines, rules or words, crash it,
// or leave the lock behind; and what a failed load reports.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "firewall/internal.h"
#include "firewall/rulefile.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "tests/common/sandbox.h"
#include "tests/firewall/fwtest.h"

namespace {

using fwtest::Lines;
using fwtest::Router;

// A port match as iptables takes it: a port, or "first:last" with first
// not above last. Anything else makes the whole file fail to load.
bool port_match_ok(const std::string& v) {
  auto port = [](const std::string& p) {
    return !p.empty() && p.size() <= 5 &&
           std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::stoi(p) <= 65535;
  };
  auto colon = v.find(':');
  if (colon == std::string::npos) return port(v);
  std::string a = v.substr(0, colon), b = v.substr(colon + 1);
  return port(a) && port(b) && std::stoi(a) <= std::stoi(b);
}

// Every line is a section header, a chain declaration, a rule, COMMIT or
// the empty line after the deferred rules; no shell words or control
// characters got through; every port match loads.
::testing::AssertionResult well_formed(const std::string& ipt) {
  int sections = 0, commits = 0;
  for (const auto& l : qntest::lines(ipt)) {
    bool shape = l.empty() || l == "COMMIT" || l == "*mangle" || l == "*nat" || l == "*filter" ||
                 l.starts_with(":") || l.starts_with("-A ") || l.starts_with("-I INPUT ");
    if (!shape) return ::testing::AssertionFailure() << "stray line: " << l;
    for (const char* bad : {"$(", "`", ";", "reboot", "'", "\r", "\t", "\x01", "\x07", "\x1b"})
      if (l.find(bad) != std::string::npos)
        return ::testing::AssertionFailure() << "'" << bad << "' in: " << l;
    if (l.find('"') != std::string::npos && l.find("--log-prefix") == std::string::npos)
      return ::testing::AssertionFailure() << "quote in: " << l;
    if (l.size() > 400) return ::testing::AssertionFailure() << "overlong: " << l.substr(0, 80);
    auto words = foreach_words(l);
    for (size_t i = 0; i + 1 < words.size(); ++i)
      if ((words[i] == "--dport" || words[i] == "--sport") && !port_match_ok(words[i + 1]))
        return ::testing::AssertionFailure() << "port match that does not load: " << l;
    sections += l.starts_with("*");
    commits += l == "COMMIT";
  }
  if (sections != 3 || commits != 3)
    return ::testing::AssertionFailure() << sections << " sections, " << commits << " COMMITs";
  return ::testing::AssertionSuccess();
}

TEST(FirewallHostile, EveryConfigurationGivesAWellFormedFile) {
  for (const auto& c : fwtest::configs()) {
    Router r;
    c.apply(r);
    EXPECT_EQ(r.build(), 0) << c.name;
    EXPECT_TRUE(well_formed(r.ipt())) << c.name;
    EXPECT_FALSE(r.sb.exists("/tmp/.fw_lock")) << c.name;
  }
}

TEST(FirewallHostile, RefusedEntriesAreLoggedAndTheRestIsBuilt) {
  Router r;
  fwtest::hostile_lists_config(r);
  ASSERT_EQ(r.build(), 0);
  Lines logs = r.sb.trace_lines({"log"});
  for (const char* what :
       {"forward_port: entry", "forward_spec: entry", "forward_ip: entry", "port_trigger: entry",
        "filter_port: entry", "no_route_if: entry", "http_wanport is not a port",
        "sshd_port is not a port", "dmz_ipaddr is not a last octet"})
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                            [&](const std::string& l) { return l.find(what) != std::string::npos; }))
        << what;
  // The sound entries next to the refused ones are there.
  Lines pre = r.chain("nat", "PREROUTING");
  for (const char* want :
       {"-A PREROUTING -p tcp -d 198.51.100.2 --dport 80:81 -j DNAT --to-destination 192.168.1.25",
        "-A PREROUTING -p tcp -d 198.51.100.2 --dport 1:2 -j DNAT --to-destination 192.168.1.5"})
    EXPECT_NE(std::find(pre.begin(), pre.end(), want), pre.end()) << want;
  Lines post = r.chain("nat", "POSTROUTING");
  EXPECT_NE(std::find(post.begin(), post.end(),
                      "-A POSTROUTING -s 10.1.0.0/16 -o eth1 -j SNAT --to-source 198.51.100.2"),
            post.end());
  // A refused value never reaches a command either.
  for (const auto& l : r.sb.trace_lines({"exec", "shell"}))
    EXPECT_EQ(l.find("reboot"), std::string::npos) << l;
}

TEST(FirewallHostile, BadCoreNamesLeaveTheWanDown) {
  Router r;
  fwtest::hostile_core_config(r);
  ASSERT_EQ(r.build(), 0);
  // No usable WAN interface: nothing is translated or forwarded.
  EXPECT_EQ(r.section("nat").size(), 5U);
  EXPECT_TRUE(r.chain("filter", "FORWARD").empty());
}

TEST(FirewallLoad, FailedRestoreIsLoggedWithStatusAndErrors) {
  Router r;
  r.sb.add_fake("iptables-restore",
                "echo 'iptables-restore: line 12 failed' >&2\nexit 2\n");
  r.sb.add_fake("iptables-save", "echo '*filter'; echo '-A INPUT -j logdrop'; echo COMMIT\n");
  ASSERT_EQ(r.build(), 0);
  Lines logs = r.sb.trace_lines({"log"});
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "log firewall: iptables-restore /tmp/.ipt failed with status 2, previous rules kept: iptables-restore: line 12 failed"),
            logs.end());
  EXPECT_FALSE(r.sb.exists("/tmp/.ipt.err"));
  // The rest of the sequence still runs.
  Lines t = r.sb.trace_lines({"exec"});
  EXPECT_NE(std::find(t.begin(), t.end(), "exec wrtbwmon setup /tmp/bw.db"), t.end());

  // A load that succeeds logs nothing about it.
  Router ok;
  ok.sb.add_fake("iptables-restore", "exit 0\n");
  ASSERT_EQ(ok.build(), 0);
  for (const auto& l : ok.sb.trace_lines({"log"}))
    EXPECT_EQ(l.find("iptables-restore"), std::string::npos) << l;
}

// With no earlier rules loaded a refused file must not leave the router
// open: the safe rule set is loaded in its place, and that is logged.
TEST(FirewallLoad, RefusedFileWithNoEarlierRulesLoadsTheSafeSet) {
  Router r;
  r.wan_up();
  r.sb.add_fake("iptables-restore",
                "[ $# = 0 ] && { cat > \"$QUENLIT_ROOT/stdin.seen\"; exit 0; }\n"
                "[ \"$1\" = /tmp/.ipt ] && { echo 'line 3 failed' >&2; exit 1; }\nexit 0\n");
  ASSERT_EQ(r.build(), 0);
  // On standard input: the safe set needs no file in /tmp.
  EXPECT_EQ(r.sb.read("/stdin.seen"),
            "*nat\n:PREROUTING ACCEPT [0:0]\n:INPUT ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
            ":POSTROUTING ACCEPT [0:0]\n-A POSTROUTING -o eth1 -j MASQUERADE\nCOMMIT\n"
            "*filter\n:INPUT DROP [0:0]\n:FORWARD DROP [0:0]\n:OUTPUT ACCEPT [0:0]\n"
            "-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT\n-A INPUT -i lo -j ACCEPT\n"
            "-A INPUT -i br0 -j ACCEPT\n"
            "-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT\n"
            "-A FORWARD -i br0 -j ACCEPT\nCOMMIT\n");
  EXPECT_EQ(r.sb.mode("/tmp/.ipt.safe"), 0600U);
  Lines t = r.sb.trace_lines({"exec", "log"});
  auto at = [&](const std::string& l) { return std::find(t.begin(), t.end(), l) - t.begin(); };
  auto first = at("exec iptables-restore /tmp/.ipt");
  auto query = at("exec iptables-save -t filter");
  auto safe = at("exec iptables-restore");
  EXPECT_LT(first, query);
  EXPECT_LT(query, safe);
  EXPECT_LT(safe, static_cast<long>(t.size()));
  EXPECT_NE(at("log firewall: iptables-restore /tmp/.ipt failed with status 1 and no earlier "
               "rules are loaded: line 3 failed"),
            static_cast<long>(t.size()));
  EXPECT_NE(at("log firewall: FIREWALL RULES NOT LOADED: running with the safe rule set "
               "(nothing from the WAN but replies; the LAN reaches the router and the Internet)"),
            static_cast<long>(t.size()));
}

// The rule writer refuses a parameter iptables-restore would refuse, as it
// refuses other unloadable values; one byte less is taken.
TEST(FirewallWriters, ParameterTooLongForTheLoaderIsRefused) {
  Router r;
  qntest::InProcess in{r.sb};
  FwScope run{FwValues{}};
  std::string fits(FW_MAX_PARAM - 1, 'a');
  std::string over(FW_MAX_PARAM, 'a');
  fw_rules().chain("", "advgrp_1 -m comment --comment \"%s\" -j DROP", over);
  fw_rules().chain("FORWARD", "-m comment --comment %s -j DROP", over);
  fw_rules().text("%s", "-A INPUT -m comment --comment " + over);
  fw_rules().defer_line("-A FORWARD -m comment --comment \"" + over + "\" -j ACCEPT\n");
  EXPECT_EQ(fw_rules().rules(), "");
  EXPECT_EQ(fw_rules().deferred(), "");
  EXPECT_EQ(r.sb.trace_lines({"log"}).size(), 4U);
  fw_rules().chain("", "advgrp_1 -m comment --comment \"%s\" -j DROP", fits);
  EXPECT_EQ(fw_rules().rules(), "-A advgrp_1 -m comment --comment \"" + fits + "\" -j DROP\n");
  EXPECT_EQ(fw_longest_param("-A x \"a b\" cc"), 3U);
}

TEST(FirewallLoad, RestoreSeesTheWholeBuild) {
  Router r;
  r.wan_up();
  // The fake copies what it was given, so the test sees exactly the file
  // that was loaded, at the moment it was loaded.
  r.sb.add_fake("iptables-restore", "cat \"$QUENLIT_ROOT$1\" > \"$QUENLIT_ROOT/tmp/loaded\"\n");
  r.sb.write("/tmp/.ipt", "*filter\n-A INPUT -j ACCEPT\nCOMMIT\n");
  ASSERT_EQ(r.build(), 0);
  EXPECT_EQ(r.sb.read("/tmp/loaded"), r.ipt());
  EXPECT_TRUE(r.ipt().starts_with("*mangle\n"));
}

TEST(FirewallLock, HeldLockDelaysTheBuildTenSecondsThenIsRemoved) {
  Router r;
  r.sb.write("/tmp/.fw_lock", "L");
  ASSERT_EQ(r.build(), 0);
  EXPECT_EQ(r.sb.trace_lines({"sleep"}), Lines(10, "sleep 1000"));
  EXPECT_FALSE(r.sb.exists("/tmp/.fw_lock"));
}

// The takeover of a stale lock removes it and creates a new one: a link
// there never gets the flash copy of the settings truncated.
TEST(FirewallLock, TakeoverNeverWritesThroughALinkedLock) {
  Router r;
  ASSERT_EQ(r.sb.nvram({"commit"}).status, 0);
  std::string flash = r.sb.read("/etc/nvram/nvram.bin");
  ASSERT_GT(flash.size(), 1U);
  ASSERT_EQ(::symlink("/etc/nvram/nvram.bin", r.sb.path("/tmp/.fw_lock").c_str()), 0);
  ASSERT_EQ(r.build(), 0);
  // Not another build's lock: removed at once, nothing waited for.
  EXPECT_EQ(r.sb.trace_lines({"sleep"}), Lines{});
  Lines logs = r.sb.trace_lines({"log"});
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "log service: /tmp/.fw_lock is a link, not this program's own: removed"),
            logs.end());
  EXPECT_EQ(r.sb.read("/etc/nvram/nvram.bin"), flash);
  EXPECT_EQ(r.sb.mode("/etc/nvram/nvram.bin"), 0600U);
  EXPECT_FALSE(r.sb.exists("/tmp/.fw_lock"));
}

// The restore's error output comes through a pipe: a link at the old
// fixed name gets nothing.
TEST(FirewallLoad, ErrorOutputNeverGoesThroughALink) {
  Router r;
  r.sb.write("/etc/victim", "kept\n");
  ASSERT_EQ(::symlink("/etc/victim", r.sb.path("/tmp/.ipt.err").c_str()), 0);
  r.sb.add_fake("iptables-restore", "echo 'line 3 failed' >&2\nexit 2\n");
  ASSERT_EQ(r.build(), 0);
  EXPECT_EQ(r.sb.read("/etc/victim"), "kept\n");
}

}  // namespace

namespace {

TEST(FirewallWriters, ValuesWithLineBreaksNeverAddLines) {
  Router r;
  qntest::InProcess in{r.sb};
  FwScope run{FwValues{}};
  fw_rules().chain("", "lan2wan -i %s -j ACCEPT", std::string("eth0\n-A INPUT -j ACCEPT"));
  fw_rules().chain("INPUT", "-i %s -j ACCEPT", "eth0\r");
  fw_rules().line("", "INPUT -j DROP\nCOMMIT");
  fw_rules().text("%s", std::string("COMMIT\n*raw"));
  fw_rules().defer_line("-A FORWARD -j ACCEPT\n-A INPUT -j ACCEPT\n");
  fw_rules().defer_line("-A FORWARD -j ACCEPT");
  EXPECT_EQ(fw_rules().rules(), "");
  EXPECT_EQ(fw_rules().deferred(), "");
  fw_rules().chain("INPUT", "-i %s -j %s", "eth0", "ACCEPT");
  fw_rules().defer("-A FORWARD -d %s -j %s\n", "192.168.1.5", "ACCEPT");
  EXPECT_EQ(fw_rules().rules(), "-A INPUT -i eth0 -j ACCEPT\n");
  EXPECT_EQ(fw_rules().deferred(), "-A FORWARD -d 192.168.1.5 -j ACCEPT\n");
  EXPECT_EQ(r.sb.trace_lines({"log"}).size(), 6U);
}

TEST(FirewallWriters, RuleFileThatCannotBeWrittenEndsTheBuildAndFreesTheLock) {
  Router r;
  r.sb.write("/tmp/.ipt/blocker", "");
  auto res = r.sb.service({"firewall", "start"});
  EXPECT_EQ(res.status, 1);
  EXPECT_FALSE(r.sb.exists("/tmp/.fw_lock"));
  Lines t = r.sb.trace_lines({"exec"});
  EXPECT_EQ(std::find(t.begin(), t.end(), "exec iptables-restore /tmp/.ipt"), t.end());
}

}  // namespace

namespace {

TEST(FirewallHostile, DmzHostChangedDuringTheBuildAddsNoWords) {
  Router r;
  r.wan_up();
  r.set({{"dmz_enable", "1"}, {"dmz_ipaddr", "50"}});
  qntest::InProcess in{r.sb};
  FwScope run(fw_compute_values());
  ASSERT_TRUE(fw_run().dmz_active);
  // Settings are read afresh where they are used: a value stored between
  // the run-wide values and the writers is checked there again.
  nvram_set("dmz_ipaddr", "50 -p tcp -j ACCEPT");
  write_nat_table();
  write_filter_table();
  const std::string& text = fw_rules().rules();
  EXPECT_NE(text.find("-A PREROUTING -p icmp -d 198.51.100.2"), std::string::npos) << text;
  EXPECT_EQ(text.find("-p tcp -j ACCEPT"), std::string::npos) << text;
  EXPECT_EQ(text.find("192.168.1.50"), std::string::npos);
}

}  // namespace

namespace {

// iptables reads a number with a leading zero as octal ("010" is 8) or
// refuses it ("080"), and with it the whole file. A last octet is written
// as the number it is; a port or an address with a leading zero is left
// out.
TEST(FirewallHostile, LeadingZerosNeverReachTheLoader) {
  Router r;
  r.wan_up();
  r.set({{"dmz_enable", "1"},
         {"dmz_ipaddr", "050"},
         {"forward_port", "a:on:tcp:1000:1001>025 b:on:tcp:0080:81>5 c:on:tcp:7:8>192.168.1.09"},
         {"filter_rule1", "$STAT:1$NAME:x$DENY:1$$"},
         {"filter_tod1", "0:0 23:59 0-6"},
         {"filter_ip_grp1", "010 03-04"}});
  ASSERT_EQ(r.build(), 0);
  Lines pre = r.chain("nat", "PREROUTING");
  EXPECT_NE(std::find(pre.begin(), pre.end(),
                      "-A PREROUTING -p tcp -d 198.51.100.2 --dport 1000:1001 -j DNAT "
                      "--to-destination 192.168.1.25"),
            pre.end());
  EXPECT_NE(std::find(pre.begin(), pre.end(),
                      "-A PREROUTING -d 198.51.100.2 -j DNAT --to-destination 192.168.1.50"),
            pre.end());
  Lines grp = r.chain("filter", "grp_1");
  EXPECT_EQ(grp,
            (Lines{"-A grp_1 -s 192.168.1.10 -j DROP", "-A grp_1 -d 192.168.1.10 -j DROP",
                   "-A grp_1 -s 192.168.1.3/32 -j DROP", "-A grp_1 -d 192.168.1.3/32 -j DROP",
                   "-A grp_1 -s 192.168.1.4/32 -j DROP", "-A grp_1 -d 192.168.1.4/32 -j DROP"}));
  for (const auto& l : qntest::lines(r.ipt())) {
    EXPECT_EQ(l.find("0080"), std::string::npos) << l;
    EXPECT_EQ(l.find(".09"), std::string::npos) << l;
    EXPECT_EQ(l.find(".025"), std::string::npos) << l;
  }
}

// The rule writers format the common conversions themselves; wherever they
// do, the text is what fmt::sprintf gives, and everything else (widths,
// other conversions, a kind of argument the conversion does not name, a
// count that does not match) is left to fmt::sprintf.
TEST(FirewallWriters, ShortFormatterGivesWhatSprintfGives) {
  const std::string ifn = "eth1";
  const long long big = -9000000000LL;
  const unsigned u = 4000000000U;
  auto same = [](const std::string& got, const std::string& want) { EXPECT_EQ(got, want); };
  same(fwdetail::format("plain"), "plain");
  same(fwdetail::format("%s:%d", ifn, 7), fmt::sprintf("%s:%d", ifn, 7));
  same(fwdetail::format("--dport %d:%d -j %s", 1000, 65535, "ACCEPT"),
       fmt::sprintf("--dport %d:%d -j %s", 1000, 65535, "ACCEPT"));
  same(fwdetail::format("%d %u %s", big, u, std::string_view("x")),
       fmt::sprintf("%d %u %s", big, u, std::string_view("x")));
  same(fwdetail::format("100%% %s", ifn), fmt::sprintf("100%% %s", ifn));
  // Left to fmt::sprintf, with the same result.
  same(fwdetail::format("%02d:%03d", 5, 7), "05:007");
  same(fwdetail::format("%u", 5), fmt::sprintf("%u", 5));
  same(fwdetail::format("%d", u), fmt::sprintf("%d", u));
  same(fwdetail::format("%x-%s", 255, ifn), fmt::sprintf("%x-%s", 255, ifn));
  same(fwdetail::format("%s %s", ifn, ifn, ifn), fmt::sprintf("%s %s", ifn, ifn, ifn));
}

}  // namespace
