// The WAN against a real kernel, in private network namespaces: the route
// and rule lines the WAN runs, the lease route helper /etc/cidrroute.sh
// with the real `ip`, and a whole DHCP WAN with a real DHCP server (Debian's
// dnsmasq in an "ISP" namespace) and a real client (BusyBox udhcpc) on the
// live backend. Needs root; skipped with the reason otherwise. Traffic stays
// inside the namespaces the test made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/live.h"
#include "tests/common/sandbox.h"
#include "tests/wan/wan_fixture.h"

namespace {

using qntest::host;

using want::Lines;

const std::string kHelper = std::string(QN_SOURCE_DIR) + "/wan/cidrroute.sh";

TEST(LiveRoutes, LeaseRouteListsThroughTheHelper) {
  qntest::NetNs ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  ASSERT_EQ(ns.exec("ip link add eth1 type veth peer name eth1p && ip addr add 192.0.2.2/24 dev eth1 && "
                    "ip link set eth1p up && "
                    "ip link set eth1 up && "
                    "ip link add eth2 type veth peer name eth2p && ip addr add 10.9.0.2/24 dev eth2 && "
                    "ip link set eth2p up && ip link set eth2 up"),
            0);
  qntest::Sandbox sb;  // a scratch directory for the lists
  struct Case {
    std::string list;
    Lines routes;  // `ip -4 route show` without the links' own routes
  } cases[] = {
      // One pair a line, as the route list file is written.
      {"interface eth1\n10.0.0.0/8 192.0.2.1\n172.16.0.0/12 192.0.2.1\n",
       {"10.0.0.0/8 via 192.0.2.1 dev eth1", "172.16.0.0/12 via 192.0.2.1 dev eth1"}},
      // Several on one line, a default route, a route on the link itself.
      {"interface eth1 0.0.0.0/0 192.0.2.1 198.51.100.0/24 0.0.0.0",
       {"default via 192.0.2.1 dev eth1", "198.51.100.0/24 dev eth1 scope link"}},
      // What a hostile server sends is left out; the good pair stays.
      {"interface eth1\n10.1.0.0/16 192.0.2.1;reboot $(reboot)/8 192.0.2.1 10.2.0.0/33 192.0.2.1 "
       "-x/8 192.0.2.1 10.3.0.0/16 192.0.2.1",
       {"10.3.0.0/16 via 192.0.2.1 dev eth1"}},
      // Without a usable interface no route is on a link; the gateway's
      // own link carries the others.
      {"interface -x\n10.4.0.0/16 192.0.2.1 198.51.100.0/24 0.0.0.0",
       {"10.4.0.0/16 via 192.0.2.1 dev eth1"}},
      {"10.5.0.0/16 192.0.2.1 198.51.100.0/24 0.0.0.0", {"10.5.0.0/16 via 192.0.2.1 dev eth1"}},
  };
  for (const auto& c : cases) {
    sb.write("/list", c.list);
    ns.exec("ip route flush dev eth1 proto boot; ip route flush dev eth1 proto static; "
            "ip route flush dev eth2 proto boot; ip route flush dev eth2 proto static");
    std::string out;
    // The caller's own $interface (another link, as when the WAN's lease
    // event installs the television list) is not the list's.
    ns.exec("interface=eth2 sh " + kHelper + " " + sb.path("/list"), &out);
    ns.exec("ip -4 route show | grep -v 'proto kernel' | sed 's/ *$//'", &out);
    EXPECT_EQ(qntest::lines(out), c.routes) << c.list;
  }
}

// The ip and route lines set_routes and duallink run, each run for real.
TEST(LiveRoutes, SetRoutesAndDuallinkLinesAreWhatIpTakes) {
  qntest::NetNs ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  ASSERT_EQ(ns.exec("for i in eth1 wlan0 wlan1 br0; do ip link add $i type veth peer name $i.p; "
                    "ip link set $i.p up; "
                    "ip link set $i up; done; ip addr add 198.51.100.2/24 dev eth1; "
                    "ip addr add 10.10.0.5/24 dev wlan0; ip addr add 10.20.0.5/24 dev wlan1"),
            0);
  qntest::Sandbox sb;
  want::board(sb, {{"wan_proto", "static"},
                   {"wan_gateway", "198.51.100.1"},
                   {"static_route",
                    "192.168.5.0:255.255.255.0:198.51.100.1:0:any "
                    "10.99.0.0:255.255.0.0:0.0.0.0:5:eth1:x:1f:198.51.100.2:link:100:1400:1360 "
                    "0.0.0.0:0.0.0.0:198.51.100.7:0:eth1:x:4:::200"},
                   {"pbr_rule", "82:10.0.0.0/24::::::100 a8:::50::0x10::100"},
                   {"duallink", "master"},
                   {"wlan0_ipaddr", "10.10.0.5"},
                   {"wlan0_netmask", "255.255.255.0"},
                   {"wlan0_duallink_parent", "10.10.0.1"},
                   {"wlan1_ipaddr", "10.20.0.5"},
                   {"wlan1_netmask", "255.255.255.0"},
                   {"wlan1_duallink_parent", "10.20.0.1"}});
  sb.clear_trace();
  sb.service({"set_routes", "start"});
  sb.service({"duallink", "start"});
  Lines cmds;
  for (const auto& l : sb.trace_lines({"exec"}))
    if (l.starts_with("exec ip ") || l.starts_with("exec route ")) cmds.push_back(l.substr(5));
  EXPECT_EQ(cmds, (Lines{
                      "route del default",
                      "route add default gw 198.51.100.1",
                      "ip route add to 192.168.5.0/24 via 198.51.100.1",
                      "ip route add to 10.99.0.0/16 dev eth1 metric 5 src 198.51.100.2 scope link "
                      "table 100 mtu 1400 advmss 1360",
                      "ip route add to 0.0.0.0/0 via 198.51.100.7 dev eth1 table 200",
                      "ip rule del from 10.0.0.0/24 table 100",
                      "ip rule add from 10.0.0.0/24 table 100",
                      "ip rule del priority 50 fwmark 0x10 table 100",
                      "ip rule add priority 50 fwmark 0x10 table 100",
                      "ip route flush table 100",
                      "ip route flush table 200",
                      "ip rule del fwmark 1 table 200",
                      "ip route add 10.10.0.0/24 dev wlan0 src 10.10.0.5 table 100",
                      "ip route add default via 10.10.0.1 dev wlan0 table 100",
                      "ip route add 10.20.0.0/24 dev wlan1 src 10.20.0.5 table 200",
                      "ip route add default via 10.20.0.1 dev wlan1 table 200",
                      "ip rule add fwmark 1 table 200",
                  }));
  // Against the kernel, in order; deletions of what is not there may fail.
  for (const auto& c : cmds) {
    std::string out;
    int st = ns.exec(c, &out);
    const bool is_del = c.find(" del ") != std::string::npos;
    if (is_del) {
      EXPECT_TRUE(st == 0 || out.find("No such") != std::string::npos ||
                  out.find("Cannot find") != std::string::npos)
          << c << ": " << out;
    } else {
      EXPECT_EQ(st, 0) << c << ": " << out;
    }
  }
  std::string out;
  ns.exec("ip rule show", &out);
  EXPECT_NE(out.find("from all fwmark 0x1 lookup 200"), std::string::npos) << out;
  ns.exec("ip route show table 200", &out);
  EXPECT_NE(out.find("default via 10.20.0.1 dev wlan1"), std::string::npos) << out;
  // This kernel has no sit or gre tunnels: the 6in4 lines are checked in the
  // sandbox only (RoutesSandbox.SixInFourTunnel).
}

// The DHCP WAN for real: dnsmasq serves a lease in the ISP namespace, the
// router namespace runs `service wan_boot start` on the live backend with
// BusyBox's udhcpc, whose event script is the program itself. The router
// side runs in one private mount namespace (its own /tmp and /run; /sbin/rc
// is the built program, module tools and the LAN's daemons do nothing) and
// reports what it saw.
TEST(LiveDhcp, LeaseRenewAndRelease) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network and mount namespaces";
  for (const char* tool : {"busybox", "dnsmasq", "unshare", "route"})
    if (host(std::string("command -v ") + tool + " >/dev/null") != 0)
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
  qntest::NetNs isp;
  qntest::NetNs rtr;
  if (!isp.skip_reason().empty()) GTEST_SKIP() << isp.skip_reason();
  ASSERT_EQ(host("ip link add qnwa" + std::to_string(::getpid()) + " netns " + isp.name() +
                 " type veth peer name eth1 netns " + rtr.name()),
            0);
  const std::string ispif = "qnwa" + std::to_string(::getpid());
  ASSERT_EQ(isp.exec("ip addr add 192.0.2.1/24 dev " + ispif + " && ip link set " + ispif + " up"),
            0);
  qntest::Sandbox scratch;
  const std::string dir = scratch.root();
  ASSERT_EQ(isp.exec("dnsmasq --port=0 --bind-interfaces --interface=" + ispif +
                     " --dhcp-range=192.0.2.50,192.0.2.50,255.255.255.0,120 "
                     "--dhcp-option=3,192.0.2.1 --dhcp-option=6,192.0.2.53 "
                     "--dhcp-option=15,isp.example --dhcp-leasefile=" + dir + "/leases "
                     "--pid-file=" + dir + "/dnsmasq.pid --conf-file=/dev/null"),
            0);
  const std::string bin = QN_BUILD_DIR;
  const std::string router = std::string(QN_SOURCE_DIR) + "/tests/wan/live_router.sh";
  std::string out;
  int st = rtr.exec("unshare --mount --uts --pid --fork --mount-proc --propagation private sh " + router + " " + bin, &out);
  isp.exec("kill $(cat " + dir + "/dnsmasq.pid)");
  ASSERT_EQ(st, 0) << out;
  Lines l = qntest::lines(out);
  auto section = [&](const std::string& name) {
    Lines s;
    bool in = false;
    for (const auto& x : l) {
      if (x.starts_with("== ")) in = x == "== " + name;
      else if (in) s.push_back(x);
    }
    return s;
  };
  const Lines bound = section("bound");
  EXPECT_EQ(bound, (Lines{"wanup=1", "wan_ipaddr=192.0.2.50", "wan_netmask=255.255.255.0",
                          "wan_gateway=192.0.2.1", "wan_get_dns=192.0.2.53",
                          "wan_get_domain=isp.example", "wan_lease=120", "dhcpc_done=1",
                          "addr=192.0.2.50/24", "route=default via 192.0.2.1 dev eth1",
                          "resolv=nameserver 192.0.2.53", "resolv=search isp.example",
                          bound.empty() ? "" : bound.back()}))
      << out;
  const Lines renew = section("renew");
  ASSERT_EQ(renew.size(), bound.size()) << out;
  // The same lease again: the keys and the routes as they were, a later expiry.
  EXPECT_EQ(Lines(renew.begin(), renew.end() - 1), Lines(bound.begin(), bound.end() - 1)) << out;
  EXPECT_GT(std::stol(renew.back().substr(8)), std::stol(bound.back().substr(8))) << out;
  const Lines release = section("release");
  EXPECT_EQ(Lines(release.begin(), release.begin() + 7),
            (Lines{"wanup=0", "wan_ipaddr=0.0.0.0", "wan_netmask=0.0.0.0", "wan_gateway=0.0.0.0",
                   "wan_get_dns=", "wan_get_domain=isp.example", "wan_lease=0"}))
      << out;
  for (const auto& x : release) EXPECT_FALSE(x.starts_with("addr=")) << out;
}

