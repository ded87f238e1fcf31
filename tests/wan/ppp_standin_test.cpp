// A PPP WAN in the sandbox comes up as on a router: the boot starts the
// link's daemons (the stand-ins of scripts/wan-standins.sh that `make run`
// installs too), they make the ppp unit and report the link through
// /tmp/ppp/ip-up once the boot is over, and the completion that follows
// builds the firewall towards the PPP interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/common/lines.h"
#include "tests/common/live.h"
#include "tests/common/sandbox.h"

namespace {

// The boot of `make run`, then the stand-ins' reports (bounded).
void boot_and_settle(const qntest::Sandbox& sb) {
  std::string cmd =
      "'" QN_SOURCE_DIR "/scripts/wan-standins.sh' '" + sb.root() + "' '" QN_BUILD_DIR "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* stage : {"devinit", "sysinit", "post_sysinit", "init_start"})
    ASSERT_EQ(sb.service({stage, "start"}).status, 0) << stage;
  sb.write("/.boot-done", "");
  for (int i = 0; i < 200; ++i) {
    std::string left = sb.path("/.pending");
    std::string ls = "[ -z \"$(ls -A '" + left + "' 2>/dev/null)\" ]";
    if (std::system(ls.c_str()) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the stand-ins never reported";
}

TEST(PppStandIns, EachPppWanComesUpOnPpp0) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  struct Case {
    const char* proto;
    qntest::Settings settings;
    const char* default_route;
    // What a real kernel refuses too: a route deleted that was never made.
    qntest::Lines refused;
  };
  // A static underlay for the tunnels, on the board's WAN port.
  const qntest::Settings underlay = {{"wan_ipaddr", "203.0.113.10"},
                                     {"wan_netmask", "255.255.255.0"}};
  const Case cases[] = {
      {"pppoe", {}, "default via 192.0.2.1 dev ppp0", {}},
      // The PPTP completion routes by the link's own address.
      // The PPTP and L2TP completions route by the link's own address; the
      // server's route stays on the port (the one on ppp0 that is deleted
      // was never made).
      {"pptp",
       {{"pptp_use_dhcp", "0"},
        {"pptp_server_name", "198.51.100.7"},
        {"pptp_wan_gateway", "203.0.113.1"}},
       "default via 192.0.2.10 dev ppp0",
       {"refused ip 192.0.2.1/32: no such route", "refused ip 198.51.100.7/32: no such route"}},
      {"l2tp",
       {{"l2tp_use_dhcp", "0"},
        {"l2tp_server_name", "198.51.100.8"},
        {"l2tp_wan_gateway", "203.0.113.1"}},
       "default via 192.0.2.10 dev ppp0",
       {"refused ip 192.0.2.1/32: no such route"}},
      // The lease's default route on the port gives way to the link's, also
      // for a link on demand (which would retry a refused one).
      {"pppoe_dual",
       {{"pptp_use_dhcp", "1"}},
       "default via 192.0.2.1 dev ppp0",
       {"refused route default: no such route"}},
      {"pppoe_dual",
       {{"pptp_use_dhcp", "1"}, {"ppp_demand", "1"}},
       "default via 192.0.2.1 dev ppp0",
       {"refused route default: no such route"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proto);
    qntest::Sandbox sb;
    sb.add_board();
    sb.load_defaults(qntest::Factory::table);
    qntest::Settings s = {
        {"wan_proto", c.proto}, {"ppp_username", "user@isp.example"}, {"ppp_passwd", "not-shown"}};
    s.insert(s.end(), underlay.begin(), underlay.end());
    s.insert(s.end(), c.settings.begin(), c.settings.end());
    sb.set_all(s);
    boot_and_settle(sb);

    EXPECT_EQ(sb.get("wanup"), "1");
    EXPECT_EQ(sb.get("pppd_pppifname"), "ppp0");
    EXPECT_EQ(sb.read("/sys/class/net/ppp0/ipaddr"), "192.0.2.10\n");
    EXPECT_EQ(sb.read("/sys/class/net/ppp0/dstaddr"), "192.0.2.1\n");
    EXPECT_EQ(sb.get("wan_get_dns"), "198.51.100.53 198.51.100.54");
    // One default route, on the link.
    qntest::Lines defaults;
    for (const auto& l : qntest::lines(sb.read("/proc-table/routes")))
      if (l.rfind("default ", 0) == 0) defaults.push_back(l);
    EXPECT_EQ(defaults, qntest::Lines{c.default_route}) << sb.read("/proc-table/routes");
    // The LAN's connections leave translated to the link's address.
    EXPECT_NE(sb.read("/tmp/.ipt").find("-o ppp0 -j SNAT --to-source 192.0.2.10\n"),
              std::string::npos)
        << sb.read("/tmp/.ipt");
    EXPECT_EQ(sb.trace_lines({"refused"}), c.refused);
  }
}

}  // namespace
