// The PPTP and PPPoE servers through the real binary in the sandbox: whole
// generated files, the ordered trace, and the session scripts and record
// commands run for real against the sandbox's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/shutils.h"
#include "platform/nvram.h"
#include "tests/common/live.h"
#include "tests/common/router.h"
#include "tests/common/sandbox.h"

namespace {

using Lines = std::vector<std::string>;
using Settings = std::map<std::string, std::string>;

// What the PPP modules service loads before a server starts.
Lines with_ppp_modules(Lines before, const std::string& launch) {
  // The tests compare whole vectors, so the order and the count both matter. Two lines in before
  // give 2 + 12 + 1 = 15 lines, with the launch last.
  for (const char* m :
       {"zlib_inflate", "zlib_deflate", "slhc", "crc-ccitt", "ppp_generic", "bsd_comp",
        "ppp_deflate", "ppp_async", "ppp_synctty", "ppp_mppe", "pppox", "pppoe"})
    before.push_back(std::string("exec insmod ") + m);
  before.push_back(launch);
  return before;
}

// The factory defaults and the case's settings, on no board.
struct Router : qntest::Router {
  explicit Router(const Settings& s)
      : qntest::Router(qntest::Settings(s.begin(), s.end()), Board::none) {}
};

// A generated session script run by sh with its router paths under the
// sandbox, the given environment, and the router's commands (iptables,
// tc, startservice ...) as fakes that only log; the session-record
// commands are the real binary.
int run_script(const qntest::Sandbox& sb, const std::string& path, const std::string& args,
               const std::string& env) {
  std::string root = sb.root();
  std::string text = sb.read(path);
  std::string script;
  // Puts the sandbox root before each /tmp/, so >> /tmp/pptp_connected becomes >>
  // ROOT/tmp/pptp_connected. The search runs over the unchanged text and skips the five characters
  // just handled, so a root that itself contains /tmp/ is not rewritten again.
  for (size_t at = 0;;) {
    size_t next = text.find("/tmp/", at);
    script += text.substr(at, next == std::string::npos ? next : next - at);
    if (next == std::string::npos) break;
    script += root + "/tmp/";
    at = next + 5;
  }
  sb.write("/session.sh", script, 0700);
  std::string bin = root + "/sessionbin";
  // The fakes hold only the sh line, so they do nothing and succeed. The record commands are links
  // to one binary, which can tell them apart by the name it is called by. The new directory leads
  // PATH, ahead of a real iptables or tc on the host. env is pasted in unquoted, so its values
  // must be free of spaces and shell characters.
  std::string cmd = "mkdir -p " + bin +
                    " && for c in iptables tc startservice; do printf '#!/bin/sh\\n' > " + bin +
                    "/$c; chmod +x " + bin +
                    "/$c; done && for c in addpppoeconnected "
                    "addpppoetime delpppoeconnected; do ln -sf " QN_SERVICE_BIN " " +
                    bin + "/$c; done && env QUENLIT_ROOT=" + root + " PATH=" + bin +
                    ":/usr/bin:/bin " + env + " sh " + root + "/session.sh " + args;
  // All steps are joined with &&, so a result of 0 means that the setup worked and the script
  // itself ended with 0.
  return std::system(cmd.c_str());
}

// ---- PPTP --------------------------------------------------------------------

TEST(PptpServer, LocalAccountsWholeFiles) {
  Router r({{"pptpd_enable", "1"},
            {"dnsmasq_enable", "1"},
            {"pptpd_dns1", "9.9.9.9"},
            {"pptpd_wins1", "10.0.0.9"},
            {"pptpd_forcemppe", "0"},
            {"pptpd_bcrelay", "1"},
            {"pptpd_lip", "192.168.0.1"},
            {"pptpd_rip", "192.168.0.20-30"},
            {"pptpd_auth", "alice * s3cret *\nbob * \"x\" *\nmallory *\ncarol pptpd pw 10.0.0.7\n"},
            {"pptpd_ipdown_script", "logger session"}});
  r.sb.service({"pptpd", "start"});
  EXPECT_EQ(r.sb.read("/tmp/pptpd/options.pptpd"),
            "lock\nname *\nnobsdcomp\nnodeflate\nauth\nrefuse-pap\nrefuse-eap\nrefuse-chap\n"
            "refuse-mschap\nrequire-mschap-v2\nmppe stateless\n"
            "mppc\ndebug\nlogfd 2\nms-ignore-domain\nchap-secrets /tmp/pptpd/chap-secrets\n"
            "ip-up-script /tmp/pptpd/ip-up\nip-down-script /tmp/pptpd/ip-down\nproxyarp\n"
            "ipcp-accept-local\nipcp-accept-remote\nlcp-echo-failure 15\nlcp-echo-interval 4\n"
            "lcp-echo-adaptive\nmtu 1450\nmru 1450\nms-wins 10.0.0.9\n"
            "ms-dns 192.168.1.1\nms-dns 9.9.9.9\n");
  EXPECT_EQ(r.sb.read("/tmp/pptpd/pptpd.conf"),
            "bcrelay br0\nconnections 64\nlocalip 192.168.0.1\nremoteip 192.168.0.20-30\n");
  EXPECT_EQ(r.sb.read("/tmp/pptpd/chap-secrets"), "alice * s3cret *\ncarol pptpd pw 10.0.0.7\n");
  EXPECT_EQ(r.sb.mode("/tmp/pptpd/chap-secrets"), 0600u);
  EXPECT_FALSE(r.sb.exists("/tmp/pptpd/radius/servers"));
  EXPECT_EQ(r.sb.read("/tmp/pptpd/ip-up"),
            "#!/bin/sh\n" + fixed_name_functions("/tmp/pptpd") +
                "startservice set_routes -f\n"
                "printf '%s %s %s %s %s\\n' \"$PPPD_PID\" \"$1\" \"$5\" \"$6\" \"$PEERNAME\" | "
                "add /tmp/pptp_connected\n"
            "iptables -I INPUT -i \"$1\" -j ACCEPT\niptables -I FORWARD -i \"$1\" -j ACCEPT\n"
            "iptables -t nat -I PREROUTING -i \"$1\" -p udp -m udp --sport 9 -j DNAT "
            "--to-destination 192.168.1.255\nlogger session\n");
  EXPECT_EQ(r.sb.mode("/tmp/pptpd/ip-up"), 0744u);
  EXPECT_EQ(r.sb.trace_lines({"exec"}),
            with_ppp_modules({"exec insmod gre", "exec insmod pptp"},
                             "exec pptpd -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd"));
  // Neither password reaches the log.
  EXPECT_EQ(r.sb.trace().find("s3cret"), std::string::npos);
  EXPECT_EQ(r.sb.trace().find("\"x\""), std::string::npos);
}

TEST(PptpServer, RadiusFilesAndRateLimits) {
  Router r({{"pptpd_enable", "1"},
            {"pptpd_radius", "1"},
            {"pptpd_radserver", "10.0.0.5"},
            {"pptpd_radpass", "sh4red"},
            {"pptpd_forcemppe", "1"},
            {"dnsmasq_enable", "0"},
            {"wan_dns", "203.0.113.53"}});
  {
    qntest::InProcess in{r.sb};
    nvram_unset("pptpd_radport");
    nvram_unset("pptpd_acctport");
  }
  r.sb.service({"pptpd", "start"});
  std::string opts = r.sb.read("/tmp/pptpd/options.pptpd");
  // rfind with position 0 can match only at the very start, so this is a starts-with check. The
  // plugin lines have to come first because radius-config-file is an option that radius.so adds to
  // pppd.
  EXPECT_EQ(opts.rfind("plugin radius.so\nplugin radattr.so\n"
                       "radius-config-file /tmp/pptpd/radius/radiusclient.conf\nlock\n",
                       0),
            0u);
  EXPECT_NE(opts.find("mppe required,stateless,no40,no56\n"), std::string::npos);
  EXPECT_NE(opts.find("ms-dns 203.0.113.53\n"), std::string::npos);
  // With both ports unset, the authserver line falls back to the service name radius and no
  // acctserver line is written.
  EXPECT_EQ(r.sb.read("/tmp/pptpd/radius/radiusclient.conf"),
            "auth_order radius\nlogin_tries 4\nlogin_timeout 60\nradius_timeout 10\n"
            "nologin /etc/nologin\nservers /tmp/pptpd/radius/servers\ndictionary /etc/dictionary\n"
            "seqfile /var/run/radius.seq\nmapfile /etc/port-id-map\nradius_retries 3\n"
            "authserver 10.0.0.5:radius\n");
  EXPECT_EQ(r.sb.read("/tmp/pptpd/radius/servers"), "10.0.0.5\tsh4red\n");
  EXPECT_EQ(r.sb.mode("/tmp/pptpd/radius/servers"), 0600u);
  r.sb.set("pptpd_radport", "1645");
  r.sb.set("pptpd_acctport", "1646");
  r.sb.service({"pptpd", "start"});
  std::string conf = r.sb.read("/tmp/pptpd/radius/radiusclient.conf");
  EXPECT_NE(conf.find("authserver 10.0.0.5:1645\nacctserver 10.0.0.5:1646\n"), std::string::npos);
  // The rate limits: both directions apply, each replacing its own queue;
  // only numbers are taken from the attribute file.
  r.sb.write("/var/run/radattr.ppp3",
             "RP-Upstream-Speed-Limit 512\nrp-downstream-speed-limit 2048\n");
  std::string up = r.sb.read("/tmp/pptpd/ip-up");
  std::string root = r.sb.root();
  // Keeps the script from the attr function to its end, without the route and iptables commands
  // before it, so a fake tc is enough to run it. If the function were missing, substr would throw
  // on npos and fail the test.
  std::string body = up.substr(up.find("attr() {"));
  // Only the first /var/run/ gets the sandbox root. A second such path in the function would still
  // point at the host.
  size_t at = body.find("/var/run/");
  body.insert(at, root);
  r.sb.write("/limits.sh", body);
  std::string cmd = "mkdir -p " + root + "/lbin && printf '#!/bin/sh\\necho \"tc $*\" >> " + root +
                    "/tc.log\\n' > " + root + "/lbin/tc && chmod +x " + root +
                    "/lbin/tc && PATH=" + root + "/lbin:/usr/bin:/bin sh " + root +
                    "/limits.sh ppp3";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // What the client sends arrives on ppp3, so the upstream 512 becomes an ingress police rate;
  // what it receives leaves through ppp3, so the downstream 2048 becomes the root tbf rate. Each
  // queue is deleted before it is added, so a repeated run does not collide with the old one.
  EXPECT_EQ(qntest::host_file(root + "/tc.log"),
            "tc qdisc del dev ppp3 ingress\n"
            "tc qdisc add dev ppp3 handle ffff: ingress\n"
            "tc filter add dev ppp3 parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 "
            "police rate 512kbit burst 512kbit drop flowid :1\n"
            "tc qdisc del dev ppp3 root\n"
            "tc qdisc add dev ppp3 root tbf rate 2048kbit latency 50ms burst 2048kbit\n");
}

// The peer names are chosen so that al is the beginning of alice. Matching by prefix or substring
// instead of the whole name would mix up their records and totals.
TEST(PptpServer, SessionAccountingRunsForReal) {
  Router r(Settings{{"pptpd_enable", "1"}});
  r.sb.service({"pptpd", "start"});
  std::string env1 = "PPPD_PID=101 PEERNAME=alice CONNECT_TIME=60 BYTES_SENT=4096 BYTES_RCVD=1000";
  std::string env2 = "PPPD_PID=102 PEERNAME=al CONNECT_TIME=5 BYTES_SENT=2048 BYTES_RCVD=3072";
  ASSERT_EQ(run_script(r.sb, "/tmp/pptpd/ip-up", "ppp0 x x x 10.0.0.20 198.51.100.4", env1), 0);
  ASSERT_EQ(run_script(r.sb, "/tmp/pptpd/ip-up", "ppp1 x x x 10.0.0.21 198.51.100.5", env2), 0);
  EXPECT_EQ(r.sb.read("/tmp/pptp_connected"),
            "101 ppp0 10.0.0.20 198.51.100.4 alice\n102 ppp1 10.0.0.21 198.51.100.5 al\n");
  ASSERT_EQ(run_script(r.sb, "/tmp/pptpd/ip-down", "ppp0 x x x 10.0.0.20 198.51.100.4", env1), 0);
  EXPECT_EQ(r.sb.read("/tmp/pptp_connected"), "102 ppp1 10.0.0.21 198.51.100.5 al\n");
  // A first session makes the line; a second of the same peer adds to it;
  // a peer whose name is a prefix keeps its own.
  ASSERT_EQ(run_script(r.sb, "/tmp/pptpd/ip-down", "ppp1 x x x 10.0.0.21 198.51.100.5", env2), 0);
  // Process 103 never went through ip-up, so it has no connection line; its totals must be added
  // all the same.
  ASSERT_EQ(
      run_script(r.sb, "/tmp/pptpd/ip-down", "ppp0 x x x 10.0.0.20 198.51.100.4",
                 "PPPD_PID=103 PEERNAME=alice CONNECT_TIME=40 BYTES_SENT=1023 BYTES_RCVD=2048"),
      0);
  // The fields are name, seconds, KiB sent and KiB received, rounded down. For alice the time is
  // 60 + 40 = 100, the sent bytes 4096 and 1023 give 4 + 0, and the received bytes 1000 and 2048
  // give 0 + 2.
  EXPECT_EQ(r.sb.read("/tmp/pptp_peer.db"), "al 5 2 3\nalice 100 4 2\n");
}

TEST(PptpServer, MainRoutine) {
  Router r(Settings{{"pptpd_enable", "1"}});
  r.sb.add_process("pptpd");
  auto res = r.sb.service({"pptpd", "main", "restart"});
  EXPECT_EQ(res.status, 0);
  // Only the ends are checked: the kill has to come before the new launch, whatever modules load
  // in between. The emptiness check must be an ASSERT, since front() on an empty vector is
  // undefined.
  Lines t = r.sb.trace_lines({"kill", "exec"});
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.front(), "kill TERM pptpd");
  EXPECT_EQ(t.back(), "exec pptpd -c /tmp/pptpd/pptpd.conf -o /tmp/pptpd/options.pptpd");
  res = r.sb.service({"pptpd", "main"});
  EXPECT_EQ(res.status, 22);
  EXPECT_EQ(res.err, "usage: poptop [start|stop|restart]\n");
  EXPECT_EQ(r.sb.service({"pptpd", "main", "stop"}).status, 0);
}

