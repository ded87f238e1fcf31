// The captive portals wifidog and splashd through the real binary in the
// sandbox: whole configuration files, modes and the ordered trace.
//
// Neither portal daemon is packaged by the distribution the project builds
// on, so no reader of their own can check these files: they are compared
// whole, line by line, with what the daemons are documented to read.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/sandbox.h"
#include "tests/common/router.h"

namespace {

using qntest::Router;
using qntest::Lines;
using qntest::Settings;

// ---- wifidog -----------------------------------------------------------------

const char* kRuleSets =
    "FirewallRuleSet validating-users {\n"
    "FirewallRule allow to 0.0.0.0/0\n"
    "}\n"
    "FirewallRuleSet known-users {\n"
    "FirewallRule allow to 0.0.0.0/0\n"
    "}\n"
    "FirewallRuleSet unknown-users {\n"
    "FirewallRule allow udp port 53\n"
    "FirewallRule allow tcp port 53\n"
    "FirewallRule allow udp port 67\n"
    "FirewallRule allow tcp port 67\n"
    "}\n"
    "FirewallRuleSet locked-users {\n"
    "FirewallRule block to 0.0.0.0/0\n"
    "}\n";

// Follows one start from settings to file to commands, then a stop. Lines such as GatewayPort 2060
// or HTTPDMaxConn 10 have no setting here, so the comparison pins their defaults too.
// wd_sslavailable "1" has to come out as the word yes.
TEST(Wifidog, WholeFileAndTrace) {
  Router r({{"wd_enable", "1"},
            {"wan_proto", "static"},
            {"wan_ifname", "ixp1"},
            {"wd_hostname", "auth.example.org"},
            {"wd_sslavailable", "1"},
            {"wd_maclist", "00:11:22:33:44:55,00:11:22:33:44:66"},
            {"wd_messagefile", "/www/msg.html"},
            {"wd_auth", "1"},
            {"wd_realm", "Portal"},
            {"wd_username", "admin"},
            {"wd_password", "pw1"}});
  EXPECT_EQ(r.sb.service({"wifidog", "start"}).status, 0);
  // wd_gwid is empty: the router's name is the gateway's id.
  EXPECT_EQ(r.sb.read("/tmp/wifidog/wifidog.conf"),
            std::string("GatewayID quenlit\n"
                        "ExternalInterface ixp1\n"
                        "GatewayInterface br0\n"
                        "GatewayPort 2060\n"
                        "HTTPDMaxConn 10\n"
                        "HTTPDName WiFiDog\n"
                        "CheckInterval 60\n"
                        "ClientTimeout 5\n"
                        "TrustedMACList 00:11:22:33:44:55,00:11:22:33:44:66\n"
                        "HtmlMessageFile /www/msg.html\n"
                        "AuthServer {\n"
                        "Hostname auth.example.org\n"
                        "SSLAvailable yes\n"
                        "SSLPort 443\n"
                        "HTTPPort 80\n"
                        "HTTPDRealm Portal\n"
                        "HTTPDUserName admin\n"
                        "HTTPDPassword pw1\n"
                        "Path /wifidog/\n"
                        "}\n") +
                kRuleSets);
  // The file holds HTTPDPassword in plain text, so only its owner may read it.
  EXPECT_EQ(r.sb.mode("/tmp/wifidog/wifidog.conf"), 0600u);
  // The mark and mac matches are loaded under both their ipt_ and xt_ names before the daemon
  // starts. The rule that lets LAN clients reach the authentication server is deleted before it is
  // inserted, so a second start does not leave it twice.
  EXPECT_EQ(r.sb.trace_lines({"exec"}),
            (Lines{"exec insmod ipt_mark", "exec insmod ipt_mac", "exec insmod xt_mark",
                   "exec insmod xt_mac", "exec wifidog -c /tmp/wifidog/wifidog.conf",
                   "exec iptables -D FORWARD -i br0 -d auth.example.org -j ACCEPT",
                   "exec iptables -I FORWARD -i br0 -d auth.example.org -j ACCEPT"}));

  // Puts a wifidog process into the sandbox, so that the stop has something to signal.
  r.sb.add_process("wifidog");
  r.sb.clear_trace();
  r.sb.service({"wifidog", "stop"});
  EXPECT_EQ(r.sb.trace_lines({"kill"}), Lines{"kill TERM wifidog"});
}

// The owner's rule sets replace all four default ones; a WAN that is off
// takes the owner's external interface; a gateway id of its own.
TEST(Wifidog, OwnRulesAndExternalInterface) {
  // wd_hostname is left out on purpose, which the last check of this test relies on. The rule set
  // reuses the name known-users, which is among the default sets as well.
  Router r({{"wd_enable", "1"},
            {"wan_proto", "disabled"},
            {"wd_extiface", "eth9"},
            {"wd_gwid", "gw-1"},
            {"wd_config", "FirewallRuleSet known-users {\nFirewallRule allow to 0.0.0.0/0\n}\n"}});
  r.sb.service({"wifidog", "start"});
  std::string conf = r.sb.read("/tmp/wifidog/wifidog.conf");
  EXPECT_TRUE(conf.starts_with("GatewayID gw-1\nExternalInterface eth9\n")) << conf;
  // The owner's text must follow the closing brace of the AuthServer block directly and end the
  // file, so no default set can stand before or after it.
  EXPECT_TRUE(conf.ends_with("Path /wifidog/\n}\nFirewallRuleSet known-users {\n"
                             "FirewallRule allow to 0.0.0.0/0\n}\n"))
      << conf;
  // Finding known-users would prove nothing, since the owner's text has it too. locked-users
  // occurs just in the default sets, so its absence shows that they were replaced and not added
  // to.
  EXPECT_EQ(conf.find("locked-users"), std::string::npos);
  // No authentication server named: no rule for it.
  EXPECT_EQ(qntest::steps(r.sb, {"exec"}, {"iptables"}), Lines{});
}

TEST(Wifidog, OffDoesNothing) {
  Router r(Settings{{"wd_enable", "0"}});
  r.sb.service({"wifidog", "start"});
  // Log lines are not looked at; the claim is that no command was run.
  EXPECT_EQ(r.sb.trace_lines({"exec", "shell"}), Lines{});
  EXPECT_FALSE(r.sb.exists("/tmp/wifidog/wifidog.conf"));
}

// ---- splashd -----------------------------------------------------------------

const Settings kSplash = {{"NC_enable", "1"},
                          {"wan_proto", "static"},
                          {"wan_ifname", "ixp1"},
                          {"wan_ipaddr", "198.51.100.2"},
                          {"wan_netmask", "255.255.255.0"},
                          {"et0macaddr_safe", "02:00:5E:10:00:01"},
                          {"wan_dns", "198.51.100.53 198.51.100.54"},
                          {"NC_extifname", "ixp1"},
                          {"NC_Password", "gatepw"},
                          {"NC_SplashURL", "http://splash.example.org/"},
                          {"NC_AllowedWebHosts", "www.example.org 192.0.2.8"},
                          {"NC_MACWhiteList", "00:11:22:33:44:55"},
                          {"NC_HomePage", "http://www.example.org/"}};

TEST(Splashd, WholeFileStarterAndOrder) {
  Router r(kSplash);
  // The result is kept because the message about the written file goes to standard error, which is
  // checked next to the exit status.
  auto res = r.sb.service({"splashd", "start"});
  EXPECT_EQ(res.status, 0);
  EXPECT_NE(res.err.find("Wrote: /tmp/etc/nocat.conf\n"), std::string::npos) << res.err;
  // Name and value are separated by a tab. An empty setting keeps its line, as IncludePorts shows,
  // and DNSAddr carries a space before its tab and another after the last address. AllowedWebHosts
  // begins with the router's own LAN address, put before the owner's list.
  EXPECT_EQ(r.sb.read("/tmp/etc/nocat.conf"),
            "#\n"
            "RouteOnly\t0\n"
            "Verbosity\t2\n"
            "GatewayName\tHotspot\n"
            "GatewayAddr\t192.168.1.1\n"
            "ExternalDevice\tixp1\n"
            "InternalDevice\tbr0\n"
            "GatewayPort\t5280\n"
            "GatewayMAC\t02:00:5E:10:00:02\n"  // one above the system MAC
            "GatewayPassword\tgatepw\n"
            "GatewayMode\tOpen\n"
            "DocumentRoot\t/www\n"
            "SplashURL\thttp://splash.example.org/\n"
            "SplashURLTimeout\t21600\n"
            "LeaseFile\t/tmp/nocat.leases\n"
            "FirewallPath\t/usr/libexec/nocat/\n"
            "ExcludePorts\t25\n"
            "IncludePorts\t\n"
            "AllowedWebHosts\t192.168.1.1 www.example.org 192.0.2.8\n"
            "MACWhiteList\t00:11:22:33:44:55\n"
            "DNSAddr \t198.51.100.53 198.51.100.54 \n"
            "HomePage\thttp://www.example.org/\n"
            "ForcedRedirect\t0\n"
            "IdleTimeout\t0\n"
            "MaxMissedARP\t5\n"
            "LoginTimeout\t86400\n"
            "RenewTimeout\t30\n");
  // GatewayPassword is in this file in plain text, hence no access for group and others.
  EXPECT_EQ(r.sb.mode("/tmp/etc/nocat.conf"), 0600u);
  // The script waits 20 seconds before it launches the daemon, whose output and errors are both
  // appended to the log. The trace below shows it started with "&", so the service command does
  // not sit out that wait.
  EXPECT_EQ(r.sb.read("/tmp/start_splashd.sh"),
            "#!/bin/sh\nsleep 20\nsplashd >> /var/log/nocat.log 2>&1 &\n");
  // The script is run by its path and not through "sh", so it needs the execute bit.
  EXPECT_EQ(r.sb.mode("/tmp/start_splashd.sh"), 0700u);
  // The firewall is built again around the portal before it starts.
  Lines t = qntest::steps(r.sb, {"exec", "shell", "log"},
                          {"insmod", "iptables", "iptables-restore", "wland"});
  // The modules come first, then the flush and reload of the firewall, then wland, and the
  // portal's starter last. If the rules were loaded after the portal was up, the flush would take
  // away what it had put in.
  EXPECT_TRUE(qntest::in_order(t, {"exec insmod ipt_mark", "exec insmod xt_mac",
                                   "exec iptables -F", "exec iptables-restore /tmp/.ipt",
                                   "exec wland", "shell /tmp/start_splashd.sh&",
                                   "log splashd: nocatsplash daemon successfully started"}))
      << qntest::lines(r.sb.trace()).size();
  // The password belongs in nocat.conf alone, not in a command line or a log message.
  EXPECT_EQ(r.sb.trace().find("gatepw"), std::string::npos);
}

// "auto" writes no external device; any DNS server; a WAN without an
// address starts nothing.
TEST(Splashd, AutoDeviceAnyDnsAndNoWanAddress) {
  Router r(kSplash);
  // Laid over kSplash after the Router has stored it, so these two values replace or add to the
  // ones of the whole-file test.
  r.sb.set_all({{"NC_extifname", "auto"}, {"NC_AnyDNS", "1"}});
  r.sb.service({"splashd", "start"});
  std::string conf = r.sb.read("/tmp/etc/nocat.conf");
  EXPECT_EQ(conf.find("ExternalDevice"), std::string::npos) << conf;
  // AnyDNS must stand directly before HomePage, the place DNSAddr has in the whole-file test. The
  // leading newline makes sure that the match starts at the beginning of a line.
  EXPECT_NE(conf.find("\nAnyDNS\t1\nHomePage"), std::string::npos) << conf;

  Router off(kSplash);
  off.sb.set_all({{"wan_ipaddr", "0.0.0.0"}});
  off.sb.service({"splashd", "start"});
  EXPECT_EQ(off.sb.trace_lines({"exec", "shell"}), Lines{});
  EXPECT_FALSE(off.sb.exists("/tmp/etc/nocat.conf"));
}

TEST(Splashd, StopClearsAndRebuilds) {
  Router r(kSplash);
  r.sb.service({"splashd", "stop"});
  // The first stop finds no splashd process and must leave the firewall alone. The second, with a
  // process added, does the full clean-up.
  EXPECT_EQ(r.sb.trace_lines({"exec"}), Lines{}) << "nothing ran: nothing to clear";
  r.sb.add_process("splashd");
  r.sb.service({"splashd", "stop"});
  Lines t = qntest::steps(r.sb, {"exec", "kill"},
                          {"/usr/libexec/nocat/clear.fw", "iptables", "iptables-restore"});
  // The daemon ends first, then its own script clears its rules, and the flush and reload come
  // last, so that the router's normal rule set is what remains.
  EXPECT_TRUE(qntest::in_order(t, {"kill TERM splashd", "exec /usr/libexec/nocat/clear.fw",
                                   "exec iptables -F", "exec iptables-restore /tmp/.ipt"}));
}

}  // namespace
