// The PPPoE server (/tmp/pppoeserver and the daemon pppoe-server, one pppd
// per session) and the PPPoE relay.
#include <string>

#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "vpn/ppp_session.h"
#include "vpn/vpn.h"
#include "wan/pppmodules.h"

namespace {

// Runs a PPPoE server, with a pppd for each session, and a PPPoE relay, both driven by nvram
// settings. A start writes the pppd options, then either the account file or the RADIUS client
// files, then the ip-up and ip-down scripts, and launches the daemon last because sessions depend
// on all of them. Those scripts open and close the firewall and call the record commands, so the
// session list and the totals change without this process. A stop saves the totals to persistent
// storage where there is some. Settings are fixed into the files as they are written, so a change
// needs a new start.
constexpr const char* kTag = "pppoeserver";
constexpr const char* kDir = "/tmp/pppoeserver";

// Selects between local accounts and RADIUS. The options, the secrets and the scripts all ask
// here, so that pppd is never pointed at a file the start did not choose to write.
bool radius() { return nvram_matchi("pppoeradius_enabled", 1); }
// A backup RADIUS server counts only when it is an address other than
// 0.0.0.0, the form of "none".
bool has_backup() {
  std::string b = nvram_safe_get("pppoeserver_authserverip_backup");
  return !b.empty() && b != "0.0.0.0";
}

// Writes the options that hold for both account sources; write_options() adds the rest. An
// optional value that is unset or refused comes back empty and its line is left out, which leaves
// pppd its own default.
void write_pppoeserver_options(ConfFile& f) {
  // Each compression is turned off only when its setting matches 0. The 12 is a size in bits: for
  // deflate, a window of 2^12 = 4096 bytes.
  f.raw(nvram_matchi("pppoeserver_bsdcomp", 0) ? "nobsdcomp\n" : "bsdcomp 12\n");
  f.raw(nvram_matchi("pppoeserver_deflate", 0) ? "nodeflate\n" : "deflate 12\n");
  f.raw(nvram_matchi("pppoeserver_lzs", 0) ? "nolzs\n" : "lzs\n");
  f.raw(nvram_matchi("pppoeserver_mppc", 0) ? "nomppc\n" : "mppc\n");
  f.raw(nvram_matchi("pppoeserver_encryption", 1) ? "require-mppe-128\n" : "nomppe\n");
  // Clients must log in with MS-CHAPv2. That exchange also yields the keys MPPE needs; a PAP or
  // plain CHAP login would leave require-mppe-128 without any.
  f.raw(
      "auth\nrefuse-eap\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nrequire-mschap-v2\nnopcomp\n"
      "default-mru\n");
  std::string mtu = val::setting(kTag, "pppoeserver_mtu", val::kUint16);
  std::string mru = val::setting(kTag, "pppoeserver_mru", val::kUint16);
  if (!mtu.empty()) f.line("mtu %s", mtu);
  if (!mru.empty()) f.line("mru %s", mru);
  f.raw(
      "default-asyncmap\nnoipdefault\ndefaultroute\nnetmask 255.255.255.255\n"
      "ip-up-script /tmp/pppoeserver/ip-up.sh\nip-down-script /tmp/pppoeserver/ip-down.sh\n"
      "lcp-echo-adaptive\n");
  std::string interval = val::setting(kTag, "pppoeserver_lcpechoint", val::kUint16);
  std::string failure = val::setting(kTag, "pppoeserver_lcpechofail", val::kUint16);
  if (!interval.empty()) f.line("lcp-echo-interval %s", interval);
  if (!failure.empty()) f.line("lcp-echo-failure %s", failure);
  f.raw("lcp-echo-adaptive\n");
  // The range check has no ready-made kind, so it is given here with the text for the log. Nine
  // digits at most keep the number within a 32-bit integer.
  std::string idle = val::setting(
      kTag, "pppoeserver_idle", [](std::string_view s) { return val::in_range(s, 0, 999999999); },
      "a number of seconds");
  if (!idle.empty()) f.line("idle %s", idle);
  // On br0 the clients may hold addresses of the LAN itself. proxyarp makes the router answer ARP
  // for them, without which LAN hosts could not reach a client that seems to be on their own
  // segment.
  f.raw(nvram_match("pppoeserver_interface", "br0") ? "proxyarp\nktune\n" : "noktune\n");
  // Unset stands for 0.0.0.0, "none".
  std::string wins = val::setting(kTag, "wan_wins", val::kIpv4);
  if (!wins.empty() && wins != "0.0.0.0") f.line("ms-wins %s", wins);
  for (const auto& d : get_dns_list())
    if (val::ipv4(d)) f.line("ms-dns %s", d);
}

// The directory has to exist before the file is written, and write_chap_secrets() relies on it
// too. The options may be readable by everyone because they only name the file with the passwords.
bool write_options() {
  sys::private_dir(kDir, 0755);
  ConfFile f("/tmp/pppoeserver/pppoe-server-options", 0644, kTag);
  f.dialect(kFirmwarePppd);
  write_pppoeserver_options(f);
  if (!radius())
    f.raw("chap-secrets /tmp/pppoeserver/chap-secrets\n");
  else
    f.raw(
        "login\nplugin radius.so\nplugin radattr.so\n"
        "radius-config-file /tmp/pppoeserver/radius/radiusclient.conf\n");
  return f.write();
}

// Entries "user:password:address:on" of pppoeserver_chaps.
void write_chap_secrets() {
  // Mode 0600, since the file holds passwords in plain text.
  ConfFile f("/tmp/pppoeserver/chap-secrets", 0600, kTag);
  for (const auto& entry : foreach_words(nvram_safe_get("pppoeserver_chaps"))) {
    // An entry that is too long or has fewer than four fields is skipped without a log line, like
    // one that is switched off or has an empty field. Only an entry with unusable contents is
    // reported.
    if (entry.size() > 255 || getentrycount(entry) < 4) continue;
    std::string user = getentrybyidx(entry, 0);
    std::string pass = getentrybyidx(entry, 1);
    std::string addr = getentrybyidx(entry, 2);
    if (getentrybyidx(entry, 3) != "on") continue;
    if (user.empty() || pass.empty() || addr.empty()) continue;
    if (!pppsrv::account_user(user) || !pppsrv::account_password(pass) ||
        (addr != "0.0.0.0" && !val::ipv4(addr))) {
      // The entry holds a password: it is not repeated in the log.
      val::refuse(kTag, "pppoeserver_chaps",
                  "accounts of one-word fields, a user other than * and a password not starting "
                  "with @ (an account was left out)");
      continue;
    }
    f.line("%s * %s %s", user, pass, addr == "0.0.0.0" ? "*" : addr);
  }
  f.write();
}

// Writes the client configuration and, apart from it, the shared keys: the first is readable by
// everyone, the second only by its owner. The configuration names the servers file by its full
// path, so the two paths must change together.
void write_radius() {
  sys::private_dir("/tmp/pppoeserver/radius", 0755);
  ConfFile c("/tmp/pppoeserver/radius/radiusclient.conf", 0644, kTag);
  c.raw(
      "auth_order\tradius\nlogin_tries\t4\nlogin_timeout\t60\nnologin\t/etc/nologin\n"
      "issue\t/etc/issue\nservers\t/tmp/pppoeserver/radius/servers\ndictionary\t/etc/dictionary\n"
      "login_radius\t/usr/local/sbin/login.radius\nseqfile\t/var/run/radius.seq\n"
      "mapfile\t/etc/port-id-map\ndefault_realm\nradius_timeout\t10\nradius_retries\t3\n"
      "login_local\t/bin/login\n");
  std::string server = val::setting(kTag, "pppoeserver_authserverip", val::kServer);
  std::string auth = val::setting(kTag, "pppoeserver_authserverport", val::kUint16);
  std::string acct = val::setting(kTag, "pppoeserver_acctserverport", val::kUint16);
  std::string backup =
      has_backup() ? val::setting(kTag, "pppoeserver_authserverip_backup", val::kServer) : "";
  std::string bauth = val::setting(kTag, "pppoeserver_authserverport_backup", val::kUint16);
  std::string bacct = val::setting(kTag, "pppoeserver_acctserverport_backup", val::kUint16);
  if (!backup.empty()) {
    c.line("authserver %s:%s, %s:%s", server, auth, backup, bauth);
    c.line("acctserver %s:%s, %s:%s", server, acct, backup, bacct);
  } else {
    c.line("authserver %s:%s", server, auth);
    c.line("acctserver %s:%s", server, acct);
  }
  c.write();
  ConfFile s("/tmp/pppoeserver/radius/servers", 0600, kTag);
  std::string key = val::setting(kTag, "pppoeserver_sharedkey", pppsrv::kSecretWord);
  // A key is written only together with its server. A line with either part missing would shift
  // the columns.
  if (!server.empty() && !key.empty()) s.line("%s %s", server, key);
  std::string bkey = val::setting(kTag, "pppoeserver_sharedkey_backup", pppsrv::kSecretWord);
  if (!backup.empty() && !bkey.empty()) s.line("%s %s", backup, bkey);
  s.write();
}

// The op is "-I" in ip-up and "-D" in ip-down. iptables deletes a rule by its exact text, so both
// scripts must take the rules from here.
void forward_rules(ConfFile& f, const char* op) {
  f.line("iptables %s FORWARD -i \"$1\" -j ACCEPT", op);
  f.line("iptables %s FORWARD -o \"$1\" -j ACCEPT", op);
}

// Both scripts are written in one pass from the same settings, so what ip-up inserts is what
// ip-down deletes. In them pppd passes the interface as $1 and the peer's address as $5.
void write_pppoeserver_scripts() {
  bool filter = nvram_match("filter", "on");
  {
    ConfFile f("/tmp/pppoeserver/ip-up.sh", 0700, kTag);
    f.raw("#!/bin/sh\n");
    if (filter) f.raw("iptables -I INPUT -i \"$1\" -j ACCEPT\n");
    // With the WAN itself on PPP the session scripts add per-interface
    // rules instead of the wildcard ones: "ppp+" would take in the WAN's
    // own link.
    if (wan_protocol().ppp) forward_rules(f, "-I");
    // The order is that of addpppoeconnected: process, interface, address, peer. The quotes keep
    // an odd peer name one argument. ip-down finds the record again by the process number.
    f.raw("addpppoeconnected \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\"\n");
    if (radius()) pppsrv::radius_rate_limits(f);
    f.write();
  }
  {
    // Adds the finished session to the peer's totals. A stored line of 600 seconds, 1000 sent and
    // 2000 received plus a session of 60, 500 and 700 gives "660 1500 2700". $sums stands unquoted
    // on purpose, so that it splits into the three numbers addpppoetime expects. A missing or
    // non-numeric value counts as 0.
    ConfFile f("/tmp/pppoeserver/ip-down.sh", 0700, kTag);
    f.raw("#!/bin/sh\n");
    f.raw("delpppoeconnected \"$PPPD_PID\" \"$PEERNAME\"\n");
    // The peer's totals (its line ends with the name) plus this session.
    f.raw(
        "sums=$(cat /tmp/pppoe_peer.db 2>/dev/null | awk -F '\\t\\t' "
        "'function n(v) { return v ~ /^[0-9]+$/ ? v : 0 }\n"
        "  BEGIN { p = ENVIRON[\"PEERNAME\"] }\n"
        "  $NF \"\" == p \"\" { t = $1; s = $2; r = $3 }\n"
        "  END { printf \"%.0f %.0f %.0f\\n\", n(t) + n(ENVIRON[\"CONNECT_TIME\"]),\n"
        "        n(s) + n(ENVIRON[\"BYTES_SENT\"]), n(r) + n(ENVIRON[\"BYTES_RCVD\"]) }')\n"
        "addpppoetime \"$PEERNAME\" $sums\n");
    if (wan_protocol().ppp) forward_rules(f, "-D");
    if (filter) f.raw("iptables -D INPUT -i \"$1\" -j ACCEPT\n");
    if (radius()) f.raw("tc qdisc del root dev \"$1\"\ntc qdisc del dev \"$1\" ingress\n");
    f.write();
  }
  // Brings back the totals saved by an earlier stop. This happens before the daemon runs, so the
  // first session to end already adds to them.
  if (ppp_peer_db_persistent()) {
    sys::mkdir_p("/jffs/etc", 0700);
    sys::mkdir_p("/jffs/etc/pppoeserver", 0700);
    // Copied by the program: cp would write through a link at the name.
    if (auto db = sys::read_file("/jffs/etc/pppoeserver/pppoe_peer.db"))
      sys::write_file("/tmp/pppoe_peer.db", *db);
  }
}

}  // namespace

