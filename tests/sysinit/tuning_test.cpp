// Kernel tunables through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysinit/tuning.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

// The vector comparison is exact and ordered, so a missing, extra or reordered write fails. The
// maximum goes to three paths and each timeout to two, with the ip_conntrack name before the
// nf_conntrack one.
TEST(Conntrack, WritesOldAndNewNamesInOrder) {
  qntest::Sandbox sb;
  sb.set("ip_conntrack_max", "16384");
  sb.set("ip_conntrack_tcp_timeouts", "1800");
  sb.set("ip_conntrack_udp_timeouts", "60");
  sb.service({"conntrack", "start"});
  EXPECT_EQ(sb.trace_lines({"write"}),
            (Lines{"write /proc/sys/net/ipv4/ip_conntrack_max 16384",
                   "write /proc/sys/net/ipv4/netfilter/ip_conntrack_max 16384",
                   "write /proc/sys/net/nf_conntrack_max 16384",
                   "write /proc/sys/net/ipv4/netfilter/ip_conntrack_tcp_timeout_established 1800",
                   "write /proc/sys/net/netfilter/nf_conntrack_tcp_timeout_established 1800",
                   "write /proc/sys/net/ipv4/netfilter/ip_conntrack_udp_timeout 60",
                   "write /proc/sys/net/netfilter/nf_conntrack_udp_timeout 60"}));
  // Cleared so that the check after the stop sees the stop alone; it looks at the whole trace, not
  // just the writes.
  sb.clear_trace();
  EXPECT_EQ(sb.service({"conntrack", "stop"}).status, 0);
  EXPECT_EQ(sb.trace(), "");
}

// apply_network_tunables has no row of its own; the boot sequences call it.
Lines tunables_trace(const qntest::Sandbox& sb) {
  {
    // The inner block ends this object's lifetime, so its destructor has run before the trace is
    // read.
    qntest::InProcess in{sb};
    apply_network_tunables();
  }
  return sb.trace_lines({"exec", "write"});
}

TEST(NetworkTunables, KernelWithAlgorithmListTakesTheName) {
  // An empty setting is not stored at all, so the first pair covers the default, westwood; the
  // second shows a stored name passed through.
  for (auto [setting, written] : {std::pair{"", "westwood"}, {"bbr", "bbr"}}) {
    qntest::Sandbox sb;
    // This list selects the single tcp_congestion_control write; the older-kernel test does not
    // create it and expects one switch per algorithm instead.
    sb.write("/proc/sys/net/ipv4/tcp_available_congestion_control", "reno cubic westwood bbr\n");
    if (*setting != '\0') sb.set("tcp_congestion_control", setting);
    sb.set("ip_conntrack_max", "4096");
    EXPECT_EQ(tunables_trace(sb),
              (Lines{"exec /etc/preinit", "write /proc/sys/net/ipv4/ip_conntrack_max 4096",
                     "write /proc/sys/net/ipv4/netfilter/ip_conntrack_max 4096",
                     "write /proc/sys/net/nf_conntrack_max 4096",
                     std::string("write /proc/sys/net/ipv4/tcp_congestion_control ") + written}));
  }
}

TEST(NetworkTunables, OlderKernelHasOneSwitchPerAlgorithm) {
  struct Case {
    const char* setting;
    const char* westwood;
    const char* vegas;
    const char* bic;
  };
  // Exactly one switch is 1 in each case. The name has to match as a whole: westwood2 does not
  // turn westwood on but ends up at vegas, the fallback here.
  for (const Case& c : {Case{"westwood", "1", "0", "0"}, Case{"bic", "0", "0", "1"},
                        Case{"vegas", "0", "1", "0"}, Case{"westwood2", "0", "1", "0"}}) {
    SCOPED_TRACE(c.setting);
    qntest::Sandbox sb;
    sb.set("tcp_congestion_control", c.setting);
    // Only beta is stored, so alpha shows its default of 3 while beta carries the stored 6. Both
    // are expected in every case, even where vegas itself is switched off.
    sb.set("net.ipv4.vegas_beta", "6");
    EXPECT_EQ(tunables_trace(sb),
              (Lines{"exec /etc/preinit",
                     std::string("write /proc/sys/net/ipv4/tcp_westwood ") + c.westwood,
                     std::string("write /proc/sys/net/ipv4/tcp_vegas_cong_avoid ") + c.vegas,
                     std::string("write /proc/sys/net/ipv4/tcp_bic ") + c.bic,
                     "write /proc/sys/net/ipv4/tcp_vegas_alpha 3",
                     "write /proc/sys/net/ipv4/tcp_vegas_beta 6"}));
  }
}

// A small /proc/sys/net: two writable tunables, one of an interface, one
// that only lists what the kernel offers.
void kernel_fixture(const qntest::Sandbox& sb) {
  sb.write("/proc/sys/net/ipv4/tcp_syncookies", "0\n");
  sb.write("/proc/sys/net/core/somaxconn", "128\n");
  sb.write("/proc/sys/net/ipv4/conf/eth0/rp_filter", "0\n");
  // Mode 0444 is what marks this entry as not writable; the next test stores a value for it and
  // expects no write.
  sb.write("/proc/sys/net/ipv4/tcp_available_congestion_control", "reno\n", 0444);
}

TEST(Sysctl, StoredValuesReachTheirTunables) {
  qntest::Sandbox sb;
  kernel_fixture(sb);
  sb.set("net.ipv4.tcp_syncookies", "1");
  sb.set("net.ipv4.conf.eth0.rp_filter", "2");
  sb.set("net.core.somaxconn", "");  // empty: left as it is
  sb.set("net.ipv4.tcp_available_congestion_control", "cubic");
  sb.service({"sysctl_config", "start"});
  // The order is not that of the set calls above: the eth0 entry comes first although
  // tcp_syncookies was stored before it. The cubic value leaves no write.
  EXPECT_EQ(sb.trace_lines({"write"}), (Lines{"write /proc/sys/net/ipv4/conf/eth0/rp_filter 2",
                                              "write /proc/sys/net/ipv4/tcp_syncookies 1"}));
  EXPECT_EQ(sb.read("/proc/sys/net/core/somaxconn"), "128\n");
}

TEST(Sysctl, CleanupForgetsTheValuesButNotTheKernelState) {
  qntest::Sandbox sb;
  kernel_fixture(sb);
  sb.set("net.ipv4.tcp_syncookies", "1");
  sb.set("net.core.somaxconn", "1024");
  sb.set("net.ipv4.unknown_tunable", "7");
  sb.service({"sysctl_config", "start"});
  // The start has already changed the kernel values; clearing here leaves only what the cleanup
  // itself writes, which must be nothing.
  sb.clear_trace();
  sb.service({"sysctl_cleanup", "start"});
  EXPECT_EQ(sb.trace_lines({"write"}), Lines{});
  EXPECT_EQ(sb.get("net.ipv4.tcp_syncookies"), "");
  // Comparing the exit status with that of a key this test never stores tells a removed key from
  // one left behind with an empty value.
  EXPECT_EQ(sb.nvram({"get", "net.core.somaxconn"}).status, sb.nvram({"get", "nokey"}).status);
  EXPECT_EQ(sb.get("net.ipv4.unknown_tunable"), "7");  // no such tunable: not ours
  // The fixture held 0, so 1 shows that the started value stays in force after its setting is
  // gone.
  EXPECT_EQ(sb.read("/proc/sys/net/ipv4/tcp_syncookies"), "1");
}

}  // namespace
