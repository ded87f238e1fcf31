// Route and tunnel lines that this kernel cannot take (no sit device) or
// that need a WAN up first: checked as the commands the sandbox records.
#include <gtest/gtest.h>

#include <string>

#include "tests/wan/wan_fixture.h"
#include "wan/internal.h"

namespace {

using want::Lines;

TEST(RoutesSandbox, SixInFourTunnel) {
  qntest::Sandbox sb;
  // ipv6_mtu is blank, so the tunnel takes wan_mtu less the 20 bytes of the outer IPv4 header:
  // 1492 - 20 = 1472.
  want::board(sb, {{"wan_proto", "static"},
                   {"wan_ipaddr", "198.51.100.2"},
                   {"ipv6_typ", "ipv6in4"},
                   {"ipv6_tun_end_ipv4", "192.0.2.99"},
                   {"ipv6_tun_client_addr", "2001:db8::2"},
                   {"ipv6_tun_client_addr_pref", "64"},
                   {"ipv6_prefix", "2001:db8:5::"},
                   {"ipv6_pf_len", "48"},
                   {"ipv6_mtu", ""},
                   {"wan_mtu", "1492"},
                   {"lan_ifname", "br0"}});
  {
    // The tunnel routine is called directly in the test process, not through a service run; the
    // block ends the guard before the trace is read.
    qntest::InProcess in{sb};
    ipv6_tunnel_up("eth1");
  }
  // The whole list is compared, so order counts and an extra command fails. The delete comes first
  // because an add is refused while a tunnel of that name exists, and the route comes last because
  // its device must be up. The LAN prefix is put on br0 as it stands, with its own length.
  EXPECT_EQ(want::runs_of(sb, "ip"),
            (Lines{"exec ip tunnel del ip6tun",
                   "exec ip tunnel add ip6tun mode sit ttl 64 local 198.51.100.2 remote 192.0.2.99",
                   "exec ip link set ip6tun mtu 1472", "exec ip link set ip6tun up",
                   "exec ip -6 addr add 2001:db8::2/64 dev ip6tun",
                   "exec ip -6 addr add 2001:db8:5::/48 dev br0",
                   "exec ip -6 route add 2000::/3 dev ip6tun"}));
}

TEST(RoutesSandbox, NativeIpv6LanAddressFromThePrefix) {
  qntest::Sandbox sb;
  // With ipv6_addr blank and a prefix length of 0, the LAN address is still formed: "2001:db8:1::"
  // gains a final 1 and falls back to /64.
  want::board(sb, {{"wan_proto", "static"},
                   {"wan_ipaddr", "198.51.100.2"},
                   {"wan_netmask", "255.255.255.0"},
                   {"ipv6_enable", "1"},
                   {"ipv6_typ", "ipv6native"},
                   {"ipv6_addr", ""},
                   {"ipv6_prefix", "2001:db8:1::"},
                   {"ipv6_pf_len", "0"},
                   {"lan_ifname", "br0"}});
  {
    qntest::InProcess in{sb};
    wan_done("eth1");
  }
  Lines v6;
  // Both patterns are needed: the default route is added without -6 and is recognised only by its
  // "::".
  for (const auto& l : want::runs_of(sb, "ip"))
    if (l.find("-6") != std::string::npos || l.find("::") != std::string::npos) v6.push_back(l);
  EXPECT_EQ(v6, (Lines{"exec ip -6 addr flush scope global",
                       "exec ip -6 addr add 2001:db8:1::1/64 dev br0",
                       "exec ip route add ::/0 dev eth1 metric 2048"}));
  // The value 2 makes Linux accept router advertisements even while it forwards; 1 would stop
  // working on a router.
  EXPECT_EQ(sb.trace_lines({"shell"})[0], "shell echo 2 > /proc/sys/net/ipv6/conf/eth1/accept_ra");
}

TEST(RoutesSandbox, HostileRouteSettingsNeverAddAWord) {
  qntest::Sandbox sb;
  want::board(sb, {{"wan_proto", "static"},
                   {"wan_gateway", "198.51.100.1; reboot"},
                   {"lan_gateway", "$(reboot)"},
                   {"static_route",
                    "10.0.0.0:255.0.0.0:1.2.3.4:0:any:x:4:::main\\ 5 "
                    "10.1.0.0:255.255.0.0:1.2.3.4:x:any "
                    "10.2.0.0:255.255.0.0:1.2.3.4:0:eth1:x:2::-blackhole"},
                   {"pbr_rule", "2:-blackhole 4::10.0.0.0/8"}});
  sb.clear_trace();
  sb.service({"set_routes", "start"});
  // A blank ends an entry: "main\\" stays one word of its own.
  EXPECT_EQ(want::runs_of(sb, "ip"), (Lines{"exec ip route add to 10.0.0.0/8 via 1.2.3.4 table 'main\\'",
                                            "exec ip rule del to 10.0.0.0/8",
                                            "exec ip rule add to 10.0.0.0/8"}));
  // Not even the delete of the default route runs, so unusable gateways leave the present one in
  // place.
  EXPECT_EQ(want::runs_of(sb, "route"), Lines{});
}

}  // namespace
