// The firewall lock, the fast path, the VPN pass-through modules and the
// firewall stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firewall/lock.h"
#include "platform/system.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

TEST(FwLock, TakenAtOnceWhenFreeAndTakenOverAfterTenSeconds) {
  qntest::Sandbox sb;
  // The lock calls run in this process, so they need the sandbox in place before the first of
  // them.
  qntest::InProcess in{sb};
  sb.write("/tmp/.keep", "");

  fw_lock();
  EXPECT_TRUE(fw_lock_held());
  EXPECT_EQ(sb.read("/tmp/.fw_lock"), "L");
  // A free lock must be taken on the first try, without a wait.
  EXPECT_TRUE(sb.trace_lines({"sleep"}).empty());
  // Nobody else can take it while it is held.
  EXPECT_FALSE(sys::create_exclusive("/tmp/.fw_lock", "L"));
  fw_unlock();
  EXPECT_FALSE(sb.exists("/tmp/.fw_lock"));
  fw_unlock();  // releasing twice is harmless

  // A lock left behind by a dead holder costs ten waits, then is taken.
  sb.write("/tmp/.fw_lock", "stale");
  fw_lock();
  // The age and text of the old file make no difference: the wait is ten sleeps of 1000, and after
  // that the file is rewritten with "L".
  EXPECT_EQ(sb.trace_lines({"sleep"}), Lines(10, "sleep 1000"));
  EXPECT_EQ(sb.read("/tmp/.fw_lock"), "L");
  // Taking over made this process the holder, which is why the file goes away here.
  fw_unlock();
  EXPECT_FALSE(sb.exists("/tmp/.fw_lock"));

  // A lock this process does not hold is not removed.
  sb.write("/tmp/.fw_lock", "L");
  // The file has the same text the lock itself writes, so the decision cannot come from reading
  // it; the process has to remember whether it is the holder.
  fw_unlock();
  EXPECT_TRUE(sb.exists("/tmp/.fw_lock"));
}

// One value of the setting and the trace lines that starting must produce, in order.
struct SfeCase {
  const char* sfe;  // nullptr: unset
  Lines start;
};

TEST(Sfe, StartFollowsTheSetting) {
  // The reverse of the loading order, since the kernel refuses to unload a module that another one
  // still uses.
  const Lines remove = {"exec rmmod fast-classifier", "exec rmmod shortcut-fe-ipv6",
                        "exec rmmod shortcut-fe"};
  // Puts the removal lines in front of what a case expects, as all modes but "1" begin by
  // unloading the modules.
  auto with = [&](Lines tail) {
    Lines l = remove;
    l.insert(l.end(), tail.begin(), tail.end());
    return l;
  };
  // An unknown value such as "3" behaves like an unset one: the modules go and ctf is switched
  // off.
  const SfeCase cases[] = {
      {"1",
       {"exec insmod shortcut-fe", "exec insmod shortcut-fe-ipv6", "exec insmod fast-classifier",
        "shell echo 1 > /sys/fast_classifier/skip_to_bridge_ingress",
        "log sfe: shortcut forwarding engine successfully started"}},
      {"2", with({"write /proc/ctf 1", "log ctf: fast path forwarding successfully started"})},
      {nullptr, with({"write /proc/ctf 0"})},
      {"3", with({"write /proc/ctf 0"})},
  };
  for (const auto& c : cases) {
    // A new sandbox per case keeps the setting and /proc/ctf of one case out of the next.
    qntest::Sandbox sb;
    if (c.sfe != nullptr) sb.set("sfe", c.sfe);
    sb.clear_trace();
    sb.service({"sfe", "start"});
    EXPECT_EQ(sb.trace_lines({"exec", "shell", "write", "log"}), c.start) << (c.sfe ? c.sfe : "unset");
    // The fallback to "" is needed because building a std::string from a null pointer is
    // undefined.
    if (std::string(c.sfe ? c.sfe : "") == "2") {
      EXPECT_EQ(sb.read("/proc/ctf"), "1");
    }
  }
  qntest::Sandbox sb;
  sb.set("sfe", "1");
  sb.clear_trace();
  sb.service({"sfe", "stop"});
  // Stopping also writes 0 to /proc/ctf, although mode "1" never turned it on.
  EXPECT_EQ(sb.trace_lines({"exec", "write", "log"}),
            with({"write /proc/ctf 0", "log sfe: shortcut forwarding engine successfully stopped"}));
}