// ---- PPPoE -------------------------------------------------------------------

const char* kPppoeOptions =
    "nobsdcomp\nnodeflate\nnolzs\nnomppc\nnomppe\n"
    "auth\nrefuse-eap\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nrequire-mschap-v2\nnopcomp\n"
    "default-mru\nmtu 1492\nmru 1492\ndefault-asyncmap\nnoipdefault\ndefaultroute\n"
    "netmask 255.255.255.255\nip-up-script /tmp/pppoeserver/ip-up.sh\n"
    "ip-down-script /tmp/pppoeserver/ip-down.sh\nlcp-echo-adaptive\nlcp-echo-interval 10\n"
    "lcp-echo-failure 5\nlcp-echo-adaptive\nidle 0\n";

TEST(PppoeServer, LocalAccounts) {
  Router r({{"pppoeserver_enabled", "1"},
            {"wan_proto", "dhcp"},
            {"wan_dns", "203.0.113.53"},
            {"pppoeserver_chaps",
             "alice:pw1:0.0.0.0:on bob:pw2:10.0.0.9:on carol:pw3:0.0.0.0:off dave:pw4 "
             "eve:p\"w:0.0.0.0:on *:pw6:0.0.0.0:on frank:@/etc/shadow:0.0.0.0:on"}});
  r.sb.service({"pppoeserver", "start"});
  EXPECT_EQ(
      r.sb.read("/tmp/pppoeserver/pppoe-server-options"),
      std::string(kPppoeOptions) +
          "proxyarp\nktune\nms-dns 203.0.113.53\nchap-secrets /tmp/pppoeserver/chap-secrets\n");
  EXPECT_EQ(r.sb.read("/tmp/pppoeserver/chap-secrets"), "alice * pw1 *\nbob * pw2 10.0.0.9\n");
  EXPECT_EQ(r.sb.mode("/tmp/pppoeserver/chap-secrets"), 0600u);
  EXPECT_EQ(r.sb.read("/tmp/pppoeserver/ip-up.sh"),
            "#!/bin/sh\niptables -I INPUT -i \"$1\" -j ACCEPT\n"
            "addpppoeconnected \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\"\n");
  EXPECT_EQ(r.sb.mode("/tmp/pppoeserver/ip-up.sh"), 0700u);
  EXPECT_EQ(r.sb.trace_lines({"exec"}),
            with_ppp_modules({"exec /usr/sbin/iptables -I FORWARD -i ppp+ -j ACCEPT",
                              "exec /usr/sbin/iptables -I FORWARD -o ppp+ -j ACCEPT"},
                             "exec pppoe-server -k -I br0 -L 192.168.1.1 -i -x 4 -N 64 -R "
                             "192.168.2.100 -X /var/run/pppoeserver.pid"));
  EXPECT_EQ(r.sb.trace().find("pw4"), std::string::npos);
  // pppd would read a user "*" as any client and a password starting
  // with '@' as a file to read: both accounts are left out, by key.
  EXPECT_NE(r.sb.trace().find("log pppoeserver: pppoeserver_chaps is not "), std::string::npos);
  for (const char* secret : {"pw6", "shadow"})
    EXPECT_EQ(r.sb.trace().find(secret), std::string::npos) << secret;
  // The stop with the server running: records and scripts go, the
  // accounts and totals stay, the wildcard rules are removed.
  r.sb.write("/tmp/pppoe_peer.db", "1\t\t2\t\t3\t\talice\n");
  r.sb.add_process("pppoe-server");
  r.sb.clear_trace();
  r.sb.service({"pppoeserver", "stop"});
  EXPECT_FALSE(r.sb.exists("/tmp/pppoeserver/ip-up.sh"));
  EXPECT_TRUE(r.sb.exists("/tmp/pppoeserver/chap-secrets"));
  EXPECT_TRUE(r.sb.exists("/tmp/pppoe_peer.db"));
  EXPECT_EQ(r.sb.trace_lines({"exec"}),
            (Lines{"exec /usr/sbin/iptables -D FORWARD -i ppp+ -j ACCEPT",
                   "exec /usr/sbin/iptables -D FORWARD -o ppp+ -j ACCEPT"}));
}

