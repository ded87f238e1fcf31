// The bridge moves of bonding and of the virtual access points against the
// kernel's bridge, in a private network and mount namespace (needs root;
// skipped otherwise). Bonding devices and radios do not exist on the test
// kernel: veth devices named bond0, wlan0.1 and wlan0.2 stand for them, and
// the module and radio tools are stubs, so no module of the host is loaded
// or removed.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lan/lan.h"
#include "platform/bridge.h"
#include "platform/nvram.h"
#include "platform/system.h"
#include "tests/common/live.h"

namespace {

bool up(const std::string& ifname) {
  auto f = sys::if_flags(ifname);
  return f && (*f & sys::IFUP) != 0;
}

// Runs in the live helper's namespaces: "" or the check that failed.
std::string layer2_steps() {
  // A board file and tool stubs of this child's own (the settings store is
  // on the helper's private /tmp).
  if (::mount("tmpfs", "/etc", "tmpfs", 0, nullptr) != 0) return "a private /etc can be mounted";
  sys::mkdir_p("/tmp/stubs");
  for (const char* t : {"insmod", "rmmod", "ifenslave", "iwpriv", "vconfig"})
    sys::write_file(std::string("/tmp/stubs/") + t, "#!/bin/sh\nexit 0\n", 0755);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", ("/tmp/stubs:" + std::string(path != nullptr ? path : "/bin")).c_str(), 1);
  sys::write_file("/etc/board", "radio=0 ath9k\n");
  for (const char* cmd : {"bond0 type veth peer name bond0p", "wlan0.1 type veth peer name v1p",
                          "wlan0.2 type veth peer name v2p"}) {
    std::vector<std::string> argv = {"ip", "link", "add"};
    std::string c = cmd;
    for (size_t i = 0, j; i < c.size(); i = j + 1) {
      j = c.find(' ', i);
      if (j == std::string::npos) j = c.size();
      argv.push_back(c.substr(i, j - i));
    }
    if (sys::run(argv) != 0) return "the veth pair can be made: " + c;
  }
  if (!br_add_bridge("br0") || !br_add_bridge("br1")) return "the bridges br0 and br1 are made";
  nvram_set("lan_ifname", "br0");
  nvram_set("bridgesif", "br1>bond0 br1>wlan0.1");
  nvram_set("bondings", "bond0>eth9");
  nvram_set("wlan0_vifs", "wlan0.1 wlan0.2");
  nvram_set("wlan0.2_bridged", "0");
  nvram_set("wlan0.2_ipaddr", "10.9.0.1");
  nvram_set("wlan0.2_netmask", "255.255.255.0");

  start_bonding();
  if (!sys::exists("/sys/class/net/br1/brif/bond0") || !up("bond0"))
    return "the bond is up in its bridge";
  // A second start takes it out and puts it back: once in its bridge.
  start_bonding();
  if (!sys::exists("/sys/class/net/br1/brif/bond0")) return "a second start leaves it in its bridge";
  stop_bonding();
  if (sys::exists("/sys/class/net/br1/brif/bond0") || up("bond0"))
    return "the stop takes the bond down and out of its bridge";

  start_vifs();
  if (!sys::exists("/sys/class/net/br1/brif/wlan0.1") || !up("wlan0.1"))
    return "a bridged virtual access point is up in its bridge";
  if (sys::exists("/sys/class/net/br0/brif/wlan0.2") || sys::if_addr("wlan0.2") != "10.9.0.1" ||
      !up("wlan0.2"))
    return "an unbridged virtual access point is up with its own address";
  stop_vifs();
  if (up("wlan0.1") || up("wlan0.2")) return "the stop takes the virtual access points down";
  return "";
}

TEST(LiveLayer2, BondAndVirtualAccessPointsJoinAndLeaveTheirBridges) {
  if (auto r = qntest::emulation_skip_reason("the bridge ioctls (SIOCBRADDBR and its kin)"); !r.empty())
    GTEST_SKIP() << r;
  QN_EXPECT_LIVE(layer2_steps, qntest::kNetNs | qntest::kMountNs);
}

}  // namespace
