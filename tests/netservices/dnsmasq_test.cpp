// The DNS and DHCP server: the whole configuration file and hosts file for
// the usual router set-ups, the start decision, stop and the resolver
// files, and the daemon's own parser reading what was written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "tests/common/sandbox.h"
#include "tests/netservices/readers.h"

namespace {

using qntest::Lines;
// A path as the router sees it. The sandbox's own calls take it as it is; code that touches the
// host's file system directly has to go through sb.path() first.
constexpr const char* kConf = "/tmp/dnsmasq.conf";
// The trace form of the launch: the word "exec", then the command line. Tests compare it whole, so
// a changed flag or a second launch shows up as a difference.
constexpr const char* kLaunch = "exec dnsmasq -u root -g root -C /tmp/dnsmasq.conf";

// The lines every file ends with under the factory settings.
const std::string kTail =
    "bogus-priv\n"
    "conf-file=/etc/rfc6761.conf\n"
    "clear-on-reload\n"
    "stop-dns-rebind\n"
    "dhcp-option=252,\"\\n\"\n"
    "cache-size=1500\n";

using qntest::Settings;

// Factory settings and then these, in-process.
void factory_with(const qntest::Sandbox& sb, const Settings& settings) {
  // Defaults go in first because the given settings are meant to override them; the other way
  // round the factory values would win.
  sb.load_defaults(qntest::Factory::table);
  sb.set_all(settings);
}

// The daemon's own parser on the file as it stands (it opens no port),
// with the image's /etc/rfc6761.conf where the include names it. Left out
// when the daemon (Debian package dnsmasq-base) or root is missing; the
// whole-file comparisons stand alone then.
void expect_accepted(const qntest::Sandbox& sb) {
  // The written file names /etc/rfc6761.conf, so that file has to be in the sandbox before the
  // daemon's parser follows the include.
  nstest::ship_image_files(sb);
  // An empty string means no complaint; anything else is the reason for the refusal and appears in
  // the failure message.
  EXPECT_EQ(nstest::dnsmasq_rejects(sb), "");
}

// The log lines of the configuration writer.
Lines writer_logs(const qntest::Sandbox& sb) {
  // Keeps trace order and drops the log lines of other services, so a test can compare the whole
  // list and catch an unexpected extra message as well as a missing one.
  Lines out;
  for (const auto& l : sb.trace_lines({"log"}))
    if (l.rfind("log dnsmasq: ", 0) == 0) out.push_back(l);
  return out;
}

// The baseline the other tests vary. The range runs from .100 for 50 leases, so it ends at 100 +
// 50 - 1 = .149, and the same 50 becomes the lease limit because no static leases or extra ranges
// add to it.
TEST(Dnsmasq, FactoryDefaultsServeTheLan) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.clear_trace();
  sb.service({"dnsmasq", "start"});
  EXPECT_EQ(sb.read(kConf),
            "interface=br0\n"
            "resolv-file=/tmp/resolv.dnsmasq\n"
            "dhcp-leasefile=/tmp/dnsmasq.leases\n"
            "dhcp-lease-max=50\n"
            "dhcp-option=br0,3,192.168.1.1\n"
            "dhcp-authoritative\n"
            "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m\n" +
                kTail);
  EXPECT_EQ(sb.trace_lines({"exec"}), (Lines{kLaunch}));
  // No WAN servers yet: an empty forwarding list, and the router asks itself.
  EXPECT_EQ(sb.read("/tmp/resolv.dnsmasq"), "");
  EXPECT_EQ(sb.read("/tmp/resolv.conf"), "nameserver 127.0.0.1\n");
  // Comparing text shows that the writer did what the test expects; this step shows that the
  // daemon agrees that such a file is valid.
  expect_accepted(sb);
}

// Two cases for a start with the switch off. While the LAN uses DHCP the switch is turned back on
// and the server starts; with a static LAN the switch is respected, and the start then acts as a
// clean-up.
TEST(Dnsmasq, EnableSwitchAndDisabledServer) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.set("dnsmasq_enable", "0");
  sb.service({"dnsmasq", "start"});
  EXPECT_EQ(sb.get("dnsmasq_enable"), "1") << "a DHCP LAN needs the server";
  EXPECT_TRUE(sb.exists(kConf));

  qntest::Sandbox off;
  off.load_defaults(qntest::Factory::reset);
  off.set("lan_proto", "static");
  off.set("dnsmasq_enable", "0");
  // The running daemon and the resolver file are leftovers of an earlier start. The start below
  // has to end the one and remove the other, although it launches nothing itself.
  off.add_process("dnsmasq");
  off.write("/tmp/resolv.dnsmasq", "nameserver 192.0.2.1\n");
  off.clear_trace();
  off.service({"dnsmasq", "start"});
  EXPECT_EQ(off.get("dnsmasq_enable"), "0");
  EXPECT_FALSE(off.exists(kConf));
  EXPECT_FALSE(off.process_running("dnsmasq"));
  EXPECT_FALSE(off.exists("/tmp/resolv.dnsmasq"));
  EXPECT_EQ(off.trace_lines({"exec"}), Lines{});
}