// A PPP WAN's rule file loaded into a kernel: the file the program writes
// once pppd's ip-up has run, on a board with a stock kernel, loaded in a
// router namespace where a veth pair stands for the PPP link (ppp0, towards
// the provider and the Internet) and another for the Ethernet port under it
// (eth1, on the provider's access network, with the dual-access address).
// Both provider sides route the LAN's network to the router, as a hostile
// provider network may. Nothing from there opens a connection to a LAN
// host, and what the LAN sends leaves with the WAN address.
TEST(LivePppWan, FirewallOnTheLinkClosesTheLanAndTranslates) {
  qntest::NetNs router, lan, isp, access;
  if (!router.skip_reason().empty()) GTEST_SKIP() << router.skip_reason();
  ASSERT_TRUE(lan.skip_reason().empty() && isp.skip_reason().empty() &&
              access.skip_reason().empty());
  const std::string& r = router.name();
  for (const auto& cmd :
       {"ip link add br0 netns " + r + " type veth peer name eth0 netns " + lan.name(),
        "ip link add ppp0 netns " + r + " type veth peer name eth0 netns " + isp.name(),
        "ip link add eth1 netns " + r + " type veth peer name eth0 netns " + access.name()})
    ASSERT_EQ(host(cmd), 0) << cmd;
  for (const auto& [ns, cmd] : std::initializer_list<std::pair<const qntest::NetNs*, std::string>>{
           {&router, "ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up"},
           {&router, "ip addr add 100.64.1.2/32 peer 100.64.0.1 dev ppp0 && ip link set ppp0 up"},
           {&router, "ip addr add 192.0.2.10/24 dev eth1 && ip link set eth1 up"},
           {&router, "ip route add default via 100.64.0.1 dev ppp0"},
           {&router, "sysctl -qw net.ipv4.ip_forward=1"},
           {&lan, "ip addr add 192.168.1.100/24 dev eth0 && ip link set eth0 up"},
           {&lan, "ip route add default via 192.168.1.1"},
           {&isp, "ip addr add 100.64.0.1/32 peer 100.64.1.2 dev eth0 && ip link set eth0 up"},
           {&isp, "ip addr add 198.51.100.1/32 dev lo"},
           {&isp, "ip route add 192.168.1.0/24 via 100.64.1.2"},
           {&access, "ip addr add 192.0.2.1/24 dev eth0 && ip link set eth0 up"},
           {&access, "ip route add 192.168.1.0/24 via 192.0.2.10"}})
    ASSERT_EQ(ns->exec(cmd), 0) << cmd;

  // pppoe_dual also asks the port under the link: a host of the access
  // network is not let in either.
  for (const char* proto : {"pppoe", "pppoe_dual"}) {
    qntest::Sandbox sb;
    for (const char* i : {"ppp0", "eth1", "br0"}) sb.add_iface(i);
    sb.write("/etc/board", "netfilter=none\n");
    sb.write("/tmp/ppp/.keep", "");
    pppt::settings(sb, {{"wan_proto", proto}, {"wan_ifname", "eth1"}});
    ASSERT_EQ(sb.run("ipup", {"ppp0", "/dev/ttyS0", "0", "100.64.1.2", "100.64.0.1", ""},
                     {{"IFNAME", "ppp0"}, {"IPLOCAL", "100.64.1.2"}, {"IPREMOTE", "100.64.0.1"}})
                  .status,
              0);
    std::string err;
    ASSERT_EQ(router.restore(sb.read("/tmp/.ipt"), &err), 0) << proto << ": " << err;

    EXPECT_EQ(qntest::tcp_attempt(isp, lan, "192.168.1.100", 7001), "") << proto;
    if (std::string_view(proto) == "pppoe_dual") {
      EXPECT_EQ(qntest::tcp_attempt(access, lan, "192.168.1.100", 7001), "") << proto;
    }
    EXPECT_EQ(qntest::tcp_attempt(lan, isp, "198.51.100.1", 7000), "100.64.1.2") << proto;
  }
}