// Takes the other side of LocalAccounts: RADIUS instead of a secrets file, eth2 instead of the
// bridge, and a PPP WAN. On such a WAN a ppp+ rule would match the uplink as well, so the session
// scripts name their one interface instead.
TEST(PppoeServer, RadiusAccountsOtherInterfaceAndPppWan) {
  Router r({{"pppoeserver_enabled", "1"},
            {"pppoeradius_enabled", "1"},
            {"wan_proto", "pppoe"},
            {"pppoeserver_interface", "eth2"},
            {"eth2_ipaddr", "10.1.0.1"},
            {"pppoeserver_authserverip", "10.0.0.5"},
            {"pppoeserver_sharedkey", "k3y"},
            {"pppoeserver_authserverip_backup", "0.0.0.0"},
            {"filter", "off"}});
  r.sb.service({"pppoeserver", "start"});
  EXPECT_EQ(r.sb.read("/tmp/pppoeserver/pppoe-server-options"),
            std::string(kPppoeOptions) +
                "noktune\nlogin\nplugin radius.so\nplugin radattr.so\n"
                "radius-config-file /tmp/pppoeserver/radius/radiusclient.conf\n");
  std::string conf = r.sb.read("/tmp/pppoeserver/radius/radiusclient.conf");
  EXPECT_NE(
      conf.find("login_local\t/bin/login\nauthserver 10.0.0.5:1812\nacctserver 10.0.0.5:1813\n"),
      std::string::npos);
  EXPECT_EQ(r.sb.read("/tmp/pppoeserver/radius/servers"), "10.0.0.5 k3y\n");
  EXPECT_EQ(r.sb.mode("/tmp/pppoeserver/radius/servers"), 0600u);
  // With the WAN on PPP the scripts carry per-interface rules, and no
  // wildcard rule is added.
  std::string up = r.sb.read("/tmp/pppoeserver/ip-up.sh");
  EXPECT_EQ(up.rfind("#!/bin/sh\niptables -I FORWARD -i \"$1\" -j ACCEPT\n"
                     "iptables -I FORWARD -o \"$1\" -j ACCEPT\n"
                     "addpppoeconnected \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\"\nattr() {\n",
                     0),
            0u)
      << up;
  std::string down = r.sb.read("/tmp/pppoeserver/ip-down.sh");
  EXPECT_NE(down.find("iptables -D FORWARD -i \"$1\" -j ACCEPT\niptables -D FORWARD -o \"$1\" -j "
                      "ACCEPT\ntc qdisc del root dev \"$1\"\ntc qdisc del dev \"$1\" ingress\n"),
            std::string::npos)
      << down;
  EXPECT_EQ(r.sb.trace_lines({"exec"}),
            with_ppp_modules({},
                             "exec pppoe-server -k -I eth2 -L 10.1.0.1 -i -x 4 -N 64 -R "
                             "192.168.2.100 -X /var/run/pppoeserver.pid"));
  // A real backup server: two-server lines and a second secret.
  r.sb.set("pppoeserver_authserverip_backup", "10.0.0.6");
  r.sb.set("pppoeserver_sharedkey_backup", "k4y");
  r.sb.service({"pppoeserver", "start"});
  conf = r.sb.read("/tmp/pppoeserver/radius/radiusclient.conf");
  EXPECT_NE(conf.find("authserver 10.0.0.5:1812, 10.0.0.6:1812\n"
                      "acctserver 10.0.0.5:1813, 10.0.0.6:1813\n"),
            std::string::npos);
  // Two lines and not three show that the second start replaced the file instead of appending to
  // it.
  EXPECT_EQ(r.sb.read("/tmp/pppoeserver/radius/servers"), "10.0.0.5 k3y\n10.0.0.6 k4y\n");
}

