// Rule files of realistic configurations loaded for real with
// iptables-restore into private network namespaces, and real traffic
// through a loaded firewall. Needs root and `ip netns`; skipped otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "firewall/rulefile.h"
#include "platform/shutils.h"
#include "tests/common/sandbox.h"
#include "tests/firewall/fwtest.h"
#include "tests/firewall/netns.h"

namespace {

using fwtest::host;
using fwtest::Lines;
using fwtest::Netns;
using fwtest::Router;

// The rule file without the lines only the router's kernel can take.
std::string loadable(const std::string& ipt) { return fwtest::without_router_extensions(ipt); }

// Loads a rule file into the namespace; "" or the error output.
std::string restore(const Netns& ns, const std::string& text) {
  std::string err;
  if (ns.restore(text, &err) != 0) return "iptables-restore: " + err;
  return "";
}

// Checks that the kernel holds every rule of the file (iptables -C) and
// no more (rule counts per table and chain from iptables-save).
std::string kernel_holds(const Netns& ns, const std::string& text) {
  std::string script, table;
  std::map<std::string, int> want;
  for (const auto& l : qntest::lines(text)) {
    if (l.starts_with("*")) table = l.substr(1);
    if (!l.starts_with("-A ") && !l.starts_with("-I ")) continue;
    std::string rest = l.substr(3);
    std::string key = table;
    key.append(" ").append(rest.substr(0, rest.find(' ')));
    ++want[key];
    script.append("iptables -t ").append(table).append(" -C ").append(rest);
    script.append(" >/dev/null 2>&1 || echo 'MISSING ").append(table).append(": ");
    script.append(l).append("'\n");
  }
  std::string out;
  ns.script(script, &out);
  if (!out.empty()) return out;

  std::string saved;
  ns.exec("iptables-save", &saved);
  std::map<std::string, int> got;
  for (const auto& l : qntest::lines(saved)) {
    if (l.starts_with("*")) table = l.substr(1);
    if (!l.starts_with("-A ")) continue;
    std::string rest = l.substr(3);
    ++got[table + " " + rest.substr(0, rest.find(' '))];
  }
  if (got != want) {
    std::ostringstream msg;
    msg << "rule counts differ:\n";
    std::set<std::string> keys;
    for (const auto& [k, v] : want) keys.insert(k);
    for (const auto& [k, v] : got) keys.insert(k);
    for (const auto& k : keys)
      if (want[k] != got[k]) msg << "  " << k << ": file " << want[k] << ", kernel " << got[k] << "\n";
    return msg.str();
  }
  return "";
}

TEST(FirewallNetns, EveryConfigurationLoadsAsWritten) {
  Netns ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  for (const auto& c : fwtest::configs()) {
    Router r;
    c.apply(r);
    ASSERT_EQ(r.build(), 0) << c.name;
    std::string text = loadable(r.ipt());
    EXPECT_EQ(restore(ns, text), "") << c.name;
    EXPECT_EQ(kernel_holds(ns, text), "") << c.name;
  }
}

// A board with a stock kernel gets a file this kernel takes as it is: no
// line has to be taken out first.
// A value is one word of its rule, or it is refused. iptables-restore
// reads a double quote as opening or closing a quoted word and a
// backslash inside one as an escape, so a value holding either, even
// without a blank, becomes other words: an added match, a swallowed
// target, a second target that has the whole file refused. The rule
// writer refuses them; the loader shows what each would have done.
TEST(FirewallNetns, QuotesAndBackslashesInValuesNeverChangeTheWords) {
  struct Case {
    const char* value;
    bool one_word;
  };
  const Case cases[] = {
      {"plain-word", true},
      {"\"x\"\"-p\"\"tcp\"", false},     // adds -p tcp
      {"x\"", false},                      // the target becomes part of it
      {"\"x\"\"-j\"\"ACCEPT\"", false},  // two targets: the file is refused
      {"a\\\"b\"", false},                 // loaded as a\b
      {"\"a\\\"b\"", false},               // loaded as a"b
  };
  const char* fmt = "-m comment --comment %s -j DROP";
  Router r;
  {
    qntest::InProcess in{r.sb};
    FwScope run{FwValues{}};
    for (const auto& c : cases) {
      const size_t before = fw_rules().rules().size();
      fw_rules().chain("INPUT", fmt, std::string(c.value));
      EXPECT_EQ(fw_rules().rules().size() > before, c.one_word) << c.value;
    }
  }
  EXPECT_EQ(r.sb.trace_lines({"log"}).size(), std::size(cases) - 1);

  Netns ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  for (const auto& c : cases) {
    const std::vector<std::string> meant = {"-A",        "INPUT",  "-m", "comment",
                                            "--comment", c.value, "-j", "DROP"};
    std::string err;
    const bool loaded =
        ns.restore(std::string("*filter\n-A INPUT -m comment --comment ") + c.value +
                       " -j DROP\nCOMMIT\n",
                   &err) == 0;
    // The rule as the kernel holds it, read back in the loader's words.
    std::vector<std::string> held;
    if (loaded)
      for (const auto& l : qntest::lines(ns.save("filter")))
        if (l.starts_with("-A INPUT ")) held = quoted_words(l, Quoting::Restore);
    EXPECT_EQ(held == meant, c.one_word) << c.value << " " << err;
  }
}

TEST(FirewallNetns, StockKernelBoardLoadsWithoutFiltering) {
  Netns ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  for (const auto& c : fwtest::configs()) {
    Router r;
    c.apply(r);
    r.stock_kernel();
    ASSERT_EQ(r.build(), 0) << c.name;
    EXPECT_EQ(restore(ns, r.ipt()), "") << c.name;
    EXPECT_EQ(kernel_holds(ns, r.ipt()), "") << c.name;
  }
}

// ---- traffic ----------------------------------------------------------------

// LAN host 192.168.1.100 behind br0, WAN host 198.51.100.1 (and
// 203.0.113.10) on eth1; the only routes lead to each other.
void wire(const Netns& router, const Netns& lan, const Netns& wan) {
  const std::string r = router.name();
  for (const auto& cmd :
       {"ip link add br0 netns " + r + " type veth peer name eth0 netns " + lan.name(),
        "ip link add eth1 netns " + r + " type veth peer name eth0 netns " + wan.name()})
    ASSERT_EQ(host(cmd), 0) << cmd;
  for (const auto& [ns, cmd] : std::initializer_list<std::pair<const Netns*, std::string>>{
           {&router, "ip addr add 192.168.1.1/24 dev br0"},
           {&router, "ip addr add 198.51.100.2/24 dev eth1"},
           {&router, "ip link set br0 up"},
           {&router, "ip link set eth1 up"},
           {&router, "ip route add default via 198.51.100.1"},
           {&router, "sysctl -qw net.ipv4.ip_forward=1"},
           {&lan, "ip addr add 192.168.1.100/24 dev eth0"},
           {&lan, "ip link set eth0 up"},
           {&lan, "ip route add default via 192.168.1.1"},
           {&wan, "ip addr add 198.51.100.1/24 dev eth0"},
           {&wan, "ip addr add 203.0.113.10/32 dev eth0"},
           {&wan, "ip link set eth0 up"},
           {&wan, "ip route add 192.168.1.0/24 via 198.51.100.2"}})
    ASSERT_EQ(ns->exec(cmd), 0) << cmd;
}

TEST(FirewallNetns, TrafficThroughTheLoadedFirewall) {
  Netns router, lan, wan;
  if (!router.skip_reason().empty()) GTEST_SKIP() << router.skip_reason();
  ASSERT_TRUE(lan.skip_reason().empty() && wan.skip_reason().empty());
  wire(router, lan, wan);
  if (HasFatalFailure()) return;

  auto load = [&](const std::map<std::string, std::string>& extra) {
    Router cfg;
    cfg.wan_up();
    cfg.set({{"forward_port", "game:on:tcp:9000:9000>100"}});
    cfg.set(extra);
    EXPECT_EQ(cfg.build(), 0);
    EXPECT_EQ(restore(router, loadable(cfg.ipt())), "");
  };

  load({});
  // The port forward reaches the LAN host, which sees the WAN host.
  EXPECT_EQ(qntest::tcp_attempt(wan, lan, "198.51.100.2", 9000), "198.51.100.1");
  // Only through the translation: sent to the host's own address (the WAN
  // host has a route to the LAN through the router), the same port is
  // closed.
  EXPECT_EQ(qntest::tcp_attempt(wan, lan, "192.168.1.100", 9000), "");
  // The router's web port is closed to the WAN, open to the LAN.
  EXPECT_EQ(qntest::tcp_attempt(wan, router, "198.51.100.2", 80), "");
  EXPECT_EQ(qntest::tcp_attempt(lan, router, "192.168.1.1", 80), "192.168.1.100");
  // The LAN host reaches the WAN through source translation.
  EXPECT_EQ(qntest::tcp_attempt(lan, wan, "203.0.113.10", 7000), "198.51.100.2");
  // A port that is not forwarded does not reach the LAN host.
  EXPECT_EQ(qntest::tcp_attempt(wan, lan, "198.51.100.2", 9001), "");

  // Remote management opens the web server on its WAN port.
  load({{"remote_management", "1"}, {"http_wanport", "8080"}});
  EXPECT_EQ(qntest::tcp_attempt(wan, router, "198.51.100.2", 8080, 80), "198.51.100.1");
  // Through that port only: the server's own port on the router's LAN
  // address stays closed to the WAN.
  EXPECT_EQ(qntest::tcp_attempt(wan, router, "192.168.1.1", 80), "");
}

// A rule file the kernel refuses at boot, with nothing loaded before it:
// the real iptables-restore gets a deliberately broken file, and the router
// must still not be open from the WAN.
TEST(FirewallNetns, RefusedFileAtBootLeavesTheSafeSet) {
  Netns router, lan, wan;
  if (!router.skip_reason().empty()) GTEST_SKIP() << router.skip_reason();
  ASSERT_TRUE(lan.skip_reason().empty() && wan.skip_reason().empty());
  wire(router, lan, wan);
  if (HasFatalFailure()) return;
  const std::string r = router.name();
  Router cfg;
  cfg.wan_up();
  cfg.sb.add_fake("iptables-restore",
                  "if [ \"$1\" = /tmp/.ipt ]; then\n"
                  "  { cat \"$QUENLIT_ROOT$1\"; echo 'a line that breaks the file'; } |"
                  " ip netns exec " + r + " iptables-restore\n  exit $?\nfi\n"
                  "[ $# = 0 ] && exec ip netns exec " + r + " iptables-restore\n"
                  "exec ip netns exec " + r + " iptables-restore \"$QUENLIT_ROOT$1\"\n");
  cfg.sb.add_fake("iptables-save", "exec ip netns exec " + r + " iptables-save \"$@\"\n");
  ASSERT_EQ(cfg.build(), 0);
  EXPECT_NE(router.save("filter").find(":INPUT DROP"), std::string::npos);

  // From the WAN nothing reaches the router or the LAN.
  EXPECT_EQ(qntest::tcp_attempt(wan, router, "198.51.100.2", 80), "");
  EXPECT_EQ(qntest::tcp_attempt(wan, lan, "192.168.1.100", 7001), "");
  // The LAN reaches the router's management and, translated, the Internet.
  EXPECT_EQ(qntest::tcp_attempt(lan, router, "192.168.1.1", 80), "192.168.1.100");
  EXPECT_EQ(qntest::tcp_attempt(lan, wan, "203.0.113.10", 7000), "198.51.100.2");
}

// A build that stops because /tmp cannot take its files (full, or a name
// that cannot be replaced) at boot, with nothing loaded before it: the safe
// set reaches the kernel on standard input, and the router is closed to the
// WAN and open to the LAN.
TEST(FirewallNetns, BuildThatCannotWriteItsFilesLeavesTheSafeSet) {
  Netns router, lan, wan;
  if (!router.skip_reason().empty()) GTEST_SKIP() << router.skip_reason();
  ASSERT_TRUE(lan.skip_reason().empty() && wan.skip_reason().empty());
  wire(router, lan, wan);
  if (HasFatalFailure()) return;
  const std::string& r = router.name();
  for (const char* blocked : {"/tmp/.rule/x", "/tmp/.ipt/x"}) {
    SCOPED_TRACE(blocked);
    router.exec("iptables -F; iptables -P INPUT ACCEPT; iptables -P FORWARD ACCEPT; "
                "iptables -t nat -F");
    Router cfg;
    cfg.wan_up();
    // A directory that is not empty cannot be replaced by a file: the
    // write fails as on a full /tmp.
    cfg.sb.write(blocked, "");
    cfg.sb.add_fake("iptables-restore",
                    "[ $# = 0 ] && exec ip netns exec " + r + " iptables-restore\nexit 1\n");
    cfg.sb.add_fake("iptables-save", "exec ip netns exec " + r + " iptables-save \"$@\"\n");
    EXPECT_EQ(cfg.build(), 1);
    EXPECT_NE(router.save("filter").find(":INPUT DROP"), std::string::npos);
    EXPECT_EQ(qntest::tcp_attempt(wan, router, "198.51.100.2", 80), "");
    EXPECT_EQ(qntest::tcp_attempt(lan, router, "192.168.1.1", 80), "192.168.1.100");
    Lines logs = cfg.sb.trace_lines({"log"});
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "log firewall: FIREWALL RULES NOT LOADED: running with the safe rule set "
                        "(nothing from the WAN but replies; the LAN reaches the router and the "
                        "Internet)"),
              logs.end());
  }
}

}  // namespace

