// DHCP relay, multicast proxy and UPnP: the relay's and the proxy's whole
// files for the WAN kinds, and when each daemon is started, signalled or
// left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nvram.h"
#include "tests/common/sandbox.h"

namespace {

using Lines = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

// The fixture board with its LAN bridge, on factory settings and these.
void router(const qntest::Sandbox& sb, const Settings& extra) {
  // The bridge directory in sysfs is what marks br0 as a bridge. The test's own settings go in
  // after the factory defaults, so they win where both name a key.
  sb.add_board();
  sb.add_iface("br0");
  sb.write("/sys/class/net/br0/bridge/.keep", "");
  sb.load_defaults(qntest::Factory::table);
  sb.set_all(extra);
}

// The part of the relay's file shared by the WAN kinds, up to and including the line of the LAN
// bridge. Whole files are compared, so a changed tab or line order here fails each case.
const std::string kHead =
    "user\t\troot\ngroup\t\troot\nchroot\t\t/var/run/dhcp-fwd\nlogfile\t\t/tmp/dhcp-fwd/dhcp-fwd.log\n"
    "loglevel\t1\npidfile\t\t/var/run/dhcp-fwd.pid\nulimit core\t0\nulimit stack\t64K\n"
    "ulimit data\t32K\nulimit rss\t200K\nulimit nproc\t0\nulimit nofile\t0\nulimit as\t0\n"
    "if\tbr0\ttrue\tfalse\ttrue\n";
const std::string kTail = "name\tbr0\tws-c\nserver\tip\t192.0.2.67\n";

// Each case gets a fresh sandbox, and the expected file is kHead, one line for the interface
// facing the server, then kTail.
TEST(Dhcpfwd, ServerSideInterfaceForEachWan) {
  struct Case {
    Settings set;
    const char* server_if;
  };
  // PPPoE and PPTP go out by ppp0, while heartbeat and 3g expect ixp1 as DHCP does. A radio in sta
  // mode takes over as wlan0, and a dhcpfwd_ifname beats the interface derived from wan_proto.
  const std::vector<Case> cases = {
      {{{"wan_proto", "dhcp"}}, "ixp1"},
      {{{"wan_proto", "static"}, {"wlan0_mode", "sta"}}, "wlan0"},
      {{{"wan_proto", "pppoe"}}, "ppp0"},
      {{{"wan_proto", "pppoe"}, {"dhcpfwd_ifname", "vlan9"}}, "vlan9"},
      {{{"wan_proto", "pptp"}}, "ppp0"},
      {{{"wan_proto", "heartbeat"}}, "ixp1"},
      {{{"wan_proto", "3g"}}, "ixp1"},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    Settings s = {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "192.0.2.67"}};
    s.insert(s.end(), c.set.begin(), c.set.end());
    router(sb, s);
    // Drops what the setup recorded, so the trace holds only what starting the service does.
    sb.clear_trace();
    sb.service({"dhcpfwd", "start"});
    std::string want = kHead;
    want += std::string("if\t") + c.server_if + "\tfalse\ttrue\ttrue\n";
    want += kTail;
    EXPECT_EQ(sb.read("/tmp/dhcp-fwd/dhcp-fwd.conf"), want) << c.set.front().second;
    EXPECT_EQ(sb.get("lan_proto"), "static");
    EXPECT_EQ(sb.trace_lines({"exec"}), Lines{"exec dhcpfwd -c /tmp/dhcp-fwd/dhcp-fwd.conf"});
    EXPECT_EQ(sb.mode("/var/run/dhcp-fwd"), 0700u);
  }
}

TEST(Dhcpfwd, ClientBridgeOffOrNoServer) {
  // The address with a line break would add an if line of its own to the file, and the LAN name
  // with a space an extra field, so both must leave no file at all.
  const std::vector<Settings> cases = {
      {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "192.0.2.67"}, {"wlan0_mode", "wet"}},
      {{"dhcpfwd_enable", "0"}, {"dhcpfwd_ip", "192.0.2.67"}},
      {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "192.0.2.67\nif\tevil"}},
      {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "192.0.2.67"}, {"lan_ifname", "br0 evil"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    qntest::Sandbox sb;
    router(sb, cases[i]);
    sb.clear_trace();
    sb.service({"dhcpfwd", "start"});
    EXPECT_FALSE(sb.exists("/tmp/dhcp-fwd/dhcp-fwd.conf")) << i;
    EXPECT_EQ(sb.trace_lines({"exec"}), Lines{}) << i;
    // Only the case with the relay switched off, index 1, keeps lan_proto at dhcp; the others end
    // with static although no relay is launched. Reordering the cases breaks this check.
    EXPECT_EQ(sb.get("lan_proto"), i == 1 ? "dhcp" : "static") << i;
  }
}