// Entries are MAC=name=address=minutes, separated by spaces. Empty minutes give an infinite lease
// and 720 gives 720m. The lease limit is 50 + 3 = 53: it adds the configured count, so the skipped
// second entry still counts although only two host lines are written.
TEST(Dnsmasq, StaticLeasesHostsFileAndLeaseRecords) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.set("lan_domain", "lan");
  sb.set("dhcp_domain", "lan");
  sb.set("static_leasenum", "3");
  // The second entry lacks its name and is skipped; the fourth is past
  // the count.
  sb.set("static_leases",
         "00:11:22:33:44:55=nas=192.168.1.10= aa:bb:cc:dd:ee:ff==192.168.1.11=60 "
         "00:11:22:33:44:66=tv=192.168.1.12=720 00:11:22:33:44:77=late=192.168.1.13=");
  // Two lease records from before: .10 belongs to an address in the new static list, .99 to none
  // of them. Only the first may be dropped by the start.
  sb.set("dnsmasq_lease_192.168.1.10", "stale");
  sb.set("dnsmasq_lease_192.168.1.99", "other");
  sb.service({"dnsmasq", "start"});
  EXPECT_EQ(sb.read(kConf),
            "interface=br0\n"
            "resolv-file=/tmp/resolv.dnsmasq\n"
            "domain=lan\n"
            "dhcp-leasefile=/tmp/dnsmasq.leases\n"
            "dhcp-lease-max=53\n"
            "dhcp-option=br0,3,192.168.1.1\n"
            "dhcp-authoritative\n"
            "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m\n"
            "dhcp-host=00:11:22:33:44:55,nas,192.168.1.10,infinite\n"
            "dhcp-host=00:11:22:33:44:66,tv,192.168.1.12,720m\n" +
                kTail);
  // The router is listed both bare and with the domain, the leases with the domain only. The
  // nameless entry and the one past the count are missing here just as they are in the
  // configuration.
  EXPECT_EQ(sb.read("/tmp/hosts"),
            "127.0.0.1\tlocalhost\n"
            "192.168.1.1\tquenlit\n"
            "192.168.1.1\tquenlit.lan\n"
            "192.168.1.10\tnas.lan\n"
            "192.168.1.12\ttv.lan\n");
  EXPECT_EQ(sb.get("dnsmasq_lease_192.168.1.10"), "") << "changed leases drop the record";
  EXPECT_EQ(sb.get("dnsmasq_lease_192.168.1.99"), "other");
  expect_accepted(sb);

  // Unchanged leases keep their records; a rebuilt hosts file holds each
  // name once.
  sb.set("dnsmasq_lease_192.168.1.12", "kept");
  // The static leases are the same as at the last start, so this run must take the path that
  // leaves the records alone.
  sb.service({"dnsmasq", "restart"});
  EXPECT_EQ(sb.get("dnsmasq_lease_192.168.1.12"), "kept");
  // Five lines as before: localhost, two for the router and two for the leases. Appending to the
  // old file instead of rebuilding it would give more.
  EXPECT_EQ(qntest::lines(sb.read("/tmp/hosts")).size(), 5u);
}

