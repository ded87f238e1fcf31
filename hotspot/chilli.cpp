// The hotspot gateway daemon chilli: its tunnel hooks, the owner's hooks on
// persistent storage, the configuration of the plain profile (chilli_*) or
// of the hotspot operator's profile (hotss_*), and the daemon itself.
#include <cstdio>
#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "hotspot/hotspot.h"
#include "hotspot/checked.h"
#include "lan/hwaddr.h"
#include "platform/conffile.h"
#include "platform/hash.h"
#include "platform/netif.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "vpn/vpn.h"

namespace {

using hotspot::kChilliTag;

constexpr const char* kDir = "/tmp/chilli";
constexpr const char* kIpUp = "/tmp/chilli/ip-up.sh";
constexpr const char* kIpDown = "/tmp/chilli/ip-down.sh";
constexpr const char* kPlainConf = "/tmp/chilli/chilli.conf";
constexpr const char* kOperatorConf = "/tmp/chilli/hotss.conf";
constexpr const char* kLocalUsers = "/tmp/chilli/fonusers.local";
constexpr const char* kStateDir = "/var/run/chilli1";
constexpr const char* kConUp = "/jffs/etc/chilli/con-up.sh";
constexpr const char* kConDown = "/jffs/etc/chilli/con-down.sh";

// The hotspot operator's fixed values: its servers, the DNS domain of its
// clients, the payment provider its portal sends clients to, the walled
// garden and the SSID its access points carry. The device-management
// server is the one the scheduler's check-in job calls (hotss_checkin_host).
constexpr const char* kOperatorRadius1 = "radius1.hotspot.example.net";
constexpr const char* kOperatorRadius2 = "radius2.hotspot.example.net";
constexpr const char* kOperatorPortal = "portal.hotspot.example.net";
constexpr const char* kOperatorDomain = "guest.hotspot.example.net";
constexpr const char* kPaymentHost = "pay.payments.example.com";
constexpr const char* kWalledGarden[] = {
    "payments.example.com,paymentobjects.example.com",
    "checkout.example.org,secure.checkout.example.org",
    "adtrack.example.com,hotspot.example.net",
};
constexpr const char* kOperatorSsidPrefix = "HotspotNet";
// The operator's name in the launch report.
constexpr const char* kOperatorTag = "hotspotnet";

bool usable(const std::string& addr) { return !addr.empty() && addr != "0.0.0.0"; }

// The first two usable servers of a DNS list setting as "dns1"/"dns2"
// lines; false when the list gives none.
bool dns_list(ConfFile& f, const char* key) {
  std::vector<std::string> servers;
  for (const auto& w : foreach_words(nvram_safe_get(key))) {
    if (servers.size() == 2) break;
    if (w == "0.0.0.0") continue;
    if (w.size() > 64 || !val::ipv4(w)) {
      val::refuse_entry(kChilliTag, key, w, val::kIpv4);
      continue;
    }
    servers.push_back(w);
  }
  for (size_t i = 0; i < servers.size(); ++i) f.line("dns%d %s", static_cast<int>(i + 1), servers[i]);
  return !servers.empty();
}

void dns_pair(ConfFile& f, const char* first, const char* second) {
  std::string a = val::setting(kChilliTag, first, val::kIpv4);
  std::string b = val::setting(kChilliTag, second, val::kIpv4);
  if (usable(a)) f.line("dns1 %s", a);
  if (usable(b)) f.line("dns2 %s", b);
}

void dns_lines_operator(ConfFile& f) {
  if (dns_list(f, "wan_get_dns") || dns_list(f, "wan_dns")) return;
  if (usable(val::setting(kChilliTag, "sv_localdns", val::kIpv4)))
    dns_pair(f, "sv_localdns", "altdns1");
}

void dns_lines_plain(ConfFile& f) {
  if (usable(val::setting(kChilliTag, "chilli_dns1", val::kIpv4))) {
    dns_pair(f, "chilli_dns1", "sv_localdns");
    return;
  }
  if (dns_list(f, "wan_get_dns") || dns_list(f, "wan_dns")) return;
  dns_pair(f, "sv_localdns", "altdns1");
}

// "uamdomain" lines, one per domain of the list setting.
void uamdomains(ConfFile& f, const char* key) {
  for (const auto& w : val::setting_entries(kChilliTag, key, hotspot::kUamDomain))
    f.line("uamdomain %s", w);
}

void conup_lines(ConfFile& f) {
  f.line("conup %s", kConUp);
  f.line("condown %s", kConDown);
}

struct Targets {
  const char* accept;
  const char* drop;
};

Targets targets() {
  int level = nvram_geti("log_level");
  return {level <= 1 ? "ACCEPT" : "logaccept", level <= 0 ? "DROP" : "logdrop"};
}

// The interface whose clients are kept to the hotspot's own network: the
// profile's interface when chilli runs and it is not the LAN bridge; ""
// otherwise.
std::string filtered_interface() {
  if (!nvram_matchi("chilli_enable", 1)) return {};
  const char* key = nvram_matchi("hotss_enable", 1) ? "hotss_interface" : "chilli_interface";
  std::string ifname = val::setting(kChilliTag, key, val::kIfname);
  return ifname == "br0" ? std::string() : ifname;
}

// The source address translation of the hotspot network; both forms end
// "<op> POSTROUTING ...".
std::string nat_rule(const char* op) {
  if (wan_protocol().off())
    return qn_sprintf("iptables -t nat %s POSTROUTING -s $NET/$MASK -j MASQUERADE", op);
  std::string face = safe_get_wan_face();
  std::string addr = get_wan_ipaddr();
  if (!val::ifname(face) || !val::ipv4(addr)) {
    val::refuse(kChilliTag, "wan_ipaddr", "a WAN interface and address");
    return {};
  }
  return qn_sprintf("iptables -t nat %s POSTROUTING -o %s -s $NET/$MASK -j SNAT --to-source=%s",
                    op, face, addr);
}

bool write_ip_up(const Targets& t) {
  ConfFile f(kIpUp, 0700, kChilliTag);
  f.raw("#!/bin/sh\n");
  for (const char* op : {"-D", "-I"}) {
    f.line("iptables %s INPUT -i $DEV -j %s", op, t.accept);
    f.line("iptables %s FORWARD -i $DEV -j %s", op, t.accept);
    f.line("iptables %s FORWARD -o $DEV -j %s", op, t.accept);
  }
  std::string ifname = filtered_interface();
  if (!ifname.empty()) {
    f.line("iptables -t filter -D INPUT -i %s ! -s $NET/$MASK -j %s", ifname, t.drop);
    f.line("iptables -t filter -I INPUT -i %s ! -s $NET/$MASK -j %s", ifname, t.drop);
  }
  std::string del = nat_rule("-D");
  std::string ins = nat_rule("-I");
  if (!del.empty()) f.line("%s", del);
  if (!ins.empty()) f.line("%s", ins);
  if (nvram_matchi("chilli_enable", 1)) {
    const char* key = nvram_matchi("hotss_enable", 1) ? "hotss_interface" : "chilli_interface";
    std::string rp = val::setting(kChilliTag, key, val::kIfname);
    if (!rp.empty()) f.line("echo 1 > /proc/sys/net/ipv4/conf/%s/rp_filter", rp);
  }
  return f.write();
}

bool write_ip_down(const Targets& t) {
  ConfFile f(kIpDown, 0700, kChilliTag);
  f.raw("#!/bin/sh\n");
  f.line("iptables -D INPUT -i $DEV -j %s", t.accept);
  f.line("iptables -D FORWARD -i $DEV -j %s", t.accept);
  f.line("iptables -D FORWARD -o $DEV -j %s", t.accept);
  std::string ifname = filtered_interface();
  if (!ifname.empty())
    f.line("iptables -t filter -D INPUT -i %s ! -s $NET/$MASK -j %s", ifname, t.drop);
  std::string del = nat_rule("-D");
  if (!del.empty()) f.line("%s", del);
  return f.write();
}

// The owner's hooks on persistent storage, made once as empty scripts.
void owner_hooks() {
  sys::mkdir_p("/jffs/etc", 0700);
  sys::mkdir_p("/jffs/etc/chilli", 0700);
  for (const char* path : {kConUp, kConDown}) {
    if (sys::read_file(path)) continue;
    if (!sys::write_file(path, "#!/bin/sh\n", 0700)) {
      std::perror(path);
      if (path == kConUp) return;
    }
  }
  sys::chmod(kConUp, 0700);
  sys::chmod(kConDown, 0700);
}

// Twelve decimal digits from the MD5 digest of the MAC text: each pair of
// adjacent digest bytes, read as one 16-bit number, gives two digits.
std::string remote_key(const std::string& mac) {
  auto d = md5_digest(mac);
  std::string key;
  for (size_t i = 0; i < 6; ++i) {
    unsigned v = (static_cast<unsigned>(d[2 * i]) << 8) | d[2 * i + 1];
    key += qn_sprintf("%02d", static_cast<int>(v % 100));
  }
  return key;
}

void register_device(const std::string& operator_id, const std::string& location_id) {
  std::string mac = get_wan_hwaddr();
  if (mac.empty()) mac = nvram_safe_get("et0macaddr_safe");
  std::string key = remote_key(mac);
  nvram_set("hotss_remotekey", key);
  nvram_async_commit();
  std::string host = val::setting(kChilliTag, "hotss_checkin_host", val::kServer);
  if (host.empty()) return;
  // The MAC is the shell's at run time; the identifiers are quoted words.
  sysprintf(
      "/usr/bin/wget \"http://%s/up.php?mac=`nvram get wl0_hwaddr | sed s/:/-/g`"
      "&operator=\"%s\"&location=\"%s\"&remotekey=%s\"",
      host, shell_quote(operator_id), shell_quote(location_id), key);
}

bool write_operator_conf(bool persistent) {
  std::string operator_id = val::setting(kChilliTag, "hotss_operatorid", hotspot::kIdent);
  std::string location_id = val::setting(kChilliTag, "hotss_locationid", hotspot::kIdent);
  if (!nvram_matchi("hotss_preconfig", 1)) {
    nvram_seti("hotss_preconfig", 1);
    nvram_set("wl0_ssid", qn_sprintf("%s-%s_%s", kOperatorSsidPrefix, operator_id, location_id));
  }
  if (nvram_safe_get("hotss_remotekey").size() != 12) register_device(operator_id, location_id);

  std::string portal = val::setting(kChilliTag, "hotss_customuam", val::kServer);
  if (portal.empty()) portal = kOperatorPortal;
  std::string proto = val::setting(kChilliTag, "hotss_customuamproto", hotspot::kScheme);
  if (proto.empty()) proto = "https";
  std::string secret = val::setting(kChilliTag, "hotss_secret", hotspot::kUnquoted);

  ConfFile f(kOperatorConf, 0600, kChilliTag);
  f.forbid("\"");
  if (persistent) conup_lines(f);
  f.line("ipup %s", kIpUp);
  f.line("ipdown %s", kIpDown);
  f.line("radiusserver1 %s", kOperatorRadius1);
  f.line("radiusserver2 %s", kOperatorRadius2);
  f.line("radiussecret %s", secret);
  f.line("dhcpif %s", val::setting(kChilliTag, "hotss_interface", val::kIfname));
  std::string net = val::setting(kChilliTag, "hotss_net", val::kIpv4Net);
  if (!net.empty()) f.line("net %s", net);
  f.line("uamserver %s://%s/customer/hotspotlogin.php", proto, portal);
  dns_lines_operator(f);
  f.line("uamsecret %s", secret);
  f.raw("uamanydns\n");
  f.line("radiusnasid %s_%s", operator_id, location_id);
  if (!nvram_matchi("hotss_loginonsplash", 1))
    f.line("uamhomepage %s://%s/customer/index.php?operator=%s&location=%s%s", proto, portal,
           operator_id, location_id, nvram_matchi("hotss_customsplash", 1) ? "&forward=1" : "");
  f.raw("coaport 3799\ncoanoipcheck\n");
  f.line("domain %s", kOperatorDomain);
  if (nvram_matchi("hotss_uamenable", 1)) {
    std::string allowed = val::setting(kChilliTag, "hotss_uamallowed", val::kLine);
    if (!allowed.empty()) f.line("uamallowed %s", allowed);
    uamdomains(f, "hotss_uamdomain");
  }
  f.line("uamallowed %s,%s", kPaymentHost, portal);
  f.raw(
      "uamallowed 66.211.128.0/17,216.113.128.0/17\n"
      "uamallowed 70.42.128.0/17,128.242.125.0/24\n"
      "uamallowed 62.249.232.74,155.136.68.77,155.136.66.34,66.4.128.0/17,66.211.128.0/17,"
      "66.235.128.0/17\n"
      "uamallowed 88.221.136.146,195.228.254.149,195.228.254.152,203.211.140.157,"
      "203.211.150.204\n"
      "uamallowed 82.199.90.0/24,91.212.42.0/24\n");
  for (const char* garden : kWalledGarden) f.line("uamdomain %s", garden);
  f.raw("interval 300\n");
  return f.write();
}

// Local accounts "user=secret" as "user:secret" lines. A user name with a
// ':' would move the split, so such an account is left out.
bool write_local_users(const std::string& list) {
  ConfFile f(kLocalUsers, 0600, kChilliTag);
  for (const auto& w : foreach_words(list)) {
    if (w.size() > 128) continue;
    auto eq = w.find('=');
    if (eq == std::string::npos) continue;
    std::string user = w.substr(0, eq);
    if (user.find(':') != std::string::npos || !f.line("%s:%s", user, w.substr(eq + 1)))
      // The entry holds a secret: it is not repeated in the log.
      val::refuse(kChilliTag, "fon_userlist", "accounts user=secret (an account was left out)");
  }
  return f.write();
}

// The owner's extra lines, with carriage returns left out (and stored back
// so cleaned).
std::string additional_text() {
  std::string text = nvram_safe_get("chilli_additional");
  std::string clean;
  for (char c : text)
    if (c != '\r') clean += c;
  if (clean.size() != text.size()) {
    nvram_set("chilli_additional", clean);
    nvram_async_commit();
  }
  return clean;
}

bool write_plain_conf(bool persistent) {
  std::string users = nvram_safe_get("fon_userlist");
  if (!write_local_users(users)) return false;

  ConfFile f(kPlainConf, 0600, kChilliTag);
  f.forbid("\"");
  f.line("ipup %s", kIpUp);
  f.line("ipdown %s", kIpDown);
  f.line("radiusserver1 %s", val::setting(kChilliTag, "chilli_radius", val::kServer));
  f.line("radiusserver2 %s", val::setting(kChilliTag, "chilli_backup", val::kServer));
  f.line("radiussecret %s", val::setting(kChilliTag, "chilli_pass", hotspot::kUnquoted));
  f.line("dhcpif %s", val::setting(kChilliTag, "chilli_interface", val::kIfname));
  f.line("uamserver %s", val::setting(kChilliTag, "chilli_url", hotspot::kUnquoted));
  if (persistent) conup_lines(f);
  if (!users.empty()) f.line("localusers %s", kLocalUsers);
  dns_lines_plain(f);
  std::string uamsecret = val::setting(kChilliTag, "chilli_uamsecret", hotspot::kUnquoted);
  if (!uamsecret.empty()) f.line("uamsecret %s", uamsecret);
  if (!nvram_matchi("chilli_uamanydns", 0)) f.raw("uamanydns\n");
  std::string allowed = val::setting(kChilliTag, "chilli_uamallowed", val::kLine);
  if (!allowed.empty()) f.line("uamallowed %s", allowed);
  uamdomains(f, "chilli_uamdomain");
  std::string net = val::setting(kChilliTag, "chilli_net", val::kIpv4Net);
  if (!net.empty()) f.line("net %s", net);
  if (nvram_matchi("chilli_macauth", 1)) {
    f.raw("macauth\n");
    std::string pw = val::setting(kChilliTag, "chilli_macpasswd", hotspot::kUnquoted);
    if (pw.empty()) pw = val::setting(kChilliTag, "chilli_macpasswd_default", hotspot::kUnquoted);
    f.line("macpasswd %s", pw);
  }
  if (nvram_matchi("chilli_802.1Xauth", 1)) f.raw("eapolenable\n");
  std::string nasid = val::setting(kChilliTag, "chilli_radiusnasid", hotspot::kIdent);
  if (!nasid.empty()) f.line("radiusnasid %s", nasid);
  // The owner's own daemon options, as written.
  if (!nvram_safe_get("chilli_additional").empty()) f.verbatim(additional_text());
  return f.write();
}

}  // namespace