// L2TP over DHCP: the lease's bound event makes the host route to the
// L2TP server and dials at once. The program's `ip` commands reach a real
// kernel in a namespace (a fake `ip` in the sandbox hands them over), and
// the fake xl2tpd, started just before the connect request, asks that
// kernel for the way to the server. Without a default route on the
// underlay (none is made there) the host route is the only way.
TEST(LiveL2tp, TheRouteToTheServerStandsWhenTheDialStarts) {
  qntest::NetNs ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  ASSERT_EQ(ns.exec("ip link add eth1 type veth peer name eth1p && ip link set eth1p up && "
                    "ip addr add 203.0.113.10/24 dev eth1 && ip link set eth1 up"),
            0);
  qntest::Sandbox sb;
  sb.add_iface("eth1");
  pppt::settings(sb, {{"wan_proto", "l2tp"}, {"l2tp_use_dhcp", "1"}, {"wan_ifname", "eth1"},
                      {"l2tp_server_name", "10.1.1.1"}, {"ppp_username", "u"},
                      {"ppp_passwd", "p"}});
  const std::string in_ns = "ip netns exec " + ns.name() + " ";
  sb.add_fake("ip", "exec " + in_ns + "ip \"$@\"\n");
  sb.add_fake("xl2tpd", in_ns + "ip route get 10.1.1.1 >\"$QUENLIT_ROOT/route-at-dial\" 2>&1\n");
  ASSERT_EQ(want::dhcp_event(sb, "bound",
                             {{"interface", "eth1"}, {"ip", "203.0.113.10"},
                              {"subnet", "255.255.255.0"}, {"router", "203.0.113.1"},
                              {"dns", "198.51.100.53"}, {"lease", "3600"}})
                .status,
            0);
  const std::string at_dial = sb.read("/route-at-dial");
  EXPECT_TRUE(at_dial.starts_with("10.1.1.1 via 203.0.113.1 dev eth1")) << at_dial;
  // The connect request follows the daemon's start.
  Lines dial = want::lines_of(sb, {"exec", "fifo"});
  auto xl2tpd = std::find(dial.begin(), dial.end(), "exec xl2tpd");
  ASSERT_NE(xl2tpd, dial.end());
  ASSERT_NE(xl2tpd + 1, dial.end());
  EXPECT_TRUE(xl2tpd[1].starts_with("fifo /var/run/xl2tpd/l2tp-control")) << xl2tpd[1];
  std::string routes;
  ns.exec("ip -4 route show 10.1.1.1", &routes);
  EXPECT_EQ(routes, "10.1.1.1 via 203.0.113.1 dev eth1 \n");
}

}  // namespace
