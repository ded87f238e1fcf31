// Hostile values in every setting the switch, tagging, bonding, virtual
// access point, relay and IPv6 services read: no crash, every command and
// switch file keeps its words, and no path is made up from a value.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nvram.h"
#include "tests/common/sandbox.h"

namespace {

using Lines = std::vector<std::string>;

// After the seam's quoting, a word holding a blank, quote or control
// character shows quoted; the services write only the sh -c pipeline of
// the relay in quotes themselves.
void check(const qntest::Sandbox& sb, const std::string& what) {
  for (const auto& l : sb.trace_lines({"exec"})) {
    if (l.rfind("exec sh -c ", 0) == 0) continue;
    EXPECT_EQ(l.find('\''), std::string::npos) << what << ": " << l;
    EXPECT_EQ(l.find('\\'), std::string::npos) << what << ": " << l;
  }
  for (const auto& l : sb.trace_lines({"write"})) {
    const std::string path = l.substr(6, l.find(' ', 6) - 6);
    EXPECT_EQ(path.find(".."), std::string::npos) << what << ": " << l;
    const std::string value = l.substr(6 + path.size());
    // Switch values are port lists, modes and flags.
    if (path.rfind("/proc/switch/", 0) == 0) {
      EXPECT_EQ(value.find_first_not_of(" 0123456789tu*AUTOFDH"), std::string::npos)
          << what << ": " << l;
    }
  }
  for (const auto& l : sb.trace_lines({"exec"}))
    if (l.rfind("exec insmod bonding", 0) == 0) {
      EXPECT_NE(l.find(" mode=balance-rr max_bonds=1"), std::string::npos) << what << ": " << l;
    }
}

TEST(HostileLayer2, NoCrashAndCommandsKeepTheirWords) {
  const Lines values = {"eth0 eth1", "../../../etc/x", "a\nb", "$(reboot)", "-1",
                        "99999999999999999999", "it's \"q\"", "", std::string(300, 'a'),
                        "eth0>5>9>x:y>"};
  const Lines keys = {"portvlan_count", "portvlanlist", "port0vlans", "port5vlans", "vlan0ports",
                      "vlan1ports", "vlan1hwname", "et0macaddr", "lan_ifnames", "wan_ifname",
                      "vlan10_hwaddr", "vlan10_bridged", "vlan10_ipaddr", "vlan10_netmask",
                      "vlan_tags", "eth0.5_bridged", "eth0.5_ipaddr", "eth0.5_netmask",
                      "bonding_type", "bonding_number", "bondings", "bridgesif", "wlan0_vifs",
                      "wlan0.1_bridged", "wlan0.1_ipaddr", "wlan0.1_netmask", "wlan0.1_mode",
                      "wlan0_relayd_gw_auto", "wlan0_relayd_gw_ipaddr", "wlan0_relayd_debug",
                      "lan_ipaddr", "lan_ifname", "wan_proto", "ipv6_enable"};
  for (const auto& v : values) {
    qntest::Sandbox sb;
    sb.write("/proc/switch/eth0/enable", "1\n");
    sb.write("/proc/switch/eth0/port/0/media", "");
    sb.write("/etc/board", "radio=0 ath9k\n");
    {
      // Written in-process: one command per setting would cost more than
      // the services themselves.
      qntest::InProcess in{sb};
      nvram_set("wlan0_mode", "wet");
      for (const auto& k : keys) nvram_set(k, v);
      nvram_set("port5vlans", v + " 0");
      nvram_set("vlan_tags", fmt::format("{0}>5 eth0>{0} eth0>5>{0}", v));
      nvram_set("bondings", fmt::format("{0}>eth1 bond0>{0}", v));
      nvram_set("wlan0_vifs", fmt::format("{0} wlan0.1", v));
    }
    for (const char* svc : {"setup_vlans", "config_vlan", "vlantagging", "bonding", "vifs",
                            "stabridge", "ipv6"})
      EXPECT_EQ(sb.service({svc, "start"}).status, 0) << svc << " " << v;
    for (const char* svc : {"vlantagging", "bonding", "vifs", "stabridge", "ipv6"})
      EXPECT_EQ(sb.service({svc, "stop"}).status, 0) << svc << " " << v;
    check(sb, v);
  }
}

}  // namespace