namespace {

// The router's file on this stock kernel, loaded by the program with the
// real iptables-restore: it stops at the first port trigger of the nat
// table, after committing mangle. The log says so, the kernel agrees, and
// with no earlier rules the safe set stands in for nat and filter.
TEST(FirewallNetns, RefusedLoadLogsTheTablesTheKernelCommitted) {
  Netns ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  const std::string n = ns.name();
  Router r;
  r.wan_up();
  r.sb.add_fake("iptables-restore",
                "[ $# = 0 ] && exec ip netns exec " + n + " iptables-restore\n"
                "exec ip netns exec " + n + " iptables-restore \"$QUENLIT_ROOT$1\"\n");
  r.sb.add_fake("iptables-save", "exec ip netns exec " + n + " iptables-save \"$@\"\n");
  ASSERT_EQ(r.build(), 0);
  Lines ipt = qntest::lines(r.ipt());
  auto trigger = std::find(ipt.begin(), ipt.end(),
                           "-A PREROUTING -d 198.51.100.2 -j TRIGGER --trigger-type dnat");
  ASSERT_NE(trigger, ipt.end());
  Lines logs = r.sb.trace_lines({"log"});
  const std::string want = "log firewall: iptables-restore /tmp/.ipt stopped at line " +
                           std::to_string(trigger - ipt.begin() + 1) +
                           " (table nat): mangle committed; nat, filter not loaded";
  EXPECT_NE(std::find(logs.begin(), logs.end(), want), logs.end()) << want;
  EXPECT_NE(ns.save("mangle").find("--clamp-mss-to-pmtu"), std::string::npos);
  EXPECT_EQ(ns.save("nat").find("DNAT"), std::string::npos);
  EXPECT_NE(ns.save("filter").find(":INPUT DROP"), std::string::npos);
}

}  // namespace
