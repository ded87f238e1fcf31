// The hotspot gateway through the real binary in the sandbox: the plain and
// the operator profile, their whole files, modes and the ordered trace.
//
// The hotspot daemon is not packaged by the distribution the project builds
// on, so no reader of its own can check these files: they are compared
// whole, line by line, with what the daemon is documented to read.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/sandbox.h"
#include "tests/common/router.h"

namespace {

using qntest::Router;
using qntest::Lines;
using qntest::Settings;

const Settings kWan = {{"wan_proto", "static"},    {"wan_ifname", "ixp1"},
                       {"wan_ipaddr", "198.51.100.2"}, {"wan_netmask", "255.255.255.0"}};

// Appends b behind a and returns the copy taken by value, so the shared constants stay untouched.
// A name already in a is not removed: with(kPlain, {{"wan_proto", "disabled"}}) holds wan_proto
// twice, first "static", then "disabled". The cases count on the later pair winning when the list
// is stored, so an override has to be the second argument.
Settings with(Settings a, const Settings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Built from kWan during static initialization, which is sound because kWan is defined above it in
// the same file; keep that order. The values are picked for their shapes: two space-separated
// uamdomain names become two lines, while the comma list of uamallowed stays one line. No password
// for macauth is given, so the file must show the default one.
const Settings kPlain = with(kWan, {{"chilli_enable", "1"},
                                    {"chilli_interface", "wlan0"},
                                    {"chilli_radius", "10.0.0.2"},
                                    {"chilli_backup", "radius2.example.org"},
                                    {"chilli_pass", "s3cret"},
                                    {"chilli_url", "https://portal.example.org/login"},
                                    {"chilli_dns1", "9.9.9.9"},
                                    {"sv_localdns", "192.168.1.1"},
                                    {"chilli_uamsecret", "uam5ecret"},
                                    {"chilli_uamanydns", "1"},
                                    {"chilli_uamallowed", "10.9.0.0/16,www.example.org"},
                                    {"chilli_uamdomain", "example.org example.net"},
                                    {"chilli_macauth", "1"},
                                    {"chilli_802.1Xauth", "1"},
                                    {"chilli_radiusnasid", "nas-7"},
                                    {"fon_userlist", "alice=pw1 bob carol=pw=2"}});

// Kept with its "exec " prefix, as the trace shows it. The log line has the same command without
// the prefix, so the test cuts off those five characters with substr(5).
const std::string kLaunchPlain =
    "exec chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c "
    "/tmp/chilli/chilli.conf";

TEST(ChilliPlain, WholeFilesModesAndLaunch) {
  Router r(kPlain);
  EXPECT_EQ(r.sb.service({"chilli", "start"}).status, 0);
  // Each rule is deleted before it is inserted, so running the script twice leaves one copy of it.
  // -I puts a rule at the head of its chain, so the DROP for wlan0, inserted after the ACCEPT for
  // $DEV, ends up above it. $DEV, $NET and $MASK stay literal for the shell to fill in when the
  // script runs; wlan0, ixp1 and the WAN address are fixed when it is written.
  EXPECT_EQ(r.sb.read("/tmp/chilli/ip-up.sh"),
            "#!/bin/sh\n"
            "iptables -D INPUT -i $DEV -j ACCEPT\n"
            "iptables -D FORWARD -i $DEV -j ACCEPT\n"
            "iptables -D FORWARD -o $DEV -j ACCEPT\n"
            "iptables -I INPUT -i $DEV -j ACCEPT\n"
            "iptables -I FORWARD -i $DEV -j ACCEPT\n"
            "iptables -I FORWARD -o $DEV -j ACCEPT\n"
            "iptables -t filter -D INPUT -i wlan0 ! -s $NET/$MASK -j DROP\n"
            "iptables -t filter -I INPUT -i wlan0 ! -s $NET/$MASK -j DROP\n"
            "iptables -t nat -D POSTROUTING -o ixp1 -s $NET/$MASK -j SNAT "
            "--to-source=198.51.100.2\n"
            "iptables -t nat -I POSTROUTING -o ixp1 -s $NET/$MASK -j SNAT "
            "--to-source=198.51.100.2\n"
            "echo 1 > /proc/sys/net/ipv4/conf/wlan0/rp_filter\n");
  // Holds the -D half of ip-up.sh in the same order. A rule whose text differs between the two
  // scripts would not be found by -D and would stay behind, so a change to one needs the same
  // change in the other.
  EXPECT_EQ(r.sb.read("/tmp/chilli/ip-down.sh"),
            "#!/bin/sh\n"
            "iptables -D INPUT -i $DEV -j ACCEPT\n"
            "iptables -D FORWARD -i $DEV -j ACCEPT\n"
            "iptables -D FORWARD -o $DEV -j ACCEPT\n"
            "iptables -t filter -D INPUT -i wlan0 ! -s $NET/$MASK -j DROP\n"
            "iptables -t nat -D POSTROUTING -o ixp1 -s $NET/$MASK -j SNAT "
            "--to-source=198.51.100.2\n");
  // One account without "=" is skipped.
  EXPECT_EQ(r.sb.read("/tmp/chilli/fonusers.local"), "alice:pw1\ncarol:pw=2\n");
  // The comparison is of the whole text, so the order of the lines counts too. dns1 comes from
  // chilli_dns1 and dns2 from sv_localdns. Switches such as uamanydns, macauth and eapolenable
  // stand as bare words without their "1". The net line has no setting in kPlain and shows a
  // default.
  EXPECT_EQ(r.sb.read("/tmp/chilli/chilli.conf"),
            "ipup /tmp/chilli/ip-up.sh\n"
            "ipdown /tmp/chilli/ip-down.sh\n"
            "radiusserver1 10.0.0.2\n"
            "radiusserver2 radius2.example.org\n"
            "radiussecret s3cret\n"
            "dhcpif wlan0\n"
            "uamserver https://portal.example.org/login\n"
            "localusers /tmp/chilli/fonusers.local\n"
            "dns1 9.9.9.9\n"
            "dns2 192.168.1.1\n"
            "uamsecret uam5ecret\n"
            "uamanydns\n"
            "uamallowed 10.9.0.0/16,www.example.org\n"
            "uamdomain example.org\n"
            "uamdomain example.net\n"
            "net 192.168.182.0/24\n"
            "macauth\n"
            "macpasswd tarvimol\n"  // the built-in default, now a setting
            "eapolenable\n"
            "radiusnasid nas-7\n");
  EXPECT_EQ(r.sb.mode("/tmp/chilli"), 0700u);
  // The hook scripts need the execute bit to be run by path, so they get 0700, while the two data
  // files below get 0600.
  for (const char* f : {"/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh"})
    EXPECT_EQ(r.sb.mode(f), 0700u) << f;
  // Both files hold passwords in plain text: the RADIUS and portal secrets in one, the local
  // accounts in the other. Group and others therefore get no access.
  for (const char* f : {"/tmp/chilli/chilli.conf", "/tmp/chilli/fonusers.local"})
    EXPECT_EQ(r.sb.mode(f), 0600u) << f;
  EXPECT_EQ(r.sb.mode("/var/run/chilli1"), 0700u);
  // Equality over the full list, not a search: an extra command, signal or log line fails as well.
  // The tun module has to be loaded before the daemon that uses it starts, and success is logged
  // last.
  EXPECT_EQ(r.trace(), (Lines{"exec insmod tun", "log service: " + kLaunchPlain.substr(5),
                              kLaunchPlain, "log chillispot: chillispot successfully started"}));
  // No secret in the log or the trace.
  EXPECT_EQ(r.sb.trace().find("s3cret"), std::string::npos);

  // A running daemon rereads its files; a stop removes them.
  r.sb.add_process("chilli");
  // Drops the lines of the first start, so the next comparison sees the restart alone.
  r.sb.clear_trace();
  r.sb.service({"chilli", "restart"});
  // With a chilli process present, restart sends HUP in place of a second launch, so no "exec
  // chilli" line may appear. The tun module is still loaded first, as on a cold start.
  EXPECT_EQ(r.trace(), (Lines{"exec insmod tun", "kill HUP 100", "log chilli: config reloaded"}));
  r.sb.service({"chilli", "stop"});
  for (const char* f : {"/tmp/chilli/chilli.conf", "/tmp/chilli/ip-up.sh",
                        "/tmp/chilli/ip-down.sh", "/var/run/chilli1"})
    EXPECT_FALSE(r.sb.exists(f)) << f;
}

// log_level chooses the targets; the LAN bridge gets no INPUT rule; a WAN
// that is off is masqueraded.
TEST(ChilliPlain, TargetsBridgeAndDisabledWan) {
  // One log level with the two jump targets it must produce: accept for the rules on $DEV, drop
  // for the rule on the hotspot interface.
  struct Case {
    const char* level;
    const char* accept;
    const char* drop;
  };
  // The level works in steps: 0 logs nothing, 1 sends dropped packets through logdrop, and 2 sends
  // accepted ones through logaccept too.
  for (const Case& c : {Case{"0", "ACCEPT", "DROP"}, Case{"1", "ACCEPT", "logdrop"},
                        Case{"2", "logaccept", "logdrop"}}) {
    // A new Router for each level gives a new sandbox, so no script or setting of the level before
    // can satisfy the checks.
    Router r(with(kPlain, {{"log_level", c.level}}));
    r.sb.service({"chilli", "start"});
    Lines up = qntest::lines(r.sb.read("/tmp/chilli/ip-up.sh"));
    // Twelve lines are the interpreter line, six rules on $DEV, two on wlan0, two for NAT and the
    // rp_filter line. This is an ASSERT because the lines are indexed next, and a shorter file
    // would be read past its end.
    ASSERT_EQ(up.size(), 12u);
    // Index 4 is the first insert: 0 is the interpreter line and 1 to 3 are the deletes.
    EXPECT_EQ(up[4], std::string("iptables -I INPUT -i $DEV -j ") + c.accept) << c.level;
    // Index 7 deletes the drop rule and index 8 inserts it.
    EXPECT_EQ(up[8], std::string("iptables -t filter -I INPUT -i wlan0 ! -s $NET/$MASK -j ") +
                         c.drop)
        << c.level;
  }
  // kWan still supplies wan_ifname and wan_ipaddr here, so the change from SNAT to MASQUERADE must
  // follow from wan_proto being "disabled", not from a missing address. The NAT rule also loses
  // its "-o ixp1".
  Router r(with(kPlain, {{"chilli_interface", "br0"}, {"wan_proto", "disabled"}}));
  r.sb.service({"chilli", "start"});
  EXPECT_EQ(r.sb.read("/tmp/chilli/ip-down.sh"),
            "#!/bin/sh\n"
            "iptables -D INPUT -i $DEV -j ACCEPT\n"
            "iptables -D FORWARD -i $DEV -j ACCEPT\n"
            "iptables -D FORWARD -o $DEV -j ACCEPT\n"
            "iptables -t nat -D POSTROUTING -s $NET/$MASK -j MASQUERADE\n");
  Lines up = qntest::lines(r.sb.read("/tmp/chilli/ip-up.sh"));
  // Skips the interpreter line and the six $DEV rules, indexes 0 to 6, which do not depend on the
  // interface. The NAT pair comes right after them, which shows that the two INPUT lines for the
  // hotspot interface are gone.
  EXPECT_EQ(Lines(up.begin() + 7, up.end()),
            (Lines{"iptables -t nat -D POSTROUTING -s $NET/$MASK -j MASQUERADE",
                   "iptables -t nat -I POSTROUTING -s $NET/$MASK -j MASQUERADE",
                   "echo 1 > /proc/sys/net/ipv4/conf/br0/rp_filter"}));
}

// Where the DNS lines come from, in order of preference.
TEST(ChilliPlain, DnsLines) {
  // s is laid over the emptied sources; want is the exact run of dns lines that must result, empty
  // when there is none.
  struct Case {
    Settings s;
    std::string want;
  };
  const Settings none = {{"chilli_dns1", ""}, {"wan_get_dns", ""}, {"wan_dns", ""},
                         {"sv_localdns", "0.0.0.0"}, {"altdns1", ""}};
  for (const Case& c : {
           Case{{}, ""},
           Case{{{"altdns1", "192.0.2.9"}}, "dns2 192.0.2.9\n"},
           Case{{{"wan_dns", "192.0.2.1 192.0.2.2 192.0.2.3"}}, "dns1 192.0.2.1\ndns2 192.0.2.2\n"},
           Case{{{"wan_get_dns", "192.0.2.7"}, {"wan_dns", "192.0.2.1"}}, "dns1 192.0.2.7\n"},
           Case{{{"chilli_dns1", "192.0.2.5"}, {"wan_get_dns", "192.0.2.7"}}, "dns1 192.0.2.5\n"},
       }) {
    // The order of the layers matters: none has to cover kPlain, and the case has to cover none.
    // Swapped, the blanks would wipe out what the case sets.
    Router r(with(with(kPlain, none), c.s));
    r.sb.service({"chilli", "start"});
    std::string conf = r.sb.read("/tmp/chilli/chilli.conf");
    // 38 is the length of the searched line with its newline, so from points at the first
    // character after it. If the text of that line changes, the number must change with it.
    auto from = conf.find("localusers /tmp/chilli/fonusers.local\n") + 38;
    // The dns lines stand between localusers and uamsecret, so the text cut out there is exactly
    // those lines. In the first case uamsecret follows at once and the piece is empty.
    EXPECT_EQ(conf.substr(from, conf.find("uamsecret") - from), c.want) << c.want;
  }
}

// Secrets and the portal URL are single words: a value that would end its
// line, split into two words or close a quote is left out and logged
// without repeating it.
TEST(ChilliPlain, ValuesThatWouldBreakTheirLinesAreRefused) {
  // Each value breaks its line in another way: a newline that would start a second radiussecret
  // line, a space, a double quote, and a carriage return in a host name. In the user list "eve:x"
  // has a colon in the name, which would move the border between name and password in the
  // name:password file.
  Router r(with(kPlain, {{"chilli_pass", "pw\nradiussecret evil"},
                         {"chilli_uamsecret", "two words"},
                         {"chilli_url", "https://portal.example.org/\"x"},
                         {"chilli_radius", "10.0.0.2\rX"},
                         {"fon_userlist", "eve:x=pw2 alice=pw1"}}));
  r.sb.service({"chilli", "start"});
  Lines conf = qntest::lines(r.sb.read("/tmp/chilli/chilli.conf"));
  // These three keywords must still stand in the file, in this order, though their values were
  // refused. uamsecret is treated differently: the loop below wants its line gone.
  EXPECT_TRUE(qntest::in_order(conf, {"radiusserver1 ", "radiussecret ", "uamserver "}));
  // The file was split at newlines, so the search for "evil" covers both ways it could get
  // through: as part of the radiussecret line and as a line of its own.
  for (const auto& l : conf) {
    EXPECT_FALSE(l.starts_with("uamsecret")) << l;
    EXPECT_EQ(l.find("evil"), std::string::npos) << l;
  }
  // One bad account does not spoil the list: eve is dropped, and alice, who comes after her, is
  // still written.
  EXPECT_EQ(r.sb.read("/tmp/chilli/fonusers.local"), "alice:pw1\n");
  Lines logs = r.sb.trace_lines({"log"});
  EXPECT_TRUE(qntest::in_order(
      logs, {"log chilli: chilli_radius is not a host name or address, left out",
             "log chilli: chilli_pass is not one word without quotes, left out",
             "log chilli: chilli_url is not one word without quotes, left out",
             "log chilli: chilli_uamsecret is not one word without quotes, left out"}))
      << r.sb.trace();
  // Searches the whole trace, not just the log lines, so a refused value may not show up in a
  // command either. "pw2" is the password of the dropped account eve.
  for (const char* secret : {"evil", "two words", "pw2"})
    EXPECT_EQ(r.sb.trace().find(secret), std::string::npos) << secret;
}

// The owner's extra options: carriage returns left out, stored back clean.
TEST(ChilliPlain, AdditionalTextAndPersistentHooks) {
  // The text has CRLF line ends, and the test follows both places it goes to: the end of
  // chilli.conf and the stored setting itself.
  Router r(with(kPlain, {{"chilli_additional", "coaport 3799\r\nswapoctets\r\n"},
                         {"chilli_macauth", "0"}}));
  // Lists /jffs as a mounted file system. The whole-file test above writes no such line, and its
  // chilli.conf has neither conup nor condown.
  r.sb.write("/proc/mounts", "/dev/mtdblock4 /jffs jffs2 rw 0 0\n");
  // Written with mode 0644 on purpose, so that 0700 at the end proves that the start changed the
  // mode of an existing hook. con-up.sh is left missing to cover the other branch.
  r.sb.write("/jffs/etc/chilli/con-down.sh", "#!/bin/sh\nlogger down\n", 0644);
  r.sb.service({"chilli", "start"});
  std::string conf = r.sb.read("/tmp/chilli/chilli.conf");
  EXPECT_TRUE(conf.ends_with("radiusnasid nas-7\ncoaport 3799\nswapoctets\n")) << conf;
  EXPECT_EQ(r.sb.get("chilli_additional"), "coaport 3799\nswapoctets\n");
  // One search string over three lines also proves that they are neighbours: the hook lines come
  // directly after uamserver.
  EXPECT_NE(conf.find("uamserver https://portal.example.org/login\n"
                      "conup /jffs/etc/chilli/con-up.sh\n"
                      "condown /jffs/etc/chilli/con-down.sh\n"),
            std::string::npos)
      << conf;
  // A missing hook is made empty; the owner's own stays as it is.
  EXPECT_EQ(r.sb.read("/jffs/etc/chilli/con-up.sh"), "#!/bin/sh\n");
  EXPECT_EQ(r.sb.read("/jffs/etc/chilli/con-down.sh"), "#!/bin/sh\nlogger down\n");
  EXPECT_EQ(r.sb.mode("/jffs/etc/chilli/con-down.sh"), 0700u);
}

// ---- the operator profile ----------------------------------------------------

const Settings kOperator = with(kWan, {{"hotss_enable", "1"},
                                       {"et0macaddr_safe", "02:00:5E:10:00:01"},
                                       {"hotss_operatorid", "op1"},
                                       {"hotss_locationid", "loc7"},
                                       {"hotss_interface", "wlan0"},
                                       {"wan_get_dns", "198.51.100.53 198.51.100.54"},
                                       {"hotss_uamenable", "1"},
                                       {"hotss_uamallowed", "10.9.0.0/16"},
                                       {"hotss_uamdomain", "example.org"},
                                       {"hotss_customsplash", "1"},
                                       {"hotss_customuamproto", ""}});

// The ids are joined as operator_location, so op1 and loc7 give the radiusnasid op1_loc7. The two
// addresses of wan_get_dns are split into dns1 and dns2. The owner's uamallowed and uamdomain
// lines come before the built-in ones, and unlike the plain profile there is no localusers line.
// Much of the rest has no setting in kOperator and comes from the profile's own defaults.
const char* kOperatorConf =
    "ipup /tmp/chilli/ip-up.sh\n"
    "ipdown /tmp/chilli/ip-down.sh\n"
    "radiusserver1 radius1.hotspot.example.net\n"
    "radiusserver2 radius2.hotspot.example.net\n"
    "radiussecret kelvar482\n"
    "dhcpif wlan0\n"
    "net 192.168.182.0/24\n"
    "uamserver https://portal.hotspot.example.net/customer/hotspotlogin.php\n"
    "dns1 198.51.100.53\n"
    "dns2 198.51.100.54\n"
    "uamsecret kelvar482\n"
    "uamanydns\n"
    "radiusnasid op1_loc7\n"
    // The scheme defaults to https here too: an empty one gave "://".
    "uamhomepage https://portal.hotspot.example.net/customer/index.php?operator=op1&location=loc7"
    "&forward=1\n"
    "coaport 3799\n"
    "coanoipcheck\n"
    "domain guest.hotspot.example.net\n"
    "uamallowed 10.9.0.0/16\n"
    "uamdomain example.org\n"
    "uamallowed pay.payments.example.com,portal.hotspot.example.net\n"
    "uamallowed 66.211.128.0/17,216.113.128.0/17\n"
    "uamallowed 70.42.128.0/17,128.242.125.0/24\n"
    "uamallowed 62.249.232.74,155.136.68.77,155.136.66.34,66.4.128.0/17,66.211.128.0/17,"
    "66.235.128.0/17\n"
    "uamallowed 88.221.136.146,195.228.254.149,195.228.254.152,203.211.140.157,"
    "203.211.150.204\n"
    "uamallowed 82.199.90.0/24,91.212.42.0/24\n"
    "uamdomain payments.example.com,paymentobjects.example.com\n"
    "uamdomain checkout.example.org,secure.checkout.example.org\n"
    "uamdomain adtrack.example.com,hotspot.example.net\n"
    "interval 300\n";

TEST(ChilliOperator, FirstStartSwitchesOnRegistersAndWritesTheProfile) {
  Router r(kOperator);
  r.sb.service({"chilli", "start"});
  EXPECT_EQ(r.sb.read("/tmp/chilli/hotss.conf"), kOperatorConf);
  EXPECT_EQ(r.sb.mode("/tmp/chilli/hotss.conf"), 0600u);
  // The two profiles use separate files, and a start writes the one for the active profile. The
  // launch line in the trace below must name hotss.conf accordingly.
  EXPECT_FALSE(r.sb.exists("/tmp/chilli/chilli.conf"));
  // kOperator does not set chilli_enable, so the "1" was stored by the start itself.
  // chilli_def_enable is filled at the same moment and is empty again once the profile is switched
  // off, as the end of this test shows.
  EXPECT_EQ(r.sb.get("chilli_enable"), "1");
  EXPECT_EQ(r.sb.get("chilli_def_enable"), "0");
  EXPECT_EQ(r.sb.get("hotss_preconfig"), "1");
  EXPECT_EQ(r.sb.get("wl0_ssid"), "HotspotNet-op1_loc7");
  // The first start already has the interface's rules (the profile is
  // switched on before the hooks are written).
  std::string up = r.sb.read("/tmp/chilli/ip-up.sh");
  EXPECT_NE(up.find("iptables -t filter -I INPUT -i wlan0 ! -s $NET/$MASK -j DROP\n"),
            std::string::npos)
      << up;
  EXPECT_TRUE(up.ends_with("echo 1 > /proc/sys/net/ipv4/conf/wlan0/rp_filter\n")) << up;

  // The device key: 12 decimal digits from the MD5 digest of the WAN MAC
  // (one above the system MAC), two from each pair of digest bytes.
  std::string key = r.sb.get("hotss_remotekey");
  // The trace below is compared with the key as read back, so an empty or wrong key would match
  // itself there. This fixed value checks the derivation: the same MAC gives the same key.
  EXPECT_EQ(key, "778428532159");
  // The order is registration, then cron, then the hotspot daemon, with both success messages
  // last. The grep before the echo adds the crontabs account when it is missing, so repeated
  // starts do not pile up copies of the line.
  EXPECT_EQ(r.trace(),
            (Lines{"exec insmod tun",
                   "shell /usr/bin/wget \"http://checkin.hotspot.example.net/up.php?mac="
                   "`nvram get wl0_hwaddr | sed s/:/-/g`&operator=\"op1\"&location=\"loc7\""
                   "&remotekey=" + key + "\"",
                   "shell grep -q crontabs /etc/passwd || echo \"crontabs:*:0:0:Contab "
                   "User,,,:/var:/bin/false\" >> /etc/passwd",
                   "log service: cron", "exec cron",
                   "log service: chilli --statedir=/var/run/chilli1 "
                   "--pidfile=/var/run/chilli1/chilli.pid -c /tmp/chilli/hotss.conf",
                   "exec chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid "
                   "-c /tmp/chilli/hotss.conf",
                   "log chillispot: chillispot successfully started",
                   "log hotspotnet: hotspotnet successfully started"}));

  // The key is kept: no second registration; the SSID is not renamed again.
  r.sb.set_all({{"wl0_ssid", "mine"}});
  r.sb.clear_trace();
  r.sb.service({"chilli", "start"});
  EXPECT_EQ(r.sb.get("hotss_remotekey"), key);
  EXPECT_EQ(r.sb.get("wl0_ssid"), "mine");
  // The first start ran two shell commands, the wget request and the crontabs line. A single one
  // now means that the request was not repeated.
  EXPECT_EQ(r.sb.trace_lines({"shell"}).size(), 1u) << r.sb.trace();

  // The profile off again: the hotspot it switched on goes off with it.
  r.sb.add_process("chilli");
  r.sb.set_all({{"hotss_enable", "0"}});
  r.sb.clear_trace();
  // This is a start, not a stop: with hotss_enable at "0" it has to undo what the profile set up.
  // The process added above gives it a running daemon to end.
  r.sb.service({"chilli", "start"});
  EXPECT_EQ(r.sb.get("chilli_enable"), "0");
  EXPECT_EQ(r.sb.get("chilli_def_enable"), "");
  EXPECT_EQ(r.trace(), (Lines{"kill TERM chilli", "log chilli: daemon successfully stopped"}));
  EXPECT_FALSE(r.sb.exists("/tmp/chilli/hotss.conf"));
}

// Login on the splash page: no home page; the stored key is kept and no
// request is made; a custom portal and scheme.
TEST(ChilliOperator, CustomPortalAndKeptKey) {
  // kOperator already has an empty hotss_customuamproto; the "http" given here comes later in the
  // list and replaces it.
  Router r(with(kOperator, {{"hotss_loginonsplash", "1"},
                            {"hotss_remotekey", "123456789012"},
                            {"hotss_customuam", "portal.example.org"},
                            {"hotss_customuamproto", "http"}}));
  r.sb.service({"chilli", "start"});
  std::string conf = r.sb.read("/tmp/chilli/hotss.conf");
  EXPECT_NE(conf.find("uamserver http://portal.example.org/customer/hotspotlogin.php\n"),
            std::string::npos);
  EXPECT_EQ(conf.find("uamhomepage"), std::string::npos);
  // The custom portal takes the place of the built-in one in the allowed list as well. Clients
  // must reach the login page before they are logged in, so this host and the one in uamserver
  // have to agree.
  EXPECT_NE(conf.find("uamallowed pay.payments.example.com,portal.example.org\n"),
            std::string::npos);
  EXPECT_EQ(r.sb.get("hotss_remotekey"), "123456789012");
  // The one shell command left is the crontabs line, so a stored key suppresses the registration
  // even on the first start in a sandbox.
  EXPECT_EQ(r.sb.trace_lines({"shell"}).size(), 1u) << r.sb.trace();
}

}  // namespace
