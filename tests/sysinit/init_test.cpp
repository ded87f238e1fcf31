// devinit, sysinit and detectdrivers through the real binary in the
// sandbox.
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hash.h"
#include "platform/shutils.h"
#include "sysinit/boot.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

using qntest::host_file;

// The module commands of the trace, in order.
Lines module_lines(const qntest::Sandbox& sb) {
  // An entry is kept when it begins with one of the three prefixes, and substr(5) cuts the leading
  // "exec ", so "exec insmod sch_sfq" comes back as "insmod sch_sfq". The prefixes exclude one
  // another, so a trace line is added at most once.
  Lines out;
  for (auto& l : sb.trace_lines({"exec"}))
    for (const char* p : {"exec insmod ", "exec rmmod ", "exec modprobe "})
      if (l.rfind(p, 0) == 0) out.push_back(l.substr(5));
  return out;
}

// The board's /dev before the tmpfs over it (a shell line the sandbox does
// not run).
void add_dev(const qntest::Sandbox& sb) { sb.write("/dev/.fixture", ""); }

// Pins the early boot order. The kinds of effect are read from the trace as one list, so a mount
// that moves past a mknod or a shell line fails too. The order carries meaning: sysfs must be
// there before debugfs is mounted inside it, and the tmpfs must cover /dev before the nodes are
// made, or it would hide them.
TEST(Devinit, BuildsTheTreeInOrder) {
  qntest::Sandbox sb;
  add_dev(sb);
  // A lock left over from an earlier run; the check after the run expects devinit to have removed
  // it.
  sb.write("/etc/nvram/.lock", "");
  auto r = sb.service({"devinit", "start"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "starting hotplug\ndone\n");
  // The mode in the mknod lines is octal: 20644 is the character device bit 020000 plus
  // permissions 0644, followed by the major and minor numbers. The tmpfs over /dev goes through a
  // shell line, so it does not count among the "mount" entries.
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
  // These three are closed to group and others, unlike the 0755 directories checked next.
  EXPECT_EQ(sb.mode("/dev/pts"), 0700u);
  EXPECT_EQ(sb.mode("/tmp/www"), 0700u);
  EXPECT_EQ(sb.mode("/tmp/nvram"), 0700u);
  // Open to all only where others must write, and then sticky.
  for (const char* d : {"/tmp/var", "/tmp/services", "/tmp/eap_identities", "/var/lock",
                        "/var/lock/subsys", "/var/log", "/var/run"})
    EXPECT_EQ(sb.mode(d), 0755u) << d;
  // 01777 lets anyone create files, while the sticky bit keeps users from deleting those of
  // others.
  EXPECT_EQ(sb.mode("/var/tmp"), 01777u);
  // A second run finds everything in place and is no error.
  EXPECT_EQ(sb.service({"devinit", "start"}).status, 0);
}

// Checks how svqos_aqd and tcp_congestion_control together pick the module to load and the default
// discipline to write.
TEST(Devinit, QueueingDiscipline) {
  struct Case {
    const char* aqd;  // nullptr: unset
    const char* congestion;
    const char* module;
    Lines writes;
  };
  // An svqos_aqd that is unset or not accepted, such as "cake", falls back to sfq. Congestion
  // control "bbr" adds a second write of fq_codel after the first, and the later write is the one
  // that stands; the loaded module still follows svqos_aqd. So "pie" with "bbr" loads sch_pie,
  // writes pie, then writes fq_codel. "westwood" adds no write.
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
    // A null leaves the setting out of the store altogether, which is how the default is reached.
    if (c.aqd != nullptr) sb.set("svqos_aqd", c.aqd);
    if (c.congestion != nullptr) sb.set("tcp_congestion_control", c.congestion);
    sb.service({"devinit", "start"});
    Lines want_writes;
    for (auto& w : c.writes) want_writes.push_back("write /proc/sys/net/core/default_qdisc " + w);
    EXPECT_EQ(sb.trace_lines({"write"}), want_writes) << (c.aqd ? c.aqd : "unset");
    // The whole module list is compared, so a second insmod, for instance for fq_codel under bbr,
    // would fail here.
    EXPECT_EQ(module_lines(sb), Lines{std::string("insmod ") + c.module});
  }
}