// Every WAN that dials its own PPP link (l2tp too: xl2tpd's pppd makes
// the WAN a pppN interface) keeps the wildcard out: "-i ppp+ -j ACCEPT"
// would forward anything the provider sends over the WAN's link into
// the LAN, past the firewall. Only a WAN without PPP gets it.
TEST(PppoeServer, WildcardForwardOnlyWithoutPppWan) {
  for (const auto& [proto, ppp] : std::vector<std::pair<std::string, bool>>{
           {"pppoe", true}, {"pppoe_dual", true}, {"pptp", true}, {"l2tp", true},
           {"dhcp", false}, {"static", false}, {"3g", false}}) {
    Router r({{"pppoeserver_enabled", "1"}, {"wan_proto", proto}});
    r.sb.service({"pppoeserver", "start"});
    bool wildcard = false;
    for (const auto& l : r.sb.trace_lines({"exec"}))
      if (l.find("FORWARD -i ppp+") != std::string::npos) wildcard = true;
    EXPECT_EQ(wildcard, !ppp) << proto;
    EXPECT_EQ(r.sb.read("/tmp/pppoeserver/ip-up.sh").find("FORWARD -i \"$1\"") !=
                  std::string::npos,
              ppp)
        << proto;
  }
}

TEST(PppoeServer, SessionRecords) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  Router r(Settings{{"pppoeserver_enabled", "1"}});
  r.sb.service({"pppoeserver", "start"});
  ASSERT_EQ(run_script(r.sb, "/tmp/pppoeserver/ip-up.sh", "ppp0 x x x 10.0.1.5",
                       "PPPD_PID=201 PEERNAME=alice"),
            0);
  ASSERT_EQ(run_script(r.sb, "/tmp/pppoeserver/ip-up.sh", "ppp1 x x x 10.0.1.6",
                       "PPPD_PID=202 PEERNAME=al"),
            0);
  EXPECT_EQ(r.sb.read("/tmp/pppoe_connected"),
            "201\tppp0\t10.0.1.5\talice\n202\tppp1\t10.0.1.6\tal\n");
  r.sb.write("/tmp/pppoe_uptime", "alice 100\nal 50\n");
  std::string end1 = "PPPD_PID=201 PEERNAME=alice CONNECT_TIME=60 BYTES_SENT=5000 BYTES_RCVD=7000";
  ASSERT_EQ(run_script(r.sb, "/tmp/pppoeserver/ip-down.sh", "ppp0 x x x 10.0.1.5", end1), 0);
  EXPECT_EQ(r.sb.read("/tmp/pppoe_connected"), "202\tppp1\t10.0.1.6\tal\n");
  EXPECT_EQ(r.sb.read("/tmp/pppoe_uptime"), "al 50\n");
  ASSERT_EQ(run_script(r.sb, "/tmp/pppoeserver/ip-down.sh", "ppp1 x x x 10.0.1.6",
                       "PPPD_PID=202 PEERNAME=al CONNECT_TIME=1 BYTES_SENT=2 BYTES_RCVD=3"),
            0);
  ASSERT_EQ(
      run_script(r.sb, "/tmp/pppoeserver/ip-down.sh", "ppp0 x x x 10.0.1.5",
                 "PPPD_PID=203 PEERNAME=alice CONNECT_TIME=40 BYTES_SENT=1000 BYTES_RCVD=3000"),
      0);
  // The fields are seconds, bytes sent, bytes received and name. Alice's sessions give 60 + 40,
  // 5000 + 1000 and 7000 + 3000. She was the first to disconnect, yet her line follows al's,
  // because an updated line moves to the end.
  EXPECT_EQ(r.sb.read("/tmp/pppoe_peer.db"), "1\t\t2\t\t3\t\tal\n100\t\t6000\t\t10000\t\talice\n");
  // Values are whole fields: a hostile peer name is a name, not a pattern.
  EXPECT_NE(r.sb.service({"addpppoetime", "main", "a\tb", "1", "2", "3"}).status, 0);
  EXPECT_NE(r.sb.service({"addpppoetime", "main", "x", "1;reboot", "2", "3"}).status, 0);
  // Used as a pattern, .* would match the lines already there. As a name it gets a line of its own
  // and the other two stay unchanged.
  EXPECT_EQ(r.sb.service({"addpppoetime", "main", ".*", "1", "2", "3"}).status, 0);
  EXPECT_EQ(r.sb.read("/tmp/pppoe_peer.db"),
            "1\t\t2\t\t3\t\tal\n100\t\t6000\t\t10000\t\talice\n1\t\t2\t\t3\t\t.*\n");
}

