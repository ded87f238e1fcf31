// The IPv6 firewall through the real binary: the ip6tables commands in
// order for the tunnel and native kinds, the final policy, remote access.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

// Runs the IPv6 firewall once in a sandbox of its own and returns the traced commands in order, so
// calls within a test cannot affect each other. Module loading is left out, since it would shift
// the positions the tests compare.
Lines commands(const std::map<std::string, std::string>& settings) {
  qntest::Sandbox sb;
  sb.set("wan_proto", "static");
  sb.set("wan_ifname", "eth1");
  // Applied after the WAN defaults, so a test can replace them, as the one with a malformed
  // wan_ifname does.
  for (const auto& [k, v] : settings) sb.set(k, v);
  // Drops whatever the setup has traced, so that the result starts with the service itself.
  sb.clear_trace();
  sb.service({"firewall6", "start"});
  Lines out;
  for (const auto& l : sb.trace_lines({"exec", "shell", "log"}))
    if (l.rfind("exec insmod", 0) != 0) out.push_back(l);
  return out;
}

// The flushes come first, so a repeated start does not pile rules on top of the old ones.
const Lines kHead = {
    "exec ip6tables -F INPUT", "exec ip6tables -F FORWARD", "exec ip6tables -F OUTPUT"};
// Common to each enabled kind. The link-local rule accepts fe80::/64 from interfaces other than
// the WAN port; the quotes around the exclamation mark belong to the trace text.
const Lines kInput = {
    "exec ip6tables -A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT",
    "exec ip6tables -A INPUT -p icmpv6 -j ACCEPT",
    "exec ip6tables -A INPUT -s fe80::/64 '!' -i eth1 -j ACCEPT",
    "exec ip6tables -A INPUT -i br0 -j ACCEPT"};

// Strings the parts together in the given order, since the order of the commands is part of what
// is checked.
Lines join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The kinds differ in the outgoing interface, ip6tun for the tunnel and eth1 for native. Only the
// tunnel adds the protocol 41 rule and the MSS clamp.
TEST(Firewall6, CommandsFollowTheIpv6Kind) {
  // Disabled means that not even the flush commands are issued.
  EXPECT_EQ(commands({{"ipv6_enable", "0"}}), Lines{});

  // A 6in4 tunnel with no end address: protocol 41 and DHCPv6, no ICMP rule.
  EXPECT_EQ(commands({{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6in4"},
                      {"ipv6_tun_end_ipv4", "0.0.0.0"}, {"filter", "on"}, {"block_wan", "1"}}),
            join({kHead, kInput,
                  {"exec iptables -I INPUT -p 41 -j ACCEPT",
                   ("exec ip6tables -A FORWARD -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS "
                    "--clamp-mss-to-pmtu"),
                   "exec ip6tables -A INPUT -p udp --dport 546 -j ACCEPT",
                   "exec ip6tables -A INPUT -j DROP",
                   "exec ip6tables -A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT",
                   "exec ip6tables -A FORWARD -o ip6tun -j ACCEPT",
                   ("exec ip6tables -A FORWARD -p icmpv6 --icmpv6-type echo-request -m limit "
                    "--limit 2/s -j ACCEPT"),
                   "exec ip6tables -A FORWARD -j DROP"}}));

  // Native with the filter off: everything ends in ACCEPT, whatever block_wan says.
  auto native = join({kHead, kInput,
                      {"exec ip6tables -A INPUT -p udp --dport 546 -j ACCEPT",
                       "exec ip6tables -A INPUT -j ACCEPT",
                       "exec ip6tables -A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT",
                       "exec ip6tables -A FORWARD -o eth1 -j ACCEPT",
                       ("exec ip6tables -A FORWARD -p icmpv6 --icmpv6-type echo-request -m limit "
                        "--limit 2/s -j ACCEPT"),
                       "exec ip6tables -A FORWARD -j ACCEPT"}});
  EXPECT_EQ(commands({{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6native"}, {"filter", "off"},
                      {"block_wan", "1"}}),
            native);

  // The tunnel end address is accepted for ICMP; a bad one is skipped.
  auto tun = commands({{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6in4"},
                       {"ipv6_tun_end_ipv4", "203.0.113.9"}});
  // The index is 3 flushes plus 4 input rules plus 2, so 9: the protocol 41 rule is at 7 and the
  // MSS clamp at 8.
  EXPECT_EQ(tun[kHead.size() + kInput.size() + 2], "exec iptables -I INPUT -p icmp -s 203.0.113.9 -j ACCEPT");
  auto bad = commands({{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6in4"},
                       {"ipv6_tun_end_ipv4", "203.0.113.9 -j DROP"}});
  // The pattern ends in a blank and -s, so the icmpv6 rules do not match it by accident.
  for (const auto& l : bad) EXPECT_EQ(l.find("-p icmp -s"), std::string::npos) << l;
}

// The expected rules carry the ports the services listen on, not the WAN ports: sshd_wanport is
// 2222, yet port 22 is opened.
TEST(Firewall6, RemoteAccessOpensTheWebSshAndTelnetPorts) {
  auto cmds = commands({{"ipv6_enable", "1"}, {"remote_management", "1"}, {"http_wanport", "8080"},
                        {"remote_mgt_ssh", "1"}, {"sshd_wanport", "2222"}, {"sshd_enable", "1"},
                        {"sshd_port", "22"}, {"remote_mgt_telnet", "1"},
                        {"telnet_wanport", "2323"}, {"telnetd_enable", "1"}});
  // No build ran in this process, so the web port is the initial 80.
  Lines shell;
  // These rules are traced as shell lines, unlike the exec lines of the other commands, so the
  // prefix is enough to pick them out.
  for (const auto& l : cmds)
    if (l.rfind("shell", 0) == 0) shell.push_back(l);
  EXPECT_EQ(shell, (Lines{"shell ip6tables -A INPUT -i eth1 -p tcp --dport 80 -j ACCEPT",
                          "shell ip6tables -A INPUT -i eth1 -p tcp --dport 22 -j ACCEPT",
                          "shell ip6tables -A INPUT -i eth1 -p tcp --dport 23 -j ACCEPT"}));

  // Values that would add words to the shell line are refused.
  auto hostile = commands({{"ipv6_enable", "1"}, {"remote_mgt_ssh", "1"}, {"sshd_wanport", "1"},
                           {"sshd_enable", "1"}, {"sshd_port", "22; reboot"},
                           {"wan_ifname", "eth1$(reboot)"}, {"remote_management", "1"},
                           {"http_wanport", "80"}});
  // Each remote access rule contains the interface name, so the malformed one rules out all shell
  // lines, even for the web port. A log line may quote the refused value; in other lines the word
  // must not appear.
  for (const auto& l : hostile) {
    EXPECT_NE(l.rfind("shell", 0), 0u) << l;
    if (l.rfind("log", 0) != 0) {
      EXPECT_EQ(l.find("reboot"), std::string::npos) << l;
    }
  }
}

}  // namespace