// Each mdhcpd entry is interface>On or Off>first host>count>minutes. For eth1, host 50 and count
// 20 give .50 to .69. The wlan1 entry is Off and has no range line, yet it still gets its router
// option and its place in the interface list.
TEST(Dnsmasq, ExtraDhcpInterfacesAndListenForms) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.add_iface("br0");
  sb.add_iface("eth1");
  sb.add_iface("wlan1");
  sb.add_iface("eth2");
  // The WAN interface exists like the others but must not be served, so eth2 is missing from the
  // first line of the file.
  sb.set("wan_ifname", "eth2");
  sb.set("eth1_ipaddr", "192.168.2.1");
  sb.set("eth1_netmask", "255.255.255.0");
  sb.set("wlan1_ipaddr", "10.0.5.1");
  sb.set("wlan1_netmask", "255.255.0.0");
  sb.set("mdhcpd_count", "3");
  // The third entry names an interface without an address: skipped.
  sb.set("mdhcpd", "eth1>On>50>20>120 wlan1>Off>10>5 eth9>On>1>1>60");
  // Ten leases from .250 would reach .259, so the LAN range is cut at .254. The lease limit still
  // uses the configured counts: 10 for the LAN, 20 for eth1 and 5 for wlan1 make 35, with nothing
  // added for the skipped eth9.
  sb.set("dhcp_start", "192.168.1.250");
  sb.set("dhcp_num", "10");
  sb.service({"dnsmasq", "start"});
  EXPECT_EQ(sb.read(kConf),
            "interface=br0,eth1,wlan1,eth1,wlan1\n"
            "resolv-file=/tmp/resolv.dnsmasq\n"
            "dhcp-leasefile=/tmp/dnsmasq.leases\n"
            "dhcp-lease-max=35\n"
            "dhcp-option=br0,3,192.168.1.1\n"
            "dhcp-option=eth1,3,192.168.2.1\n"
            "dhcp-option=wlan1,3,10.0.5.1\n"
            "dhcp-authoritative\n"
            "dhcp-range=br0,192.168.1.250,192.168.1.254,255.255.255.0,1440m\n"
            "dhcp-range=eth1,192.168.2.50,192.168.2.69,255.255.255.0,120m\n" +
                kTail);
  expect_accepted(sb);

  // The first line for the other roles of the router.
  struct Case {
    // Shown with a failure, since the settings alone do not say which role of the router is meant.
    const char* what;
    Settings set;
    const char* first_line;
  };
  // The first line is built in order: the LAN, the other addressed interfaces, the owner's
  // additions, then the extra ranges. That is why eth1 can appear twice, and why a relay, which
  // leaves the LAN slot empty, starts with a comma. With the PPTP server on, the line lists
  // addresses instead of names, opening with loopback.
  const std::vector<Case> cases = {
      {"relay: only the other interfaces, then the extra range without a doubled comma",
       {{"dhcpfwd_enable", "1"}, {"mdhcpd_count", "1"}},
       "interface=,eth1,wlan1,eth1"},
      {"relay, no other interfaces, no extras",
       {{"dhcpfwd_enable", "1"}, {"mdhcpd_count", "0"}, {"eth1_ipaddr", ""}, {"wlan1_ipaddr", "0.0.0.0"}},
       "interface="},
      {"relay, no other interfaces: the first extra range opens the list",
       {{"dhcpfwd_enable", "1"}, {"mdhcpd_count", "1"}, {"eth1_ipaddr", ""}, {"wlan1_ipaddr", ""},
        {"mdhcpd", "vlan5>On>50>20>120"}, {"vlan5_ipaddr", "192.168.5.1"},
        {"vlan5_netmask", "255.255.255.0"}},
       "interface=vlan5"},
      {"relay with encrypted DNS still serves the LAN",
       {{"dhcpfwd_enable", "1"}, {"dns_crypt", "1"}, {"mdhcpd_count", "0"}},
       "interface=br0,eth1,wlan1"},
      {"hotspot and relay: a trailing comma",
       {{"chilli_enable", "1"}, {"chilli_interface", "wlan0"}, {"dhcpfwd_enable", "1"},
        {"mdhcpd_count", "0"}},
       "interface=wlan0,"},
      {"hotspot on the LAN itself",
       {{"hotss_enable", "1"}, {"hotss_interface", "br0"}, {"chilli_interface", "wlan0"},
        {"mdhcpd_count", "0"}},
       "interface=br0"},
      {"PPTP server: addresses, extra listen addresses",
       {{"pptpd_enable", "1"}, {"mdhcpd_count", "1"}, {"dnsmasq_addlisten", "10.9.9.1"}},
       "listen-address=127.0.0.1,192.168.1.1,192.168.2.1,10.0.5.1,10.9.9.1,192.168.2.1"},
      {"extra interfaces typed by the owner",
       {{"dnsmasq_addif", "tun0,tap1"}, {"mdhcpd_count", "0"}},
       "interface=br0,eth1,wlan1,tun0,tap1"},
  };
  for (const auto& c : cases) {
    qntest::Sandbox s;
    for (const char* i : {"br0", "eth1", "wlan1", "eth2"}) s.add_iface(i);
    // Shared by the cases: two more addressed interfaces and one extra range. mdhcpd_count is left
    // to each case, as it decides whether the range is read.
    Settings all = {{"wan_ifname", "eth2"},          {"eth1_ipaddr", "192.168.2.1"},
                    {"eth1_netmask", "255.255.255.0"}, {"wlan1_ipaddr", "10.0.5.1"},
                    {"wlan1_netmask", "255.255.0.0"}, {"mdhcpd", "eth1>On>50>20>120"}};
    // A case's own values follow the shared ones so that they replace them; the relay cases that
    // blank eth1_ipaddr depend on this order.
    all.insert(all.end(), c.set.begin(), c.set.end());
    factory_with(s, all);
    s.service({"dnsmasq", "start"});
    auto lines = qntest::lines(s.read(kConf));
    // Stops here on an empty file, as the next check reads the first line without looking at the
    // size.
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines[0], c.first_line) << c.what;
    expect_accepted(s);
  }
}

// The server reads the first field of an option line of digits as the
// option number and one of hex digits and dots in a range line as its
// start address, and refuses the whole file then: such names are no
// interface names.
TEST(Dnsmasq, InterfaceNamesTheServerReadsAsNumbers) {
  struct Case {
    Settings set;
    const char* first_line;
    const char* log;
  };
  // The names are of different kinds: plain digits, dotted numbers and the hex word "cafe". In a
  // list the loss is limited to the bad entry: "tun0,1.2.3" keeps tun0. The interface called 6 has
  // a valid address and mask, so its name is the sole ground for refusing it.
  const Case cases[] = {
      {{{"lan_ifname", "0"}}, "interface=", "lan_ifname is not an interface name, left out"},
      {{{"lan_ifname", "999.1.1.1"}},
       "interface=",
       "lan_ifname is not an interface name, left out"},
      {{{"lan_ifname", "1.2.3"}}, "interface=", "lan_ifname is not an interface name, left out"},
      {{{"lan_ifname", "cafe"}}, "interface=", "lan_ifname is not an interface name, left out"},
      {{{"mdhcpd_count", "1"},
        {"mdhcpd", "6>On>10>5>60"},
        {"6_ipaddr", "10.2.0.1"},
        {"6_netmask", "255.255.255.0"}},
       "interface=br0",
       "mdhcpd is not a list of interface ranges, left out"},
      {{{"dnsmasq_addif", "tun0,1.2.3"}},
       "interface=br0,tun0",
       "dnsmasq_addif is not a list of interface names, left out"},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    factory_with(sb, c.set);
    sb.service({"dnsmasq", "start"});
    auto lines = qntest::lines(sb.read(kConf));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.first_line) << c.set.back().second;
    // The whole list is compared, so a name that several lines of the file would use must still be
    // reported once and no more.
    EXPECT_EQ(writer_logs(sb), Lines{std::string("log dnsmasq: ") + c.log}) << c.set.back().second;
    expect_accepted(sb);
  }
}