// Each process adds its peer to the same file. Without a lock held from the read to the write, one
// could write back a copy made before another's change, and that peer would be lost.
TEST(PppoeServer, ConcurrentRecordChangesAreSerialised) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox sb;
  std::string cmd;
  for (int i = 0; i < 16; ++i)
    cmd += "QUENLIT_ROOT=" + sb.root() + " " QN_SERVICE_BIN " addpppoetime main peer" +
           std::to_string(i) + " 1 2 3 & ";
  cmd += "wait";
  // wait without arguments returns 0 whatever the background jobs returned, so this shows only
  // that the shell ran. The count below is the real check: sixteen different names must give
  // sixteen lines.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(qntest::lines(sb.read("/tmp/pppoe_peer.db")).size(), 16u);
}

TEST(PppoeRelay, StartsOnTheWanSide) {
  Router r({{"pppoerelay_enable", "1"}, {"wan_ifname", "eth1"}});
  r.sb.service({"pppoerelay", "start"});
  // -S names the interface towards the PPPoE servers and -C the one towards the clients, so
  // swapping them would relay the wrong way round.
  EXPECT_EQ(r.sb.trace_lines({"exec"}), Lines{"exec pppoe-relay -S eth1 -C br0"});
  r.sb.set("pppoerelay_enable", "0");
  r.sb.clear_trace();
  r.sb.service({"pppoerelay", "start"});
  EXPECT_EQ(r.sb.trace_lines({"exec"}), Lines{});
}

}  // namespace