// Neither stage may reach the host: mounts, device nodes, clock, console
// log level and host name stay as they were, and each effect is in the
// trace instead.
// The host's mount table, less the network-namespace mounts that tests
// running at the same time (the firewall's namespace tests) add and remove.
std::string host_mounts() {
  const std::string table = host_file("/proc/self/mounts");
  std::string out;
  for (std::string_view line : split_lines(table)) {
    // The second field of a mount line is the mount point. A line with fewer than two fields gets
    // an empty target, matches neither prefix and stays in the result, so odd lines are still
    // compared.
    const auto fields = words(line);
    const std::string_view target = fields.size() > 1 ? fields[1] : "";
    if (target.starts_with("/run/netns") || target.starts_with("/var/run/netns")) continue;
    (out += line) += '\n';
  }
  return out;
}

// Takes a snapshot of the host, runs both boot stages in one sandbox, and compares. The second
// half then checks that the effects were recorded in the trace, since a stage that did nothing
// would also leave the host unchanged.
TEST(Devinit, NothingReachesTheHost) {
  qntest::Sandbox sb;
  add_dev(sb);
  sb.set("console_loglevel", "1");
  std::string mounts = host_mounts();
  std::string printk = host_file("/proc/sys/kernel/printk");
  std::string devs = host_file("/proc/devices");
  utsname before{};
  uname(&before);
  // The host may or may not have a /dev/gpio of its own, so its presence is compared before and
  // after rather than required to be false.
  bool had_gpio = std::ifstream("/dev/gpio").good();

  EXPECT_EQ(sb.service({"devinit", "start"}).status, 0);
  EXPECT_EQ(sb.service({"sysinit", "start"}).status, 0);

  EXPECT_EQ(host_mounts(), mounts);
  EXPECT_EQ(host_file("/proc/sys/kernel/printk"), printk);
  EXPECT_EQ(host_file("/proc/devices"), devs);
  utsname after{};
  uname(&after);
  EXPECT_STREQ(after.nodename, before.nodename);
  EXPECT_EQ(std::ifstream("/dev/gpio").good(), had_gpio);
  // A real clock set to 0 would read a few seconds after the start of 1970, far below this bound.
  EXPECT_GT(std::time(nullptr), 1000000000);  // sysinit sets the clock to 0

  // The six mounts are those of devinit. Of the seven nodes devinit makes four (console, null,
  // nvram, watchdog), which leaves gpio, rtc and crypto to sysinit.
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
  // The removal test comes first, so "modprobe -r e1000" succeeds without creating an interface.
  // The two names are used as shell case patterns ahead of tg3, and a name that matches no module,
  // such as "none", switches that branch off. A case without a match ends with status 0, which is
  // a load that succeeds but brings no interface.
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

// eth0 and eth1 are present from the start, so the eth2 and eth3 made by the fakes stand out as
// new interfaces, the sign by which a probe keeps a driver.
void board_with_pci(const qntest::Sandbox& sb) {
  sb.add_iface("eth0", "00:11:22:33:44:55");
  sb.add_iface("eth1", "00:11:22:33:44:56");
  sb.write("/proc/bus/pci/devices", kPciList);
  sb.write("/proc/bus/usb/devices", "T:  Bus=01 Lev=00\n");
}

// Three boots share one sandbox, so settings and created interfaces carry over: the first probes,
// the second finds the same hardware hashes and loads the remembered modules, the third sees a
// changed PCI list and probes again.
TEST(DetectDrivers, FirstBootProbesSecondBootLoadsWhatWasKept) {
  qntest::Sandbox sb;
  board_with_pci(sb);
  add_module_fakes(sb, "e1000", "asix");

  auto r = sb.service({"sysinit", "start"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sb.get("pcidrivers"), "e1000");
  EXPECT_EQ(sb.get("usbdrivers"), "asix");
  EXPECT_EQ(sb.get("intel_eth"), "1");
  // The PCI hash covers just the second column of the list, with a blank on both sides of an id:
  // "0010 80861229 ..." and "0018 10ec8139 ..." give " 80861229  10ec8139 ". The USB hash, by
  // contrast, is taken over the full text of its file.
  EXPECT_EQ(sb.get("pci_detected"), hash_string(" 80861229  10ec8139 "));
  EXPECT_EQ(sb.get("usb_detected"), hash_string("T:  Bus=01 Lev=00\n"));
  // The PCI probe uses modprobe, so these lines isolate it from the insmod calls. A candidate
  // costs one load and one removal, except e1000, which is kept: with three candidates and one
  // kept that would be 3 + 2 = 5 lines, or 2 * 3 - 1.
  Lines pci;
  for (auto& l : module_lines(sb))
    if (l.rfind("modprobe", 0) == 0) pci.push_back(l);
  // Every candidate tried in order; kept ones stay, a failed load is
  // undone, the rest are unloaded again.
  ASSERT_EQ(pci.size(), 2 * pci_net_drivers().size() - 1);
  EXPECT_EQ(pci[0], "modprobe hv_netvsc");
  EXPECT_EQ(pci[1], "modprobe -r hv_netvsc");
  // Gives the position of a line, or pci.size() when it is absent. Comparing with the size below
  // therefore states that e1000 was not unloaded, and the tg3 check states that its removal
  // directly follows the failed load.
  auto at = [&](const std::string& l) { return std::find(pci.begin(), pci.end(), l) - pci.begin(); };
  EXPECT_EQ(at("modprobe -r e1000"), static_cast<long>(pci.size()));
  EXPECT_EQ(at("modprobe -r tg3"), at("modprobe tg3") + 1);

  // Unchanged hardware: exactly the remembered modules, nothing probed.
  sb.clear_trace();
  ASSERT_EQ(sb.service({"sysinit", "start"}).status, 0);
  Lines second = module_lines(sb);
  // The remembered PCI driver must be followed at once by the USB base modules, which leaves no
  // room for another PCI candidate between them.
  auto it = std::find(second.begin(), second.end(), "modprobe e1000");
  ASSERT_NE(it, second.end());
  EXPECT_EQ(Lines(it, it + 3),
            (Lines{"modprobe e1000", "insmod usb-common", "insmod nls_base"}));
  // Counts removals as well, since "modprobe -r" has the same prefix; a single line means one load
  // and no unload.
  EXPECT_EQ(std::count_if(second.begin(), second.end(),
                          [](auto& l) { return l.rfind("modprobe", 0) == 0; }),
            1);
  EXPECT_EQ(std::count(second.begin(), second.end(), "insmod asix"), 1);
  EXPECT_EQ(sb.get("intel_eth"), "1");

  // New hardware: a full probe again.
  sb.write("/proc/bus/pci/devices", std::string(kPciList) + "0020\t14e41639\t0\t0\n");
  // The extra device adds a third id to the hashed text, so the stored hash no longer matches. The
  // bound of 200 tells a full probe from the short list of a normal boot without fixing the number
  // of candidates.
  sb.clear_trace();
  sb.service({"sysinit", "start"});
  EXPECT_GT(module_lines(sb).size(), 200u);
}

// No module fakes are installed here, so no new interface turns up. The stale list has to be
// replaced by an empty one, not left as it was.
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

// The sandbox has no PCI list. That must not be taken for changed hardware: the stored hash and
// driver list survive, and the remembered e1000 is not loaded either. intel_eth is still written,
// as "0".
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

// The hardware and its hash are unchanged, so another sysinit would load the remembered e1000 and
// stop there. The service must drop that memory first and run the whole probe.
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
  // Both stored hashes match the board, which sends sysinit down the path that loads remembered
  // modules instead of probing. Only there do the words of these lists matter.
  qntest::Sandbox sb;
  board_with_pci(sb);
  sb.set("pci_detected", hash_string(" 80861229  10ec8139 "));
  sb.set("pcidrivers", "-C /tmp/evil.conf e1000 /tmp/evil.ko $(reboot)");
  sb.set("usb_detected", hash_string("T:  Bus=01 Lev=00\n"));
  sb.set("usbdrivers", "/tmp/x.ko asix");
  sb.service({"sysinit", "start"});
  // Gathers the module commands that contain a rejected word, so a failure can show the first of
  // them.
  Lines loads;
  for (auto& l : module_lines(sb))
    if (l.find("evil") != std::string::npos || l.find("x.ko") != std::string::npos ||
        l.find("reboot") != std::string::npos || l.find(" -C") != std::string::npos)
      loads.push_back(l);
  // front() would be undefined on an empty list; gtest evaluates the streamed message just when
  // the check fails, and then the list has an entry.
  EXPECT_TRUE(loads.empty()) << loads.front();
  // The valid words between the rejected ones must still be loaded, once apiece.
  Lines m = module_lines(sb);
  EXPECT_EQ(std::count(m.begin(), m.end(), "modprobe e1000"), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), "insmod asix"), 1);
  EXPECT_FALSE(sb.trace_lines({"log"}).empty());
}

