// devinit, sysinit and detectdrivers through the real binary in the
// sandbox.
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hash.h"
#include "sysinit/boot.h"
#include "tests/common/sandbox.h"

namespace {

using Lines = std::vector<std::string>;

std::string host_file(const char* p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The module commands of the trace, in order.
Lines module_lines(const qntest::Sandbox& sb) {
  Lines out;
  for (auto& l : sb.trace_lines({"exec"}))
    for (const char* p : {"exec insmod ", "exec rmmod ", "exec modprobe "})
      if (l.rfind(p, 0) == 0) out.push_back(l.substr(5));
  return out;
}

// The board's /dev before the tmpfs over it (a shell line the sandbox does
// not run).
void add_dev(const qntest::Sandbox& sb) { sb.write("/dev/.fixture", ""); }

TEST(Devinit, BuildsTheTreeInOrder) {
  qntest::Sandbox sb;
  add_dev(sb);
  sb.write("/etc/nvram/.lock", "");
  auto r = sb.service({"devinit", "start"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "starting hotplug\ndone\n");
  EXPECT_EQ(sb.trace_lines({"mount", "shell", "mknod", "exec", "write"}),
            (Lines{
                "mount proc /proc proc 0x0 ''",
                "mount sysfs /sys sysfs 0x0 ''",
                "mount debugfs /sys/kernel/debug debugfs 0x0 ''",
                "mount ramfs /tmp ramfs 0x0 ''",
                "shell echo >/proc/sys/kernel/hotplug",
                "shell mount -t tmpfs -o size=512K none /dev",
                "mknod /dev/console 20644 5 1",
                "mknod /dev/null 20644 1 3",
                "mknod /dev/nvram 20644 229 0",
                "mknod /dev/watchdog 20644 10 130",
                "mount devpts /dev/pts devpts 0x0 ''",
                "mount usbfs /proc/bus/usb usbfs 0x0 ''",
                "shell /etc/hotplug2.startup",
                "exec insmod sch_sfq",
                "write /proc/sys/net/core/default_qdisc sfq",
            }));
  EXPECT_FALSE(sb.exists("/etc/nvram/.lock"));
  EXPECT_EQ(sb.mode("/dev/pts"), 0700u);
  EXPECT_EQ(sb.mode("/tmp/www"), 0700u);
  EXPECT_EQ(sb.mode("/tmp/nvram"), 0700u);
  for (const char* d : {"/tmp/var", "/tmp/services", "/tmp/eap_identities", "/var/lock",
                        "/var/lock/subsys", "/var/log", "/var/run", "/var/tmp"})
    EXPECT_EQ(sb.mode(d), 0777u) << d;
  // A second run finds everything in place and is no error.
  EXPECT_EQ(sb.service({"devinit", "start"}).status, 0);
}

TEST(Devinit, QueueingDiscipline) {
  struct Case {
    const char* aqd;  // nullptr: unset
    const char* congestion;
    const char* module;
    Lines writes;
  };
  const Case cases[] = {
      {nullptr, nullptr, "sch_sfq", {"sfq"}},
      {"codel", nullptr, "sch_codel", {"codel"}},
      {"fq_codel", nullptr, "sch_fq_codel", {"fq_codel"}},
      {"pie", "westwood", "sch_pie", {"pie"}},
      {"cake", nullptr, "sch_sfq", {"sfq"}},
      {nullptr, "bbr", "sch_sfq", {"sfq", "fq_codel"}},
      {"pie", "bbr", "sch_pie", {"pie", "fq_codel"}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    if (c.aqd != nullptr) sb.set("svqos_aqd", c.aqd);
    if (c.congestion != nullptr) sb.set("tcp_congestion_control", c.congestion);
    sb.service({"devinit", "start"});
    Lines want_writes;
    for (auto& w : c.writes) want_writes.push_back("write /proc/sys/net/core/default_qdisc " + w);
    EXPECT_EQ(sb.trace_lines({"write"}), want_writes) << (c.aqd ? c.aqd : "unset");
    EXPECT_EQ(module_lines(sb), Lines{std::string("insmod ") + c.module});
  }
}

// Neither stage may reach the host: mounts, device nodes, clock, console
// log level and host name stay as they were, and each effect is in the
// trace instead.
TEST(Devinit, NothingReachesTheHost) {
  qntest::Sandbox sb;
  add_dev(sb);
  sb.set("console_loglevel", "1");
  std::string mounts = host_file("/proc/self/mounts");
  std::string printk = host_file("/proc/sys/kernel/printk");
  std::string devs = host_file("/proc/devices");
  utsname before{};
  uname(&before);
  bool had_gpio = std::ifstream("/dev/gpio").good();

  EXPECT_EQ(sb.service({"devinit", "start"}).status, 0);
  EXPECT_EQ(sb.service({"sysinit", "start"}).status, 0);

  EXPECT_EQ(host_file("/proc/self/mounts"), mounts);
  EXPECT_EQ(host_file("/proc/sys/kernel/printk"), printk);
  EXPECT_EQ(host_file("/proc/devices"), devs);
  utsname after{};
  uname(&after);
  EXPECT_STREQ(after.nodename, before.nodename);
  EXPECT_EQ(std::ifstream("/dev/gpio").good(), had_gpio);
  EXPECT_GT(std::time(nullptr), 1000000000);  // sysinit sets the clock to 0

  EXPECT_EQ(sb.trace_lines({"mount"}).size(), 6u);
  EXPECT_EQ(sb.trace_lines({"mknod"}).size(), 7u);
  EXPECT_EQ(sb.trace_lines({"clock"}), Lines{"clock 0"});
  EXPECT_EQ(sb.trace_lines({"loglevel"}), Lines{"loglevel 1"});
  for (const char* n : {"/dev/console", "/dev/null", "/dev/nvram", "/dev/watchdog", "/dev/gpio",
                        "/dev/rtc", "/dev/crypto"})
    EXPECT_TRUE(sb.exists(n)) << n;
}

// ---- wired driver detection --------------------------------------------

const char* kPciList =
    "0010\t80861229\t0\tf4000000\n"
    "0018\t10ec8139\t0\tf5000000\n";

// modprobe and insmod that create an "eth" interface for the modules named
// in the script, fail for "tg3", and succeed without effect otherwise.
void add_module_fakes(const qntest::Sandbox& sb, const std::string& makes_eth2,
                      const std::string& makes_eth3) {
  std::string body =
      "[ \"$1\" = -r ] && exit 0\n"
      "case \"$1\" in\n"
      "  " + makes_eth2 + ") mkdir -p \"$QUENLIT_ROOT/sys/class/net/eth2\" ;;\n"
      "  " + makes_eth3 + ") mkdir -p \"$QUENLIT_ROOT/sys/class/net/eth3\" ;;\n"
      "  tg3) exit 1 ;;\n"
      "esac\n";
  sb.add_fake("modprobe", body);
  sb.add_fake("insmod", body);
}

void board_with_pci(const qntest::Sandbox& sb) {
  sb.add_iface("eth0", "00:11:22:33:44:55");
  sb.add_iface("eth1", "00:11:22:33:44:56");
  sb.write("/proc/bus/pci/devices", kPciList);
  sb.write("/proc/bus/usb/devices", "T:  Bus=01 Lev=00\n");
}

TEST(DetectDrivers, FirstBootProbesSecondBootLoadsWhatWasKept) {
  qntest::Sandbox sb;
  board_with_pci(sb);
  add_module_fakes(sb, "e1000", "asix");

  auto r = sb.service({"sysinit", "start"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sb.get("pcidrivers"), "e1000");
  EXPECT_EQ(sb.get("usbdrivers"), "asix");
  EXPECT_EQ(sb.get("intel_eth"), "1");
  EXPECT_EQ(sb.get("pci_detected"), hash_string(" 80861229  10ec8139 "));
  EXPECT_EQ(sb.get("usb_detected"), hash_string("T:  Bus=01 Lev=00\n"));
  Lines pci;
  for (auto& l : module_lines(sb))
    if (l.rfind("modprobe", 0) == 0) pci.push_back(l);
  // Every candidate tried in order; kept ones stay, a failed load is
  // undone, the rest are unloaded again.
  ASSERT_EQ(pci.size(), 2 * pci_net_drivers().size() - 1);
  EXPECT_EQ(pci[0], "modprobe hv_netvsc");
  EXPECT_EQ(pci[1], "modprobe -r hv_netvsc");
  auto at = [&](const std::string& l) { return std::find(pci.begin(), pci.end(), l) - pci.begin(); };
  EXPECT_EQ(at("modprobe -r e1000"), static_cast<long>(pci.size()));
  EXPECT_EQ(at("modprobe -r tg3"), at("modprobe tg3") + 1);

  // Unchanged hardware: exactly the remembered modules, nothing probed.
  sb.clear_trace();
  ASSERT_EQ(sb.service({"sysinit", "start"}).status, 0);
  Lines second = module_lines(sb);
  auto it = std::find(second.begin(), second.end(), "modprobe e1000");
  ASSERT_NE(it, second.end());
  EXPECT_EQ(Lines(it, it + 3),
            (Lines{"modprobe e1000", "insmod usb-common", "insmod nls_base"}));
  EXPECT_EQ(std::count_if(second.begin(), second.end(),
                          [](auto& l) { return l.rfind("modprobe", 0) == 0; }),
            1);
  EXPECT_EQ(std::count(second.begin(), second.end(), "insmod asix"), 1);
  EXPECT_EQ(sb.get("intel_eth"), "1");

  // New hardware: a full probe again.
  sb.write("/proc/bus/pci/devices", std::string(kPciList) + "0020\t14e41639\t0\t0\n");
  sb.clear_trace();
  sb.service({"sysinit", "start"});
  EXPECT_GT(module_lines(sb).size(), 200u);
}

TEST(DetectDrivers, NothingUsefulFound) {
  qntest::Sandbox sb;
  board_with_pci(sb);
  sb.set("pcidrivers", "stale");
  sb.service({"sysinit", "start"});
  EXPECT_EQ(sb.get("pcidrivers"), "");
  EXPECT_EQ(sb.get("intel_eth"), "0");
  // With no drivers to remember the next boot loads none.
  sb.clear_trace();
  sb.service({"sysinit", "start"});
  for (auto& l : module_lines(sb)) EXPECT_NE(l.rfind("modprobe", 0), 0u) << l;
}

TEST(DetectDrivers, UnreadableListChangesNothing) {
  qntest::Sandbox sb;
  sb.set("pci_detected", "x");
  sb.set("pcidrivers", "e1000");
  sb.service({"sysinit", "start"});
  EXPECT_EQ(sb.get("pci_detected"), "x");
  EXPECT_EQ(sb.get("pcidrivers"), "e1000");
  EXPECT_EQ(sb.get("intel_eth"), "0");
  for (auto& l : module_lines(sb)) EXPECT_NE(l.rfind("modprobe", 0), 0u) << l;
}

TEST(DetectDrivers, ServiceForgetsAndProbesAgain) {
  qntest::Sandbox sb;
  board_with_pci(sb);
  add_module_fakes(sb, "e1000", "none");
  sb.service({"sysinit", "start"});
  ASSERT_EQ(sb.get("pcidrivers"), "e1000");
  sb.clear_trace();
  sb.service({"detectdrivers", "start"});
  EXPECT_EQ(sb.get("pcidrivers"), "");  // eth2 exists now: e1000 adds nothing
  EXPECT_EQ(sb.get("pci_detected"), hash_string(" 80861229  10ec8139 "));
  EXPECT_GT(module_lines(sb).size(), 200u);
}

// A remembered list is what an earlier probe kept; words that are no
// candidate (options, module files) are never handed to the loader.
TEST(DetectDrivers, RememberedListHoldsOnlyCandidates) {
  qntest::Sandbox sb;
  board_with_pci(sb);
  sb.set("pci_detected", hash_string(" 80861229  10ec8139 "));
  sb.set("pcidrivers", "-C /tmp/evil.conf e1000 /tmp/evil.ko $(reboot)");
  sb.set("usb_detected", hash_string("T:  Bus=01 Lev=00\n"));
  sb.set("usbdrivers", "/tmp/x.ko asix");
  sb.service({"sysinit", "start"});
  Lines loads;
  for (auto& l : module_lines(sb))
    if (l.find("evil") != std::string::npos || l.find("x.ko") != std::string::npos ||
        l.find("reboot") != std::string::npos || l.find(" -C") != std::string::npos)
      loads.push_back(l);
  EXPECT_TRUE(loads.empty()) << loads.front();
  Lines m = module_lines(sb);
  EXPECT_EQ(std::count(m.begin(), m.end(), "modprobe e1000"), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), "insmod asix"), 1);
  EXPECT_FALSE(sb.trace_lines({"log"}).empty());
}

}  // namespace