int start_chilli() {
  bool hotss = nvram_matchi("hotss_enable", 1);
  if (nvram_matchi("chilli_enable", 1) && nvram_matchi("chilli_def_enable", 0) && !hotss) {
    // The operator profile switched the hotspot on; it is off again.
    nvram_unset("chilli_def_enable");
    nvram_seti("chilli_enable", 0);
    stop_chilli();
    return 0;
  }
  if (!nvram_matchi("chilli_enable", 1) && !hotss) {
    nvram_unset("chilli_def_enable");
    stop_chilli();
    return 0;
  }
  // The operator profile runs the hotspot: switched on before the hooks
  // are written, so that its first start has the interface's rules too.
  if (hotss && !nvram_matchi("chilli_enable", 1)) {
    nvram_seti("chilli_enable", 1);
    nvram_seti("chilli_def_enable", 0);
  }

  insmod("tun");
  bool persistent = ppp_peer_db_persistent();
  if (nvram_safe_get("chilli_interface").empty()) nvram_set("chilli_interface", get_wdev());
  if (nvram_safe_get("hotss_interface").empty()) nvram_set("hotss_interface", get_wdev());

  Targets t = targets();
  sys::private_dir(kDir, 0700);
  if (write_ip_up(t) && write_ip_down(t) && persistent) owner_hooks();

  const char* conf = kPlainConf;
  if (hotss) {
    stop_cron();
    write_operator_conf(persistent);
    start_cron();
    conf = kOperatorConf;
  } else {
    nvram_unset("chilli_def_enable");
    write_plain_conf(persistent);
  }

  if (pidof("chilli") > 0) {
    reload_process("chilli");
    return 0;
  }
  sys::set_env("CHILLISTATEDIR", kStateDir);
  sys::private_dir(kStateDir, 0700);
  int r = log_eval_va("chilli", qn_sprintf("--statedir=%s", kStateDir),
                      qn_sprintf("--pidfile=%s/chilli.pid", kStateDir), "-c", conf);
  qn_logstart("chillispot", r);
  if (hotss) qn_logstart(kOperatorTag, 0);
  return r;
}

int stop_chilli() {
  if (stop_process("chilli", "daemon") == 0) return 0;
  for (const char* path : {kPlainConf, kOperatorConf, kIpUp, kIpDown}) sys::remove(path);
  sys::remove_tree(kStateDir);
  return 0;
}

int restart_chilli() { return start_chilli(); }
