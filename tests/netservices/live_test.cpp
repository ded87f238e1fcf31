// The generated files run by Debian's daemons on a LAN of two network
// namespaces joined by a veth pair: the router's DNS and DHCP server hands
// the client a lease from the generated range and answers a name of the
// generated hosts file, router advertisements reach the client with the
// generated prefix, MTU and DNS servers, and the DHCPv6 client and server
// read their generated files and the DUID files in the byte order the
// handlers chose. Needs root; each command is bounded in time and all
// traffic stays inside the two namespaces.
#include "tests/common/live.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/sandbox.h"
#include "tests/netservices/readers.h"

namespace {

std::string missing_tools() {
  for (const char* p : {"/usr/sbin/dnsmasq", "/usr/sbin/radvd", "/usr/bin/rdisc6",
                        "/usr/bin/busybox", "/usr/sbin/dhcp6c", "/usr/sbin/dhcp6s"}) {
    std::string why = nstest::skip_reason(p, true);
    if (!why.empty()) return why;
  }
  std::string probe = "qnp" + std::to_string(::getpid());
  if (nstest::sh("ip netns add " + probe + " && ip netns del " + probe) != 0)
    return "cannot make network namespaces";
  return {};
}

// The router's files, generated for a LAN on qnlan0 and a WAN on qnwan0.
void generate(const qntest::Sandbox& sb) {
  nstest::lan_daemons_store(sb, {{"lan_domain", "lan"},
                                 {"dhcp_domain", "lan"},
                                 // A second lease typed with the same
                                 // address must not stop the server.
                                 {"static_leasenum", "2"},
                                 {"static_leases",
                                  "00:11:22:33:44:55=nas=192.168.1.10= "
                                  "00:11:22:33:44:66=tv=192.168.1.10="},
                                 {"ipv6_typ", "ipv6pd"},
                                 {"ipv6_pf_len", "56"},
                                 {"dhcp6s_seq_ips", "1"}});
  sb.service({"dnsmasq", "start"});
  sb.service({"dhcp6c", "start"});
  // What the state handler would have stored from the provider's answer.
  sb.set("ipv6_prefix", "2001:db8:1::");
  // Four servers: more than one RDNSS block of the daemon holds.
  sb.set("ipv6_get_dns", "2001:db8::53 2001:db8::54 2001:db8::55 2001:db8::56");
  sb.service({"dhcp6s", "start"});
  sb.service({"radvd", "start"});
  // The image's /etc/hosts is a link to the generated /tmp/hosts.
  nstest::sh("ln -sf /tmp/hosts '" + sb.path("/etc/hosts") + "'");
}

// Runs inside the router's namespace and a private mount namespace: /etc
// is the host's with the image's files on top, /tmp is the sandbox's /tmp
// (the daemons' pid files go there), and the DHCPv6 daemons' state
// directory is an empty tmpfs holding the generated DUIDs.
const char* kRouterSide = R"(set -u
root=$1; client=$2
mkdir -p "$root/.ovl-work"
mount -t overlay overlay -o lowerdir=/etc,upperdir="$root/etc",workdir="$root/.ovl-work" /etc
mount -t tmpfs none /var/lib/dhcpv6
cp "$root/var/dhcp6c_duid" /var/lib/dhcpv6/dhcp6c_duid
cp "$root/var/dhcp6s_duid" /var/lib/dhcpv6/dhcp6s_duid
mount --bind "$root/tmp" /tmp
sysctl -q -w net.ipv6.conf.all.forwarding=1
echo "== dhcp6c"; timeout 1 dhcp6c -c /tmp/dhcp6c.conf -f -D -p /tmp/dhcp6c.pid qnwan0 2>&1 | grep -E 'get_duid|yyerror|failed to parse'
echo "== dhcp6s"; timeout 1 dhcp6s -c /tmp/dhcp6s.conf -f -D -P /tmp/dhcp6s.pid qnlan0 2>&1 | grep -E 'get_duid|create_pool|to the interface|yyerror|failed to parse'
/usr/sbin/dnsmasq -u root -g root -C /tmp/dnsmasq.conf -k -x /tmp/dnsmasq.pid & dns=$!
radvd -n -m stderr -p /tmp/radvd.pid -C /tmp/radvd.conf & ra=$!
sleep 0.3
echo "== lease"; ip netns exec "$client" timeout 10 busybox udhcpc -i qncl0 -f -q -n -t 5 -T 1 -s /bin/true 2>&1 | grep -o 'lease of [0-9.]* obtained'
lease=$(awk '{print $3}' /tmp/dnsmasq.leases | head -1)
ip -n "$client" addr add "$lease/24" dev qncl0
echo "== dns"; ip netns exec "$client" timeout 5 busybox nslookup nas.lan 192.168.1.1 2>&1 | grep -A1 '^Name:' | grep Address
echo "== ra"; ip netns exec "$client" timeout 5 rdisc6 -1 -r 3 -w 1500 qncl0 2>&1 | grep -E 'Prefix|MTU|Recursive DNS'
kill $dns $ra; wait
)";