// ---- wireless drivers -----------------------------------------------------

// The wireless part of sysinit's module commands: after the USB base
// modules, before the on-chip Ethernet drivers.
Lines wireless_modules(const qntest::Sandbox& sb) {
  // Returns what lies strictly between the two marker modules. If either marker is missing the
  // result is empty, which fails the caller's comparison because its expected lists all have
  // entries.
  Lines all = module_lines(sb);
  auto from = std::find(all.begin(), all.end(), "insmod dcd-wdm");
  if (from == all.end()) return {};
  // Searched after `from`: a range that ends before it begins is none.
  auto to = std::find(from + 1, all.end(), "insmod ixp400th");
  if (to == all.end()) return {};
  return {from + 1, to};
}

TEST(Sysinit, AtherosDrivers) {
  // The order follows the dependencies: mac80211 builds on cfg80211, and ath comes after both.
  const Lines base = {"insmod xxhash",         "insmod zstd_compress",  "insmod zstd_decompress",
                      "insmod lzo_compress",   "insmod lzo_decompress", "insmod lz4_compress",
                      "insmod lz4_decompress", "insmod lzma_compress",  "insmod lzma_decompress",
                      "insmod compat",         "insmod compat_firmware_class",
                      "insmod cfg80211",       "insmod mac80211",       "insmod ath"};
  // Unloading runs in the reverse order, because the kernel refuses to remove a module that
  // another loaded one still uses.
  const Lines shared_off = {"rmmod mac80211", "rmmod cfg80211", "rmmod compat_firmware_class",
                            "rmmod compat"};
  auto cat = [](std::initializer_list<Lines> parts) {
    Lines out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    const char* slot;
    const char* id;
    std::vector<std::pair<std::string, std::string>> settings;
    bool ath9k_adds_radio;
    Lines want;
  };
  // ath9k stays if a radio appears after its load and is removed otherwise. ath9k_htc is tried in
  // either case and removed, as it adds no radio here. The shared modules go when no radio driver
  // based on them remains; their removal is also expected for a/b/g cards and unknown devices,
  // where they were not loaded in this sequence.
  const Case cases[] = {
      {"802.11n card with a radio", "0b.0", "0x002a", {}, true,
       cat({base, {"insmod ath9k overdrive=0", "insmod ath9k_htc", "rmmod ath9k_htc"}})},
      {"802.11n card, no radio appears", "0b.0", "0x002a", {}, false,
       cat({base,
            {"insmod ath9k overdrive=0", "rmmod ath9k", "insmod ath9k_htc", "rmmod ath9k_htc",
             "rmmod ath"},
            shared_off})},
      {"overdrive", "00.0", "0xabcd", {{"power_overdrive", "3"}}, true,
       cat({base, {"insmod ath9k overdrive=3", "insmod ath9k_htc", "rmmod ath9k_htc"}})},
      {"802.11n driver switched off", "0b.0", "0x002a", {{"no_ath9k", "1"}}, true,
       cat({base, {"rmmod ath"}, shared_off})},
      {"a/b/g card", "0f.0", "0x001b", {}, false,
       cat({{"insmod ath_hal", "insmod ath_pci", "insmod ath_ahb"}, shared_off})},
      {"a/b/g card with rate control", "03.0", "0x0013", {{"rate_control", "minstrel"}}, false,
       cat({{"insmod ath_hal", "insmod ath_pci ratectl=minstrel",
             "insmod ath_ahb ratectl=minstrel"},
            shared_off})},
      // A value that is not one of the driver's algorithms adds no parameter.
      {"rate control with a blank", "03.0", "0x0013", {{"rate_control", "minstrel debug=1"}},
       false, cat({{"insmod ath_hal", "insmod ath_pci", "insmod ath_ahb"}, shared_off})},
      {"other device", "0b.0", "0x0041", {}, false, shared_off},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    // For slot "0b.0" this writes "0x002a" to /sys/bus/pci/devices/0000:00:0b.0/device, the file
    // from which the card is recognised.
    sb.write(std::string("/sys/bus/pci/devices/0000:00:") + c.slot + "/device",
             std::string(c.id) + "\n");
    for (const auto& [k, v] : c.settings) sb.set(k, v);
    // The fake reacts to the exact name ath9k, so loading ath9k_htc creates no second radio. With
    // no_ath9k set the module is not loaded, and phy0 does not appear even though the case asks
    // for it.
    if (c.ath9k_adds_radio)
      sb.add_fake("insmod",
                  "[ \"$1\" = ath9k ] && mkdir -p \"$QUENLIT_ROOT/sys/class/ieee80211/phy0\" &&"
                  " echo 0 > \"$QUENLIT_ROOT/sys/class/ieee80211/phy0/index\"\nexit 0\n");
    // The debug lines show the removal of the radios' interfaces.
    auto r = sb.run("service", {"sysinit", "start"}, {{"QN_DEBUG", "7"}});
    EXPECT_EQ(wireless_modules(sb), c.want) << c.name;
    // True for the cases that take the 802.11n path, recognised by the first module of the base
    // list. The size test comes first: the bare removal list has four entries. Both debug messages
    // must be present or absent with it, and they are expected even when no_ath9k keeps the driver
    // itself out.
    bool n = c.want.size() > 4 && c.want[0] == "insmod xxhash";
    EXPECT_EQ(r.err.find("load ATH9K 802.11n Driver\n") != std::string::npos, n) << c.name;
    EXPECT_EQ(r.err.find("mac80211: start delete_ath9k_devices") != std::string::npos, n)
        << c.name;
  }
}

