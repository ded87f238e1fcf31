// The PPTP server: /tmp/pptpd from the settings and the daemon pptpd,
// which runs one pppd per session with the options written here.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "platform/conffile.h"
#include "platform/inet.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "vpn/ppp_session.h"
#include "vpn/vpn.h"
#include "wan/pppmodules.h"

namespace {

// Runs the PPTP server: it turns nvram settings into the files under /tmp/pptpd and launches
// pptpd, which hands each session to a pppd using the options file. The ip-up and ip-down scripts
// written here do the work of a session: firewall rules, the list of connected clients and the
// per-peer totals. A start first stops the old server, which saves the totals, and then reads them
// back, so the order of those steps keeps the counts across a restart. The daemon comes last, when
// its files are in place.
constexpr const char* kTag = "pptpd";

// Set by a start in this process when the peer database lives on
// persistent storage.
bool g_peer_db_on_flash = false;

// Builds the pppd options for every session. Optional values that are unset or refused give no
// line. The scripts and the secrets file are named by path, so these names must match those used
// by write_scripts() and write_chap_secrets().
bool write_options() {
  ConfFile f("/tmp/pptpd/options.pptpd", 0644, kTag);
  f.dialect(kFirmwarePppd);
  if (nvram_matchi("pptpd_radius", 1))
    f.raw(
        "plugin radius.so\nplugin radattr.so\n"
        "radius-config-file /tmp/pptpd/radius/radiusclient.conf\n");
  f.raw(
      "lock\nname *\nnobsdcomp\nnodeflate\nauth\nrefuse-pap\nrefuse-eap\nrefuse-chap\n"
      "refuse-mschap\nrequire-mschap-v2\n");
  // The forced form rules out 40 and 56 bit keys, which leaves 128 bit, and refuses a session
  // without encryption. The other form lets a client go without.
  f.raw(nvram_matchi("pptpd_forcemppe", 1) ? "mppe required,stateless,no40,no56\n"
                                           : "mppe stateless\n");
  f.raw(
      "mppc\ndebug\nlogfd 2\nms-ignore-domain\nchap-secrets /tmp/pptpd/chap-secrets\n"
      "ip-up-script /tmp/pptpd/ip-up\nip-down-script /tmp/pptpd/ip-down\nproxyarp\n"
      "ipcp-accept-local\nipcp-accept-remote\nlcp-echo-failure 15\nlcp-echo-interval 4\n"
      "lcp-echo-adaptive\n");
  std::string mtu = val::setting(kTag, "pptpd_mtu", val::kUint16);
  std::string mru = val::setting(kTag, "pptpd_mru", val::kUint16);
  if (!mtu.empty()) f.line("mtu %s", mtu);
  if (!mru.empty()) f.line("mru %s", mru);
  // Unset stands for 0.0.0.0, "none".
  std::string wins = val::setting(kTag, "wan_wins", val::kIpv4);
  if (!wins.empty() && wins != "0.0.0.0") f.line("ms-wins %s", wins);
  for (const char* key : {"pptpd_wins1", "pptpd_wins2"}) {
    std::string w = val::setting(kTag, key, val::kIpv4);
    if (!w.empty()) f.line("ms-wins %s", w);
  }
  // With dnsmasq running, clients are sent to the router's own LAN address; otherwise they get the
  // upstream servers directly. Only IPv4 entries fit ms-dns.
  if (nvram_matchi("dnsmasq_enable", 1)) {
    std::string lan = val::setting(kTag, "lan_ipaddr", val::kIpv4);
    if (!lan.empty()) f.line("ms-dns %s", lan);
  } else {
    for (const auto& d : get_dns_list())
      if (val::ipv4(d)) f.line("ms-dns %s", d);
  }
  for (const char* key : {"pptpd_dns1", "pptpd_dns2"}) {
    std::string d = val::setting(kTag, key, val::kIpv4);
    if (!d.empty()) f.line("ms-dns %s", d);
  }
  if (nvram_matchi("ipv6_enable", 1)) f.raw("+ipv6\n");
  return f.write();
}

// Needs both a server and a secret: if either is unset or unusable, no RADIUS file is written. All
// checks come before the directory is made, so a refusal does not leave half a configuration.
void write_radius() {
  auto server = nvram_get("pptpd_radserver");
  auto secret = nvram_get("pptpd_radpass");
  if (!server || !secret) return;
  if (!val::kServer.ok(*server)) {
    val::refuse(kTag, "pptpd_radserver", val::kServer.what);
    return;
  }
  // The log gets only the rule that was broken, not the value, because the value is a password.
  if (!pppsrv::kSecretWord.ok(*secret)) {
    val::refuse(kTag, "pptpd_radpass", pppsrv::kSecretWord.what);
    return;
  }
  sys::private_dir("/tmp/pptpd/radius", 0744);
  ConfFile c("/tmp/pptpd/radius/radiusclient.conf", 0644, kTag);
  c.raw(
      "auth_order radius\nlogin_tries 4\nlogin_timeout 60\nradius_timeout 10\n"
      "nologin /etc/nologin\nservers /tmp/pptpd/radius/servers\ndictionary /etc/dictionary\n"
      "seqfile /var/run/radius.seq\nmapfile /etc/port-id-map\nradius_retries 3\n");
  std::string port =
      nvram_get("pptpd_radport") ? val::setting(kTag, "pptpd_radport", val::kUint16) : "radius";
  c.line("authserver %s:%s", *server, port.empty() ? "radius" : port);
  // The accounting server has no fallback name: without a valid port its line is left out.
  if (nvram_get("pptpd_acctport")) {
    std::string acct = val::setting(kTag, "pptpd_acctport", val::kUint16);
    if (!acct.empty()) c.line("acctserver %s:%s", *server, acct);
  }
  c.write();
  // The shared secret is kept apart from the configuration, in a file only its owner can read.
  ConfFile s("/tmp/pptpd/radius/servers", 0600, kTag);
  s.line("%s\t%s", *server, *secret);
  s.write();
}

bool pptpd_range(std::string_view s) { return val::word(s) && val::chars_in(s, ".,-"); }

void write_pptpd_conf() {
  ConfFile f("/tmp/pptpd/pptpd.conf", 0644, kTag);
  if (nvram_matchi("pptpd_bcrelay", 1)) {
    std::string lan = val::setting(kTag, "lan_ifname", val::kIfname);
    if (!lan.empty()) f.line("bcrelay %s", lan);
  }
  std::string conn = val::setting(kTag, "pptpd_conn", val::kUint16);
  if (!conn.empty()) f.line("connections %s", conn);
  // localip is the server's end of the links and remoteip the addresses handed to clients. pptpd
  // takes lists and ranges here, so the plain IPv4 check would turn good values away.
  std::string lip = val::setting(kTag, "pptpd_lip", pptpd_range, "an address list");
  std::string rip = val::setting(kTag, "pptpd_rip", pptpd_range, "an address list");
  if (!lip.empty()) f.line("localip %s", lip);
  if (!rip.empty()) f.line("remoteip %s", rip);
  f.write();
}

std::string lan_broadcast() {
  in_addr ip{};
  in_addr mask{};
  if (!val::ipv4(nvram_safe_get("lan_ipaddr")) || !val::netmask(nvram_safe_get("lan_netmask")))
    return {};
  inet_from_text(nvram_safe_get("lan_ipaddr"), &ip);
  inet_from_text(nvram_safe_get("lan_netmask"), &mask);
  return inet_to_text(inet_bcastaddr_of(inet_netaddr_of(ip, mask), mask));
}

// The session's firewall rules; "-I" in ip-up, "-D" in ip-down.
void session_rules(ConfFile& f, const char* op, const std::string& bcast) {
  // The text must be the same for both values of op, since iptables deletes only a rule that
  // matches exactly. The broadcast address is fixed when the scripts are written, so a new LAN
  // address needs a restart of the server.
  f.line("iptables %s INPUT -i \"$1\" -j ACCEPT", op);
  f.line("iptables %s FORWARD -i \"$1\" -j ACCEPT", op);
  if (!bcast.empty())
    f.line(
        "iptables -t nat %s PREROUTING -i \"$1\" -p udp -m udp --sport 9 -j DNAT "
        "--to-destination %s",
        op, bcast);
}

void write_scripts(const std::string& bcast) {
  std::string own = nvram_safe_get("pptpd_ipdown_script");
  bool radius = nvram_matchi("pptpd_radius", 1);
  {
    ConfFile f("/tmp/pptpd/ip-up", 0744, kTag);
    f.raw("#!/bin/sh\n");
    // Has to come before the lines that use add, own and put, which are not ordinary commands.
    f.raw(fixed_name_functions("/tmp/pptpd"));
    f.raw("startservice set_routes -f\n");
    // One line per session: process, interface, peer address, pppd's ipparam and peer name. The
    // process number comes first because ip-down looks for it there. The values are arguments of
    // printf, not part of its format, so a "%" in a name stays a "%".
    f.raw(
        "printf '%s %s %s %s %s\\n' \"$PPPD_PID\" \"$1\" \"$5\" \"$6\" \"$PEERNAME\" | "
        "add /tmp/pptp_connected\n");
    session_rules(f, "-I", bcast);
    // The owner's own script text.
    if (!own.empty()) f.verbatim(own + "\n");
    if (radius) pppsrv::radius_rate_limits(f);
    f.write();
  }
  {
    ConfFile f("/tmp/pptpd/ip-down", 0744, kTag);
    f.raw("#!/bin/sh\n");
    f.raw(fixed_name_functions("/tmp/pptpd"));
    // Drops this session's line and keeps the others. Appending "" forces awk to compare as text;
    // as numbers, "1e2" and "100" would be equal, which matters for the peer names below.
    f.raw(
        "{ if own /tmp/pptp_connected; then awk -v pid=\"$PPPD_PID\" '$1 \"\" != pid \"\"' "
        "/tmp/pptp_connected; fi; } | put /tmp/pptp_connected\n");
    // The totals: the peer's line replaced by one with this session added
    // (byte counts in whole kilobytes per session).
    f.raw(
        "{ if own /tmp/pptp_peer.db; then cat /tmp/pptp_peer.db; fi; } | "
        "awk 'function n(v) { return v ~ /^[0-9]+$/ ? v : 0 }\n"
        "  BEGIN { p = ENVIRON[\"PEERNAME\"] }\n"
        "  $1 \"\" == p \"\" { t = $2; s = $3; r = $4; next }\n"
        "  { print }\n"
        "  END { printf \"%s %.0f %.0f %.0f\\n\", p, t + n(ENVIRON[\"CONNECT_TIME\"]),\n"
        "        s + int(n(ENVIRON[\"BYTES_SENT\"]) / 1024), r + int(n(ENVIRON[\"BYTES_RCVD\"]) / "
        "1024) }'"
        " | put /tmp/pptp_peer.db\n");
    session_rules(f, "-D", bcast);
    if (!own.empty()) f.verbatim(own + "\n");
    if (radius) f.raw("tc qdisc del root dev \"$1\"\ntc qdisc del ingress dev \"$1\"\n");
    f.write();
  }
}

// Each line of pptpd_auth is an account: client, server, secret and
// optionally addresses, each one word.
void write_chap_secrets() {
  // Mode 0600, since the accounts hold passwords in plain text.
  ConfFile f("/tmp/pptpd/chap-secrets", 0600, kTag);
  std::string auth = nvram_safe_get("pptpd_auth");
  for (std::string_view raw : split_lines(auth)) {
    auto words = foreach_words(raw);
    if (words.empty()) continue;
    // Client, server and secret are the least an account can have. One bad word drops the whole
    // line, because leaving out just that word would move the others into the wrong columns.
    bool ok = words.size() >= 3;
    for (const auto& w : words) ok = ok && pppsrv::secret_word(w);
    if (!ok) {
      // The line holds a password: it is not repeated in the log.
      val::refuse(kTag, "pptpd_auth", "accounts of one-word fields (an account was left out)");
      continue;
    }
    std::string line;
    // The words are joined again with single blanks: "anna   *  pw1" is written as "anna * pw1".
    for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
    f.line("%s", line);
  }
  f.write();
}

}  // namespace

