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

// The start writes the daemon's configuration from checked nvram settings, runs the daemon on it,
// and then opens the forwarding path to the authentication server. write_conf emits the gateway
// settings first, then the AuthServer section, then the firewall rule sets. The interface and
// server names are read again for the iptables rule, which is skipped when either is empty.
// Stopping only ends the process.
constexpr const char* kConf = "/tmp/wifidog/wifidog.conf";

// Every field a MAC address: an empty one (",," or a trailing comma)
// spoils the list.
bool mac_list(std::string_view s) {
  if (s.empty()) return false;
  auto macs = split(s, ",");
  return std::all_of(macs.begin(), macs.end(), [](std::string_view m) { return val::mac(m); });
}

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
  std::string id = val::setting(kWifidogTag, "wd_gwid", val::kWord);
  if (nvram_safe_get("wd_gwid").empty()) id = val::setting(kWifidogTag, "router_name", val::kWord);
  f.line("GatewayID %s", id);
  std::string ext;
  if (!wan_protocol().off()) {
    ext = safe_get_wan_face();
    if (!val::ifname(ext)) ext.clear();
  } else {
    ext = val::setting(kWifidogTag, "wd_extiface", val::kIfname);
  }
  f.line("ExternalInterface %s", ext);
  f.line("GatewayInterface %s", val::setting(kWifidogTag, "wd_iface", val::kIfname));
  f.line("GatewayPort %s", val::setting(kWifidogTag, "wd_gwport", val::kUint16));
  f.line("HTTPDMaxConn %s", val::setting(kWifidogTag, "wd_httpdcon", hotspot::kCount));
  f.line("HTTPDName %s", val::setting(kWifidogTag, "wd_httpdname", val::kWord));
  f.line("CheckInterval %s", val::setting(kWifidogTag, "wd_interval", hotspot::kCount));
  f.line("ClientTimeout %s", val::setting(kWifidogTag, "wd_timeout", hotspot::kCount));
  f.line("TrustedMACList %s",
         val::setting(kWifidogTag, "wd_maclist", mac_list, "a list of MAC addresses"));
  std::string message = val::setting(kWifidogTag, "wd_messagefile", hotspot::kUnquoted);
  if (!message.empty()) f.line("HtmlMessageFile %s", message);
  f.raw("AuthServer {\n");
  f.line("Hostname %s", val::setting(kWifidogTag, "wd_hostname", val::kServer));
  f.line("SSLAvailable %s", nvram_matchi("wd_sslavailable", 1) ? "yes" : "no");
  f.line("SSLPort %s", val::setting(kWifidogTag, "wd_sslport", val::kUint16));
  f.line("HTTPPort %s", val::setting(kWifidogTag, "wd_httpport", val::kUint16));
  if (nvram_matchi("wd_auth", 1)) {
    std::string realm = val::setting(kWifidogTag, "wd_realm", val::kWord);
    if (!realm.empty()) f.line("HTTPDRealm %s", realm);
    f.line("HTTPDUserName %s", val::setting(kWifidogTag, "wd_username", val::kWord));
    f.line("HTTPDPassword %s", val::setting(kWifidogTag, "wd_password", hotspot::kUnquoted));
  }
  f.line("Path %s", val::setting(kWifidogTag, "wd_path", hotspot::kUnquoted));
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
  std::string ifname = val::setting(kWifidogTag, "wd_iface", val::kIfname);
  std::string server = val::setting(kWifidogTag, "wd_hostname", val::kServer);
  if (ifname.empty() || server.empty()) return 0;
  eval_va("iptables", "-D", "FORWARD", "-i", ifname, "-d", server, "-j", "ACCEPT");
  eval_va("iptables", "-I", "FORWARD", "-i", ifname, "-d", server, "-j", "ACCEPT");
  return 0;
}

// wd_enable is not consulted, so a portal that has just been switched off in the settings can
// still be stopped.
int stop_wifidog() {
  stop_process("wifidog", "daemon");
  return 0;
}
