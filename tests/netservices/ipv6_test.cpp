// IPv6 address services: the DHCPv6 client and server files, the DUID
// files, the state handler's change detection, router advertisements, and
// radvd's own parser on every generated file.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>
#include <vector>

#include "netservices/netservices.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "tests/common/sandbox.h"
#include "tests/netservices/readers.h"

namespace {

using Lines = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

// The fixture board on factory settings with IPv6 prefix delegation on, and
// these on top.
void ipv6_router(const qntest::Sandbox& sb, const Settings& extra = {}) {
  sb.add_board();
  sb.add_iface("br0");
  sb.write("/var/.keep", "");
  sb.load_defaults(qntest::Factory::table);
  // The two MACs differ on purpose: the client's DUID is expected to end in 01, from
  // et0macaddr_safe, and the server's in 03, from lan_hwaddr, so a mix-up shows.
  sb.set_all({{"ipv6_enable", "1"},
              {"ipv6_typ", "ipv6pd"},
              {"et0macaddr_safe", "02:00:5E:10:00:01"},
              {"lan_hwaddr", "02:00:5E:10:00:03"}});
  // Applied last, so that a test can override a factory value or one of the IPv6 values above.
  sb.set_all(extra);
}

// The LAN bridge's global address, as the kernel lists it.
void lan_address(const qntest::Sandbox& sb, const std::string& hex32) {
  // The fields are address, interface index, prefix length, scope, flags and name, the numbers in
  // hex: 40 is a /64 and scope 00 is global. The second line has scope 20, link-local, on the same
  // bridge, so a reader must go by the scope and not by the name alone.
  sb.write("/proc/net/if_inet6", hex32 +
                                     " 05 40 00 80      br0\n"
                                     "fe800000000000000000000000000001 05 40 20 80      br0\n");
}

// The whole file expected for WAN ixp1 and LAN br0 without provider options. Just the sla-len
// varies, the number of bits between the delegated prefix and the LAN's /64.
std::string client_file(int sla) {
  return "interface ixp1 {\n"
         " send ia-pd 0;\n"
         " send rapid-commit;\n"
         " request domain-name-servers;\n"
         " script \"/sbin/dhcp6c-state\";\n"
         "};\n"
         "id-assoc pd 0 {\n"
         " prefix-interface br0 {\n"
         "  sla-id 0;\n"
         "  sla-len " +
         std::to_string(sla) +
         ";\n"
         " };\n"
         "};\n"
         "id-assoc na 0 { };\n";
}

// Compares the whole file and the exact command line, and checks that a start drops what an
// earlier lease stored.
TEST(Dhcp6c, ClientFileForEachPrefixLength) {
  struct Case {
    const char* pf_len;
    int sla;
  };
  // sla-len is 64 less the delegated length: 56 gives 8, 48 gives 16, 64 gives 0. A length that is
  // zero, empty, above 64 or not a plain number gives 0 too; 72 would otherwise come out as -8,
  // and the line break in "56\nx" must not reach the file.
  for (const auto& c : {Case{"56", 8}, Case{"48", 16}, Case{"64", 0}, Case{"0", 0}, Case{"", 0},
                        Case{"72", 0}, Case{"56\nx", 0}}) {
    qntest::Sandbox sb;
    // The last three settings stand for a previous lease. The start must empty them, or the LAN
    // would go on using a prefix and servers that may no longer hold.
    ipv6_router(sb, {{"ipv6_pf_len", c.pf_len},
                     {"ipv6_prefix", "2001:db8::"},
                     {"ipv6_rtr_addr", "2001:db8::1"},
                     {"ipv6_get_dns", "2001:db8::53"}});
    // Leaves just the start's own commands in the trace compared below.
    sb.clear_trace();
    sb.service({"dhcp6c", "start"});
    EXPECT_EQ(sb.read("/tmp/dhcp6c.conf"), client_file(c.sla)) << c.pf_len;
    EXPECT_EQ(sb.trace_lines({"exec"}), Lines{"exec dhcp6c -c /tmp/dhcp6c.conf -T LL ixp1"});
    for (const char* k : {"ipv6_prefix", "ipv6_rtr_addr", "ipv6_get_dns"})
      EXPECT_EQ(sb.get(k), "") << k;
  }
}

TEST(Dhcp6c, OffUnlessPrefixDelegation) {
  // Either setting alone keeps the client off: the first case still has the type ipv6pd, the
  // second still has IPv6 enabled.
  for (const Settings& s : {Settings{{"ipv6_enable", "0"}}, Settings{{"ipv6_typ", "ipv6native"}}}) {
    qntest::Sandbox sb;
    ipv6_router(sb, s);
    sb.clear_trace();
    sb.service({"dhcp6c", "start"});
    EXPECT_FALSE(sb.exists("/tmp/dhcp6c.conf"));
    EXPECT_EQ(sb.trace_lines({"exec"}), Lines{});
  }
}

TEST(Dhcp6c, AuthenticatingProviderOptions) {
  qntest::Sandbox sb;
  // Authentication and client id are given as hex digits, the two classes as plain text. The byte
  // e9 lies above 0x7f, so it has to be printed as an unsigned value to come out as two digits.
  ipv6_router(sb, {{"wan_proto", "dhcp_auth"},
                   {"dhcp6c_authentication", "0011AAbb"},
                   {"dhcp6c_clientid", "00;};evil"},
                   {"dhcp6c_vendorclass", "ab"},
                   {"dhcp6c_userclass", "u\xe9"}});
  sb.service({"dhcp6c", "start"});
  std::string conf = sb.read("/tmp/dhcp6c.conf");
  // Option 6 asks for options 11, 17, 23 and 24, written as 16-bit hex numbers. Option 11 is the
  // stored hex cut into pairs, letter case kept. The classes carry a 16-bit length before the
  // text, so "ab" becomes 00:02:61:62, in option 16 after a four-byte enterprise number.
  EXPECT_NE(conf.find(" script \"/sbin/dhcp6c-state\";\n"
                      "send raw-option 6 00:0b:00:11:00:17:00:18;\n"
                      "send raw-option 11 00:11:AA:bb;\n"
                      "send raw-option 16 00:00:04:0e:00:02:61:62;\n"
                      "send raw-option 15 00:02:75:E9;\n"
                      "};\n"),
            std::string::npos)
      << conf;
  EXPECT_EQ(conf.find("evil"), std::string::npos) << "a client id that is not hex is left out";
}

TEST(Dhcp6c, PriorityMarksOnAVlanWan) {
  qntest::Sandbox sb;
  // The WAN has to exist both as an interface and as an entry under /proc/net/vlan before the
  // service starts.
  sb.add_iface("ixp1.7");
  sb.write("/proc/net/vlan/ixp1.7", "");
  ipv6_router(sb, {{"wan_priority", "1"}, {"wan_ifname", "ixp1.7"}});
  sb.clear_trace();
  sb.service({"dhcp6c", "start"});
  // The map turns packet priority 0 into VLAN priority 6 and packet priority 1 into VLAN priority
  // 0. The rules below choose between the two by setting the class to 0:0 or 0:1.
  Lines want = {"exec vconfig set_egress_map ixp1.7 0 6", "exec vconfig set_egress_map ixp1.7 1 0"};
  // Traffic through the WAN is marked first and the mark is then classified as 0:1, so ordinary
  // outgoing packets leave with VLAN priority 0. The order matters: the CLASSIFY rule can match
  // only after the mark is set.
  const Lines rules = {"PREROUTING -i ixp1.7 -j MARK --set-mark 0x100000",
                       "POSTROUTING -o ixp1.7 -j MARK --set-mark 0x100000",
                       "POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0:1"};
  // Each rule is deleted before it is added, so that repeated starts do not pile up copies. The
  // nesting of the loops gives the expected order: tool, then rule, then delete and add.
  for (const char* tool : {"iptables", "ip6tables"})
    for (const auto& r : rules)
      for (const char* op : {"-D", "-A"})
        want.push_back(std::string("exec ") + tool + " -t mangle " + op + " " + r);
  // DHCPv6 requests to port 547 go back to class 0:0, and so to VLAN priority 6. CLASSIFY does not
  // end the chain, so this rule must come after the general one to have the last word. The port
  // belongs to DHCPv6, hence ip6tables alone.
  for (const char* op : {"-D", "-A"})
    want.push_back(std::string("exec ip6tables -t mangle ") + op +
                   " POSTROUTING -o ixp1.7 -p udp --dport 547 -j CLASSIFY --set-class 0:0");
  want.push_back("exec dhcp6c -c /tmp/dhcp6c.conf -T LL ixp1.7");
  Lines got;
  // The comparison is exact and in order, so module loading, which is not under test here, is
  // taken out first.
  for (const auto& l : sb.trace_lines({"exec"}))
    if (l.rfind("exec insmod", 0) != 0 && l.rfind("exec modprobe", 0) != 0) got.push_back(l);
  EXPECT_EQ(got, want);
}

TEST(Dhcp6c, StopSendsNoReleaseWhenAsked) {
  // KILL cannot be caught, so the client gets no chance to send a release; TERM lets it finish in
  // its own way.
  for (const char* norelease : {"1", "0"}) {
    qntest::Sandbox sb;
    ipv6_router(sb, {{"dhcp6c_norelease", norelease}});
    // Without a listed process the stop would have nothing to signal.
    sb.add_process("dhcp6c");
    sb.clear_trace();
    sb.service({"dhcp6c", "stop"});
    auto kills = sb.trace_lines({"kill"});
    // Ends the test here when nothing was signalled, as front() needs a non-empty list.
    ASSERT_FALSE(kills.empty());
    EXPECT_EQ(kills.front(),
              std::string(norelease[0] == '1' ? "kill KILL" : "kill TERM") + " dhcp6c");
  }
}

// Length 10 in this processor's byte order (what the daemons read with a
// 16-bit read), then type 3, hardware type 1 and the MAC, big-endian.
std::string duid(const char* mac) {
  // The length is given because the MACs hold zero bytes: read as a C string, 02:00:5e:... would
  // end after its first byte. The two-byte literals below need their lengths for the same reason.
  std::string mac_bytes(mac, 6);
  std::string len = std::endian::native == std::endian::little ? std::string("\x0a\x00", 2)
                                                               : std::string("\x00\x0a", 2);
  return len + std::string("\x00\x03\x00\x01", 4) + mac_bytes;
}

TEST(Dhcp6c, DuidFilesAndTheRouterMac) {
  EXPECT_EQ(duid_file_bytes("02:00:5e:10:0a:FF"), duid("\x02\x00\x5e\x10\x0a\xff"));
  // Five octets are no MAC, and the answer is an empty string rather than a short DUID.
  EXPECT_EQ(duid_file_bytes("02:00:5e:10:0a"), "");
  struct Case {
    Settings set;
    const char* mac;
  };
  // Without port_swap the client's DUID uses et0macaddr_safe; with it, et1macaddr. The last case
  // sets no et1macaddr itself and still must not fall back to the address ending in 01.
  const std::vector<Case> cases = {
      {{}, "\x02\x00\x5e\x10\x00\x01"},
      {{{"port_swap", "1"}, {"et1macaddr", "02:00:5E:10:00:09"}}, "\x02\x00\x5e\x10\x00\x09"},
      {{{"port_swap", "1"}}, "\x02\x00\x5e\x10\x00\x02"},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    ipv6_router(sb, c.set);
    sb.service({"dhcp6c", "start"});
    EXPECT_EQ(sb.read("/var/dhcp6c_duid"), duid(c.mac));
  }
  // A MAC that does not parse: the old file goes, no new one.
  qntest::Sandbox sb;
  // The server's DUID is built from lan_hwaddr, here cut to four octets. The file written next
  // plays the one left by an earlier start.
  ipv6_router(sb, {{"ipv6_enable", "1"}, {"dhcp6s_enable", "1"}, {"lan_hwaddr", "02:00:5E:10"}});
  sb.write("/var/dhcp6s_duid", "old");
  sb.service({"dhcp6s", "start"});
  EXPECT_FALSE(sb.exists("/var/dhcp6s_duid"));
  // A bad MAC has no lasting effect: once the setting parses again, the next start writes the
  // file.
  sb.set("lan_hwaddr", "02:00:5e:10:00:03");
  sb.service({"dhcp6s", "start"});
  EXPECT_EQ(sb.read("/var/dhcp6s_duid"), duid("\x02\x00\x5e\x10\x00\x03"));
}

TEST(Dhcp6cState, StoresWhatChangedAndRestartsOnlyThen) {
  qntest::Sandbox sb;
  ipv6_router(sb, {{"ipv6_pf_len", "56"}, {"radvd_enable", "1"}, {"dhcp6s_enable", "1"}});
  // 2001:db8:1:ab12::1 on the LAN: 56 bits keep 2001:db8:1:ab00::.
  lan_address(sb, "20010db80001ab120000000000000001");
  // The first variable hides a word that is no address between two that are. new_sip_servers is
  // present but empty, so that a later run can leave it out and must be seen as unchanged.
  const std::map<std::string, std::string> env = {
      {"new_domain_name_servers", "2001:db8::53 evil;x 2001:db8::54"},
      {"new_domain_name", "isp.example"},
      {"new_sip_servers", ""}};
  sb.clear_trace();
  // As the client runs its script: by the path its file names.
  auto r = sb.run("/sbin/dhcp6c-state", {}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sb.get("ipv6_rtr_addr"), "2001:db8:1:ab12::1");
  EXPECT_EQ(sb.get("ipv6_prefix"), "2001:db8:1:ab00::");
  EXPECT_EQ(sb.get("ipv6_get_dns"), "2001:db8::53 2001:db8::54")
      << "a word that is no address is left out";
  EXPECT_EQ(sb.get("ipv6_get_domain"), "isp.example");
  // Neither daemon is running yet, so the change shows as two plain starts, radvd first.
  Lines want = {"exec radvd -C /tmp/radvd.conf", "exec dhcp6s -c /tmp/dhcp6s.conf br0"};
  EXPECT_EQ(sb.trace_lines({"exec"}), want);
  EXPECT_EQ(sb.read("/tmp/resolv.dnsmasq"), "nameserver 2001:db8::53\nnameserver 2001:db8::54\n");

  // The same state again, and then one without the variables that are
  // stored empty: nothing to restart.
  sb.add_process("radvd");
  // With both daemons listed as running, a needless restart would show up as a kill or an exec in
  // the trace.
  sb.add_process("dhcp6s");
  sb.clear_trace();
  sb.run("service", {"dhcp6c_state", "main"}, env);
  // new_sip_servers is now absent instead of empty; both count as the same stored state.
  sb.run("service", {"dhcp6c_state", "main"},
         {{"new_domain_name_servers", env.at("new_domain_name_servers")},
          {"new_domain_name", "isp.example"}});
  EXPECT_EQ(sb.trace_lines({"exec", "kill"}), Lines{});

  // A server that no longer sends a domain: the stored one goes, and that
  // is a change.
  sb.run("service", {"dhcp6c_state", "main"},
         {{"new_domain_name_servers", env.at("new_domain_name_servers")}});
  EXPECT_EQ(sb.get("ipv6_get_domain"), "");
  // The change ends both daemons with TERM, unlike the service's own radvd restart, which sends
  // HUP to a running daemon.
  EXPECT_EQ(sb.trace_lines({"kill"}), (Lines{"kill TERM radvd", "kill TERM dhcp6s"}));
}

TEST(Dhcp6cState, UpdateSetting) {
  qntest::Sandbox sb;
  // update_setting is called directly, so this object must live for the whole test to keep the
  // calls on the sandbox's settings.
  qntest::InProcess in{sb};
  // The result is 1 when the stored value changed and 0 when it did not. A null value means empty,
  // so the calls below depend on what the calls before them stored.
  EXPECT_EQ(update_setting("k", nullptr), 0) << "absent and unset";
  EXPECT_EQ(update_setting("k", "a"), 1);
  EXPECT_EQ(update_setting("k", "a"), 0);
  EXPECT_EQ(update_setting("k", nullptr), 1) << "a value that went away";
  EXPECT_EQ(nvram_safe_get("k"), "");
  EXPECT_EQ(update_setting("k", nullptr), 0) << "absent and empty is no change";
  EXPECT_EQ(update_setting("k", ""), 0);
}

// The file expected for the first sandbox of the next test. The pool's range is the prefix text
// with 1000 and ffff put after its "::".
const char* kServerSeq =
    "option refreshtime 900;\n"
    "option domain-name-servers 2001:db8::53 2001:db8::54;\n"
    "option domain-name \"isp.example\";\n"
    "\n"
    "interface br0 {\n"
    "\tallow rapid-commit;\n"
    "\taddress-pool pool1 30 86400;\n"
    "};\n"
    "pool pool1 {\n"
    " \t range 2001:db8:1::1000 to 2001:db8:1::ffff;\n"
    "};\n";

TEST(Dhcp6s, ServerFileWithAPoolAndStatefulAdvertisements) {
  qntest::Sandbox sb;
  // With dnsmasq off the provider's servers are handed out instead of the router's address. The
  // list names 2001:db8::53 twice, and both generated files must carry it once.
  ipv6_router(sb, {{"dhcp6s_enable", "1"},
                   {"dhcp6s_seq_ips", "1"},
                   {"dnsmasq_enable", "0"},
                   {"radvd_enable", "1"},
                   {"ipv6_prefix", "2001:db8:1::"},
                   {"ipv6_get_domain", "isp.example"},
                   {"ipv6_get_dns", "2001:db8::53 2001:db8::54 2001:db8::53"}});
  sb.clear_trace();
  sb.service({"dhcp6s", "start"});
  sb.service({"radvd", "start"});
  EXPECT_EQ(sb.read("/tmp/dhcp6s.conf"), kServerSeq);
  std::string ra = sb.read("/tmp/radvd.conf");
  // With dhcp6s_seq_ips on, the server hands out the addresses, so the advertisement has to send
  // hosts to it and stop them from making their own: managed on, autonomous off, the reverse of
  // what advert() below expects.
  EXPECT_NE(ra.find(" AdvManagedFlag on;\n"), std::string::npos) << ra;
  EXPECT_NE(ra.find("  AdvAutonomous off;\n"), std::string::npos) << ra;
  EXPECT_NE(ra.find(" RDNSS 2001:db8::53 2001:db8::54{};\n"), std::string::npos) << ra;
  // An empty answer means that radvd's parser takes the file.
  EXPECT_EQ(nstest::radvd_rejects(sb, "/tmp/radvd.conf"), "");
  EXPECT_EQ(sb.trace_lines({"exec"}),
            (Lines{"exec dhcp6s -c /tmp/dhcp6s.conf br0", "exec radvd -C /tmp/radvd.conf"}));

  // The router's own DNS server; a prefix that is no "::" text gets no
  // pool; the owner's host entries follow as typed.
  qntest::Sandbox own;
  // The quote in the domain would end the quoted string in the file early, so the whole domain
  // line is left out.
  ipv6_router(own, {{"dhcp6s_enable", "1"},
                    {"dhcp6s_seq_ips", "1"},
                    {"ipv6_prefix", "2001:db8:1::1"},
                    {"ipv6_get_domain", "bad\"domain"},
                    {"dhcp6s_hosts", "host nas {\n\tduid 00:01;\n};"}});
  // This address is the one expected as the DNS server in the file.
  lan_address(own, "20010db8000100000000000000000001");
  own.service({"dhcp6s", "start"});
  EXPECT_EQ(own.read("/tmp/dhcp6s.conf"),
            "option refreshtime 900;\n"
            "option domain-name-servers 2001:db8:1::1;\n"
            "\n"
            "interface br0 {\n"
            "\tallow rapid-commit;\n"
            "};\n"
            "\n"
            "host nas {\n\tduid 00:01;\n};\n");
}

// Builds the whole expected file for stateless addressing. The first argument ends with the prefix
// line, whose block is opened here; the tail starts inside that block and must close it with " };"
// before anything that belongs to the interface, such as RDNSS.
std::string advert(const std::string& flags_mtu_prefix, const std::string& tail) {
  return "interface br0\n"
         "{\n"
         " IgnoreIfMissing on;\n"
         " AdvSendAdvert on;\n"
         " MinRtrAdvInterval 3;\n"
         " MaxRtrAdvInterval 10;\n"
         " AdvHomeAgentFlag off;\n"
         " AdvManagedFlag off;\n"
         " AdvOtherConfigFlag on;\n" +
         flags_mtu_prefix +
         " {\n"
         "  AdvOnLink on;\n"
         "  AdvAutonomous on;\n"
         "  AdvValidLifetime 30;\n"
         "  AdvPreferredLifetime 20;\n" +
         tail + "};\n";
}

TEST(Radvd, AdvertisementsForEachIpv6Type) {
  struct Case {
    Settings set;
    std::string file;
  };
  // Except for the native type, the MTU is the WAN's less the 20 bytes of an IPv4 header: 1492
  // gives 1472. A set ipv6_mtu is taken as it is. A missing or malformed prefix becomes ::/64, and
  // 6to4 leaves the upper bits zero for radvd to fill from the address of the interface named in
  // Base6to4Interface.
  const std::vector<Case> cases = {
      {{{"ipv6_prefix", "2001:db8:1::"}, {"ipv6_get_dns", "2001:db8::53"}},
       advert(" AdvLinkMTU 1480;\n prefix 2001:db8:1::/64 \n", " };\n RDNSS 2001:db8::53{};\n")},
      {{{"ipv6_typ", "ipv6native"}}, advert(" AdvLinkMTU 1500;\n prefix ::/64 \n", " };\n")},
      {{{"ipv6_typ", "ipv6native"}, {"ipv6_mtu", "1400"}, {"ipv6_prefix", "x\n};"}},
       advert(" AdvLinkMTU 1400;\n prefix ::/64 \n", " };\n")},
      {{{"ipv6_typ", "ipv6to4"}, {"wan_mtu", "1492"}},
       advert(" AdvLinkMTU 1472;\n prefix 0:0:0:1::/64 \n", "  Base6to4Interface ixp1;\n };\n")},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    ipv6_router(sb, c.set);
    sb.clear_trace();
    sb.service({"radvd", "start"});
    EXPECT_EQ(sb.read("/tmp/radvd.conf"), c.file);
    EXPECT_EQ(nstest::radvd_rejects(sb, "/tmp/radvd.conf"), "");
    // Forwarding has to be on before the daemon starts, so the write and the exec are compared in
    // order.
    EXPECT_EQ(
        sb.trace_lines({"write", "exec"}),
        (Lines{"write /proc/sys/net/ipv6/conf/all/forwarding 1", "exec radvd -C /tmp/radvd.conf"}));
  }
}

// The daemon takes at most three addresses in one RDNSS block and refuses
// the whole file otherwise: a provider that announces four servers would
// stop the advertisements on the LAN.
TEST(Radvd, DnsServersInBlocksOfThree) {
  // Gives a run of addresses, both ends included, numbered in hex: the 60th is 2001:db8::3c.
  auto servers = [](int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += (out.empty() ? "" : " ") + qn_sprintf("2001:db8::%x", i);
    return out;
  };
  {
    // The provider's answer, through the client's state script.
    qntest::Sandbox sb;
    ipv6_router(sb, {{"radvd_enable", "1"}});
    lan_address(sb, "20010db8000100000000000000000001");
    sb.run("service", {"dhcp6c_state", "main"}, {{"new_domain_name_servers", servers(1, 4)}});
    std::string ra = sb.read("/tmp/radvd.conf");
    // Four servers split into three and one. Both blocks stand after the prefix block closes and
    // before the interface block does.
    EXPECT_NE(ra.find("\n };\n RDNSS 2001:db8::1 2001:db8::2 2001:db8::3{};\n"
                      " RDNSS 2001:db8::4{};\n};\n"),
              std::string::npos)
        << ra;
    EXPECT_EQ(nstest::radvd_rejects(sb, "/tmp/radvd.conf"), "");
  }
  struct Case {
    int count;
    size_t blocks;
    const char* log;
  };
  // Seven servers make blocks of 3, 3 and 1. Sixty fill 20 blocks without a log line; the 61st is
  // dropped and logged, and the file stays at 20 blocks.
  for (const auto& c : {Case{3, 1, nullptr}, Case{7, 3, nullptr}, Case{60, 20, nullptr},
                        Case{61, 20, "log radvd: more IPv6 DNS servers than an advertisement "
                                     "holds, the first 60 sent"}}) {
    qntest::Sandbox sb;
    ipv6_router(sb, {{"radvd_enable", "1"}, {"ipv6_get_dns", servers(1, c.count)}});
    sb.service({"radvd", "start"});
    std::string ra = sb.read("/tmp/radvd.conf");
    Lines blocks;
    for (const auto& l : qntest::lines(ra))
      if (l.rfind(" RDNSS ", 0) == 0) blocks.push_back(l);
    // Stops here on a wrong count, so that back() below has a line to look at.
    ASSERT_EQ(blocks.size(), c.blocks) << c.count << "\n" << ra;
    // The last address shows which servers were kept: for 61 it is still the 60th, so the cut is
    // made at the end of the list.
    EXPECT_TRUE(blocks.back().ends_with(qn_sprintf(" 2001:db8::%x{};", std::min(c.count, 60))))
        << blocks.back();
    Lines logs;
    for (const auto& l : sb.trace_lines({"log"}))
      if (l.rfind("log radvd: ", 0) == 0) logs.push_back(l);
    EXPECT_EQ(logs, c.log ? Lines{c.log} : Lines{}) << c.count;
    EXPECT_EQ(nstest::radvd_rejects(sb, "/tmp/radvd.conf"), "") << c.count;
  }
}

// The line " AdvLinkMTU N;" of the generated file, and the daemon's log.
struct MtuCase {
  // Must not be empty: the first pair names the case in failure messages.
  Settings set;
  const char* mtu;
  // The message without its "log radvd: " start and " advertised" end, which the test adds; null
  // when nothing may be logged.
  const char* log;
};
// The type is ipv6pd unless a case sets another, so 20 comes off wan_mtu before the range check:
// 1300 gives 1280 and passes, 1299 gives 1279 and is raised, 1521 gives 1501 and is lowered. The
// native type and ipv6_mtu are checked without the deduction. Zero stays zero and is not logged,
// which for radvd means that no MTU is advertised.
const MtuCase kMtuCases[] = {
    {{{"wan_mtu", "1300"}}, "1280", nullptr},
    {{{"wan_mtu", "1299"}}, "1280", "the MTU 1279 is outside what br0 takes (1280 to 1500), 1280"},
    {{{"wan_mtu", "1280"}}, "1280", "the MTU 1260 is outside what br0 takes (1280 to 1500), 1280"},
    {{{"wan_mtu", "576"}}, "1280", "the MTU 556 is outside what br0 takes (1280 to 1500), 1280"},
    {{{"wan_mtu", "9000"}}, "1500", "the MTU 8980 is outside what br0 takes (1280 to 1500), 1500"},
    {{{"wan_mtu", "1520"}}, "1500", nullptr},
    {{{"wan_mtu", "1521"}}, "1500", "the MTU 1501 is outside what br0 takes (1280 to 1500), 1500"},
    {{{"wan_mtu", "0"}}, "0", nullptr},
    {{{"ipv6_typ", "ipv6native"}, {"wan_mtu", "1501"}},
     "1500",
     "the MTU 1501 is outside what br0 takes (1280 to 1500), 1500"},
    {{{"ipv6_mtu", "1279"}}, "1280", "the MTU 1279 is outside what br0 takes (1280 to 1500), 1280"},
    {{{"ipv6_mtu", "1280"}}, "1280", nullptr},
    {{{"ipv6_mtu", "0"}}, "0", nullptr},
    // The LAN interface's own MTU, as the kernel has it, or, before it
    // exists, as it will be given.
    {{{"br0_mtu", "1400"}}, "1480", nullptr},
    {{{"lan_ifname", "br5"}, {"br5_mtu", "1400"}},
     "1400",
     "the MTU 1480 is outside what br5 takes (1280 to 1400), 1400"},
};

// An advertised MTU outside 1280 to the LAN's own makes the daemon leave
// the LAN without advertisements; a negative one is a syntax error.
TEST(Radvd, MtuWithinWhatTheLanTakes) {
  for (const auto& c : kMtuCases) {
    qntest::Sandbox sb;
    ipv6_router(sb, {{"radvd_enable", "1"}, {"ipv6_prefix", "2001:db8:1::"}});
    // Set after the common settings, so that a case can replace the type or the LAN interface.
    sb.set_all(c.set);
    std::string desc = c.set.front().first + "=" + c.set.front().second;
    sb.service({"radvd", "start"});
    std::string ra = sb.read("/tmp/radvd.conf");
    // The line break before and the semicolon after make this match the whole line, not a longer
    // number that starts alike.
    EXPECT_NE(ra.find(std::string("\n AdvLinkMTU ") + c.mtu + ";\n"), std::string::npos)
        << desc << "\n"
        << ra;
    Lines logs;
    for (const auto& l : sb.trace_lines({"log"}))
      if (l.rfind("log radvd: ", 0) == 0) logs.push_back(l);
    EXPECT_EQ(logs, c.log ? Lines{std::string("log radvd: ") + c.log + " advertised"} : Lines{})
        << desc;
    EXPECT_EQ(nstest::radvd_rejects(sb, "/tmp/radvd.conf"), "") << desc;
  }
  // The kernel's figure for an interface that exists.
  qntest::Sandbox sb;
  ipv6_router(sb, {{"radvd_enable", "1"}});
  // No MTU is set here, so the limit comes from the kernel's file alone and pulls the advertised
  // value down to 1400.
  sb.write("/sys/class/net/br0/mtu", "1400\n");
  sb.service({"radvd", "start"});
  EXPECT_NE(sb.read("/tmp/radvd.conf").find("\n AdvLinkMTU 1400;\n"), std::string::npos);
}

// The daemon reads a name of digits as a number, where its file wants an
// interface name, and refuses the file.
TEST(Radvd, InterfaceNamesTheDaemonReadsAsNumbers) {
  {
    qntest::Sandbox sb;
    // Without a usable LAN name there is no interface block to write, so neither a file nor a
    // daemon is expected, just the log line.
    ipv6_router(sb, {{"radvd_enable", "1"}, {"lan_ifname", "0"}});
    sb.clear_trace();
    sb.service({"radvd", "start"});
    EXPECT_FALSE(sb.exists("/tmp/radvd.conf"));
    EXPECT_EQ(sb.trace_lines({"exec"}), Lines{});
    EXPECT_EQ(sb.trace_lines({"log"}),
              Lines{"log radvd: lan_ifname is not an interface name, left out"});
  }
  qntest::Sandbox sb;
  // A bad WAN name costs less than a bad LAN name: the Base6to4Interface line is left out and the
  // rest must still parse.
  ipv6_router(sb, {{"radvd_enable", "1"}, {"ipv6_typ", "ipv6to4"}, {"wan_ifname", "0"}});
  sb.service({"radvd", "start"});
  std::string ra = sb.read("/tmp/radvd.conf");
  EXPECT_EQ(ra.find("Base6to4Interface"), std::string::npos) << ra;
  EXPECT_EQ(nstest::radvd_rejects(sb, "/tmp/radvd.conf"), "");
}

TEST(Radvd, ReloadRestartAndStop) {
  qntest::Sandbox sb;
  ipv6_router(sb);
  // The number is fixed so that the HUP below can be checked against this very process.
  sb.add_process("radvd", 321);
  sb.clear_trace();
  sb.service({"radvd", "restart"});
  EXPECT_EQ(sb.trace_lines({"exec", "kill"}), Lines{"kill HUP 321"}) << "a running daemon reloads";

  // Written by hand, as no real daemon runs here. A start with radvd switched off works as a stop:
  // it ends the daemon and removes this file.
  sb.write("/var/run/radvd.pid", "321\n");
  sb.set("radvd_enable", "0");
  sb.clear_trace();
  sb.service({"radvd", "start"});
  EXPECT_EQ(sb.trace_lines({"kill"}), Lines{"kill TERM radvd"});
  EXPECT_FALSE(sb.exists("/var/run/radvd.pid"));
}

TEST(Ipv6Services, OwnersFilesAsStored) {
  qntest::Sandbox sb;
  // Starts with a comment line, which a file put together from settings would not have, so the
  // comparison shows that the text is written unchanged.
  const std::string own = "# mine\ninterface br0 {\n\tAdvSendAdvert on;\n};\n";
  ipv6_router(sb, {{"radvd_custom", "1"},
                   {"radvd_conf", own},
                   {"dhcp6c_custom", "1"},
                   {"dhcp6c_conf", "interface ixp1 { };\n"},
                   {"dhcp6s_enable", "1"},
                   {"dhcp6s_custom", "1"}});
  sb.service({"radvd", "start"});
  sb.service({"dhcp6c", "start"});
  sb.service({"dhcp6s", "start"});
  EXPECT_EQ(sb.read("/tmp/radvd.conf"), own);
  EXPECT_EQ(sb.read("/tmp/dhcp6c.conf"), "interface ixp1 { };\n");
  EXPECT_FALSE(sb.exists("/tmp/dhcp6s.conf")) << "no dhcp6s_conf, no file";
}

}  // namespace