// stop_pptpd() must run before the totals are copied from flash, as it is what saves the current
// ones there; the other way round a restart would bring back old counts.
int start_pptpd() {
  if (!nvram_matchi("pptpd_enable", 1)) return 0;
  stop_pptpd();
  if (ppp_peer_db_persistent()) g_peer_db_on_flash = true;
  insmod("gre");
  insmod("pptp");
  sys::mkdir_p("/jffs/etc", 0700);
  sys::mkdir_p("/jffs/etc/pptpd", 0700);
  // Copied by the program: cp would write through a link at the name.
  if (g_peer_db_on_flash)
    if (auto db = sys::read_file("/jffs/etc/pptpd/pptp_peer.db"))
      sys::write_file("/tmp/pptp_peer.db", *db);
  // Made before the writers run, since all their files lie in it.
  sys::private_dir("/tmp/pptpd", 0744);
  write_options();
  if (nvram_matchi("pptpd_radius", 1)) write_radius();
  write_pptpd_conf();
  write_scripts(lan_broadcast());
  write_chap_secrets();
  start_pppmodules();
  log_eval_va("pptpd", "-c", "/tmp/pptpd/pptpd.conf", "-o", "/tmp/pptpd/options.pptpd");
  return 0;
}

// The daemons are stopped before the totals are copied. The list of connected clients is simply
// removed: it describes sessions of the server that has ended.
int stop_pptpd() {
  stop_process("pptpd", "pptp server");
  stop_process("bcrelay", "pptp broadcast relay");
  sys::remove("/tmp/pptp_connected");
  // A stop run on its own is a process of its own: it asks the store again
  // rather than lose the totals at the next reboot.
  if (g_peer_db_on_flash || ppp_peer_db_persistent())
    if (auto db = sys::read_trusted("/tmp/pptp_peer.db"))
      sys::write_file("/jffs/etc/pptpd/pptp_peer.db", *db);
  qn_loginfo(kTag, "daemon successfully stopped\n");
  return 0;
}

int pptpd_main(int argc, char** argv) {
  // A missing argument becomes "", which matches neither word and ends in the usage text.
  std::string_view arg = argc > 1 && argv[1] != nullptr ? argv[1] : "";
  // "restart" contains "start" and so lands here too, which is right because start_pptpd() stops
  // the old server itself.
  if (arg.find("start") != std::string_view::npos) {
    start_pptpd();
    return 0;
  }
  if (arg.find("stop") != std::string_view::npos) {
    stop_pptpd();
    return 0;
  }
  std::fprintf(stderr, "usage: poptop [start|stop|restart]\n");
  return 22;
}
