// The DHCP WAN: the client's argument vector, the lease events through the
// event link, the state keys they leave, and what the completion builds.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nvram.h"
#include "tests/wan/wan_fixture.h"
#include "wan/internal.h"

namespace {

using want::Lines;

// Follows one lease through its life in a single sandbox, so each step starts from the state the
// previous one left. The trace is cleared between steps to show only what the latest event did.
TEST(DhcpWan, BootLeaseAndCompletionThenRenewAndRelease) {
  qntest::Sandbox sb;
  want::board(sb, {{"wan_hostname", "rtr"}});
  EXPECT_EQ(sb.service({"wan_boot", "start"}).status, 0);
  EXPECT_EQ(want::runs_of(sb, "udhcpc"),
            Lines{"exec udhcpc -i eth1 -p /var/run/udhcpc.pid -s /tmp/udhcpc -O routes -O "
                  "msstaticroutes -O staticroutes -x hostname:rtr"});
  EXPECT_EQ(sb.get("wan_ipaddr"), "");  // cleared while the client starts
  EXPECT_EQ(sb.get("wan_hwaddr"), "02:00:5E:10:00:11");  // one above the system MAC

  sb.clear_trace();
  EXPECT_EQ(want::dhcp_event(sb, "bound").status, 0);
  EXPECT_EQ(sb.get("wan_ipaddr"), "198.51.100.20");
  EXPECT_EQ(sb.get("wan_netmask"), "255.255.255.0");
  EXPECT_EQ(sb.get("wan_gateway"), "198.51.100.1");
  EXPECT_EQ(sb.get("wan_get_dns"), "192.0.2.53 192.0.2.54");
  EXPECT_EQ(sb.get("wan_get_domain"), "isp.example");
  EXPECT_EQ(sb.get("wan_lease"), "3600");
  EXPECT_EQ(sb.get("dhcpc_done"), "1");
  EXPECT_EQ(sb.get("wan_iface"), "eth1");
  EXPECT_EQ(sb.get("wanup"), "1");
  // The expiry is the uptime plus the lease time: 1000 + 3600 = 4600.
  EXPECT_EQ(sb.read("/tmp/udhcpc.expires"), "4600");
  EXPECT_EQ(sb.read("/tmp/.wanuptime"), "1000");
  EXPECT_EQ(sb.read("/tmp/resolv.dnsmasq"), "nameserver 192.0.2.53\nnameserver 192.0.2.54\n");
  // The address on the interface, then the completion's routes in order.
  EXPECT_EQ(want::lines_of(sb, {"ifaddr", "ifflags"}),
            (Lines{"ifaddr eth1 198.51.100.20 255.255.255.0", "ifflags eth1 0x1043"}));
  // runs_of picks out one program at a time, so the order is checked within the ip calls and
  // within the route calls, but not between the two.
  EXPECT_EQ(want::runs_of(sb, "ip"), (Lines{"exec ip -4 route show default dev eth1",
                                            "exec ip route add 0.0.0.0/0 via 198.51.100.1 dev eth1"}));
  EXPECT_EQ(want::runs_of(sb, "route"),
            (Lines{"exec route del default", "exec route add default gw 198.51.100.1"}));
  // The firewall built after the completion translates towards the WAN face.
  const std::string ipt = sb.read("/tmp/.ipt");
  EXPECT_NE(ipt.find("-o eth1 -j SNAT --to-source 198.51.100.20"), std::string::npos)
      << ipt;

  // A renewal with the same lease: only the lease time is written again.
  sb.clear_trace();
  // The clock moves on so that a rewritten expiry can be told from the old one: 2000 + 3600 =
  // 5600, where an untouched file would still say 4600.
  sb.write("/proc/uptime", "2000.00 0\n");
  EXPECT_EQ(want::dhcp_event(sb, "renew").status, 0);
  EXPECT_EQ(sb.read("/tmp/udhcpc.expires"), "5600");
  EXPECT_EQ(sb.get("dhcpc_done"), "1");
  EXPECT_EQ(want::lines_of(sb, {"exec", "ifaddr"}), Lines{});
  EXPECT_EQ(sb.trace_lines({"shell"}), Lines{"shell /etc/cidrroute.sh /tmp/udhcpstaticroutes"});

  // A new address on renewal runs the completion again.
  auto moved = want::kLease;
  moved["ip"] = "198.51.100.21";
  sb.clear_trace();
  EXPECT_EQ(want::dhcp_event(sb, "renew", moved).status, 0);
  EXPECT_EQ(sb.get("wan_ipaddr"), "198.51.100.21");
  EXPECT_EQ(want::lines_of(sb, {"ifaddr"}), Lines{"ifaddr eth1 198.51.100.21 255.255.255.0"});

  // Release.
  sb.clear_trace();
  EXPECT_EQ(want::dhcp_event(sb, "deconfig", {{"interface", "eth1"}}).status, 0);
  EXPECT_EQ(sb.get("wan_ipaddr"), "0.0.0.0");
  EXPECT_EQ(sb.get("wan_netmask"), "0.0.0.0");
  EXPECT_EQ(sb.get("wan_gateway"), "0.0.0.0");
  EXPECT_EQ(sb.get("wan_get_dns"), "");
  EXPECT_EQ(sb.get("wan_lease"), "0");
  EXPECT_EQ(sb.read("/tmp/udhcpc.expires"), "2000");
  EXPECT_EQ(want::lines_of(sb, {"ifaddr"}), Lines{"ifaddr eth1 0.0.0.0 ''"});
}

TEST(DhcpWan, ClientArgumentVectors) {
  // One row of settings and the arguments they must add. An empty pidfile means the usual one; the
  // second and third rows have equal settings, so the pid file alone decides that the television
  // client gets no extras.
  struct Case {
    pppt::Settings set;
    std::string pidfile;
    Lines extra;  // after the fixed part
  } cases[] = {
      {{{"wan_proto", "dhcp_auth"},
        {"dhcp_userclass", "ab"},
        {"dhcpc_vendorclass", "vc"},
        {"dhcp_authentication", "k"},
        {"dhcp_clientid", "01aa"}},
       "",
       {"-x", "0x5a:k", "-x", "0x3d:01aa", "-V", "vc", "-x", "0x4d:6162"}},
      {{{"dhcpc_vendorclass", "vc"}, {"dhcpc_requestip", "10.0.0.9"}, {"wan_hostname", "h"}},
       "",
       {"-V", "vc", "-r", "10.0.0.9", "-x", "hostname:h"}},
      // The television client: no vendor class, requested address or name.
      {{{"dhcpc_vendorclass", "vc"}, {"dhcpc_requestip", "10.0.0.9"}, {"wan_hostname", "h"}},
       "/var/run/udhcpc_tv.pid",
       {}},
      {{{"wan_hostname", ""}, {"dhcpc_requestip", "10.0.0.9; reboot"}}, "", {}},
      {{{"wan_hostname", std::string(200, 'a')}}, "", {"-x", "hostname:" + std::string(118, 'a')}},
  };
  // In the first row the user class ab is sent as the hex of its bytes, 6162, while the client id
  // and the authentication value go out as they were set. A requested address with anything after
  // it is dropped whole, not trimmed. A name of 200 characters is cut to 118, which makes 127 with
  // the "hostname:" before it.
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    want::board(sb, c.set);
    qntest::InProcess in{sb};
    Lines want = {"udhcpc", "-i", "eth1", "-p", c.pidfile.empty() ? "/var/run/udhcpc.pid" : c.pidfile,
                  "-s", "/tmp/udhcpc", "-O", "routes", "-O", "msstaticroutes", "-O",
                  "staticroutes"};
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(dhcpc_argv("eth1", c.pidfile, ""), want) << c.extra.size();
  }
}

