// The splash-page portal splashd, configured through a NoCat-style file.
// Its firewall rules come from the firewall build, so a start and a stop
// rebuild the firewall around it.
#include <cstdio>
#include <string>

#include "firewall/firewall.h"
#include "firewall/stop.h"
#include "hotspot/checked.h"
#include "hotspot/hotspot.h"
#include "lan/hwaddr.h"
#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "wireless/wland.h"

namespace {

using hotspot::kSplashTag;

// Settings flow one way here: nvram values pass through the checkers of hotspot and val,
// write_conf turns them into one directive per line, and a short shell script launches the daemon
// that reads the result. Starting first loads the netfilter modules and rebuilds the firewall,
// then writes the configuration, then runs the script, so the rules and the file are in place
// before the daemon comes up. Stopping rebuilds the firewall again, but only when stop_process
// returned something other than zero.
constexpr const char* kConf = "/tmp/etc/nocat.conf";
constexpr const char* kStarter = "/tmp/start_splashd.sh";

// The key, or the fallback key when its setting is empty.
const char* key_or(const char* key, const char* fallback) {
  return nvram_safe_get(key).empty() ? fallback : key;
}

// et0macaddr_safe stands in only when there is no WAN MAC. With port_swap set, et1macaddr replaces
// either of them, even when it is empty. Text that is not a MAC gives an empty string.
std::string gateway_mac() {
  std::string mac = get_wan_hwaddr();
  if (mac.empty()) mac = nvram_safe_get("et0macaddr_safe");
  if (nvram_matchi("port_swap", 1)) mac = nvram_safe_get("et1macaddr");
  if (!val::mac(mac)) return {};
  return mac;
}

void write_conf() {
  // Holds the gateway's password.
  ConfFile f(kConf, 0600, kSplashTag);
  f.raw("#\n");
  f.line("RouteOnly\t%s", val::setting(kSplashTag, "NC_RouteOnly", hotspot::kCount));
  f.line("Verbosity\t%s", val::setting(kSplashTag, "NC_Verbosity", hotspot::kCount));
  f.line("GatewayName\t%s", val::setting(kSplashTag, "NC_GatewayName", val::kLine));
  f.line("GatewayAddr\t%s",
         val::setting(kSplashTag, key_or("NC_GatewayAddr", "lan_ipaddr"), val::kIpv4));
  if (!nvram_match("NC_extifname", "auto"))
    f.line("ExternalDevice\t%s", val::setting(kSplashTag, "NC_extifname", val::kIfname));
  f.line("InternalDevice\t%s",
         val::setting(kSplashTag, key_or("NC_ifname", "lan_ifname"), val::kIfname));
  f.line("GatewayPort\t%s", val::setting(kSplashTag, "NC_GatewayPort", val::kUint16));
  f.line("GatewayMAC\t%s", gateway_mac());
  f.line("GatewayPassword\t%s", val::setting(kSplashTag, "NC_Password", hotspot::kUnquoted));
  f.line("GatewayMode\t%s", val::setting(kSplashTag, "NC_GatewayMode", val::kWord));
  f.line("DocumentRoot\t%s", val::setting(kSplashTag, "NC_DocumentRoot", hotspot::kUnquoted));
  if (!nvram_safe_get("NC_SplashURL").empty()) {
    f.line("SplashURL\t%s", val::setting(kSplashTag, "NC_SplashURL", hotspot::kUnquoted));
    f.line("SplashURLTimeout\t%s",
           val::setting(kSplashTag, "NC_SplashURLTimeout", hotspot::kCount));
  }
  std::string leases = val::setting(kSplashTag, "NC_LeaseFile", hotspot::kUnquoted);
  if (nvram_safe_get("NC_LeaseFile").empty()) leases = "/tmp/nocat.leases";
  f.line("LeaseFile\t%s", leases);
  f.line("FirewallPath\t%s", "/usr/libexec/nocat/");
  f.line("ExcludePorts\t%s", val::setting_words(kSplashTag, "NC_ExcludePorts", val::kPort));
  f.line("IncludePorts\t%s", val::setting_words(kSplashTag, "NC_IncludePorts", val::kPort));
  std::string lan = val::setting(kSplashTag, "lan_ipaddr", val::kIpv4);
  f.line("AllowedWebHosts\t%s %s", lan,
         val::setting_words(kSplashTag, "NC_AllowedWebHosts", val::kServer));
  f.line("MACWhiteList\t%s", val::setting_words(kSplashTag, "NC_MACWhiteList", val::kMac));
  if (nvram_match("NC_AnyDNS", "1")) {
    f.line("AnyDNS\t%s", "1");
  } else {
    std::string servers;
    for (const auto& d : get_dns_list()) servers += d + " ";
    if (servers.empty())
      f.line("DNSAddr \t%s", lan);
    else
      f.line("DNSAddr \t%s", servers);
  }
  f.line("HomePage\t%s", val::setting(kSplashTag, "NC_HomePage", hotspot::kUnquoted));
  f.line("ForcedRedirect\t%s", val::setting(kSplashTag, "NC_ForcedRedirect", hotspot::kCount));
  f.line("IdleTimeout\t%s", val::setting(kSplashTag, "NC_IdleTimeout", hotspot::kCount));
  f.line("MaxMissedARP\t%s", val::setting(kSplashTag, "NC_MaxMissedARP", hotspot::kCount));
  f.line("LoginTimeout\t%s", val::setting(kSplashTag, "NC_LoginTimeout", hotspot::kCount));
  f.line("RenewTimeout\t%s", val::setting(kSplashTag, "NC_RenewTimeout", hotspot::kCount));
  if (f.write()) std::fprintf(stderr, "Wrote: %s\n", kConf);
}

// The firewall is rebuilt around a portal that starts or stops, and the
// wireless supervision with it.
void rebuild_firewall() {
  // Both are down before either comes back, and the supervision returns last, after
  // start_firewall.
  stop_firewall();
  stop_wland();
  start_firewall();
  start_wland();
}

}  // namespace

int start_splashd() {
  if (!nvram_matchi("NC_enable", 1) || get_wan_ipaddr() == "0.0.0.0") return 0;
  insmod("ipt_mark ipt_mac xt_mark xt_mac");
  rebuild_firewall();
  sys::private_dir("/tmp/etc", 0700);
  write_conf();
  // The portal starts once the firewall and the radios have settled.
  ConfFile s(kStarter, 0700, kSplashTag);
  s.raw("#!/bin/sh\nsleep 20\nsplashd >> /var/log/nocat.log 2>&1 &\n");
  if (!s.write()) return 0;
  qn_system("/tmp/start_splashd.sh&");
  qn_loginfo(kSplashTag, "nocatsplash daemon successfully started\n");
  return 0;
}

int stop_splashd() {
  // With a result of zero the firewall is left as it is, which spares a needless rebuild.
  if (stop_process("splashd", "nocat daemon") == 0) return 0;
  eval_va("/usr/libexec/nocat/clear.fw");
  rebuild_firewall();
  return 0;
}