// Under the PPTP server the daemon listens by address, so the LAN's IPv6 address has to be found
// and added to the list.
TEST(Dnsmasq, PptpServerListensOnTheLanIpv6Address) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.set("pptpd_enable", "1");
  sb.set("ipv6_enable", "1");
  // In this kernel table the fourth column is the scope: 20 is link-local, 00 is global. The
  // link-local line comes first, so taking the first br0 entry would give the wrong address. The
  // 32 hex digits of the second must come out in short form, 2001:db8:0:1::1.
  sb.write("/proc/net/if_inet6",
           "fe800000000000000211223344556677 03 40 20 80      br0\n"
           "20010db8000000010000000000000001 03 40 00 80      br0\n");
  sb.service({"dnsmasq", "start"});
  EXPECT_EQ(qntest::lines(sb.read(kConf))[0], "listen-address=127.0.0.1,192.168.1.1,2001:db8:0:1::1");
  expect_accepted(sb);
}

TEST(Dnsmasq, WanServersDhcpOnlyAndBlocking) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.set("wan_get_dns", "198.51.100.53 198.51.100.54");
  sb.set("wan_dns", "192.0.2.1 198.51.100.53 2001:db8::53");
  sb.set("wan_get_domain", "isp.example");
  // With local DNS off the file gets port=0 and clients are handed the WAN servers through option
  // 6. That option carries IPv4 addresses, so 2001:db8::53 is left out there but stays in the
  // resolver files.
  sb.set("dns_dnsmasq", "0");
  sb.set("wan_wins", "192.168.1.5");
  sb.set("dnsmasq_ubnt_telemetry", "1");
  sb.set("dns_redirectdot", "1");
  sb.set("dnsmasq_strict", "1");
  // The owner's text closes the file exactly as typed, without an added newline. Its cache-size
  // replaces the usual cache-size=1500 line, which is missing from the expected file.
  sb.set("dnsmasq_options", "cache-size=500\nlog-queries");
  sb.service({"dnsmasq", "start"});
  EXPECT_EQ(sb.read(kConf),
            "interface=br0\n"
            "resolv-file=/tmp/resolv.dnsmasq\n"
            "strict-order\n"
            "domain=isp.example\n"
            "dhcp-leasefile=/tmp/dnsmasq.leases\n"
            "dhcp-lease-max=50\n"
            "dhcp-option=br0,3,192.168.1.1\n"
            "dhcp-option=44,192.168.1.5\n"
            "port=0\n"
            "dhcp-option=6,192.0.2.1,198.51.100.53,198.51.100.54\n"
            "dhcp-authoritative\n"
            "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m\n"
            "bogus-priv\n"
            "conf-file=/etc/rfc6761.conf\n"
            "clear-on-reload\n"
            "stop-dns-rebind\n"
            "dhcp-option=252,\"\\n\"\n"
            "server=/trace.svc.ui.com/\n"
            "server=/crash-report-service.svc.ui.com/\n"
            "server=/crash.ubncloud.com/\n"
            "address=/use-application-dns.net/\n"
            "cache-size=500\nlog-queries");
  EXPECT_EQ(sb.read("/tmp/resolv.dnsmasq"),
            "nameserver 192.0.2.1\nnameserver 198.51.100.53\nnameserver 2001:db8::53\n"
            "nameserver 198.51.100.54\n");
  // Without the local DNS service the router asks the WAN servers itself.
  EXPECT_EQ(sb.read("/tmp/resolv.conf"),
            "nameserver 192.0.2.1\nnameserver 198.51.100.53\nnameserver 2001:db8::53\n"
            "nameserver 198.51.100.54\nsearch isp.example\n");
  expect_accepted(sb);

  // Both lists, in their order: every name of the project's data files
  // (netservices/telemetry/), the first list first.
  sb.set("dnsmasq_ms_telemetry", "1");
  // Without the owner's text the usual cache-size line returns, and the search further down relies
  // on it standing directly before the first blocked name.
  sb.set("dnsmasq_options", "");
  sb.service({"dnsmasq", "start"});
  Lines blocked;
  // Picks out the blocking lines in file order; the other options were compared in full above.
  for (const auto& l : qntest::lines(sb.read(kConf)))
    if (l.rfind("server=/", 0) == 0) blocked.push_back(l);
  Lines want;
  for (const char* list : {"ms.txt", "ubnt.txt"}) {
    auto names = qntest::lines(
        qntest::host_file(std::string(QN_SOURCE_DIR "/netservices/telemetry/") + list));
    // Pins the number of names, 347 in ms.txt and 3 in ubnt.txt. The expected list is built from
    // these same files, so a shortened one would otherwise shrink both sides alike and go
    // unnoticed.
    EXPECT_EQ(names.size(), list[0] == 'm' ? 347u : 3u) << list;
    for (const auto& n : names) want.push_back("server=/" + n + "/");
  }
  EXPECT_EQ(blocked, want);
  EXPECT_NE(
      sb.read(kConf).find("cache-size=1500\nserver=/1oavsblobprodcus350.blob.core.windows.net/\n"),
      std::string::npos);
  expect_accepted(sb);
}