int start_pppoeserver() {
  if (!nvram_matchi("pppoeserver_enabled", 1)) return 0;
  write_options();
  if (!radius())
    write_chap_secrets();
  else
    write_radius();
  write_pppoeserver_scripts();
  // Without PPP on the WAN one pair of wildcard rules serves every session, and the scripts add no
  // FORWARD rules. stop_pppoeserver() makes the same test to take the pair out.
  if (!wan_protocol().ppp) {
    eval_va("/usr/sbin/iptables", "-I", "FORWARD", "-i", "ppp+", "-j", "ACCEPT");
    eval_va("/usr/sbin/iptables", "-I", "FORWARD", "-o", "ppp+", "-j", "ACCEPT");
  }
  start_pppmodules();
  std::string ifname = val::setting(kTag, "pppoeserver_interface", val::kIfname);
  if (ifname.empty()) return 0;
  // The server's own address on the chosen interface: br0 uses lan_ipaddr, while an interface such
  // as vlan5 uses the key vlan5_ipaddr.
  std::string local = ifname == "br0"
                          ? val::setting(kTag, "lan_ipaddr", val::kIpv4)
                          : val::setting(kTag, (ifname + "_ipaddr").c_str(), val::kIpv4);
  std::string limit = val::setting(kTag, "pppoeserver_sessionlimit", val::kUint16);
  std::string count = val::setting(kTag, "pppoeserver_clcount", val::kUint16);
  std::string pool = val::setting(kTag, "pppoeserver_pool", val::kIpv4);
  log_eval_va("pppoe-server", "-k", "-I", ifname, "-L", local, "-i", "-x", limit, "-N", count, "-R",
              pool, "-X", "/var/run/pppoeserver.pid");
  return 0;
}