// ---- ports and their addresses -----------------------------------------

std::string flash_image(size_t size, std::initializer_list<std::pair<size_t, std::string>> at) {
  // Starts from 0xff, as erased flash reads, and overwrites bytes in place. An entry must fit
  // before the end, since replace() would otherwise lengthen the image, or throw if the offset
  // lies past the end.
  std::string img(size, '\xff');
  for (const auto& [off, bytes] : at) img.replace(off, bytes.size(), bytes);
  return img;
}

// The length is given because the address begins with a zero byte, at which a plain C string would
// end.
const std::string kMac0("\x00\x0a\x0b\xc0\xd0\xe0", 6);
const std::string kMac1("\x00\x0a\x0b\xc0\xd0\xe1", 6);

// The number in an mtd line selects the block device: "RedBoot config" on 5 is read from
// /dev/mtdblock/5 and "RedBoot" on 0 from /dev/mtdblock/0. Lines in extra are appended to the
// board file.
void two_port_board(const qntest::Sandbox& sb, const std::string& extra = "") {
  sb.write("/etc/board", "ports=eth0 eth1\nmtd=0 RedBoot\nmtd=5 RedBoot config\n" + extra);
  sb.add_iface("eth0", "00:11:22:33:44:55");
  sb.add_iface("eth1", "00:11:22:33:44:56");
}

