// The PPTP link: pppd with the pptp client as its pty, over a static or a
// DHCP-addressed interface.
#include <string>

#include "firewall/firewall.h"
#include "firewall/stop.h"
#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "vpn/vpn.h"
#include "wireless/wland.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/pppmodules.h"
#include "wan/ppp_common.h"

namespace {

constexpr const char* kTag = "pptp";
constexpr const char* kOptions = "/tmp/ppp/options.pptp";

}  // namespace

int write_pptp_options(std::string_view server, std::string_view user) {
  ppp::make_dir();
  ppp::link_scripts();
  ppp::link_connect_errors();
  // Extra options may carry a password of their own: owner only.
  ConfFile f(kOptions, 0600, "pppd");
  f.dialect(kFirmwarePppd);
  f.raw("defaultroute\nusepeerdns\n");
  if (val::ipv4(server) || val::domain(server)) {
    // pppd gives the pty command to the shell: the server is a host name
    // or an address, and the local address an address, so no word of it
    // needs the shell's quoting. Without a local address pptp binds to any.
    std::string pty = fmt::sprintf("pty 'pptp %s", server);
    std::string local = nvram_safe_get("wan_ipaddr");
    if (val::ipv4(local)) pty += fmt::sprintf(" --localbind %s", local);
    pty += " --nolaunchpppd";
    if (nvram_matchi("pptp_reorder", 0)) pty += " --nobuffer";
    if (nvram_matchi("pptp_synchronous", 1)) {
      f.line("%s --sync'", pty);
      f.raw("sync\n");
    } else {
      f.line("%s'", pty);
    }
  } else {
    qn_loginfo(kTag, "the PPTP server is not a host name or an IPv4 address, left out\n");
  }
  f.line("user %s", ppp::quoted(user, '\''));
  if (nvram_matchi("mtu_enable", 1)) {
    long long mtu = val::setting_number(kTag, "wan_mtu", ppp::kMtuMin, ppp::kMtuMax, 0);
    if (mtu > 0) f.line("mtu %d", mtu);
  }
  if (nvram_matchi("ppp_demand", 1)) {
    f.line("idle %d", ppp::idle_seconds(kTag));
    f.raw("demand\npersist\n10.64.64.64:10.112.112.112\nipcp-accept-remote\nipcp-accept-local\n"
          "connect true\nnoipdefault\nktune\n");
  }
  f.raw(nvram_matchi("pptp_encrypt", 0) ? "nomppe\nnoccp\n" : "mppe required,stateless\n");
  f.raw("default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 20\n"
        "lcp-echo-interval 3\nlcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n");
  // The user's own options, one per line as typed (a form's line ends may
  // be CR LF); a line with another control character is left out.
  std::string extra = nvram_safe_get("pptp_extraoptions");
  for (auto l : split_lines(extra)) {
    if (l.ends_with('\r')) l.remove_suffix(1);
    f.line("%s", std::string(l));
  }
  return f.write() ? 0 : -1;
}

int start_pptp_link(int mode) {
  if (nvram_matchi("pptp_iptv", 1))
    wan_state_set(WanKey::tvnicfrom, nvram_safe_get("wan_iface"));
  else
    wan_state_unset(WanKey::tvnicfrom);
  stop_dhcpc();
  stop_pppoe();
  stop_vpn_modules();
  std::string user = ppp::credential("ppp_username");
  std::string password = ppp::credential("ppp_passwd");
  bool demand = nvram_matchi("ppp_demand", 1);

  if (mode != 1) {
    start_pppmodules();
    insmod("gre");
    insmod("pptp");
    write_pptp_options(val::setting(kTag, "pptp_server_name", val::kServer), user);
    // The redial daemon watches a link that is not dialled on demand. It is
    // started once per boot start here, never from the second options write
    // below, so a redial start never starts it again.
    if (!demand) start_redial();
    if (!ppp::write_secrets(kTag, user, password)) return -1;
    ppp::enable_forwarding();
  }

  std::string iface = ppp::link_iface(kTag);
  if (iface.empty()) return -1;
  nvram_set("pptp_ifname", iface);

  if (nvram_matchi("pptp_use_dhcp", 1)) {
    wan_state_set(WanKey::wan_get_dns, "");
    wan_state_unset(WanKey::dhcpc_done);
    start_dhcpc(iface);
    for (int i = 0; i < 60 && !nvram_matchi("dhcpc_done", 1); ++i) sys::sleep_ms(1000);
    stop_dhcpc();
    write_pptp_options(val::setting(kTag, "pptp_server_ip", val::kServer), user);
  } else {
    ppp::tunnel_underlay(kTag, iface, "pptp_wan_gateway", "pptp_server_name",
                         WanKey::pptp_server_ip);
  }

  log_eval_va("pppd", "file", kOptions);

  if (demand) {
    if (nvram_match("action_service", "start_pptp") || nvram_match("action_service", "start_l2tp")) {
      start_force_to_dial();
      nvram_unset("action_service");
    } else if (auto lan = val::setting(kTag, "lan_ifname", val::kIfname); !lan.empty()) {
      eval_va("listen", lan);
    }
  }
  stop_wland();
  stop_firewall();
  start_firewall();
  start_wland();
  return 0;
}

int stop_pptp() {
  std::string w = val::setting(kTag, "wan_ifname", val::kIfname);
  std::string server = val::setting(kTag, "pptp_server_ip", val::kIpv4);
  // The host route the start made to the server (a mask of none would
  // name no route).
  if (!w.empty() && !server.empty()) route_del(w, 0, server, "", "255.255.255.255");
  sys::remove("/tmp/ppp/link");
  stop_process("pppd", "daemon");
  stop_process("pptp", "daemon");
  stop_process("listen", "activity daemon");
  return 0;
}