TEST(DhcpWan, PriorityMarkingOnAVlanUplink) {
  qntest::Sandbox sb;
  want::board(sb, {{"wan_priority", "1"}, {"ipv6_enable", "0"}, {"wan_ifname", "eth1.7"}});
  sb.add_iface("eth1.7");
  sb.write("/proc/net/vlan/eth1.7", "");
  {
    qntest::InProcess in{sb};
    start_dhcpc("eth1.7");
  }
  Lines marks = want::runs_of(sb, "iptables");
  // Each rule is deleted before it is appended, so a repeated start leaves one copy. In
  // POSTROUTING the marking rule has to stand before the CLASSIFY rule, which looks at the mark;
  // MARK lets the packet go on to the next rule.
  EXPECT_EQ(marks, (Lines{
                       "exec iptables -t mangle -D PREROUTING -i eth1.7 -j MARK --set-mark 0x100000",
                       "exec iptables -t mangle -A PREROUTING -i eth1.7 -j MARK --set-mark 0x100000",
                       "exec iptables -t mangle -D POSTROUTING -o eth1.7 -j MARK --set-mark 0x100000",
                       "exec iptables -t mangle -A POSTROUTING -o eth1.7 -j MARK --set-mark 0x100000",
                       "exec iptables -t mangle -D POSTROUTING -m mark --mark 0x100000 -j CLASSIFY "
                       "--set-class 0:1",
                       "exec iptables -t mangle -A POSTROUTING -m mark --mark 0x100000 -j CLASSIFY "
                       "--set-class 0:1",
                   }));
  // The arguments are the packet priority and the VLAN priority it is sent with. Ordinary packets
  // have priority 0 and leave with 6; those classified as 0:1 have priority 1 and leave with 0.
  EXPECT_EQ(want::runs_of(sb, "vconfig"),
            (Lines{"exec vconfig set_egress_map eth1.7 0 6", "exec vconfig set_egress_map eth1.7 1 0"}));
}