int stop_pppoeserver() {
  // A zero from stop_process ends the stop here, so the steps below run only after a nonzero
  // result.
  if (stop_process("pppoe-server", "daemon") == 0) return 0;
  for (const char* f : {"/tmp/pppoe_connected", "/tmp/pppoeserver/radius/radiusclient.conf",
                        "/tmp/pppoeserver/radius/servers", "/tmp/pppoeserver/ip-up.sh",
                        "/tmp/pppoeserver/ip-down.sh", "/tmp/pppoeserver/pppoe-server-options"})
    sys::remove(f);
  if (ppp_peer_db_persistent()) {
    sys::mkdir_p("/jffs/etc", 0700);
    sys::mkdir_p("/jffs/etc/pppoeserver", 0700);
    // Only the program's own totals go to the flash.
    if (auto db = sys::read_trusted("/tmp/pppoe_peer.db"))
      sys::write_file("/jffs/etc/pppoeserver/pppoe_peer.db", *db);
  }
  if (!wan_protocol().ppp) {
    eval_va("/usr/sbin/iptables", "-D", "FORWARD", "-i", "ppp+", "-j", "ACCEPT");
    eval_va("/usr/sbin/iptables", "-D", "FORWARD", "-o", "ppp+", "-j", "ACCEPT");
  }
  return 0;
}

// Stops first, before the setting is looked at, so that switching the relay off takes effect and a
// second start does not leave two relays running.
int start_pppoerelay() {
  stop_pppoerelay();
  if (!nvram_matchi("pppoerelay_enable", 1)) return 0;
  // The interface from getSTA() goes before wan_ifname. With neither there is no server side to
  // relay to, and nothing is started.
  std::string wan = getSTA();
  if (wan.empty()) wan = val::setting(kTag, "wan_ifname", val::kIfname);
  if (wan.empty()) return 0;
  log_eval_va("pppoe-relay", "-S", wan, "-C", "br0");
  return 0;
}

int stop_pppoerelay() {
  stop_process("pppoe-relay", "daemon");
  return 0;
}
