// The bridge moves of bonding and of the virtual access points against the
// kernel's bridge, in a private network and mount namespace (needs root;
// skipped otherwise). Bonding devices and radios do not exist on the test
// kernel: veth devices named bond0, wlan0.1 and wlan0.2 stand for them, and
// the module and radio tools are stubs, so no module of the host is loaded
// or removed.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lan/lan.h"
#include "platform/bridge.h"
#include "platform/nvram.h"
#include "platform/system.h"

namespace {

constexpr int kSkip = 77;

bool up(const std::string& ifname) {
  auto f = sys::if_flags(ifname);
  return f && (*f & sys::IFUP) != 0;
}

// Runs in the child: 0, kSkip, or the number of the first check that
// failed.
int layer2_steps() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return kSkip;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkip;
  if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) return kSkip;
  // A settings store, a board file and tool stubs of this child's own.
  if (::mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0) return kSkip;
  if (::mount("tmpfs", "/etc", "tmpfs", 0, nullptr) != 0) return kSkip;
  if (::access("/dev/log", F_OK) == 0) ::mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr);
  ::unsetenv("QUENLIT_ROOT");
  sys::reset_backend_for_tests();
  nvram_reset_for_tests();
  sys::mkdir_p("/tmp/stubs");
  for (const char* t : {"insmod", "rmmod", "ifenslave", "iwpriv", "vconfig"})
    sys::write_file(std::string("/tmp/stubs/") + t, "#!/bin/sh\nexit 0\n", 0755);
  ::setenv("PATH", ("/tmp/stubs:" + std::string(std::getenv("PATH"))).c_str(), 1);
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
    if (sys::run(argv) != 0) return kSkip;
  }
  if (!br_add_bridge("br0") || !br_add_bridge("br1")) return 1;
  nvram_set("lan_ifname", "br0");
  nvram_set("bridgesif", "br1>bond0 br1>wlan0.1");
  nvram_set("bondings", "bond0>eth9");
  nvram_set("wlan0_vifs", "wlan0.1 wlan0.2");
  nvram_set("wlan0.2_bridged", "0");
  nvram_set("wlan0.2_ipaddr", "10.9.0.1");
  nvram_set("wlan0.2_netmask", "255.255.255.0");

  start_bonding();
  if (!sys::exists("/sys/class/net/br1/brif/bond0") || !up("bond0")) return 2;
  // A second start takes it out and puts it back: once in its bridge.
  start_bonding();
  if (!sys::exists("/sys/class/net/br1/brif/bond0")) return 3;
  stop_bonding();
  if (sys::exists("/sys/class/net/br1/brif/bond0") || up("bond0")) return 4;

  start_vifs();
  if (!sys::exists("/sys/class/net/br1/brif/wlan0.1") || !up("wlan0.1")) return 5;
  if (sys::exists("/sys/class/net/br0/brif/wlan0.2") || sys::if_addr("wlan0.2") != "10.9.0.1" ||
      !up("wlan0.2"))
    return 6;
  stop_vifs();
  if (up("wlan0.1") || up("wlan0.2")) return 7;
  return 0;
}

TEST(LiveLayer2, BondAndVirtualAccessPointsJoinAndLeaveTheirBridges) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(layer2_steps());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "needs root and network namespaces";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed check";
}

}  // namespace
