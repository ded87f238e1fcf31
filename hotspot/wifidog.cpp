// The captive portal wifidog: clients are let through once the remote
// authentication server has accepted them.
#include <algorithm>
#include <string>

#include "hotspot/checked.h"
#include "hotspot/hotspot.h"
#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"

namespace {

using hotspot::kWifidogTag;

constexpr const char* kConf = "/tmp/wifidog/wifidog.conf";

// Every field a MAC address: an empty one (",," or a trailing comma)
// spoils the list.
bool mac_list(std::string_view s) {
  if (s.empty()) return false;
  auto macs = split(s, ",");
  return std::all_of(macs.begin(), macs.end(), [](std::string_view m) { return val::mac(m); });
}

std::string number(const char* key) { return hotspot::number(kWifidogTag, key, 0, 999999999); }
std::string port(const char* key) { return hotspot::number(kWifidogTag, key, 0, 65535); }

// The rules the daemon applies to each class of client.
constexpr const char* kDefaultRules =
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

void write_conf() {
  // Holds the password of the daemon's own web server.
  ConfFile f(kConf, 0600, kWifidogTag);
  // A brace would open or close a section of its own.
  f.forbid("{}\"");
  std::string id = hotspot::word(kWifidogTag, "wd_gwid");
  if (nvram_safe_get("wd_gwid").empty()) id = hotspot::word(kWifidogTag, "router_name");
  f.line("GatewayID %s", id);
  std::string ext;
  if (!wan_protocol().off()) {
    ext = safe_get_wan_face();
    if (!val::ifname(ext)) ext.clear();
  } else {
    ext = hotspot::iface(kWifidogTag, "wd_extiface");
  }
  f.line("ExternalInterface %s", ext);
  f.line("GatewayInterface %s", hotspot::iface(kWifidogTag, "wd_iface"));
  f.line("GatewayPort %s", port("wd_gwport"));
  f.line("HTTPDMaxConn %s", number("wd_httpdcon"));
  f.line("HTTPDName %s", hotspot::word(kWifidogTag, "wd_httpdname"));
  f.line("CheckInterval %s", number("wd_interval"));
  f.line("ClientTimeout %s", number("wd_timeout"));
  f.line("TrustedMACList %s",
         val::setting(kWifidogTag, "wd_maclist", mac_list, "a list of MAC addresses"));
  std::string message = hotspot::url(kWifidogTag, "wd_messagefile");
  if (!message.empty()) f.line("HtmlMessageFile %s", message);
  f.raw("AuthServer {\n");
  f.line("Hostname %s", hotspot::host(kWifidogTag, "wd_hostname"));
  f.line("SSLAvailable %s", nvram_matchi("wd_sslavailable", 1) ? "yes" : "no");
  f.line("SSLPort %s", port("wd_sslport"));
  f.line("HTTPPort %s", port("wd_httpport"));
  if (nvram_matchi("wd_auth", 1)) {
    std::string realm = hotspot::word(kWifidogTag, "wd_realm");
    if (!realm.empty()) f.line("HTTPDRealm %s", realm);
    f.line("HTTPDUserName %s", hotspot::word(kWifidogTag, "wd_username"));
    f.line("HTTPDPassword %s", hotspot::secret(kWifidogTag, "wd_password"));
  }
  f.line("Path %s", hotspot::url(kWifidogTag, "wd_path"));
  f.raw("}\n");
  // The owner's own rule sets replace the default ones.
  std::string own = nvram_safe_get("wd_config");
  if (!own.empty())
    f.verbatim(own);
  else
    f.raw(kDefaultRules);
  f.write();
}

}  // namespace

int start_wifidog() {
  if (!nvram_matchi("wd_enable", 1)) return 0;
  insmod("ipt_mark ipt_mac xt_mark xt_mac");
  sys::private_dir("/tmp/wifidog", 0744);
  write_conf();
  log_eval_va("wifidog", "-c", kConf);
  // The gateway reaches the authentication server whatever the portal's
  // rules say.
  std::string ifname = hotspot::iface(kWifidogTag, "wd_iface");
  std::string server = hotspot::host(kWifidogTag, "wd_hostname");
  if (ifname.empty() || server.empty()) return 0;
  eval_va("iptables", "-D", "FORWARD", "-i", ifname, "-d", server, "-j", "ACCEPT");
  eval_va("iptables", "-I", "FORWARD", "-i", ifname, "-d", server, "-j", "ACCEPT");
  return 0;
}

int stop_wifidog() {
  stop_process("wifidog", "daemon");
  return 0;
}