TEST(Dnsmasq, LeasesOnFlashOrInTheStore) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  // Sets the scene of a mounted flash file system: its entry in the mount table and the marker
  // file in its root.
  sb.write("/proc/mounts", "/dev/mtdblock4 /jffs jffs2 rw,relatime 0 0\n");
  sb.write("/jffs/.mounted", "");
  sb.set("dhcpd_usejffs", "1");
  sb.service({"dnsmasq", "start"});
  // Index 2 is the third line, after interface and resolv-file. It is the lease file's place as
  // long as no strict-order or domain line comes before it.
  EXPECT_EQ(qntest::lines(sb.read(kConf))[2], "dhcp-leasefile=/jffs/dnsmasq.leases");
  EXPECT_TRUE(sb.exists("/jffs/dnsmasq.leases"));

  // dhcpd_usejffs is still on, so this also shows which one wins: the store replaces the flash
  // file. The daemon then keeps no lease file and reports changes to the script, so two lines take
  // the place of one.
  sb.set("dhcpd_usenvram", "1");
  sb.write("/etc/lease_update.sh", "#!/bin/sh\n");
  sb.service({"dnsmasq", "start"});
  auto l = qntest::lines(sb.read(kConf));
  EXPECT_EQ(Lines(l.begin() + 2, l.begin() + 4),
            (Lines{"leasefile-ro", "dhcp-script=/etc/lease_update.sh"}));
  // The daemon has to execute the script, so the start is expected to set its mode to 0700.
  EXPECT_EQ(sb.mode("/etc/lease_update.sh"), 0700u);
}

TEST(Dnsmasq, StopRestartAndClearResolv) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.write("/tmp/resolv.dnsmasq", "nameserver 192.0.2.1\n");
  // No daemon is running at this point. A stop removes the resolver file only as part of ending
  // one, so servers already written there survive.
  sb.service({"dnsmasq", "stop"});
  EXPECT_TRUE(sb.exists("/tmp/resolv.dnsmasq")) << "nothing ran, nothing to clean";

  sb.add_process("dnsmasq");
  sb.clear_trace();
  sb.service({"dnsmasq", "restart"});
  // Order matters: the old daemon must get its signal before the new one is launched, or both
  // would want the same ports.
  EXPECT_EQ(sb.trace_lines({"kill", "exec"}), (Lines{"kill TERM dnsmasq", kLaunch}));

  // Added again so that the next command also has a daemon to end. restart_dns must leave the same
  // trace as a restart.
  sb.add_process("dnsmasq");
  sb.clear_trace();
  EXPECT_EQ(sb.service({"restart_dns", "main"}).status, 0);
  EXPECT_EQ(sb.trace_lines({"kill", "exec"}), (Lines{"kill TERM dnsmasq", kLaunch}));

  sb.add_process("dnsmasq");
  sb.service({"dns_clear_resolv", "start"});
  EXPECT_FALSE(sb.process_running("dnsmasq"));
  // The file is emptied to a single space rather than removed, so it still exists for programs
  // that open it.
  EXPECT_EQ(sb.read("/tmp/resolv.conf"), " ");
}

TEST(Dnsmasq, FileThatCannotBeCreatedStartsNothing) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  // A directory under the file's name makes opening it for writing fail even for root, whom file
  // permissions would not stop.
  ASSERT_EQ(::mkdir(sb.path(kConf).c_str(), 0755), 0);
  sb.clear_trace();
  auto r = sb.service({"dnsmasq", "start"});
  // The error must name the path; the system's reason after the colon is not compared. Nothing may
  // be launched, as the daemon would have no configuration to read.
  EXPECT_NE(r.err.find("/tmp/dnsmasq.conf: "), std::string::npos) << r.err;
  EXPECT_EQ(sb.trace_lines({"exec"}), Lines{});
}

// The resolver list must come from the boot step alone, since dnsmasq is not started here.
TEST(Dnsmasq, BootFilesGetTheResolverFiles) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.set("wan_get_dns", "198.51.100.53");
  sb.service({"mkfiles", "start"});
  EXPECT_EQ(sb.read("/tmp/resolv.dnsmasq"), "nameserver 198.51.100.53\n");
}

// A dhcp-host line has no labels: the server tells its fields apart by their form. "ignore" would
// deny the client an address, while "infinite", "60" and "1h" would be taken as lease times. Such
// a lease is dropped whole, from the hosts file too, and the one after it must survive.
TEST(Dnsmasq, LeaseNamesTheServerWouldReadAsSomethingElse) {
  for (const char* name : {"ignore", "infinite", "60", "1h"}) {
    qntest::Sandbox sb;
    factory_with(sb, {{"static_leasenum", "2"},
                      {"static_leases", std::string("00:11:22:33:44:55=") + name +
                                            "=192.168.1.10= 00:11:22:33:44:56=pc=192.168.1.11=30"}});
    sb.service({"dnsmasq", "start"});
    std::string conf = sb.read(kConf);
    EXPECT_EQ(conf.find("00:11:22:33:44:55"), std::string::npos) << name;
    EXPECT_NE(conf.find("dhcp-host=00:11:22:33:44:56,pc,192.168.1.11,30m\n"), std::string::npos);
    EXPECT_EQ(sb.read("/tmp/hosts").find("192.168.1.10"), std::string::npos) << name;
  }
}