TEST(DhcpWan, EventsThatChangeNothingOrAreRefused) {
  qntest::Sandbox sb;
  want::board(sb);
  EXPECT_EQ(sb.run("/tmp/udhcpc", {}).status, 22);
  EXPECT_EQ(want::dhcp_event(sb, "nak").status, 22);
  // Another configuration action runs: the event is dropped.
  sb.write("/tmp/action", "3");
  // An exit status keeps only the low eight bits, so -1 arrives as 255. The unchanged address
  // below shows that nothing of the lease was stored.
  EXPECT_EQ(want::dhcp_event(sb, "bound").status, 255);  // -1
  EXPECT_EQ(sb.get("wan_ipaddr"), "0.0.0.0");
  sb.write("/tmp/action", "0");

  // "update" with only a lease: the names are set again.
  sb.set("wan_hostname", "rtr");
  sb.clear_trace();
  EXPECT_EQ(want::dhcp_event(sb, "update", {{"lease", "60"}}).status, 0);
  EXPECT_EQ(sb.get("wan_lease"), "60");
  EXPECT_EQ(sb.read("/tmp/udhcpc.expires"), "1060");
  EXPECT_EQ(sb.trace_lines({"hostname"}), Lines{"hostname rtr"});
  // The same update again brings nothing new, so the host name must not be set a second time.
  sb.clear_trace();
  EXPECT_EQ(want::dhcp_event(sb, "update", {{"lease", "60"}}).status, 0);
  EXPECT_EQ(sb.trace_lines({"hostname"}), Lines{});
}

// Route lists and markers at fixed names in /tmp are believed only when the
// program made them: another user's list (all traffic through their
// gateway), policy list or busy marker is removed, never acted on.
TEST(DhcpWan, PlantedRouteListsAndMarkersAreNotBelieved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as a second user";
  qntest::Sandbox sb;
  want::board(sb);
  sb.set("wan_proto", "disabled");
  for (const char* f : {"/tmp/udhcpstaticroutes", "/tmp/tvrouting", "/tmp/pbr_old", "/tmp/action"}) {
    sb.write(f, std::string(f) == "/tmp/action" ? "1\n" : "interface eth1\n0.0.0.0/1 10.9.9.66\n");
    ASSERT_EQ(::chown(sb.path(f).c_str(), 65534, 65534), 0);
  }
  sb.write("/tmp/pbr_old", "1:all:all:10.9.9.0/24:0:0:0:0:0:0:0:0");
  ASSERT_EQ(::chown(sb.path("/tmp/pbr_old").c_str(), 65534, 65534), 0);
  sb.clear_trace();
  sb.service({"set_routes", "start"});
  EXPECT_EQ(want::runs_of(sb, "/etc/cidrroute.sh"), Lines{});
  EXPECT_EQ(sb.trace_lines({"exec"}), Lines{});
  for (const char* f : {"/tmp/udhcpstaticroutes", "/tmp/tvrouting", "/tmp/pbr_old"})
    EXPECT_FALSE(sb.exists(f)) << f;
  // Their busy marker does not hold back a lease.
  EXPECT_EQ(want::dhcp_event(sb, "bound").status, 0);
  EXPECT_FALSE(sb.exists("/tmp/action"));
}

// The tunnel broker's answer comes to the program and is written as its own
// file: a link at the name is replaced, its target never written.
TEST(DhcpWan, TunnelBrokerAnswerNeverGoesThroughALink) {
  qntest::Sandbox sb;
  want::board(sb);
  sb.set("ipv6_enable", "1");
  sb.set("ipv6_typ", "ipv6in4");
  sb.set("ipv6_tun_upd_url", "https://broker.example/update?x=1");
  sb.add_fake("wget", "[ \"$2 $3\" = '-O -' ] && echo answer-from-server\n");
  sb.write("/etc/victim", "precious\n");
  ASSERT_EQ(::symlink("/etc/victim", sb.path("/tmp/tunnelstat").c_str()), 0);
  ASSERT_EQ(want::dhcp_event(sb, "bound").status, 0);
  EXPECT_EQ(want::runs_of(sb, "wget"), Lines{"exec wget 'https://broker.example/update?x=1' -O -"});
  EXPECT_EQ(sb.read("/etc/victim"), "precious\n");
  EXPECT_EQ(sb.read("/tmp/tunnelstat"), "answer-from-server\n");
}

