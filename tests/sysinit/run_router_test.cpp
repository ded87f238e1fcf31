// `make run`: the virtual router boots in a fresh sandbox and the summary
// shows what it produced.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/lines.h"
#include "tests/common/live.h"
#include "tests/common/router.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::run_router;
std::string trace_path_of(const std::string& out) { return qntest::router_trace_path(out); }
std::string trace_of(const std::string& out) {
  std::string path = trace_path_of(out);
  return path.empty() ? "" : qntest::host_file(path);
}

qntest::Lines refused_lines(const std::string& trace) {
  qntest::Lines out;
  for (const auto& l : qntest::lines(trace))
    if (l.rfind("refused ", 0) == 0) out.push_back(l);
  return out;
}

// What a real kernel refuses of a static WAN's boot too (the gateway
// 198.51.100.1 of the samples): see SampleRoutersHaveNoFalseRefusals.
qntest::Lines static_gateway_before_the_wan() {
  qntest::Lines out;
  for (int i = 0; i < 3; ++i)
    out.insert(out.end(), {"refused route default: no such route",
                           "refused route 198.51.100.1: the gateway is unreachable"});
  return out;
}

void expect_stages_ran(const std::string& out) {
  EXPECT_EQ(out.find("(the script failed)"), std::string::npos) << out;
  for (const char* stage : {"devinit", "sysinit", "post_sysinit", "init_start"})
    EXPECT_NE(out.find(std::string("== ") + stage + ": status 0,"), std::string::npos) << stage;
}

TEST(VirtualRouter, BootsAndShowsNoPasswordHash) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  std::string out = run_router(scratch);
  expect_stages_ran(out);
  EXPECT_NE(out.find("      Board: Virtual two-port router\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      reboot:(hash not shown):0:0:Root User,,,:/tmp/root:/sbin/reboot\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("~ http_passwd"), std::string::npos) << out;
  // The factory credentials are stored in MD5-crypt form; none of it shows.
  EXPECT_EQ(out.find("$1$"), std::string::npos) << out;
  // The kernel would take every command of a factory boot (the loopback,
  // the WAN port's flags, the default route the lease replaces).
  EXPECT_EQ(refused_lines(trace_of(out)), qntest::Lines{});
}

// A factory boot, on the board without radios and on the board with
// them: no log line refuses a setting. Every value such a boot reads is the
// factory's (or the boot's own), so each refusal the report names by its
// key is the router refusing what it set itself.
TEST(VirtualRouter, FactoryBootRefusesNoValueOfItsOwn) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  for (bool radios : {false, true}) {
    SCOPED_TRACE(radios ? "radio board" : "factory board");
    qntest::Sandbox scratch;
    std::string out = run_router(scratch, "", radios);
    expect_stages_ran(out);
    // The report's problems, a refused value as "[<key>] <log line>".
    bool in_problems = false;
    for (const auto& l : qntest::lines(out)) {
      if (l.rfind("== ", 0) == 0) in_problems = l.rfind("== problems", 0) == 0;
      if (in_problems) {
        EXPECT_NE(l.rfind("      [", 0), 0u) << l;
      }
    }
    // The refusals that name no key are left-out values too.
    std::string trace = trace_of(out);
    ASSERT_FALSE(trace.empty()) << out;
    for (const auto& l : qntest::lines(trace))
      if (l.rfind("log ", 0) == 0) {
        EXPECT_EQ(l.find("left out"), std::string::npos) << l;
      }
  }
}

// Each sample router boots with no refusal but those a real kernel gives
// it too: a static WAN's gateway is set again by each of the boot's three
// route settings (after the VLANs, the LAN and the bridges) before the WAN
// port has its address, so the kernel has no default route to delete ("No
// such process") and cannot reach the gateway yet ("Network is
// unreachable"); the WAN's start then routes by it. A PPP WAN asks nothing
// of its link before pppd makes it, and nothing its link then refuses.
TEST(VirtualRouter, SampleRoutersHaveNoFalseRefusals) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  struct Case {
    const char* settings;
    bool radios;
    qntest::Lines refused;
  };
  const qntest::Lines no_default_yet = static_gateway_before_the_wan();
  const Case cases[] = {
      {"scripts/settings/static-wan.nv", false, no_default_yet},
      {"scripts/settings/vpn-servers.nv", false, no_default_yet},
      {"scripts/settings/home.nv", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    qntest::Sandbox scratch;
    std::string out = run_router(scratch, c.settings, c.radios);
    expect_stages_ran(out);
    EXPECT_EQ(refused_lines(trace_of(out)), c.refused);
  }
}