TEST(VpnModules, LoadedOnlyWithPassThrough) {
  // The modules are listed under both their nf_ and their older ip_ names, as a kernel has one set
  // or the other. NAT helpers go before the connection tracking modules they build on.
  const Lines unload = {
      "exec rmmod nf_nat_pptp",         "exec rmmod nf_conntrack_pptp",
      "exec rmmod nf_nat_proto_gre",    "exec rmmod nf_conntrack_proto_gre",
      "exec rmmod ip_nat_pptp",         "exec rmmod ip_nat_proto_gre",
      "exec rmmod ip_conntrack_pptp",   "exec rmmod ip_conntrack_proto_gre",
      "log vpn modules: vpn modules successfully unloaded"};
  {
    qntest::Sandbox sb;
    sb.set("pptp_pass", "0");
    sb.clear_trace();
    sb.service({"vpn_modules", "start"});
    EXPECT_EQ(sb.trace_lines({"exec", "log"}), unload);
  }
  qntest::Sandbox sb;
  sb.set("pptp_pass", "1");
  sb.clear_trace();
  sb.service({"vpn_modules", "start"});
  // Starting unloads first even when pass-through is on, so the load lines follow the complete
  // unload list and its log line.
  Lines want = unload;
  // Loading runs the other way round, from GRE tracking up to the PPTP NAT helper. Each pair holds
  // the two names to try, and the log gives just the nf_ one.
  for (auto [mods, name] : {std::pair{"nf_conntrack_proto_gre ip_conntrack_proto_gre", "nf_conntrack_proto_gre"},
                            std::pair{"nf_nat_proto_gre ip_nat_proto_gre", "nf_nat_proto_gre"},
                            std::pair{"nf_conntrack_pptp ip_conntrack_pptp", "nf_conntrack_pptp"},
                            std::pair{"nf_nat_pptp ip_nat_pptp", "nf_nat_pptp"}}) {
    std::string m = mods;
    want.push_back("exec insmod " + m.substr(0, m.find(' ')));
    want.push_back("exec insmod " + m.substr(m.find(' ') + 1));
    want.push_back(std::string("log vpn modules: ") + name + " successfully loaded");
  }
  EXPECT_EQ(sb.trace_lines({"exec", "log"}), want);
}

}  // namespace

namespace {

TEST(StopFirewall, FlushesUnloadsClearsAliasesAndReleasesTheLock) {
  auto run = [](const char* apd) {
    qntest::Sandbox sb;
    sb.write("/tmp/.keep", "");
    sb.set("wan_proto", "static");
    sb.set("wan_ifname", "eth1");
    sb.set("forward_ip", "a:on:203.0.113.5:192.168.1.5 b:off:203.0.113.6:192.168.1.6 "
                         "c:on:203.0.113.7:192.168.1.7");
    if (apd != nullptr) sb.set("apd_enable", apd);
    sb.clear_trace();
    sb.service({"firewall", "stop"});
    EXPECT_FALSE(sb.exists("/tmp/.fw_lock"));
    Lines out;
    for (const auto& l : sb.trace_lines({"exec"}))
      if (l.find("rmmod") == std::string::npos || l.find("mark") != std::string::npos ||
          l.find("mac") != std::string::npos || l.find("p2p") != std::string::npos)
        out.push_back(l);
    return out;
  };
  // The shaping goes first (stop_qos), then the rules.
  const Lines flush = {"exec tc qdisc del dev eth1 root", "exec tc qdisc del dev imq0 root",
                       "exec tc qdisc del dev imq1 root", "exec iptables -t raw -F", "exec iptables -F", "exec iptables -t nat -F",
                       "exec iptables -t mangle -F", "exec rmmod ipt_ipp2p", "exec rmmod xt_ipp2p"};
  // The IPv6 filter's rules go with the IPv4 ones.
  const Lines tail = {"exec ifconfig eth1:0 0.0.0.0", "exec ifconfig eth1:1 0.0.0.0",
                      "exec ifconfig eth1:2 0.0.0.0", "exec ip6tables -F INPUT",
                      "exec ip6tables -F FORWARD", "exec ip6tables -F OUTPUT",
                      "exec wrtbwmon setup /tmp/bw.db"};
  Lines keep = flush;
  keep.insert(keep.end(), tail.begin(), tail.end());
  EXPECT_EQ(run("0"), keep);
  Lines unload = flush;
  for (const char* m : {"ipt_mark", "xt_mark", "ipt_mac", "xt_mac"})
    unload.push_back(std::string("exec rmmod ") + m);
  unload.insert(unload.end(), tail.begin(), tail.end());
  EXPECT_EQ(run("1"), unload);
}

TEST(StopFirewall, WaitsForTheLockOfAnotherWriter) {
  qntest::Sandbox sb;
  sb.write("/tmp/.fw_lock", "L");
  sb.service({"firewall", "stop"});
  EXPECT_EQ(sb.trace_lines({"sleep"}), Lines(10, "sleep 1000"));
  EXPECT_FALSE(sb.exists("/tmp/.fw_lock"));
  // Nothing was flushed before the wait ended.
  Lines t = sb.trace_lines({"sleep", "exec"});
  // Entries 0 to 9 are the sleeps, so 10 is the first command after them. No WAN interface is set
  // here, so the shaping stop begins at imq0 and not at eth1 as above.
  EXPECT_EQ(t.at(10), "exec tc qdisc del dev imq0 root");
}

}  // namespace