// A lease's classless static routes live as long as the lease: a later
// lease without routes and a release leave no route list, so set_routes
// installs nothing of them again; the television client's list does the
// same. A list names the interface of its lease for the route helper.
TEST(DhcpWan, RouteListsEndWithTheirLease) {
  qntest::Sandbox sb;
  want::board(sb);
  want::Env routed = want::kLease;
  routed["staticroutes"] = "10.10.0.0/16 198.51.100.254 0.0.0.0/0 198.51.100.1";
  const std::string list = "interface eth1\n10.10.0.0/16 198.51.100.254\n0.0.0.0/0 198.51.100.1\n";
  auto set_routes_lists = [&] {
    sb.clear_trace();
    sb.service({"set_routes", "start"});
    Lines out;
    for (const auto& l : want::runs_of(sb, "/etc/cidrroute.sh")) out.push_back(l);
    return out;
  };

  ASSERT_EQ(want::dhcp_event(sb, "bound", routed).status, 0);
  EXPECT_EQ(sb.read("/tmp/udhcpstaticroutes"), list);
  EXPECT_EQ(set_routes_lists(), Lines{"exec /etc/cidrroute.sh /tmp/udhcpstaticroutes"});
  // A new lease without routes.
  want::Env moved = want::kLease;
  moved["ip"] = "198.51.100.21";
  ASSERT_EQ(want::dhcp_event(sb, "bound", moved).status, 0);
  EXPECT_FALSE(sb.exists("/tmp/udhcpstaticroutes"));
  EXPECT_EQ(set_routes_lists(), Lines{});
  // A release.
  ASSERT_EQ(want::dhcp_event(sb, "bound", routed).status, 0);
  ASSERT_TRUE(sb.exists("/tmp/udhcpstaticroutes"));
  ASSERT_EQ(want::dhcp_event(sb, "deconfig").status, 0);
  EXPECT_FALSE(sb.exists("/tmp/udhcpstaticroutes"));

  // The television client on its VLAN.
  want::Env tv = {{"interface", "eth1.0008"}, {"ip", "10.64.0.20"}, {"subnet", "255.255.0.0"},
                  {"staticroutes", "239.0.0.0/8 10.64.0.1"}};
  ASSERT_EQ(sb.run("/tmp/udhcpc_tv", {"bound"}, tv).status, 0);
  EXPECT_EQ(sb.read("/tmp/tvrouting"), "interface eth1.0008\n239.0.0.0/8 10.64.0.1\n");
  EXPECT_EQ(set_routes_lists(), Lines{"exec /etc/cidrroute.sh /tmp/tvrouting"});
  ASSERT_EQ(sb.run("/tmp/udhcpc_tv", {"deconfig"}, {{"interface", "eth1.0008"}}).status, 0);
  EXPECT_FALSE(sb.exists("/tmp/tvrouting"));
  EXPECT_EQ(set_routes_lists(), Lines{});
}

// What a DHCP server on the Internet chooses never adds a line or a word.
TEST(DhcpWan, HostileLeaseValues) {
  // One value for each way out of a field: a new line, a shell separator, a command substitution,
  // an option dash, excessive length and extra words.
  const std::vector<std::string> bad = {"1.2.3.4\nnameserver 6.6.6.6", "1.2.3.4; reboot",
                                        "$(reboot)", "-f", std::string(300, '9'), "a b c"};
  for (const auto& v : bad) {
    qntest::Sandbox sb;
    want::board(sb);
    want::Env env = want::kLease;
    for (const char* k : {"ip", "subnet", "router", "domain", "lease", "interface"}) env[k] = v;
    env["dns"] = "192.0.2.53 " + v;
    env["staticroutes"] = "10.0.0.0/8 " + v + " 172.16.0.0/12 192.0.2.1";
    auto r = want::dhcp_event(sb, "bound", env);
    EXPECT_EQ(r.status, 0) << v;
    for (const char* k : {"wan_ipaddr", "wan_netmask", "wan_gateway", "wan_get_domain"})
      EXPECT_EQ(sb.get(k), "") << k << " " << v;
    EXPECT_EQ(sb.get("wan_lease"), "0");
    // A list with a line break is refused whole; otherwise the addresses stay.
    const bool one_line = v.find('\n') == std::string::npos;
    EXPECT_EQ(sb.get("wan_get_dns"), one_line ? "192.0.2.53" : "") << v;
    EXPECT_EQ(sb.read("/tmp/resolv.dnsmasq"), one_line ? "nameserver 192.0.2.53\n" : "") << v;
    for (const auto& l : qntest::lines(sb.read("/tmp/udhcpstaticroutes")))
      EXPECT_EQ(l, "172.16.0.0/12 192.0.2.1") << v;
    // The value "-f" is left out, because so short a text can be part of a legitimate command.
    if (v.size() > 2) {
      for (const auto& l : sb.trace_lines({"exec", "shell"}))
        EXPECT_EQ(l.find(v), std::string::npos) << l;
    }
  }
}

}  // namespace