// The home router's PPPoE link comes up once the boot is over (the
// stand-in pppd reports it through ip-up): the WAN is up on ppp0 with the
// link's address, and the firewall translates the LAN towards ppp0.
TEST(VirtualRouter, PppoeWanComesUpOnPpp0) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  std::string out = run_router(scratch, "scripts/settings/home.nv", true);
  expect_stages_ran(out);
  std::string root = trace_path_of(out);
  ASSERT_FALSE(root.empty()) << out;
  root.resize(root.size() - std::string("/trace").size());
  EXPECT_EQ(qntest::host_file(root + "/sys/class/net/ppp0/ipaddr"), "192.0.2.10\n");
  EXPECT_NE(trace_of(out).find("\nlog wan: WAN is up. IP: 192.0.2.10\n"), std::string::npos);
  // One default route, on the link: pppd's own is replaced by the
  // completion's, by the peer.
  qntest::Lines defaults;
  for (const auto& l : qntest::lines(qntest::host_file(root + "/proc-table/routes")))
    if (l.rfind("default ", 0) == 0) defaults.push_back(l);
  EXPECT_EQ(defaults, qntest::Lines{"default via 192.0.2.1 dev ppp0"});
  std::string rules = qntest::host_file(root + "/tmp/.ipt");
  EXPECT_NE(rules.find("-A POSTROUTING -s 192.168.1.1/24 -o ppp0 -j SNAT --to-source 192.0.2.10\n"),
            std::string::npos)
      << rules;
}

// Every secret setting set (each value holds "qnsecret") and the services
// that use them on: the secrets reach their files, and none shows in the
// summary, the trace or the log (the trace's log lines).
TEST(VirtualRouter, NoSecretShowsInTheSummaryTheTraceOrTheLog) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  std::string out = run_router(scratch, "tests/sysinit/every_secret.nv", true);
  expect_stages_ran(out);
  std::string trace = trace_of(out);
  ASSERT_FALSE(trace.empty()) << out;
  std::string root = trace_path_of(out);
  root.resize(root.size() - std::string("/trace").size());
  for (const char* file : {"/tmp/pptpd/chap-secrets", "/tmp/snmpd.conf", "/tmp/openvpn/static.key",
                           "/tmp/chilli/fonusers.local", "/tmp/wlan0_hostap.conf"})
    EXPECT_NE(qntest::host_file(root + file).find("qnsecret"), std::string::npos) << file;
  for (const auto* text : {&out, &trace}) {
    auto at = text->find("qnsecret");
    EXPECT_EQ(at, std::string::npos)
        << (text == &out ? "the summary: " : "the trace: ")
        << text->substr(text->rfind('\n', at) + 1, 160);
  }
  EXPECT_NE(out.find("~ pptpd_auth                   (not shown) -> (not shown)"), std::string::npos);
}

// The VPN server, the hotspot gateway and OSPF routing on: the boot runs
// to the end with every daemon started and no secret in the summary.
TEST(VirtualRouter, VpnServerHotspotAndOspf) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  std::string out = run_router(scratch, "scripts/settings/hotspot-ospf.nv");
  expect_stages_ran(out);
  for (const char* launch :
       {"chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c "
        "/tmp/chilli/chilli.conf",
        "bird -c /tmp/bird/bird.conf",
        "/tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon"})
    EXPECT_NE(out.find(std::string(" ") + launch + "\n"), std::string::npos) << launch << "\n" << out;
  for (const char* file : {"/tmp/chilli/chilli.conf", "/tmp/chilli/ip-up.sh",
                           "/tmp/bird/bird.conf", "/tmp/openvpn/openvpn.conf"})
    EXPECT_NE(out.find(std::string("   ") + file + " "), std::string::npos) << file;
  for (const char* secret : {"radius-secret", "uam-secret", "ospf-key"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " shows";
  EXPECT_NE(out.find("~ chilli_pass                  (not shown) -> (not shown)"),
            std::string::npos)
      << out;
  // Every call point of the sequences is a real handler: the whole trace
  // has no line of a kind the sandbox does not document.
  std::string trace = trace_of(out);
  ASSERT_FALSE(trace.empty()) << out;
  EXPECT_EQ(trace.find("\npending "), std::string::npos);
  EXPECT_EQ(refused_lines(trace), static_gateway_before_the_wan());
}

}  // namespace
