// Hostile values in every setting that settings maintenance, the account
// files, the tunables and the indicators read: no crash, no command line
// or account line built from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "tests/common/sandbox.h"

namespace {

TEST(HostileSettings, NoCrashNoInjectedLines) {
  const std::string big(size_t{64} * 1024, 'x');
  const std::vector<std::string> values = {
      "a\nroot2::0:0::/:/bin/sh", "; reboot", "$(reboot)", "'\"`", "|||| | |", ">>>:::",
      "ath0 ath1>ath2 athx", "-1", "99999999999999999999", "1.2.3", "\r\n"};
  const char* const keys[] = {
      "sv_restore_defaults", "product_name", "http_username", "http_factory_passwd",
      "port0vlans", "vlan1ports", "clkfreq", "dhcp_start", "lan_ipaddr", "router_style",
      "restore_defaults", "upnpcas", "forward_port0", "svqos_port1bw", "openvpn_lzo",
      "svqos_aqd", "svqos_macs", "svqos_ips", "nvram_ver", "bridgesif", "vlan_tags",
      "static_route", "mdhcpd", "olsrd_interfaces", "port2vlans", "ath0_mode", "bat_ath1",
      "unblock", "ip_conntrack_max", "ip_conntrack_udp_timeouts", "tcp_congestion_control",
      "net.ipv4.tcp_syncookies", "wlan0_net_mode", "wlan0_mode", "wlan0_akm", "wlan0_vifs",
      "wlan1_vifs", "http_passwd"};
  for (const auto& v : values) {
    SCOPED_TRACE(v);
    qntest::Sandbox sb;
    sb.write("/sys/class/ieee80211/phy0/index", "0\n");
    sb.write("/sys/class/ieee80211/phy1/index", "1\n");
    sb.write("/proc/sys/net/ipv4/tcp_syncookies", "0\n");
    {
      // In-process: one program start per setting costs most of this test
      // under the sanitizers.
      qntest::InProcess in{sb};
      nvram_set("router_name", "r");
      for (const char* k : keys) nvram_set(k, v);
      // A few long values, within the store's capacity.
      for (const char* k : {"svqos_macs", "wlan0_vifs", "bridgesif", "http_passwd"})
        nvram_set(k, v + big);
    }
    for (auto args : {std::vector<std::string>{"nvram", "start"},
                      std::vector<std::string>{"restore_defaults", "start"},
                      std::vector<std::string>{"mkfiles", "start"},
                      std::vector<std::string>{"conntrack", "start"},
                      std::vector<std::string>{"sysctl_config", "start"},
                      std::vector<std::string>{"ses_led_control", "start"},
                      std::vector<std::string>{"setuserpasswd", "main", v, v}}) {
      auto r = sb.service(args);
      EXPECT_EQ(r.status, 0) << args[0];
      // The account files as they stand after each step.
      sb.service({"mkfiles", "start"});
      auto passwd = qntest::lines(sb.read("/tmp/etc/passwd"));
      ASSERT_EQ(passwd.size(), 3u) << args[0];
      EXPECT_EQ(passwd[0].rfind("root:", 0), 0u);
      EXPECT_EQ(passwd[1].rfind("reboot:", 0), 0u);
      EXPECT_EQ(passwd[2], "nobody:x:99:99:Nobody:/:/bin/false");
      for (const auto& l : passwd) EXPECT_EQ(std::count(l.begin(), l.end(), ':'), 6) << l;
      EXPECT_EQ(sb.read("/tmp/etc/group"), "root:x:0:\nnobody:x:99:\n");
    }
    EXPECT_EQ(sb.trace_lines({"shell"}), std::vector<std::string>{});
  }
}

}  // namespace