TEST(LiveLan, LeaseNameAdvertisementAndDhcpv6Files) {
  std::string why = missing_tools();
  if (!why.empty()) GTEST_SKIP() << why;
  qntest::Sandbox sb;
  generate(sb);
  sb.write("/router-side.sh", kRouterSide, 0755);
  std::string r = "qnr" + std::to_string(::getpid()), c = "qnc" + std::to_string(::getpid());
  std::string setup = "set -e; ip netns add " + r + "; ip netns add " + c +
                      "; ip link add qnlan0 netns " + r + " type veth peer name qncl0 netns " + c +
                      "; ip -n " + r +
                      " link add qnwan0 type veth peer name qnwan1"
                      "; for n in " +
                      r + " " + c +
                      "; do ip -n $n link set lo up; done"
                      "; ip netns exec " +
                      r +
                      " sysctl -q -w net.ipv6.conf.qnlan0.accept_dad=0"
                      "; ip netns exec " +
                      c +
                      " sysctl -q -w net.ipv6.conf.qncl0.accept_dad=0"
                      "; ip -n " +
                      r +
                      " addr add 192.168.1.1/24 dev qnlan0"
                      "; ip -n " +
                      r + " link set qnlan0 up; ip -n " + r +
                      " link set qnwan0 up"
                      "; ip -n " +
                      c + " link set qncl0 up";
  std::string out;
  int st = nstest::sh(setup, &out);
  if (st == 0)
    nstest::sh("ip netns exec " + r + " unshare -m --propagation private sh '" +
                   sb.path("/router-side.sh") + "' '" + sb.root() + "' " + c,
               &out);
  nstest::sh("ip netns del " + r + "; ip netns del " + c);
  ASSERT_EQ(st, 0) << out;

  const std::string want =
      "== dhcp6c\n"
      "get_duid: extracted an existing DUID from /var/lib/dhcpv6/dhcp6c_duid: "
      "00:03:00:01:02:00:5e:10:00:01\n"
      "== dhcp6s\n"
      "create_pool: name=pool1, range=2001:db8:1::1000->2001:db8:1::ffff\n"
      "configure_interface_or_profile: pool 'pool1' is specified to the interface 'qnlan0'\n"
      "get_duid: extracted an existing DUID from /var/lib/dhcpv6/dhcp6s_duid: "
      "00:03:00:01:02:00:5e:10:00:03\n";
  // The daemons' lines carry a time stamp: compare what follows it.
  std::string got;
  for (const auto& l : qntest::lines(out)) {
    auto p = l.find(": ");
    bool stamped =
        l.size() > 20 && l[0] >= 'A' && l[0] <= 'Z' && l[3] == '/' && p != std::string::npos;
    got += (stamped ? l.substr(p + 2) : l) + "\n";
  }
  EXPECT_EQ(got.substr(0, want.size()), want) << out;
  std::string rest = got.substr(std::min(want.size(), got.size()));
  auto lease_at = rest.find("lease of 192.168.1.1");
  ASSERT_NE(lease_at, std::string::npos) << out;
  int last = std::stoi(rest.substr(lease_at + 20, 2));
  EXPECT_TRUE(last >= 0 && last <= 49) << "in 192.168.1.100-149: " << out;
  EXPECT_NE(rest.find("== dns\nAddress: 192.168.1.10\n"), std::string::npos) << out;
  EXPECT_NE(rest.find("Prefix                   : 2001:db8:1::/64"), std::string::npos) << out;
  auto mtu = rest.find("MTU                      :");
  ASSERT_NE(mtu, std::string::npos) << out;
  EXPECT_EQ(
      rest.substr(mtu, rest.find('\n', mtu) - mtu).find(" 1480 bytes (valid)") != std::string::npos,
      true)
      << out;
  for (const char* dns : {"2001:db8::53", "2001:db8::54", "2001:db8::55", "2001:db8::56"})
    EXPECT_NE(rest.find(std::string("Recursive DNS server     : ") + dns + "\n"), std::string::npos)
        << out;
}