TEST(Igmprt, UpstreamDownstreamsAndWhenItStarts) {
  struct Case {
    const char* what;
    Settings set;
    std::string file;
    bool launched;
  };
  // The upstream is ixp1 by default, ixp0 with an altnet for IPTV over VDSL, and ppp0 on the BNG
  // line even though tvnicfrom still names ixp0.
  const std::vector<Case> cases = {
      {"multicast blocked, no extra interface: a file, no proxy",
       {{"block_multicast", "1"}},
       "quickleave\nphyint ixp1 upstream  ratelimit 0  threshold 1\nphyint br0 disabled\n"
       "phyint br0:0 disabled\nphyint ixp0 disabled\nphyint lo disabled\n",
       false},
      {"LAN downstream; a routed interface marked for multicast",
       {{"block_multicast", "0"}, {"ixp0_bridged", "0"}, {"ixp0_multicast", "1"}},
       "quickleave\nphyint ixp1 upstream  ratelimit 0  threshold 1\n"
       "phyint br0 downstream  ratelimit 0  threshold 1\n"
       "phyint ixp0 downstream  ratelimit 0  threshold 1\nphyint lo disabled\n",
       true},
      {"VDSL with IPTV on its own interface",
       {{"dtag_vlan8", "1"}, {"wan_vdsl", "1"}, {"tvnicfrom", "ixp0"}, {"block_multicast", "0"}},
       "quickleave\nphyint ixp0 upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0\n"
       "phyint ixp1 disabled\nphyint br0 downstream  ratelimit 0  threshold 1\nphyint lo "
       "disabled\n",
       true},
      {"the BNG line keeps the WAN as upstream",
       {{"dtag_vlan8", "1"},
        {"wan_vdsl", "1"},
        {"dtag_bng", "1"},
        {"wan_proto", "pppoe"},
        {"wan_iface", "ppp0"},
        {"tvnicfrom", "ixp0"},
        {"block_multicast", "0"}},
       "quickleave\nphyint ppp0 upstream  ratelimit 0  threshold 1\n"
       "phyint br0 downstream  ratelimit 0  threshold 1\nphyint ixp1 disabled\nphyint lo "
       "disabled\n",
       true},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    router(sb, c.set);
    sb.clear_trace();
    sb.service({"igmprt", "start"});
    EXPECT_EQ(sb.read("/tmp/igmpproxy.conf"), c.file) << c.what;
    EXPECT_EQ(sb.trace_lines({"exec"}),
              c.launched ? Lines{"exec igmprt /tmp/igmpproxy.conf"} : Lines{})
        << c.what;
  }
  // A running proxy is left alone; a disabled WAN writes nothing.
  qntest::Sandbox sb;
  router(sb, {{"block_multicast", "0"}});
  sb.add_process("igmprt");
  sb.clear_trace();
  sb.service({"igmprt", "start"});
  EXPECT_EQ(sb.trace_lines({"exec", "kill"}), Lines{});
  sb.set("wan_proto", "disabled");
  // The marker text would be lost if a start with the WAN disabled rewrote the file.
  sb.write("/tmp/igmpproxy.conf", "old");
  sb.service({"igmprt", "start"});
  EXPECT_EQ(sb.read("/tmp/igmpproxy.conf"), "old");
  // Stopping must work while wan_proto is still disabled.
  sb.service({"igmprt", "stop"});
  EXPECT_FALSE(sb.process_running("igmprt"));
}

// The steps share one sandbox and build on each other: the process added for the second step is
// the one the third must terminate.
TEST(Upnp, SignalLaunchOrStop) {
  qntest::Sandbox sb;
  router(sb, {{"upnp_enable", "1"}});
  sb.clear_trace();
  sb.service({"upnp", "start"});
  // The signal is traced before the launch even though no upnp process was added yet; the launch
  // follows because none is running.
  EXPECT_EQ(sb.trace_lines({"exec", "kill"}), (Lines{"kill USR1 upnp", "exec upnp -D -W ixp1"}));

  sb.add_process("upnp");
  sb.clear_trace();
  sb.service({"upnp", "start"});
  EXPECT_EQ(sb.trace_lines({"exec", "kill"}), Lines{"kill USR1 upnp"})
      << "a running daemon is signalled";
  EXPECT_TRUE(sb.process_running("upnp"));

  sb.set("upnp_enable", "0");
  // The pid file is planted so that its removal can be seen: a start with upnp_enable at 0 acts as
  // a stop.
  sb.write("/tmp/bcmupnp.pid", "100\n");
  sb.clear_trace();
  sb.service({"upnp", "start"});
  EXPECT_EQ(sb.trace_lines({"kill"}), Lines{"kill TERM upnp"});
  EXPECT_FALSE(sb.exists("/tmp/bcmupnp.pid"));

  sb.set("upnp_enable", "1");
  sb.set("wan_proto", "disabled");
  sb.clear_trace();
  sb.service({"upnp", "start"});
  EXPECT_EQ(sb.trace_lines({"exec", "kill"}), Lines{});
}

}  // namespace