// Two host lines with one address make the server refuse the whole file
// (no DNS, no DHCP for anyone): the later lease is left out with a log
// line. One MAC with two addresses is a file the server takes.
TEST(Dnsmasq, StaticLeasesSharingAnAddressKeepTheFirst) {
  // Ends in "=", an empty lease time, which is written as infinite.
  const std::string nas = "00:11:22:33:44:55=nas=192.168.1.10=";
  struct Case {
    std::string leases;
    Lines hosts, logs;
  };
  // The numbers in the log are places in the list counted from 1, so in the third case lease 3
  // clashes with lease 1 although another stands between them. An exact repeat is treated like any
  // other clash. The last case repeats the MAC, not the address, and keeps both lines without a
  // log.
  const Case cases[] = {
      {nas + " 00:11:22:33:44:66=tv=192.168.1.10=",
       {"dhcp-host=00:11:22:33:44:55,nas,192.168.1.10,infinite"},
       {"log dnsmasq: static lease 2 has the address of static lease 1, left out"}},
      {nas + " " + nas,
       {"dhcp-host=00:11:22:33:44:55,nas,192.168.1.10,infinite"},
       {"log dnsmasq: static lease 2 has the address of static lease 1, left out"}},
      {"00:11:22:33:44:77=pc=192.168.1.20=30 " + nas + " 00:11:22:33:44:66=tv=192.168.1.20=",
       {"dhcp-host=00:11:22:33:44:77,pc,192.168.1.20,30m",
        "dhcp-host=00:11:22:33:44:55,nas,192.168.1.10,infinite"},
       {"log dnsmasq: static lease 3 has the address of static lease 1, left out"}},
      {nas + " 00:11:22:33:44:55=nas2=192.168.1.11=",
       {"dhcp-host=00:11:22:33:44:55,nas,192.168.1.10,infinite",
        "dhcp-host=00:11:22:33:44:55,nas2,192.168.1.11,infinite"},
       {}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    // The count is 3 for lists of two or three entries, so a count larger than the list must do no
    // harm.
    factory_with(sb, {{"static_leasenum", "3"}, {"static_leases", c.leases}});
    sb.service({"dnsmasq", "start"});
    Lines hosts;
    for (const auto& l : qntest::lines(sb.read(kConf)))
      if (l.rfind("dhcp-host=", 0) == 0) hosts.push_back(l);
    EXPECT_EQ(hosts, c.hosts) << c.leases;
    EXPECT_EQ(writer_logs(sb), c.logs) << c.leases;
    // A lease left out of the configuration must not leave its name behind in the hosts file.
    EXPECT_EQ(sb.read("/tmp/hosts").find("\ttv"), std::string::npos) << c.leases;
    expect_accepted(sb);
  }
}

TEST(Dnsmasq, HostsFileHoldsEachNameOnce) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  // Replaces the default name quenlit in the hosts file. The router then holds gw and
  // gw.home.arpa, which is why the first static lease, also named gw, gets no line of its own.
  sb.set("wan_hostname", "gw");
  sb.set("lan_domain", "home.arpa");
  sb.set("static_leasenum", "2");
  // Two leases under one name: the second is not listed again.
  sb.set("static_leases", "00:11:22:33:44:55=gw=192.168.1.10= 00:11:22:33:44:56=pc=192.168.1.11=");
  // Content from before the start; it must be gone afterwards, because the file is written anew
  // rather than extended.
  sb.write("/tmp/hosts", "10.0.0.1\told\n");
  sb.service({"dnsmasq", "start"});
  EXPECT_EQ(sb.read("/tmp/hosts"),
            "127.0.0.1\tlocalhost\n"
            "192.168.1.1\tgw\n"
            "192.168.1.1\tgw.home.arpa\n"
            "192.168.1.11\tpc.home.arpa\n");
}

}  // namespace

