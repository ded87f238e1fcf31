// Hostile values in the settings and event variables the LAN and bridge
// services read: no crash, every command keeps its words, and no kernel
// file or interface is made up outside the interfaces that exist.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"
#include "tests/lan/board.h"

namespace {

using qntest::Lines;

using qntest::words;

// Number of words each command the services run has.
size_t expected_words(const Lines& w) {
  if (w[0] == "ifconfig") return (w.size() > 2 && (w[2] == "mtu" || w[2] == "txqueuelen")) ? 4 : 3;
  if (w[0] == "gratarp") return 2;
  if (w[0] == "ip") return w.size() > 3 && w[3] == "default" ? 8 : 6;  // or "ip route add <net> dev <if>"
  if (w[0] == "route") return w[1] == "del" ? 3 : 5;
  if (w[0] == "event") return 4;
  if (w[0] == "startservice") return 3;
  return 0;
}

void check_run(const qntest::Sandbox& sb, const std::string& what) {
  for (const auto& l : sb.trace_lines({"exec"})) {
    Lines w = words(l.substr(5));
    ASSERT_FALSE(w.empty()) << what;
    EXPECT_EQ(w.size(), expected_words(w)) << what << ": " << l;
    // MTU and queue length are numbers, whatever the settings hold.
    if (w[0] == "ifconfig" && w.size() == 4) {
      EXPECT_EQ(w[3].find_first_not_of("0123456789"), std::string::npos) << l;
    }
  }
  for (const auto& l : sb.trace_lines({"write"})) {
    std::string path = l.substr(6, l.find(' ', 6) - 6);
    EXPECT_TRUE(path.rfind("/proc/sys/net/", 0) == 0 || path.rfind("/sys/class/net/", 0) == 0)
        << what << ": " << l;
    EXPECT_EQ(path.find(".."), std::string::npos) << what << ": " << l;
  }
  EXPECT_EQ(sb.read("/etc/x/queues/rx-0/rps_cpus"), "0\n") << what;
  // Interfaces that exist: the fixture's and the bridges that could be made.
  for (const auto& name : {"br1/x", "eth0 eth1", "verylonginterfacename"})
    EXPECT_FALSE(sb.exists(std::string("/sys/class/net/") + name)) << what;
}

TEST(HostileLan, NoCrashAndCommandsKeepTheirWords) {
  const Lines values = {"eth0 eth1",
                        "../../../etc/x",
                        "br1/x",
                        "verylonginterfacename",
                        "br1\nbr2",
                        "1500; reboot",
                        "$(reboot)",
                        "-1",
                        "00:11:22:33:44:55\nx",
                        "it's \"q\"",
                        ""};
  const Lines keys = {"wan_ifname2", "lan_ipaddr",  "lan_netmask",  "lan_gateway", "eth0_hwaddr",
                      "eth0_mtu",    "eth0_txq",    "eth1_bridged", "eth1_ipaddr", "lan_hwaddr",
                      "et0macaddr",  "def_whwaddr", "bridges",      "bridgesif",   "wlan0_bridged"};
  for (const auto& v : values) {
    qntest::Sandbox sb;
    lantest::add_lan_board(sb);
    sb.write("/etc/x/queues/rx-0/rps_cpus", "0\n");
    sb.write("/sys/devices/system/cpu/online", "0-3\n");
    sb.set("mac_clone_enable", "1");
    sb.set("eth1_bridged", "0");
    for (const auto& k : keys) sb.set(k, v);
    // The value also stands as a bridge, a port and a field of each.
    sb.set("bridges", fmt::format("{0}>On>{0}>{0} br1>{0}>{0}>{0}", v));
    sb.set("bridgesif", fmt::format("{0}>eth0>{0} br1>{0}>{0}>{0}>{0}>{0}", v));
    const std::map<std::string, std::string> env = {{"INTERFACE", v}, {"ACTION", "add"}};
    const std::map<std::string, std::string> sta = {{"INTERFACE", "wlan0." + v}, {"ACTION", "add"}};
    for (const char* svc : {"bridging", "lan", "bridgesif"}) {
      auto r = sb.service({svc, "start"});
      EXPECT_EQ(r.status, 0) << svc << " " << v;
    }
    EXPECT_EQ(sb.run("service", {"hotplug_net", "start"}, env).status, 0) << v;
    EXPECT_EQ(sb.run("service", {"hotplug_net", "start"}, sta).status, 0) << v;
    EXPECT_EQ(sb.service({"getbridge", "main", v}).status, 0) << v;
    EXPECT_EQ(sb.service({"setportprio", "main", v, v}).status, 0) << v;
    for (const char* svc : {"bridgesif", "lan", "bridging"})
      EXPECT_EQ(sb.service({svc, "stop"}).status, 0) << svc << " " << v;
    check_run(sb, v);
  }
}

}  // namespace
