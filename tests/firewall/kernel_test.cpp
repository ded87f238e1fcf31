// The rule file for the kernel the board has: the router's kernel takes
// every rule, a stock kernel none of the router's own extensions; and what
// a refused load reports about the tables it committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fmt/printf.h>

#include "platform/board.h"
#include "tests/common/sandbox.h"
#include "tests/firewall/fwtest.h"
#include "tests/firewall/netns.h"

namespace {

using fwtest::Lines;
using fwtest::Router;

// A configuration that uses every extension the rule file can need.
void every_extension(const Router& r) {
  r.wan_up();
  r.set({{"filter_rule1", "$STAT:2$NAME:all$DENY:0$$"},
         {"filter_mac_grp1", "00:11:22:33:44:55"},
         {"filter_port_grp1", "ftp<&nbsp;>bittorrent<&nbsp;>"},
         {"filter_p2p_grp1", "1"},
         {"filter_web_host1", "example.com<&nbsp;>"},
         {"port_trigger", "irc:on:tcp:6660:6669>113:113"},
         {"block_java", "1"}});
}

size_t lines_using(const std::string& ipt, const NetfilterExtension& x) {
  Lines l = qntest::lines(ipt);
  return static_cast<size_t>(std::count_if(
      l.begin(), l.end(), [&](const std::string& s) { return uses_netfilter_extension(s, x); }));
}

TEST(FirewallKernel, StockKernelGetsNoRuleOfTheRouterExtensions) {
  Router router;
  every_extension(router);
  ASSERT_EQ(router.build(), 0);
  Router stock;
  every_extension(stock);
  stock.stock_kernel();
  ASSERT_EQ(stock.build(), 0);

  Lines logs = stock.sb.trace_lines({"log"});
  for (const auto& x : kFirmwareNetfilter) {
    if (std::string(x.name) == "IMQ") continue;  // the shaper's, never in the rule file
    SCOPED_TRACE(x.name);
    size_t n = lines_using(router.ipt(), x);
    EXPECT_GT(n, 0U);
    EXPECT_EQ(lines_using(stock.ipt(), x), 0U);
    // One log line per kind, with the count.
    std::string want = fmt::sprintf(
        "log firewall: the kernel lacks the packet-filter extension %s (board fact netfilter): "
        "%d rules using it left out",
        x.name, n);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), want), 1);
  }
  // Everything else is the same file.
  EXPECT_EQ(fwtest::without_router_extensions(router.ipt()), stock.ipt());
  // The router's kernel has them all: nothing left out, nothing logged.
  for (const auto& l : router.sb.trace_lines({"log"}))
    EXPECT_EQ(l.find("the kernel lacks"), std::string::npos) << l;
}

TEST(FirewallKernel, BoardFactNamesTheExtensionsTheKernelHas) {
  Router r;
  every_extension(r);
  r.sb.write("/etc/board", "netfilter=TRIGGER webstr\n");
  ASSERT_EQ(r.build(), 0);
  for (const auto& x : kFirmwareNetfilter) {
    std::string name = x.name;
    bool kept = name == "TRIGGER" || name == "webstr";
    if (name == "IMQ") continue;
    EXPECT_EQ(lines_using(r.ipt(), x) > 0, kept) << name;
  }
}

// iptables-restore commits table by table: a refusal in the nat table
// leaves the new mangle table in force and nat and filter as they were.
TEST(FirewallKernel, RefusedLoadNamesTheTablesItCommitted) {
  struct Case {
    const char* stop_at;  // the first line of the file matching this
    const char* want;
  };
  const Case cases[] = {
      {"^-A PREROUTING -p icmp", "(table nat): mangle committed; nat, filter not loaded"},
      {"^-A FORWARD -p tcp --tcp-flags", "(table mangle): no table committed; mangle, nat, filter not loaded"},
      {"^-A logdrop -j DROP", "(table filter): mangle, nat committed; filter not loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop_at);
    Router r;
    r.wan_up();
    r.sb.add_fake("iptables-restore",
                  std::string("[ \"$1\" = /tmp/.ipt ] || exit 0\n"
                              "n=$(grep -n -m1 -e '") + c.stop_at +
                      "' \"$QUENLIT_ROOT$1\" | cut -d: -f1)\n"
                      "echo \"Error occurred at line: $n\" >&2\nexit 2\n");
    r.sb.add_fake("iptables-save", "echo '*filter'; echo '-A INPUT -j logdrop'; echo COMMIT\n");
    ASSERT_EQ(r.build(), 0);
    Lines ipt = qntest::lines(r.ipt());
    std::string first(c.stop_at + 1);
    auto it = std::find_if(ipt.begin(), ipt.end(),
                           [&](const std::string& l) { return l.starts_with(first); });
    ASSERT_NE(it, ipt.end());
    Lines logs = r.sb.trace_lines({"log"});
    std::string want = fmt::sprintf("log firewall: iptables-restore /tmp/.ipt stopped at line %d %s",
                                    it - ipt.begin() + 1, c.want);
    EXPECT_NE(std::find(logs.begin(), logs.end(), want), logs.end()) << want;
  }
  // An error that names no line says so.
  Router r;
  r.sb.add_fake("iptables-restore", "echo 'cannot open' >&2\nexit 1\n");
  r.sb.add_fake("iptables-save", "echo '*filter'; echo '-A INPUT -j logdrop'; echo COMMIT\n");
  ASSERT_EQ(r.build(), 0);
  Lines logs = r.sb.trace_lines({"log"});
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "log firewall: iptables-restore /tmp/.ipt named no line, so which tables it "
                      "committed is unknown"),
            logs.end());
}

}  // namespace