TEST(Sysinit, PortAddressesFromTheBootLoaderConfig) {
  qntest::Sandbox sb;
  two_port_board(sb);
  // The addresses sit at two separate offsets, 25 bytes apart, and differ in their last byte, so
  // mixing up the ports would show.
  sb.write("/dev/mtdblock/5", flash_image(4096, {{1058, kMac0}, {1083, kMac1}}));
  auto r = sb.service({"sysinit", "start"});
  EXPECT_NE(r.err.find("initialize Ethernet\nLoad OCF Drivers\nLoad Sensor Driver\n"
                       "configure IXP0 to 00:0A:0B:C0:D0:E0\n"
                       "configure IXP1 to 00:0A:0B:C0:D0:E1\n"
                       "Detect additional Device capabilities\n"),
            std::string::npos)
      << r.err;
  Lines ports;
  for (auto& l : sb.trace_lines({"exec", "ifhwaddr"}))
    if (l.rfind("exec ifconfig", 0) == 0 || l.rfind("ifhwaddr", 0) == 0) ports.push_back(l);
  // Both ports are taken down before an address is changed, as many network drivers refuse a new
  // address on a running interface, and brought up again afterwards.
  EXPECT_EQ(ports, (Lines{
                       "exec ifconfig eth0 0.0.0.0 up",
                       "exec ifconfig eth1 0.0.0.0 up",
                       "exec ifconfig eth0 0.0.0.0 down",
                       "exec ifconfig eth1 0.0.0.0 down",
                       "ifhwaddr eth0 00:0A:0B:C0:D0:E0",
                       "ifhwaddr eth1 00:0A:0B:C0:D0:E1",
                       "exec ifconfig eth0 0.0.0.0 up",
                       "exec ifconfig eth1 0.0.0.0 up",
                       "exec ifconfig eth0 0.0.0.0 up",
                       "exec ifconfig eth1 0.0.0.0 up",
                   }));
  EXPECT_EQ(sb.get("et0macaddr"), "00:0A:0B:C0:D0:E0");
  EXPECT_EQ(sb.get("et0macaddr_safe"), "00:0A:0B:C0:D0:E0");
  EXPECT_EQ(sb.get("wl0_ifname"), "wlan0");
  EXPECT_EQ(sb.get("use_crypto"), "0");
}