// The daemon checks the advertised MTU only when it sets the interface up:
// outside 1280 to the LAN's own MTU it sends nothing, though its syntax
// check passes. A WAN of 1280 (less a tunnel's 20 bytes) and a jumbo WAN:
// the client hears an advertisement, with the MTU held to what the LAN
// takes.
TEST(LiveLan, AdvertisedMtuWithinWhatTheLanTakes) {
  for (const char* p : {"/usr/sbin/radvd", "/usr/bin/rdisc6"})
    if (std::string why = nstest::skip_reason(p); !why.empty()) GTEST_SKIP() << why;
  qntest::NetNs router, client;
  if (!router.skip_reason().empty()) GTEST_SKIP() << router.skip_reason();
  std::string out;
  ASSERT_EQ(qntest::host("ip link add qnra0 netns " + router.name() +
                             " type veth peer name qnrc0 netns " + client.name(),
                         &out),
            0)
      << out;
  ASSERT_EQ(router.exec("sysctl -q -w net.ipv6.conf.all.forwarding=1 && "
                        "sysctl -q -w net.ipv6.conf.qnra0.accept_dad=0 && ip link set qnra0 up",
                        &out),
            0)
      << out;
  ASSERT_EQ(
      client.exec("sysctl -q -w net.ipv6.conf.qnrc0.accept_dad=0 && ip link set qnrc0 up", &out), 0)
      << out;
  struct Case {
    const char* wan_mtu;
    const char* heard;
  };
  for (const auto& c : {Case{"1280", "1280"}, Case{"9000", "1500"}}) {
    qntest::Sandbox sb;
    sb.load_defaults(qntest::Factory::table);
    sb.set_all({{"lan_ifname", "qnra0"},
                {"ipv6_enable", "1"},
                {"ipv6_typ", "ipv6pd"},
                {"radvd_enable", "1"},
                {"ipv6_prefix", "2001:db8:1::"},
                {"wan_mtu", c.wan_mtu}});
    sb.service({"radvd", "start"});
    std::string conf = sb.path("/tmp/radvd.conf");
    // Both ends need their link-local addresses before anything is sent.
    const std::string in_client = "ip netns exec " + client.name() + " ";
    router.script(
        "for i in $(seq 30); do ip -6 addr show dev qnra0 scope link | grep -q inet6 && " +
            in_client +
            "ip -6 addr show dev qnrc0 scope link | grep -q inet6 && break; sleep 0.1; "
            "done\n"
            "radvd -n -m stderr -p '" +
            sb.path("/tmp/radvd.pid") + "' -C '" + conf +
            "' & ra=$!\n"
            "sleep 0.3\n" +
            in_client +
            "timeout 3 rdisc6 -1 -r 2 -w 1000 qnrc0\n"
            "kill $ra; wait\n",
        &out);
    auto mtu = out.find("MTU                      :");
    std::string line = mtu == std::string::npos ? "" : out.substr(mtu, out.find('\n', mtu) - mtu);
    EXPECT_NE(line.find(std::string(" ") + c.heard + " bytes (valid)"), std::string::npos)
        << "wan_mtu " << c.wan_mtu << "\n"
        << sb.read("/tmp/radvd.conf") << out;
  }
}

}  // namespace
