// The OpenVPN server and client through the real binary in the sandbox:
// whole generated files, modes and the ordered trace.
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/shutils.h"
#include "platform/nvram.h"
#include "platform/system.h"
#include "tests/common/live.h"
#include "tests/common/router.h"
#include "tests/common/sandbox.h"

namespace {

using Lines = std::vector<std::string>;
using Settings = std::map<std::string, std::string>;

// The factory defaults and the case's settings, on no board.
struct Router : qntest::Router {
  // The local Settings is a std::map, so its pairs are copied by range into the sandbox's own
  // settings type. The constructor is explicit because making a Router sets up a whole sandbox,
  // which a plain map should not do by conversion.
  explicit Router(const Settings& s)
      : qntest::Router(qntest::Settings(s.begin(), s.end()), Board::none) {}
};

// Shared by the whole-file comparison, the stop test and the boot test, so a changed value here
// also changes the text expected in the first. The certificate and key texts are short markers:
// the first test looks for "KEY" in the trace to show that no key text is logged.
const Settings kTlsServer = {
    {"openvpn_enable", "1"},          {"openvpn_ca", "CA\n"},      {"openvpn_crt", "CRT\n"},
    {"openvpn_key", "KEY\n"},         {"openvpn_dh", "DH\n"},      {"openvpn_dh_btn", "0"},
    {"openvpn_tlsauth", "TA\n"},      {"openvpn_redirgate", "2"},  {"lan_ipaddr", "192.168.1.1"},
    {"lan_netmask", "255.255.255.0"}, {"openvpn_allowcnwan", "1"}, {"openvpn_crl", "CRL\n"},
};

// Compares every generated file and the trace as a whole, so a line added, lost or moved anywhere
// fails here. Settings not named in kTlsServer come from the factory defaults, and a changed
// default shows up in these texts too.
TEST(OpenvpnServer, TlsServerWithTlsAuthKey) {
  Router r(kTlsServer);
  r.sb.service({"openvpnserver", "start"});
  EXPECT_EQ(r.sb.read("/tmp/openvpn/openvpn.conf"),
            "dh /tmp/openvpn/dh.pem\n"
            "ca /tmp/openvpn/ca.crt\n"
            "cert /tmp/openvpn/cert.pem\n"
            "key /tmp/openvpn/key.pem\n"
            "keepalive 10 120\nverb 3\nmute 3\nsyslog\nwritepid /var/run/openvpnd.pid\n"
            "management 127.0.0.1 14\nmanagement-log-cache 100\ntopology subnet\n"
            "script-security 2\nport 1194\nproto udp4\nauth SHA256\n"
            "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305\n"
            "client-connect /tmp/openvpn/clcon.sh\nclient-disconnect /tmp/openvpn/cldiscon.sh\n"
            "client-config-dir /tmp/openvpn/ccd\n"
            "tls-server\n"
            "ifconfig-pool-persist /tmp/openvpn/ip-pool 86400\n"
            "client-to-client\n"
            "push \"route 192.168.1.0 255.255.255.0 vpn_gateway\"\n"
            "fast-io\ntun-mtu 1400\nmtu-disc yes\n"
            "server 10.8.0.0 255.255.255.0\ndev tun2\n"
            "tls-auth /tmp/openvpn/ta.key 0\n"
            "route-up /tmp/openvpn/route-up.sh\nroute-pre-down /tmp/openvpn/route-down.sh\n"
            "crl-verify /tmp/openvpn/ca.crl\n");
  // The here-document's EOF is unquoted, so $dev, $ifconfig_local and $(get_wanface) are filled in
  // when route-up runs, while openvpn's environment is present. The firewall script it writes
  // therefore holds plain values and can run again later. Each rule is deleted before it is added,
  // so that a second run leaves one copy.
  EXPECT_EQ(r.sb.read("/tmp/openvpn/route-up.sh"),
            "#!/bin/sh\n" + fixed_name_functions("/tmp/openvpn") +
            "put /tmp/openvpnsrv_fw.sh << EOF\n#!/bin/sh\n"
            "iptables -t raw -D PREROUTING ! -i $dev -d \"$ifconfig_local\" -j DROP\n"
            "iptables -t raw -I PREROUTING ! -i $dev -d \"$ifconfig_local\" -j DROP\n"
            "iptables -t nat -D POSTROUTING -s 10.8.0.0/255.255.255.0 -o $(get_wanface) -j "
            "MASQUERADE\n"
            "iptables -t nat -A POSTROUTING -s 10.8.0.0/255.255.255.0 -o $(get_wanface) -j "
            "MASQUERADE\n"
            "EOF\nchmod +x /tmp/openvpnsrv_fw.sh\n/tmp/openvpnsrv_fw.sh\n");
  // Takes back what route-up added, one delete for each rule. It runs straight from openvpn, so
  // the variables are expanded on the spot and no second script is needed.
  EXPECT_EQ(r.sb.read("/tmp/openvpn/route-down.sh"),
            "#!/bin/sh\n"
            "iptables -t raw -D PREROUTING ! -i $dev -d \"$ifconfig_local\" -j DROP\n"
            "iptables -t nat -D POSTROUTING -s 10.8.0.0/255.255.255.0 -o $(get_wanface) -j "
            "MASQUERADE\n");
  // Secrets are owner-only; the directory is the owner's alone anyway.
  for (const char* f : {"/tmp/openvpn/key.pem", "/tmp/openvpn/ta.key"})
    EXPECT_EQ(r.sb.mode(f), 0600u) << f;
  // The scripts need the owner's execute bit because openvpn starts them as programs, hence 0700
  // here and 0600 for the keys.
  EXPECT_EQ(r.sb.mode("/tmp/openvpn"), 0700u);
  EXPECT_EQ(r.sb.mode("/tmp/openvpn/route-up.sh"), 0700u);
  EXPECT_EQ(r.sb.read("/tmp/openvpn/ta.key"), "TA\n");
  // With the client directory under /tmp the DEFAULT file is there; the flash test below expects
  // none in its directory.
  EXPECT_TRUE(r.sb.exists("/tmp/openvpn/ccd/DEFAULT"));
  // The order matters: the tun module has to be loaded before the daemon opens its device. The
  // server is started as openvpnserver while the client is plain openvpn, and the stop tests tell
  // the two daemons apart by these process names.
  EXPECT_EQ(r.trace(),
            (Lines{"exec insmod tun", "log openvpn: OpenVPN daemon (Server) starting/restarting...",
                   "exec rmmod cryptodev",
                   "exec /tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon",
                   "log openvpn: openvpn successfully started"}));
  // No key text reaches the log or the trace.
  EXPECT_EQ(r.sb.trace().find("KEY"), std::string::npos);
}

// With openvpn_switch at 0 the file holds only the key's line and the owner's own text, with none
// of the generated defaults. The text mixes line endings, a tab and three directives that would
// run a program, written bare, in quotes and with leading dashes, since openvpn reads all three
// spellings alike.
TEST(OpenvpnServer, StaticKeyAndOwnConfiguration) {
  Router r({{"openvpn_enable", "1"},
            {"openvpn_switch", "0"},
            {"openvpn_tls_btn", "2"},
            {"openvpn_static", "STATIC\n"},
            {"openvpn_pkcs12", "P12"},
            {"openvpn_pkcs", "1"},
            {"use_crypto", "1"},
            {"openvpn_config",
             "dev tun2\r\nifconfig 10.9.0.1 10.9.0.2\r\nup /bin/evil\n"
             "\"route-up\" /bin/evil\n--tls-verify /bin/evil\nverb\t4"}});
  r.sb.service({"openvpnserver", "start"});
  // Carriage returns are gone, the tab in "verb\t4" has become one space, and the three program
  // lines are left out while their neighbours stay. The PKCS#12 bundle gets no line of its own in
  // static-key mode.
  EXPECT_EQ(r.sb.read("/tmp/openvpn/openvpn.conf"),
            "secret /tmp/openvpn/static.key\ndev tun2\nifconfig 10.9.0.1 10.9.0.2\nverb 4\n");
  EXPECT_EQ(r.sb.mode("/tmp/openvpn/static.key"), 0600u);
  // The bundle is still written to disk although the configuration does not name it, so its mode
  // matters as much as the static key's.
  EXPECT_EQ(r.sb.mode("/tmp/openvpn/cert.p12"), 0600u);
  Lines t = r.sb.trace_lines({"exec"});
  // With use_crypto set, the module is loaded instead of removed and the engine option is added to
  // the command. Compare the rmmod in the TLS server's trace.
  EXPECT_EQ(t, (Lines{"exec insmod tun", "exec insmod cryptodev",
                      "exec /tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon "
                      "--engine cryptodev"}));
  EXPECT_EQ(r.sb.trace_lines({"log"}).size(), 5u);  // start, three refusals, launch
}

// Single lines of the generated configuration for settings that matter.
TEST(OpenvpnServer, ConfigurationEdgeCases) {
  // One row: settings laid over the factory defaults, and the lines the server's file must and
  // must not hold.
  struct Case {
    Settings s;
    // Compared as whole lines, so "mssfix" is not satisfied by a line such as "mssfix 1300".
    Lines present;
    // Rules out only the exact line given. An entry whose text no longer matches what the
    // generator writes would pass without testing anything, so keep these in step with the
    // generated wording.
    Lines absent;
  };
  // The first rows show that an empty cipher slot is skipped without a stray colon: slots
  // AES-256-GCM, empty and AES-128-GCM give "AES-256-GCM:AES-128-GCM". Over TCP the fragment
  // setting is ignored, because openvpn allows it on UDP only, and mtu-disc stays; over UDP the
  // fragment line takes the place of mtu-disc.
  const std::vector<Case> cases = {
      {{{"openvpn_dc2", ""}, {"openvpn_dc3", "AES-128-GCM"}},
       {"data-ciphers AES-256-GCM:AES-128-GCM"},
       {}},
      {{{"openvpn_dc1", ""}, {"openvpn_dc2", ""}, {"openvpn_dc3", "AES-128-GCM"}},
       {"data-ciphers AES-128-GCM"},
       {}},
      {{{"openvpn_proto", "tcp-server"}, {"openvpn_fragment", "1300"}},
       {"tcp-nodelay", "mtu-disc yes"},
       {"fast-io", "fragment 1300"}},
      {{{"openvpn_fragment", "1300"}, {"openvpn_mssfix", "1"}},
       {"fragment 1300", "mssfix"},
       {"mtu-disc yes"}},
      // A cipher-suite name is a value, not the number 0.
      {{{"openvpn_tlscip", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384"}},
       {"tls-cipher TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384"},
       {}},
      {{{"openvpn_tlscip", "0"}}, {}, {"tls-cipher 0"}},
      {{{"openvpn_tls_btn", "2"}, {"openvpn_ca", "CA"}},
       {"ca /tmp/openvpn/ca.crt"},
       {"secret /tmp/openvpn/static.key"}},
      // A static key: a point-to-point server on the first tunnel address,
      // with a cipher that works without TLS (tests/vpn/live_test.cpp has
      // openvpn read every mode).
      {{{"openvpn_tls_btn", "2"}, {"openvpn_static", "K"}, {"openvpn_cipher", "AES-128-GCM"}},
       {"ifconfig 10.8.0.1 255.255.255.0", "cipher AES-256-CBC", "dev tun2"},
       {"server 10.8.0.0 255.255.255.0", "tls-server", "client-to-client",
        "push \"redirect-gateway def1\"", "dh none", "cipher AES-128-GCM"}},
      {{{"openvpn_tls_btn", "2"}, {"openvpn_static", "K"}, {"openvpn_tunmask", "255.255.255.254"}},
       {"dev tun2"},
       {"ifconfig 10.8.0.1 255.255.255.254"}},
      {{{"openvpn_tuntap", "tap"}},
       {"server-bridge 192.168.1.1 255.255.255.0 192.168.1.150 192.168.1.170", "dev tap2"},
       {}},
      {{{"openvpn_tuntap", "tap"}, {"openvpn_proxy", "1"}, {"openvpn_redirgate", "0"}},
       {"server-bridge nogw", "dev tap2"},
       {"ifconfig-pool-persist /tmp/openvpn/ip-pool 86400"}},
      {{{"openvpn_lzo", "compress lz4-v2"}}, {"compress lz4-v2"}, {}},
      {{{"openvpn_lzo", "adaptive"}}, {"comp-lzo adaptive"}, {}},
      {{{"openvpn_auth", "none"}}, {"auth none"}, {"tls-server"}},
      {{{"openvpn_dupcn", "1"}},
       {"duplicate-cn"},
       {"ifconfig-pool-persist /tmp/openvpn/ip-pool 86400"}},
      {{{"openvpn_tls_btn", "1"}, {"openvpn_tlsauth", "TA"}},
       {"tls-crypt /tmp/openvpn/ta.key"},
       {}},
      {{{"wshaper_enable", "1"}}, {"passtos"}, {}},
      // A value that would open a line of its own leaves its line out.
      {{{"openvpn_port", "1194\nup /bin/evil"}, {"openvpn_cipher", "AES up"}},
       {"proto udp4"},
       {"up /bin/evil", "cipher AES up"}},
  };
  for (const auto& c : cases) {
    // The rows have no names, so a failure is identified by printing the settings themselves.
    SCOPED_TRACE(::testing::PrintToString(c.s));
    // A copy, since the table is constant and each row still needs the server switched on. The
    // Router below is new for each row, so no file of one case can satisfy the next.
    Settings s = c.s;
    s["openvpn_enable"] = "1";
    Router r(s);
    r.sb.service({"openvpnserver", "start"});
    Lines conf = qntest::lines(r.sb.read("/tmp/openvpn/openvpn.conf"));
    for (const auto& l : c.present)
      EXPECT_NE(std::find(conf.begin(), conf.end(), l), conf.end()) << l;
    for (const auto& l : c.absent)
      EXPECT_EQ(std::find(conf.begin(), conf.end(), l), conf.end()) << l;
  }
}

// OpenVPN refuses a whole file with a line of more than 254 characters:
// a value that would make one is refused by its key, one that just fits
// is written.
TEST(OpenvpnServer, ValuesLongerThanTheirLineAreRefusedByKey) {
  struct Case {
    const char* key;
    const char* prefix;  // what stands before the value on its line
    // The longest value that is accepted: 254 less the text around it. For example "tls-cipher "
    // is 11 characters, so 254 - 11 = 243.
    size_t room;
    const char* suffix;  // and after it
    Settings extra;
  };
  // A host name of n characters: labels of at most 63.
  auto host = [](size_t n) {
    // A dot goes in at index 63, 127 and 191, which leaves labels of exactly 63 characters. For
    // 241 characters the last label covers indexes 192 to 240 and is 49 long.
    std::string h;
    while (h.size() < n) h += (h.size() % 64 == 63) ? '.' : 'h';
    if (h.back() == '.') h.back() = 'h';
    return h;
  };
  const std::vector<Case> cases = {
      {"openvpn_tlscip", "tls-cipher ", 243, "", {}},
      {"openvpn_auth", "auth ", 249, "", {}},
      {"openvpn_cipher", "cipher ", 247, "", {}},
      {"openvpn_proto", "proto ", 248, "", {}},
      {"openvpn_lzo", "comp-lzo ", 245, "", {}},
      {"openvpn_scramble", "scramble ", 245, "", {}},
      {"openvpncl_tlscip", "tls-cipher ", 243, "", {}},
      {"openvpncl_scrmblpw", "scramble obfuscate ", 235, "", {{"openvpncl_scramble", "obfuscate"}}},
      {"openvpncl_remoteip", "remote ", 241, " 1194", {}},
      {"openvpn_config", "", 254, "", {}},
  };
  for (const auto& c : cases) {
    // Tries both sides of the limit: the last length that is written and the first that is
    // refused.
    for (size_t n : {c.room, c.room + 1}) {
      SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(n));
      // The remote address must look like a host name, which a single run of 241 letters would
      // not, as a label may have at most 63.
      std::string v = std::string(c.key) == "openvpncl_remoteip" ? host(n) : std::string(n, 'W');
      Settings s = c.extra;
      // insert keeps keys that are already there, so the row's extra settings win over these.
      s.insert({{"openvpn_enable", "1"}, {"openvpncl_enable", "1"}, {c.key, v}});
      // The client is given an address in the other rows. Without the condition this would
      // overwrite the long host name under test.
      if (std::string(c.key) != "openvpncl_remoteip") s["openvpncl_remoteip"] = "192.0.2.1";
      Router r(s);
      r.sb.service({"openvpnserver", "start"});
      r.sb.service({"openvpn", "start"});
      // Both daemons are started in each round; the key's prefix decides whose file to look at.
      // "openvpn_" does not begin with "openvpncl_", so the two cannot be confused.
      std::string file = std::string(c.key).rfind("openvpncl_", 0) == 0
                             ? "/tmp/openvpncl/openvpn.conf"
                             : "/tmp/openvpn/openvpn.conf";
      Lines conf = qntest::lines(r.sb.read(file));
      std::string line = c.prefix + v + c.suffix;
      bool written = std::find(conf.begin(), conf.end(), line) != conf.end();
      // Holds in both rounds and for the whole file, not just for the line under test, since one
      // overlong line makes openvpn refuse everything.
      for (const auto& l : conf) EXPECT_LE(l.size(), 254u) << l.substr(0, 40);
      std::string trace = r.sb.trace();
      if (n == c.room) {
        EXPECT_TRUE(written);
      } else {
        EXPECT_FALSE(written);
        // The refusal names the setting, so that the owner can find it.
        EXPECT_NE(trace.find(std::string("log openvpn: ") + c.key + " is not "), std::string::npos);
      }
      // The value itself stays out of the trace whether it was written or refused, because one of
      // these settings is a password.
      EXPECT_EQ(trace.find(v), std::string::npos);
    }
  }
}

// A bridged server with the multicast, DHCP and firewall options on, and openvpn_mit at 0, which
// is why the raw-table rules of the TLS server's script are not expected here.
TEST(OpenvpnServer, FlashKeepsClientConfigurationsAndTapScripts) {
  Router r({{"openvpn_enable", "1"},
            {"openvpn_tuntap", "tap"},
            {"openvpn_blockmulticast", "1"},
            {"openvpn_dhcpbl", "1"},
            {"openvpn_mit", "0"},
            {"openvpn_fw", "1"}});
  // This mount entry is what makes /jffs count as available; the client directory then moves there
  // from /tmp.
  r.sb.write("/proc/mounts", "/dev/mtdblock4 /jffs jffs2 rw 0 0\n");
  r.sb.service({"openvpnserver", "start"});
  EXPECT_NE(
      r.sb.read("/tmp/openvpn/openvpn.conf").find("client-config-dir /jffs/etc/openvpn/ccd\n"),
      std::string::npos);
  // Without a text, no DEFAULT on flash.
  EXPECT_FALSE(r.sb.exists("/jffs/etc/openvpn/ccd/DEFAULT"));
  EXPECT_EQ(r.sb.mode("/jffs/etc/openvpn/ccd"), 0700u);
  // The common tail of four rules in route-up and two in route-down. Ports 67 and 68 are DHCP's
  // server and client ports, so leases do not cross the bridged tunnel.
  const char* dhcp = " $dev -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP\n";
  // The tap device joins the bridge first, outside the firewall script, because running that
  // script again should only renew rules. As in the TLS server's script, $dev is already expanded
  // in the copy that is written.
  EXPECT_EQ(
      r.sb.read("/tmp/openvpn/route-up.sh"),
      "#!/bin/sh\n" + fixed_name_functions("/tmp/openvpn") +
          "brctl addif br0 tap2\nifconfig tap2 0.0.0.0 up\n"
          "put /tmp/openvpnsrv_fw.sh << EOF\n#!/bin/sh\n"
          "insmod ebtables\ninsmod ebtable_filter\ninsmod ebtable_nat\ninsmod ebt_pkttype\n"
          "ebtables -t nat -D POSTROUTING -o $dev --pkttype-type multicast -j DROP\n"
          "ebtables -t nat -I POSTROUTING -o $dev --pkttype-type multicast -j DROP\n"
          "insmod ebtables\ninsmod ebt_ip\ninsmod ebtable_filter\ninsmod ebtable_nat\n" +
          "ebtables -t nat -D PREROUTING -i" + dhcp + "ebtables -t nat -D POSTROUTING -o" + dhcp +
          "ebtables -t nat -I PREROUTING -i" + dhcp + "ebtables -t nat -I POSTROUTING -o" + dhcp +
          "iptables -I INPUT -i $dev -m state --state NEW -j DROP\n"
          "iptables -I FORWARD -i $dev -m state --state NEW -j DROP\n"
          "EOF\nchmod +x /tmp/openvpnsrv_fw.sh\n/tmp/openvpnsrv_fw.sh\n");
  // Removes the rules first and takes the device off the bridge last. The ebtables modules stay
  // loaded, as other rules may use them.
  EXPECT_EQ(
      r.sb.read("/tmp/openvpn/route-down.sh"),
      std::string("#!/bin/sh\n"
                  "ebtables -t nat -D POSTROUTING -o $dev --pkttype-type multicast -j DROP\n") +
          "ebtables -t nat -D PREROUTING -i" + dhcp + "ebtables -t nat -D POSTROUTING -o" + dhcp +
          "iptables -D INPUT -i $dev -m state --state NEW -j DROP\n"
          "iptables -D FORWARD -i $dev -m state --state NEW -j DROP\n"
          "brctl delif br0 $dev\nifconfig $dev down\n");
}

// Goes through one sandbox in sequence, so each step relies on the state left by the one before.
// The trace is cleared between steps to make the exact comparisons cover a single command.
TEST(OpenvpnServer, StopAndTheWanAndSystemVariants) {
  Router r(kTlsServer);
  // Nothing running: files and rules stay.
  r.sb.service({"openvpnserver", "start"});
  r.sb.clear_trace();
  r.sb.service({"openvpnserver", "stop"});
  EXPECT_TRUE(r.sb.exists("/tmp/openvpn/openvpn.conf"));
  EXPECT_EQ(r.sb.trace_lines({"exec"}), Lines{});
  // A start in the sandbox leaves no process behind, so the running daemon is put there by hand.
  // Without it the stop would do nothing, as just shown.
  r.sb.add_process("openvpnserver");
  r.sb.service({"openvpnserver", "stop"});
  // The DHCP rules are deleted even though this server is a tun one that never set them; the stop
  // does not depend on what the settings say at that moment.
  EXPECT_EQ(r.sb.trace_lines({"exec"}),
            (Lines{"exec ebtables -t nat -D POSTROUTING -o tap2 -p ipv4 --ip-proto udp --ip-sport "
                   "67:68 --ip-dport 67:68 -j DROP",
                   "exec ebtables -t nat -D PREROUTING -i tap2 -p ipv4 --ip-proto udp --ip-sport "
                   "67:68 --ip-dport 67:68 -j DROP"}));
  for (const char* f : {"/tmp/openvpn/openvpn.conf", "/tmp/openvpn/key.pem", "/tmp/openvpn/ta.key",
                        "/tmp/openvpn/route-up.sh", "/tmp/openvpn/ccd/DEFAULT"})
    EXPECT_FALSE(r.sb.exists(f)) << f;
  // The WAN variant acts only for a server on the WAN, the system one only
  // for one that is not.
  r.sb.clear_trace();
  r.sb.service({"openvpnserverwan", "start"});
  EXPECT_EQ(r.sb.trace_lines({"exec"}), Lines{});
  r.sb.service({"openvpnserversys", "start"});
  // The three commands of a full start: load tun, remove cryptodev, launch the daemon.
  EXPECT_EQ(r.sb.trace_lines({"exec"}).size(), 3u);
  r.sb.set("openvpn_onwan", "1");
  // Clears the three commands of the start above, which would otherwise make the empty comparison
  // below fail.
  r.sb.clear_trace();
  r.sb.service({"openvpnserversys", "start"});
  EXPECT_EQ(r.sb.trace_lines({"exec"}), Lines{});
  r.sb.service({"openvpnserverwan", "start"});
  EXPECT_EQ(r.sb.trace_lines({"exec"}).size(), 3u);
}

// The boot's daemons start the server that is not tied to the WAN, and the
// shut-down's stop it: nothing else would (the WAN's completion and stop
// act on one that is), and one that is is left to them.
TEST(OpenvpnServer, BootDaemonsStartAndStopTheServerNotOnTheWan) {
  const std::string launch = "exec /tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon";
  // Counts the exact command among everything the boot starts. A count rather than a search also
  // catches a server launched twice.
  auto launched = [&launch](const Router& r) {
    auto l = r.sb.trace_lines({"exec"});
    return std::count(l.begin(), l.end(), launch);
  };
  Router r(kTlsServer);
  r.sb.run("startservices", {});
  EXPECT_EQ(launched(r), 1);
  // Stands for the daemon that the traced launch did not really create, so that the shut-down has
  // something to stop.
  r.sb.add_process("openvpnserver");
  r.sb.clear_trace();
  r.sb.run("stopservices", {});
  EXPECT_FALSE(r.sb.process_running("openvpnserver"));
  EXPECT_FALSE(r.sb.exists("/tmp/openvpn/key.pem"));

  // The same boot and shut-down with the server tied to the WAN: it is neither launched nor
  // stopped.
  Router onwan(kTlsServer);
  onwan.sb.set("openvpn_onwan", "1");
  onwan.sb.run("startservices", {});
  EXPECT_EQ(launched(onwan), 0);
  onwan.sb.add_process("openvpnserver");
  onwan.sb.run("stopservices", {});
  EXPECT_TRUE(onwan.sb.process_running("openvpnserver"));
}

// ---- client ----------------------------------------------------------------

// `ip rule delete` fails once table 10 has no rule left.
const char* kIpFake =
    "#!/bin/sh\n"
    "[ \"$1 $2\" = \"rule delete\" ] && exit 2\n"
    "[ \"$1 $2\" = \"route show\" ] && printf 'default via 10.0.0.1 dev eth1\\n"
    "10.0.0.0/24 dev eth1 scope link\\n192.168.1.0/24 dev br0 scope link\\n'\n"
    "exit 0\n";

const Settings kPolicyClient = {
    {"openvpncl_enable", "1"},
    {"openvpncl_remoteip", "vpn.example.net"},
    {"openvpncl_ca", "CA"},
    {"openvpncl_client", "CRT"},
    {"openvpncl_key", "KEY"},
    {"openvpncl_tlsauth", "TA"},
    {"openvpncl_spbr", "1"},
    {"openvpncl_killswitch", "1"},
    {"openvpncl_route",
     "# lab hosts\n192.168.1.10\n192.168.1.0/24 # the LAN\r\niif br1\n300.1.1.1\n10.0.0.0/\n"
     "from 10.1.1.1 to 8.8.8.8\n"},
    {"wan_gateway", "10.0.0.1"},
    {"wan_ifname", "eth1"},
    {"wan_proto", "dhcp"},
};

// Follows one list of sources into the start's own commands, the daemon's file and route-up. Table
// 10 gets its prohibit default before any rule points at it, so a listed source is never let out
// by the WAN while the tunnel is still coming up.
TEST(OpenvpnClient, PolicyRoutingWithKillSwitch) {
  Router r(kPolicyClient);
  r.sb.add_fake("ip", kIpFake);
  r.sb.service({"openvpn", "start"});
  EXPECT_EQ(
      r.trace(),
      (Lines{"exec insmod tun", "log openvpn: OpenVPN daemon (Client) starting/restarting...",
             "log openvpn: PBR via tunnel now using setroute_pbr(): # lab hosts\\n192.168.1.10\\n"
             "192.168.1.0/24 # the LAN\\r\\niif br1\\n300.1.1.1\\n10.0.0.0/\\nfrom 10.1.1.1 to "
             "8.8.8.8\\n",
             "exec ip route flush table 10", "exec ip rule delete from 0/0 to 0/0 table 10",
             "exec ip route add prohibit default table 10",
             "log openvpn: PBR killswitch is active using: # lab hosts\\n192.168.1.10\\n"
             "192.168.1.0/24 # the LAN\\r\\niif br1\\n300.1.1.1\\n10.0.0.0/\\nfrom 10.1.1.1 to "
             "8.8.8.8\\n",
             "exec ip route show", "exec ip route add 10.0.0.0/24 dev eth1 scope link table 10",
             "exec ip route add 192.168.1.0/24 dev br0 scope link table 10",
             "log openvpn: ip rule from 300.1.1.1 has NO valid IP address, not added to table 10",
             "log openvpn: ip rule from 10.0.0.0/ has NO valid IP address, not added to table 10",
             "exec ip rule add from 192.168.1.10 table 10",
             "exec ip rule add from 192.168.1.0/24 table 10", "exec ip rule add iif br1 table 10",
             "exec ip rule add from 10.1.1.1 to 8.8.8.8 table 10", "exec rmmod cryptodev",
             "exec openvpn --config /tmp/openvpncl/openvpn.conf --daemon",
             "log openvpn: openvpn successfully started"}));
  // redirect-private and the pull-filter keep a pushed redirect-gateway from moving the main
  // default route, as only the listed sources should use the tunnel.
  EXPECT_EQ(
      r.sb.read("/tmp/openvpncl/openvpn.conf"),
      "ca /tmp/openvpncl/ca.crt\ncert /tmp/openvpncl/client.crt\nkey /tmp/openvpncl/client.key\n"
      "management 127.0.0.1 16\nmanagement-log-cache 100\nverb 3\nmute 3\nsyslog\n"
      "writepid /var/run/openvpncl.pid\nresolv-retry infinite\nscript-security 2\n"
      "nobind\nclient\ndev tun1\nproto udp4\nauth SHA256\n"
      "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305\n"
      "remote vpn.example.net 1194\n"
      "redirect-private def1\npull-filter ignore \"redirect-gateway\"\n"
      "tun-mtu 1400\nmtu-disc yes\nremote-cert-tls server\nfast-io\n"
      "tls-auth /tmp/openvpncl/ta.key 1\n"
      "route-up /tmp/openvpncl/route-up.sh\nroute-pre-down /tmp/openvpncl/route-down.sh\n");
  EXPECT_EQ(r.sb.read("/tmp/openvpncl/policy_ips"),
            "from 192.168.1.10\nfrom 192.168.1.0/24\niif br1\nfrom 10.1.1.1 to 8.8.8.8\n");
  std::string up = r.sb.read("/tmp/openvpncl/route-up.sh");
  for (const char* l :
       {"ip rule add from 192.168.1.10 table 10\n", "ip rule add iif br1 table 10\n",
        "ip route add 0.0.0.0/1 via \"$route_vpn_gateway\" table 10\n",
        "ip route add 128.0.0.0/1 via \"$route_vpn_gateway\" table 10\n"})
    EXPECT_NE(up.find(l), std::string::npos) << l;
  // The vpn-pbr chain belongs to mode 2, where the listed sources go around the tunnel; the split
  // DNS test below covers it.
  EXPECT_EQ(up.find("vpn-pbr"), std::string::npos);
  EXPECT_EQ(r.sb.mode("/tmp/openvpncl/client.key"), 0600u);
  EXPECT_EQ(r.sb.mode("/tmp/openvpncl/ta.key"), 0600u);
}

// Without policy routing the kill switch is a single firewall rule that drops all forwarding to
// the WAN interface. Its delete comes before its insert, so a restart does not stack copies.
TEST(OpenvpnClient, GeneralKillSwitchAndCredentials) {
  Router r({{"openvpncl_enable", "1"},
            {"openvpncl_remoteip", "198.51.100.7"},
            {"openvpncl_killswitch", "1"},
            {"openvpncl_upauth", "1"},
            {"openvpncl_user", "alice"},
            {"openvpncl_pass", "s3cr3t pass"},
            {"openvpncl_tuntap", "tap"},
            {"openvpncl_tls_btn", "2"},
            {"sfe", "1"},
            {"wan_proto", "static"},
            {"wan_ifname", "eth1"}});
  r.sb.service({"openvpn", "start"});
  Lines t = r.sb.trace_lines({"exec"});
  Lines want = {"exec insmod tun", "exec iptables -D FORWARD -o eth1 -j DROP",
                "exec iptables -I FORWARD -o eth1 -j DROP"};
  // An assertion that ends the test, because the next line builds a range of three elements and
  // would run past the end of a shorter trace.
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(Lines(t.begin(), t.begin() + 3), want);
  // openvpn reads the user name from the first line and the password from the second. The space in
  // the password must survive.
  EXPECT_EQ(r.sb.read("/tmp/openvpncl/credentials"), "alice\ns3cr3t pass\n");
  EXPECT_EQ(r.sb.mode("/tmp/openvpncl/credentials"), 0600u);
  // Looks for the part before the space, which would also catch a password cut in two by the
  // shell.
  EXPECT_EQ(r.sb.trace().find("s3cr3t"), std::string::npos);
  std::string conf = r.sb.read("/tmp/openvpncl/openvpn.conf");
  EXPECT_NE(conf.find("dev tap1\n"), std::string::npos);
  EXPECT_NE(conf.find("auth-user-pass /tmp/openvpncl/credentials\n"), std::string::npos);
  // Static-key mode without a key falls back to the certificates, which
  // only a TLS client can use.
  EXPECT_NE(conf.find("\nclient\n"), std::string::npos);
  // The stop with the daemon running removes the kill switch.
  r.sb.add_process("openvpn");
  r.sb.add_fake("ip", kIpFake);
  r.sb.clear_trace();
  r.sb.service({"openvpn", "stop"});
  EXPECT_EQ(
      r.sb.trace_lines({"exec"}),
      (Lines{"exec ip route flush table 10", "exec ip rule delete from 0/0 to 0/0 table 10",
             "exec iptables -D FORWARD -o eth1 -j DROP", "exec /usr/bin/controlovpnwdog.sh 0"}));
  EXPECT_FALSE(r.sb.exists("/tmp/openvpncl/openvpn.conf"));
}

// In mode 2 the listed traffic leaves by the WAN and the rest uses the tunnel, so DNS for the
// listed sources is redirected to the provider's server.
TEST(OpenvpnClient, SplitDnsAndWanEscape) {
  Settings s = kPolicyClient;
  s["openvpncl_spbr"] = "2";
  s["openvpncl_splitdns"] = "1";
  s["openvpncl_route"] = "192.168.1.10\niif br1\ndport 443\n";
  s["wan_dns"] = "";
  // With wan_dns empty the servers come from here, and the redirections use the first of the two.
  s["wan_get_dns"] = "203.0.113.53 203.0.113.54";
  s["wan_proto"] = "disabled";
  Router r(s);
  r.sb.add_fake("ip", kIpFake);
  r.sb.service({"openvpn", "start"});
  std::string up = r.sb.read("/tmp/openvpncl/route-up.sh");
  // The protocol is filled in per rule, because iptables accepts --dport only together with a
  // protocol. Two sources and two protocols make four rules.
  const char* dnat = "-p %s --dport 53 -j DNAT --to 203.0.113.53";
  for (const char* src : {"-s 192.168.1.10", "-i br1"})
    for (const char* proto : {"udp", "tcp"}) {
      std::string rule = std::string(src) + " " + fmt::sprintf(dnat, proto);
      // Each redirection is written in pairs: the insert goes to the firewall script, and the
      // matching delete to the list that route-down runs.
      EXPECT_NE(up.find("  echo \"iptables -t nat -I PREROUTING " + rule +
                        "\" | add /tmp/openvpncl_fw.sh\n"),
                std::string::npos)
          << rule;
      EXPECT_NE(up.find("  echo \"iptables -t nat -D PREROUTING " + rule + "\" | add /tmp/OVPNDEL\n"),
                std::string::npos)
          << rule;
    }
  // Mode 2: the tunnel's servers do not replace the resolver file.
  EXPECT_NE(up.find("  for d in $vpn_dns; do echo \"nameserver $d\"; done | put /tmp/resolv.dnsmasq\n"),
            std::string::npos);
  // A port without a protocol becomes two rules, tcp and udp. The chain's creation may fail
  // quietly when it exists already, and the jump is deleted before it is inserted so that it stays
  // single.
  EXPECT_NE(up.find("add /tmp/openvpncl_fw.sh << EOF\niptables -N vpn-pbr 2>/dev/null\n"
                    "iptables -A vpn-pbr -s 192.168.1.10 -j ACCEPT\n"
                    "iptables -A vpn-pbr -i br1 -j ACCEPT\n"
                    "iptables -A vpn-pbr -p tcp --dport 443 -j ACCEPT\n"
                    "iptables -A vpn-pbr -p udp --dport 443 -j ACCEPT\n"
                    "iptables -D FORWARD -i br0 -o $(get_wanface) -j vpn-pbr 2>/dev/null\n"
                    "iptables -I FORWARD -i br0 -o $(get_wanface) -j vpn-pbr\nEOF\n"),
            std::string::npos)
      << up;
  std::string down = r.sb.read("/tmp/openvpncl/route-down.sh");
  // The order is forced by iptables: a chain can be removed only when nothing jumps to it and it
  // is empty, so the jump goes first, then the rules, then the chain.
  EXPECT_NE(down.find("if own /tmp/OVPNDEL; then sh /tmp/OVPNDEL; fi\nrm -f /tmp/OVPNDEL\n"
                      "iptables -D FORWARD -i br0 -o $(get_wanface) -j vpn-pbr\n"
                      "iptables -F vpn-pbr\niptables -X vpn-pbr\n"),
            std::string::npos)
      << down;
  // Without a WAN (access-point mode) the escape matches LAN traffic.
  EXPECT_NE(r.sb.trace().find("log openvpn: Router is not in Gateway mode"), std::string::npos);
}

// A generated script with its router paths moved into the sandbox, at
// $ROOT/tmp/run.sh, and a directory of stand-ins for `commands`, each
// writing its words into $ROOT/cmds. Returns that directory.
std::string runnable(const qntest::Sandbox& sb, const std::string& script,
                     const std::vector<std::string>& commands) {
  std::string root = sb.root();
  std::string text;
  for (const auto& l : qntest::lines(sb.read(script))) {
    std::string x = l;
    // The search resumes behind the path just moved. With a root of 2 characters and a match at 0,
    // "/tmp/" now starts at 2 and ends at 7, which is 0 + 2 + 5. Resuming earlier would find the
    // same path again and never finish.
    for (size_t at = x.find("/tmp/"); at != std::string::npos;
         at = x.find("/tmp/", at + root.size() + 5))
      x.insert(at, root);
    text += x + "\n";
  }
  sb.write("/tmp/run.sh", text, 0700);
  std::string bin = root + "/fakebin";
  sys::mkdir_p(bin);
  for (const auto& c : commands)
    sb.write("/fakebin/" + c, "#!/bin/sh\necho \"$0 $*\" >> " + root + "/cmds\n", 0755);
  return bin;
}

// The DNS part of route-up runs for real: the pushed servers become the
// resolver file, and a server pushing a hostile value gets nowhere.
TEST(OpenvpnClient, PushedDnsServersAreCheckedWhenRouteUpRuns) {
  Router r({{"openvpncl_enable", "1"},
            {"openvpncl_remoteip", "198.51.100.7"},
            {"openvpncl_mit", "0"},
            {"openvpncl_nat", "0"}});
  r.sb.service({"openvpn", "start"});
  std::string root = r.sb.root();
  // The provider's resolver file has to exist beforehand, since route-up is expected to set it
  // aside under the _isp name.
  r.sb.write("/tmp/resolv.dnsmasq", "nameserver 203.0.113.53\n");
  std::string bin =
      runnable(r.sb, "/tmp/openvpncl/route-up.sh", {"ip", "nvram", "logger", "iptables"});
  // openvpn hands pushed options to its scripts as foreign_option_1, foreign_option_2 and so on.
  // The single quotes keep the shell started here from expanding $(reboot), so the script receives
  // the text as pushed.
  std::string cmd = "env PATH=" + bin +
                    ":/usr/bin:/bin dev=tun1 route_vpn_gateway=10.8.0.1 "
                    "foreign_option_1='dhcp-option DNS 10.8.0.1' "
                    "foreign_option_2='dhcp-option DNS 1.1.1.1;reboot' "
                    "foreign_option_3='dhcp-option DNS $(reboot)' "
                    "foreign_option_4='dhcp-option DNS 10.8.0.2' sh " +
                    root + "/tmp/run.sh";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(r.sb.read("/tmp/resolv.dnsmasq"), "nameserver 10.8.0.1\nnameserver 10.8.0.2\n");
  EXPECT_EQ(r.sb.read("/tmp/resolv.dnsmasq_isp"), "nameserver 203.0.113.53\n");
  std::string cmds = qntest::host_file(root + "/cmds");
  EXPECT_NE(cmds.find("/nvram set openvpn_get_dns=10.8.0.1 10.8.0.2\n"), std::string::npos) << cmds;
  EXPECT_NE(cmds.find("/ip route add 10.8.0.1 via 10.8.0.1 dev tun1\n"), std::string::npos) << cmds;
  EXPECT_EQ(cmds.find("reboot"), std::string::npos) << cmds;
}

// Split DNS in policy mode 1 with three pushed servers: route-up runs in a
// namespace of the test with the real iptables, the kernel takes every
// source's redirection to the first server, the firewall script (which
// the firewall build runs again) loads whole through iptables-restore,
// and the undo list removes what was added.
TEST(OpenvpnClient, SplitDnsRedirectionsLoadIntoTheKernel) {
  qntest::NetNs ns;
  if (!ns.skip_reason().empty()) GTEST_SKIP() << ns.skip_reason();
  Router r({{"openvpncl_enable", "1"},
            {"openvpncl_remoteip", "198.51.100.7"},
            {"openvpncl_spbr", "1"},
            {"openvpncl_splitdns", "1"},
            {"openvpncl_route", "192.168.1.50\n192.168.1.64/26\niif br1\n"}});
  r.sb.add_fake("ip", kIpFake);
  r.sb.service({"openvpn", "start"});
  std::string root = r.sb.root();
  std::string bin = runnable(r.sb, "/tmp/openvpncl/route-up.sh", {"nvram", "logger"});
  std::string out;
  ns.script("env PATH=" + bin +
                ":/usr/sbin:/usr/bin:/sbin:/bin dev=tun1 route_vpn_gateway=10.8.0.1 "
                "ifconfig_local=10.8.0.2 ifconfig_netmask=255.255.255.0 "
                "foreign_option_1='dhcp-option DNS 10.8.0.53' "
                "foreign_option_2='dhcp-option DNS 10.8.0.54' "
                "foreign_option_3='dhcp-option DNS 10.8.0.55' sh " +
                root + "/tmp/run.sh",
            &out);
  // Reads the rules back from the kernel, in order, so that comparing two results checks number,
  // content and sequence.
  auto dnat_rules = [&ns] {
    Lines kept;
    for (const auto& l : qntest::lines(ns.save("nat")))
      if (l.find("DNAT") != std::string::npos) kept.push_back(l);
    return kept;
  };
  Lines added = dnat_rules();
  // Three sources times two protocols. It ends the test on a mismatch, as the loop below would
  // pass on an empty list.
  ASSERT_EQ(added.size(), 6u) << out;
  for (const auto& l : added)
    EXPECT_NE(l.find("--dport 53 -j DNAT --to-destination 10.8.0.53"), std::string::npos) << l;
  // The firewall build runs the firewall script again, also while the
  // rules are in place: they stay one of each, which the undo list removes.
  ns.exec("sh " + root + "/tmp/openvpncl_fw.sh", &out);
  EXPECT_EQ(dnat_rules(), added) << out;
  ns.exec("sh " + root + "/tmp/OVPNDEL", &out);
  EXPECT_EQ(dnat_rules(), Lines{}) << out;
  // The redirections of the firewall script as one rule file.
  std::string rules = "*nat\n";
  // Sixteen characters are "iptables -t nat ", which a rule file does not carry; the "-I
  // PREROUTING ..." that remains is valid there under the *nat heading.
  for (const auto& l : qntest::lines(r.sb.read("/tmp/openvpncl_fw.sh")))
    if (l.rfind("iptables -t nat -I PREROUTING ", 0) == 0) rules += l.substr(16) + "\n";
  rules += "COMMIT\n";
  std::string err;
  EXPECT_EQ(ns.restore(rules, &err), 0) << rules << err;
  // The table was empty before the restore, so equality shows that the rule file alone rebuilds
  // what the scripts had added.
  EXPECT_EQ(dnat_rules(), added);
}

}  // namespace