TEST(Sysinit, PortAddressFallbacks) {
  struct Case {
    const char* name;
    std::string config;   // "" : no partition file
    std::string redboot;
    const char* want_mac;
    const char* want_err;  // a line that must be there ("" : none)
  };
  // The short image ends at 1060, while an address at 1058 needs six bytes, up to 1064. In the
  // Compex case the four bytes at 0x1f800 identify the board; the first port then takes the
  // address at 0x1f810, here the one ending in E1. The last case has that address but not the
  // identifying bytes, so it must be ignored.
  const Case cases[] = {
      // No partition: the address the port has.
      {"no flash", "", "", "00:11:22:33:44:55", ""},
      // A partition too short to hold the addresses gives none; the port
      // keeps its own.
      {"short config", std::string(1060, '\0'), "", "00:11:22:33:44:55", ""},
      {"Compex board", "",
       flash_image(0x20000, {{0x1f800, std::string("\x20\x02\x11\x03", 4)},
                             {0x1f810, kMac1},
                             {0x1f818, kMac0}}),
       "00:0A:0B:C0:D0:E1", "Compex WP188 detected\nconfigure IXP0 to 00:0A:0B:C0:D0:E1\n"},
      {"other RedBoot", "", flash_image(0x20000, {{0x1f810, kMac1}}), "00:11:22:33:44:55", ""},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    two_port_board(sb);
    if (!c.config.empty()) sb.write("/dev/mtdblock/5", c.config);
    if (!c.redboot.empty()) sb.write("/dev/mtdblock/0", c.redboot);
    auto r = sb.service({"sysinit", "start"});
    EXPECT_EQ(sb.get("et0macaddr"), c.want_mac) << c.name;
    if (*c.want_err != '\0') {
      EXPECT_NE(r.err.find(c.want_err), std::string::npos) << c.name;
    } else {
      // A port that keeps its own address must not be reported as configured.
      EXPECT_EQ(r.err.find("configure IXP"), std::string::npos) << c.name;
    }
  }
}

