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

constexpr const char* kConf = "/tmp/etc/nocat.conf";
constexpr const char* kStarter = "/tmp/start_splashd.sh";

std::string number(const char* key) { return hotspot::number(kSplashTag, key, 0, 999999999); }
bool host_ok(std::string_view s) { return val::ipv4(s) || val::domain(s); }

// The setting, or the fallback setting when it is empty.
std::string or_setting(const char* key, const char* fallback, val::Check ok, const char* what) {
  return val::setting(kSplashTag, nvram_safe_get(key).empty() ? fallback : key, ok, what);
}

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
  f.line("RouteOnly\t%s", number("NC_RouteOnly"));
  f.line("Verbosity\t%s", number("NC_Verbosity"));
  f.line("GatewayName\t%s", hotspot::list(kSplashTag, "NC_GatewayName"));
  f.line("GatewayAddr\t%s", or_setting("NC_GatewayAddr", "lan_ipaddr", val::ipv4, "an IPv4 address"));
  if (!nvram_match("NC_extifname", "auto"))
    f.line("ExternalDevice\t%s", hotspot::iface(kSplashTag, "NC_extifname"));
  f.line("InternalDevice\t%s", or_setting("NC_ifname", "lan_ifname", val::ifname, "an interface name"));
  f.line("GatewayPort\t%s", hotspot::number(kSplashTag, "NC_GatewayPort", 0, 65535));
  f.line("GatewayMAC\t%s", gateway_mac());
  f.line("GatewayPassword\t%s", hotspot::secret(kSplashTag, "NC_Password"));
  f.line("GatewayMode\t%s", hotspot::word(kSplashTag, "NC_GatewayMode"));
  f.line("DocumentRoot\t%s", hotspot::url(kSplashTag, "NC_DocumentRoot"));
  if (!nvram_safe_get("NC_SplashURL").empty()) {
    f.line("SplashURL\t%s", hotspot::url(kSplashTag, "NC_SplashURL"));
    f.line("SplashURLTimeout\t%s", number("NC_SplashURLTimeout"));
  }
  std::string leases = hotspot::url(kSplashTag, "NC_LeaseFile");
  if (nvram_safe_get("NC_LeaseFile").empty()) leases = "/tmp/nocat.leases";
  f.line("LeaseFile\t%s", leases);
  f.line("FirewallPath\t%s", "/usr/libexec/nocat/");
  f.line("ExcludePorts\t%s", hotspot::words(kSplashTag, "NC_ExcludePorts", val::port, "a port"));
  f.line("IncludePorts\t%s", hotspot::words(kSplashTag, "NC_IncludePorts", val::port, "a port"));
  std::string lan = val::setting(kSplashTag, "lan_ipaddr", val::kIpv4);
  f.line("AllowedWebHosts\t%s %s", lan,
         hotspot::words(kSplashTag, "NC_AllowedWebHosts", host_ok, "a host name or address"));
  f.line("MACWhiteList\t%s",
         hotspot::words(kSplashTag, "NC_MACWhiteList", val::mac, "a MAC address"));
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
  f.line("HomePage\t%s", hotspot::url(kSplashTag, "NC_HomePage"));
  f.line("ForcedRedirect\t%s", number("NC_ForcedRedirect"));
  f.line("IdleTimeout\t%s", number("NC_IdleTimeout"));
  f.line("MaxMissedARP\t%s", number("NC_MaxMissedARP"));
  f.line("LoginTimeout\t%s", number("NC_LoginTimeout"));
  f.line("RenewTimeout\t%s", number("NC_RenewTimeout"));
  if (f.write()) std::fprintf(stderr, "Wrote: %s\n", kConf);
}

// The firewall is rebuilt around a portal that starts or stops, and the
// wireless supervision with it.
void rebuild_firewall() {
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
  if (stop_process("splashd", "nocat daemon") == 0) return 0;
  eval_va("/usr/libexec/nocat/clear.fw");
  rebuild_firewall();
  return 0;
}