namespace {

TEST(Dnsmasq, RangesCarryButStayInTheirNetwork) {
  struct Case {
    const char *start, *num, *mask, *range;
  };
  const Case cases[] = {
      {"10.0.0.250", "10", "255.255.0.0", "dhcp-range=br0,10.0.0.250,10.0.1.3,255.255.0.0,1440m"},
      {"192.168.1.250", "10", "255.255.255.0",
       "dhcp-range=br0,192.168.1.250,192.168.1.254,255.255.255.0,1440m"},
      {"192.168.1.2", "253", "255.255.255.0",
       "dhcp-range=br0,192.168.1.2,192.168.1.254,255.255.255.0,1440m"},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    sb.load_defaults(qntest::Factory::reset);
    sb.set("dhcp_start", c.start);
    sb.set("dhcp_num", c.num);
    sb.set("lan_netmask", c.mask);
    sb.service({"dnsmasq", "start"});
    auto l = qntest::lines(sb.read(kConf));
    // The range is the seventh line of a factory file; the size is checked first so that index 6
    // exists.
    ASSERT_GE(l.size(), 7u);
    EXPECT_EQ(l[6], c.range) << c.start << " + " << c.num;
    expect_accepted(sb);
  }
}

// Nine-digit counts add up past what a 32-bit long holds and past what
// the server reads as a limit: the limit is the largest it reads.
TEST(Dnsmasq, LeaseLimitOfHugeCountsStaysWithinWhatTheServerReads) {
  qntest::Sandbox sb;
  sb.add_iface("eth2");
  factory_with(sb, {{"dhcp_num", "999999999"},
                    {"static_leasenum", "999999999"},
                    {"mdhcpd_count", "1"},
                    {"mdhcpd", "eth2>On>1>999999999>60"},
                    {"eth2_ipaddr", "10.0.0.1"},
                    {"eth2_netmask", "128.0.0.0"}});
  sb.service({"dnsmasq", "start"});
  std::string conf = sb.read(kConf);
  // Shows that the extra range was accepted and not refused, without which its count would not
  // belong in the sum. The leading newline ties the match to the start of a line.
  EXPECT_NE(conf.find("\ndhcp-range=eth2,"), std::string::npos) << conf;
  EXPECT_NE(conf.find("\ndhcp-lease-max=2147483647\n"), std::string::npos) << conf;
  expect_accepted(sb);
}

// A range that would leave its network or run backwards is refused with a
// log line, never written.
TEST(Dnsmasq, RangesOutsideTheirNetworkOrEmptyAreRefused) {
  {
    qntest::Sandbox sb;
    sb.add_iface("eth2");
    factory_with(sb, {{"mdhcpd_count", "1"}, {"mdhcpd", "eth2>On>300>10>60"},
                      {"eth2_ipaddr", "10.5.5.1"}, {"eth2_netmask", "255.255.255.0"}});
    sb.service({"dnsmasq", "start"});
    std::string conf = sb.read(kConf);
    EXPECT_EQ(conf.find("dhcp-range=eth2"), std::string::npos) << conf;
    EXPECT_EQ(conf.find("10.5.6."), std::string::npos) << conf;
    EXPECT_EQ(writer_logs(sb),
              (Lines{"log dnsmasq: mdhcpd: entry 'eth2>On>300>10>60' left out: its range is not "
                     "within the network of eth2"}));
    expect_accepted(sb);
  }
  // Zero, a word and an empty value are all refused with the same message. Zero leases would put
  // the end of the range before its start.
  for (const char* num : {"0", "many", ""}) {
    qntest::Sandbox sb;
    sb.load_defaults(qntest::Factory::reset);
    sb.set("dhcp_num", num);
    sb.service({"dnsmasq", "start"});
    std::string conf = sb.read(kConf);
    EXPECT_EQ(conf.find("dhcp-range=br0"), std::string::npos) << num << "\n" << conf;
    EXPECT_EQ(writer_logs(sb),
              (Lines{"log dnsmasq: dhcp_num is not a number of leases from 1, left out"}))
        << num;
    // The LAN range is gone, but the rest of the file must still load so that DNS goes on working.
    expect_accepted(sb);
  }
}

// A refused setting is said once, however many writers read it.
TEST(Dnsmasq, RefusedSettingIsLoggedOnce) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  // The last part is above 255, so this is no address. The setting feeds both the router option
  // and the hosts file, which gives it more than one chance to be logged.
  sb.set("lan_ipaddr", "192.168.1.300");
  sb.service({"dnsmasq", "start"});
  Lines about;
  for (const auto& l : sb.trace_lines({"log"}))
    if (l.find("lan_ipaddr") != std::string::npos) about.push_back(l);
  EXPECT_EQ(about, (Lines{"log dnsmasq: lan_ipaddr is not an address, left out"}));
}

// Every option name the writer may produce.
const std::vector<std::string> kOptions = {
    "interface", "listen-address", "resolv-file", "strict-order", "domain", "dhcp-leasefile",
    "leasefile-ro", "dhcp-script", "dhcp-lease-max", "dhcp-option", "dhcp-authoritative", "port",
    "dhcp-range", "dhcp-host", "bogus-priv", "conf-file", "clear-on-reload", "proxy-dnssec",
    "dhcp-rapid-commit", "stop-dns-rebind", "add-mac", "cache-size", "server", "address"};

