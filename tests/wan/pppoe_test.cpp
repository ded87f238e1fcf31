// PPPoE links: the whole options file of both access variants, the VDSL
// VLANs, the order of what a start runs, the on-demand wait, the pppoecd
// client and the stops.
#include <gtest/gtest.h>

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

constexpr const char* kOptions = "/tmp/ppp/options.pppoe";

// The lines of every file under the base settings, from the compression
// choice to the account.
const std::string kMiddle =
    "noccp\nnomppc\nnoipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n"
    "nomppe\nusepeerdns\nuser 'isp-user@example.net'\npassword 'pa ss'\ndefault-asyncmap\n";
const std::string kPersist =
    "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n";

const Settings kBase = {{"wan_proto", "pppoe"},
                        {"wan_ifname", "eth1"},
                        {"ppp_username", "isp-user@example.net"},
                        {"ppp_passwd", "pa ss"},
                        {"ppp_idletime", "5"},
                        {"ppp_redialperiod", "30"}};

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
  const std::string head = "plugin /usr/lib/rp-pppoe.so\n\nnic-eth1\n";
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
    EXPECT_EQ(r.mode, 0600u) << c.what;
  }
}

TEST(PppoeOptions, DualAccessWholeFile) {
  qntest::Sandbox sb;
  sb.add_iface("eth1");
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
  ASSERT_GE(e.size(), 5u);
  EXPECT_EQ(e[4], "exec /tmp/ppp/redial 30");
  e.resize(4);
  EXPECT_EQ(e, (Lines{"ifaddr eth1 192.0.2.10 255.255.255.0", "ifflags eth1 0x1043",
                      pppt::kPppModules, "exec pppd file " + std::string(kOptions)}));
}

}  // namespace
