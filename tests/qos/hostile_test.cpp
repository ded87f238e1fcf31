// Hostile values in every setting the shaping reads: no crash, every
// command keeps its words (no blank, quote or control character reaches a
// word), and what is refused is logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nvram.h"
#include "tests/common/sandbox.h"

namespace {

using Lines = std::vector<std::string>;

// Words of the traced commands that could only have come from a value:
// after the seam's quoting a word with a blank, quote or control
// character shows as a quoted word (the only quoted word the shaping
// writes itself is '!').
void check_words(const qntest::Sandbox& sb, const std::string& what) {
  for (const auto& l : sb.trace_lines({"exec"})) {
    std::string rest = l;
    for (size_t p; (p = rest.find("'!'")) != std::string::npos;) rest.erase(p, 3);
    EXPECT_EQ(rest.find('\''), std::string::npos) << what << ": " << l;
    EXPECT_EQ(rest.find('\\'), std::string::npos) << what << ": " << l;
  }
  for (const auto& l : sb.trace_lines({"write"}))
    EXPECT_TRUE(l.rfind("write /proc/sys/net/", 0) == 0 || l.rfind("write /sys/fast_classifier/", 0) == 0 ||
                l.rfind("write /proc/ctf", 0) == 0)
        << what << ": " << l;
  for (const char* f : {"/tmp/aqos_macs", "/tmp/aqos_ips"})
    for (const auto& line : qntest::lines(sb.read(f)))
      EXPECT_EQ(line.find_first_of(" '\"$;\t"), std::string::npos) << what << ": " << line;
}

TEST(HostileQos, NoCrashAndCommandsKeepTheirWords) {
  const Lines values = {"eth0 eth1",  "../../x",  "a\nb",          "1500; reboot", "$(reboot)",
                        "-1",         "99999999999999999999", "it's \"q\"", "",
                        "x | y z w v u |", std::string(40, 'a'), "00:11:22:33:44:55\n-j DROP"};
  const Lines keys = {"wshaper_dev",   "wshaper_uplink", "wshaper_downlink", "qos_type",
                      "svqos_aqd",     "wan_ifname",     "wan_ipaddr",       "wan_mtu",
                      "mtu_enable",    "eth2_bridged",   "wk_mode"};
  for (const auto& v : values) {
    qntest::Sandbox sb;
    sb.add_iface("eth1");
    sb.add_iface("eth2");
    {
      // Written in-process: one command per setting costs more than the
      // runs themselves.
      qntest::InProcess in{sb};
      nvram_set("wan_proto", "static");
      nvram_set("ipv6_enable", "1");
      nvram_set("wshaper_enable", "1");
      nvram_set("wshaper_dev", "LAN");
      nvram_set("wshaper_uplink", "1000");
      nvram_set("wshaper_downlink", "1000");
      for (const auto& k : keys) nvram_set(k, v);
      // The value in every field of every list.
      nvram_set("svqos_svcs", v + " tcp 80 10 | web " + v + " 80 10 | web tcp " + v + " 10 | web tcp 80 " +
                             v + " | web tcp 80 10 |");
      nvram_set("svqos_macs", v + " 1 2 x 3 0 | 00:11:22:33:44:55 " + v + " 2 x 3 0 | 00:11:22:33:44:66 1 2 " +
                             v + " 3 10 |");
      nvram_set("svqos_ips", v + " 1 2 3 0 | 192.168.1.2 1 2 3 " + v + " | 192.168.1.3 1 2 3 0 |");
      nvram_set("svqos_devs", v + " 1 2 3 0 | eth2 1 2 3 0 " + v + " | eth2 1 2 3 " + v + " |");
      nvram_set("svqos_pkts", v + " | ACK | " + v);
    }
    for (const char* m : {"start", "stop", "start"})
      EXPECT_EQ(sb.service({"qos", m}).status, 0) << m << " " << v;
    auto r = sb.service({"get_nfmark", "main", v, v});
    EXPECT_NE(r.status, 0) << v;
    EXPECT_EQ(r.out, "") << v;
    check_words(sb, v);
  }
}

TEST(HostileQos, RefusedEntriesAreLoggedAndSkippedOthersKept) {
  qntest::Sandbox sb;
  sb.add_iface("eth1");
  sb.set("wan_proto", "static");
  sb.set("wan_ifname", "eth1");
  sb.set("wshaper_enable", "1");
  sb.set("wshaper_dev", "WAN");
  sb.set("wshaper_uplink", "1000");
  sb.set("wshaper_downlink", "1000");
  sb.set("svqos_svcs", "web tcp 80;reboot 10 | dns udp 53 77 | ok udp 53 10 |");
  sb.set("svqos_macs", "not-a-mac 1 2 x 3 0 | 00:11:22:33:44:55 1 2 x 3 0 |");
  sb.set("svqos_ips", "192.168.1.300 1 2 3 0 | 192.168.1.2 99999999999 2 3 0 |");
  sb.set("svqos_devs", "averyveryverylongname 1 2 3 0 |");
  sb.set("svqos_pkts", "XMAS | ACK");
  sb.service({"qos", "start"});
  const Lines logs = sb.trace_lines({"log"});
  const Lines want = {
      "log qos: svqos_svcs: entry 'web tcp 80;reboot 10' left out: not a port or port range",
      "log qos: svqos_svcs: entry 'dns udp 53 77' left out: the level is not 0, 10, 20, 30, 40 or 100",
      "log qos: svqos_macs: entry 'not-a-mac 1 2 x 3 0' left out: not a MAC address",
      "log qos: svqos_ips: entry '192.168.1.300 1 2 3 0' left out: not an IPv4 address",
      "log qos: svqos_ips: entry '192.168.1.2 99999999999 2 3 0' left out: a rate or the level is out of range",
      "log qos: svqos_devs: entry 'averyveryverylongname 1 2 3 0' left out: not an interface name",
      "log qos: svqos_pkts: entry 'XMAS' left out: not ICMP or a TCP flag"};
  for (const auto& w : want)
    EXPECT_NE(std::find(logs.begin(), logs.end(), w), logs.end()) << w;
  // The one good MAC client is class 210 (refused entries take no number),
  // the one good service is marked.
  EXPECT_EQ(sb.read("/tmp/aqos_macs"), "00:11:22:33:44:55\n");
  EXPECT_EQ(sb.read("/tmp/aqos_ips"), "");
  const std::string t = sb.trace();
  EXPECT_NE(t.find("classid 1:210 "), std::string::npos);
  EXPECT_EQ(t.find("classid 1:220 "), std::string::npos);
  EXPECT_NE(t.find("-A SVQOS_SVCS -p udp -m udp --dport 53 -j MARK --set-mark 0xa0/0xfff0"),
            std::string::npos);
}

}  // namespace