// Puts each setting that reaches the files through the same set of bad values. It does not ask
// whether a value is dropped or trimmed, just that no foreign text or option appears and that the
// daemon still takes the file.
TEST(Dnsmasq, HostileSettingsNeverAddALine) {
  using Set = Settings;
  struct Key {
    const char* key;
    const char* usable;  // a good value the hostile one is built on
    Set enable;          // what makes the writer read the key
  };
  const std::vector<Key> keys = {
      {"lan_ifname", "br0", {}},
      {"lan_ipaddr", "192.168.1.1", {}},
      {"lan_netmask", "255.255.255.0", {}},
      {"dhcp_start", "192.168.1.100", {}},
      {"dhcp_num", "50", {}},
      {"dhcp_lease", "1440", {}},
      {"lan_domain", "lan", {{"dhcp_domain", "lan"}}},
      {"wan_domain", "example.net", {}},
      {"wan_get_domain", "isp.example", {}},
      {"wan_hostname", "gw", {}},
      {"router_name", "quenlit", {}},
      {"wan_wins", "192.168.1.5", {}},
      {"wan_dns", "192.0.2.1", {}},
      {"wan_get_dns", "198.51.100.53", {}},
      {"static_leasenum", "1", {}},
      {"static_leases", "00:11:22:33:44:55=nas=192.168.1.10=60", {}},
      {"mdhcpd_count", "1", {}},
      {"mdhcpd", "eth1>On>50>20>120", {}},
      {"eth1_ipaddr", "192.168.2.1", {}},
      {"eth1_netmask", "255.255.255.0", {}},
      {"dnsmasq_addif", "tun0", {}},
      {"dnsmasq_addlisten", "10.9.9.1", {{"pptpd_enable", "1"}}},
      {"chilli_interface", "wlan0", {{"chilli_enable", "1"}}},
      {"hotss_interface", "wlan0", {{"hotss_enable", "1"}}},
      {"dnsmasq_cachesize", "1500", {}},
  };
  // Turns on the optional parts, such as a static lease, an extra range and servers handed out by
  // DHCP, so that the settings behind them are read at all.
  const Set base = {{"static_leasenum", "1"},
                    {"static_leases", "00:11:22:33:44:55=nas=192.168.1.10=60"},
                    {"mdhcpd_count", "1"},
                    {"mdhcpd", "eth1>On>50>20>120"},
                    {"eth1_ipaddr", "192.168.2.1"},
                    {"eth1_netmask", "255.255.255.0"},
                    {"wan_get_dns", "198.51.100.53"},
                    {"dns_dnsmasq", "0"},
                    {"wan_wins", "192.168.1.5"}};
  for (const auto& k : keys) {
    const std::string good = k.usable;
    // One sandbox a key: each start rewrites every file whole.
    qntest::Sandbox sb;
    sb.add_iface("eth1");
    Set all = base;
    all.insert(all.end(), k.enable.begin(), k.enable.end());
    factory_with(sb, all);
    // The bad values are a complete extra option line, a carriage return, a comment sign, a second
    // word, a lone space and an overlong value. The last two do not contain "evil", so for them
    // the option names, the tab count and the daemon's check have to do the work.
    for (const std::string& bad : std::vector<std::string>{
             good + "\nlog-facility=/tmp/evil", good + "\r\nevil", good + "#evil", good + " evil",
             " ", std::string(300, 'a')}) {
      factory_with(sb, {{k.key, bad}});
      auto r = sb.service({"dnsmasq", "start"});
      std::string what = std::string(k.key) + " = " + bad.substr(0, 40);
      // An ordinary error code is tolerated here; 128 and above is the range shells use for a
      // process ended by a signal.
      EXPECT_LT(r.status, 128) << what;
      for (const auto& line : qntest::lines(sb.read(kConf))) {
        EXPECT_EQ(line.find("evil"), std::string::npos) << what << ": " << line;
        // Options without a value, such as bogus-priv, have no "=". find then returns npos and the
        // whole line is taken as the name.
        std::string name = line.substr(0, line.find('='));
        EXPECT_NE(std::find(kOptions.begin(), kOptions.end(), name), kOptions.end())
            << what << ": " << line;
      }
      for (const char* file : {"/tmp/hosts", "/tmp/resolv.dnsmasq", "/tmp/resolv.conf"})
        for (const auto& line : qntest::lines(sb.read(file))) {
          EXPECT_EQ(line.find("evil"), std::string::npos) << what << ": " << file << ": " << line;
          EXPECT_EQ(line.find('\r'), std::string::npos) << what << ": " << file;
        }
      // A hosts line is an address, one tab and one name. A different number of tabs means that a
      // value split the line or added to it.
      for (const auto& line : qntest::lines(sb.read("/tmp/hosts")))
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 1) << what << ": " << line;
      expect_accepted(sb);
    }
  }
}

}  // namespace

namespace {

// The server reads 1024 characters of a line at a time and takes the rest
// as a line of its own: a long list must never spill an option over.
TEST(Dnsmasq, LongListsNeverSpillIntoAnotherOption) {
  std::string ifs, listen, servers;
  // The first 1024 characters end right before "no-resolv", which the
  // last entry ("tunNno-resolv" or so) still passes as an interface name.
  for (int i = 0; ifs.size() < 1024; ++i) ifs += "tun" + std::to_string(i % 10) + ",";
  // "interface=br0," takes 14 characters, so 1010 of the list are kept, which is 202 entries of
  // five. "no-resolv" then starts at character 1025, exactly where the server's second read would
  // begin.
  ifs = ifs.substr(0, 1024 - std::string("interface=br0,").size()) + "no-resolv";
  // These 120 addresses come to 1210 characters and the 119 servers below to 1320, so both lists
  // pass the limit even before the option name is added.
  for (int i = 0; i < 120; ++i) listen += "10.1." + std::to_string(i) + ".1,";
  for (int i = 1; i < 120; ++i) servers += "192.0.2." + std::to_string(i) + " ";
  struct Case {
    const char* what;
    Settings set;
  };
  const std::vector<Case> cases = {
      {"interfaces", {{"dnsmasq_addif", ifs}}},
      {"listen addresses", {{"pptpd_enable", "1"}, {"dnsmasq_addlisten", listen + "::1"}}},
      {"DNS servers handed out", {{"dns_dnsmasq", "0"}, {"wan_dns", servers}}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    factory_with(sb, c.set);
    sb.service({"dnsmasq", "start"});
    for (const auto& line : qntest::lines(sb.read(kConf))) {
      // This check is what catches a spill: no-resolv is a valid option, so the daemon would
      // accept the overlong line without complaint and just stop using its resolver file.
      EXPECT_LE(line.size(), 1024u) << c.what;
      EXPECT_NE(line, "no-resolv") << c.what;
    }
    expect_accepted(sb);
  }
}

}  // namespace