// The first two boards share a code and differ in name, so the choice of SPI and disk modules has
// to come from the name.
TEST(Sysinit, BoardDrivers) {
  qntest::Sandbox sb;
  two_port_board(sb, "code=11023\nname=Gateworks Avila GW2355\n");
  auto r = sb.service({"sysinit", "start"});
  EXPECT_EQ(sb.get("QN_BOARD"), "Gateworks Avila GW2355");
  Lines m = module_lines(sb);
  auto from = std::find(m.begin(), m.end(), "insmod ad7418");
  ASSERT_NE(from, m.end());
  // Compared up to the end of the list, so an extra module loaded after these would fail as well.
  EXPECT_EQ(Lines(from + 1, m.end()),
            (Lines{"insmod spi-algo-bit", "insmod spi-ixp4xx-gw2355", "insmod ks8995m",
                   "insmod scsi_mod", "insmod scsi_wait_scan", "insmod sd_mod", "insmod libata",
                   "insmod pata_ixp4xx_cf", "insmod ixp4xx_wdt"}));
  // With the trace cut down to sleeps and writes, the switch register write must be the next entry
  // after the pause. The second assertion guards the dereference of sw + 1.
  Lines t = sb.trace_lines({"sleep", "write"});
  auto sw = std::find(t.begin(), t.end(), "sleep 1000");
  ASSERT_NE(sw, t.end());
  ASSERT_NE(sw + 1, t.end());
  EXPECT_EQ(*(sw + 1), "write /proc/driver/KS8995M R01=01");

  qntest::Sandbox other;
  two_port_board(other, "code=11023\nname=Gateworks Avila GW2348-2\n");
  other.service({"sysinit", "start"});
  Lines o = module_lines(other);
  EXPECT_EQ(std::count(o.begin(), o.end(), "insmod spi-ixp4xx"), 1);
  EXPECT_EQ(std::count(o.begin(), o.end(), "insmod libata"), 0);

  // This board file has no code line; the name alone must bring both the message and a single
  // setmac call.
  qntest::Sandbox metro;
  two_port_board(metro, "name=ADI Engineering Pronghorn Metro\n");
  auto rm = metro.service({"sysinit", "start"});
  EXPECT_NE(rm.err.find("Pronghorn Metro detected\n"), std::string::npos);
  Lines e = metro.trace_lines({"exec"});
  EXPECT_EQ(std::count(e.begin(), e.end(),
                       "exec setmac -f /dev/mtdblock/7 -n 1 -i 1 -r npe_eth1_esa"),
            1);
}

// Follows the end of sysinit, with a database file already in /tmp/nvram. convertnvram has to come
// before the nvram partition is erased.
TEST(Sysinit, TailOfTheSequence) {
  qntest::Sandbox sb;
  sb.write("/tmp/nvram/nvram.db", "old database");
  auto r = sb.service({"sysinit", "start"});
  EXPECT_NE(r.err.find("Load Hardware Watchdog\nblink led\nEnable Watchdog\n"),
            std::string::npos);
  Lines t = sb.trace_lines({"exec", "clock", "shell"});
  auto from = std::find(t.begin(), t.end(), "exec ledtool 4 1");
  ASSERT_NE(from, t.end());
  // Runs to the end of the trace, so nothing of these kinds may follow the LED triggers. Radio n
  // drives the LED generic_(n + 4): phy0 goes to generic_4 and phy3 to generic_7.
  EXPECT_EQ(Lines(from, t.end()),
            (Lines{
                "exec ledtool 4 1",
                "clock 0",
                "exec /bin/tar -xzf /dev/mtdblock/4 -C /",
                "exec /usr/sbin/convertnvram",
                "exec /sbin/mtd erase nvram",
                "shell echo phy0tpt > /sys/devices/platform/leds-gpio/leds/generic_4/trigger",
                "shell echo phy1tpt > /sys/devices/platform/leds-gpio/leds/generic_5/trigger",
                "shell echo phy2tpt > /sys/devices/platform/leds-gpio/leds/generic_6/trigger",
                "shell echo phy3tpt > /sys/devices/platform/leds-gpio/leds/generic_7/trigger",
            }));
}

}  // namespace
