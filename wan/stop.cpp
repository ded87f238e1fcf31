// WAN stop, the PPP redial daemon and the on-demand dial trigger.
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/daemons.h"
#include "firewall/stop.h"
#include "netservices/netservices.h"
#include "platform/leds.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "vpn/vpn.h"
#include "wan/ppp.h"
#include "wan/ppp_common.h"
#include "wan/internal.h"

namespace {

// Takes the WAN down, and keeps a PPP link alive through a daemon that polls and redials.
// start_redial launches redial_main under its own process name, which stop_redial later uses to
// find it. The daemon relies on check_wan_link and check_action and asks for the wan_redial
// service instead of dialling itself.
constexpr const char* kRedialLink = "/tmp/ppp/redial";

long long redial_period(std::string_view text) {
  // Accepts 1 second to one day; anything else, including an empty setting, gives 30 seconds.
  auto n = val::number(text, 1, 86400);
  return n ? *n : 30;
}

}  // namespace

int stop_wan() {
  const std::string face = safe_get_wan_face();
  // The bring-up raised the port under a PPP link as well.
  const std::string underlay = wan_ppp_underlay();
  wan_state_set(WanKey::wanup, "0");
  led_control(LED_WAN, LED_OFF);
  sys::remove("/tmp/.wanuptime");
  stop_openvpnserverwan();
  stop_openvpn_wandone();
  stop_dhcpfwd();
  // The completion started the IPv6 address services with the WAN: the
  // advertisements and the LAN's DHCPv6 server hand out a prefix that came
  // with it, the client asked the provider for it.
  stop_radvd();
  stop_dhcp6s();
  stop_dhcp6c();
  stop_firewall();
  ipv6_tunnel_down(face);
  stop_pppoe();
  stop_pppoe_dual();
  stop_l2tp();
  stop_dhcpc();
  stop_heartbeat();
  stop_pptp();
  // The completion started the dynamic DNS client; left running, it would
  // go on publishing an address the router no longer holds (and outlive
  // the shut-down), as a PPP link's going down already stops it.
  stop_ddns();
  stop_ntpc();
  stop_redial();
  wan_state_set(WanKey::wan_get_dns, "");
  wan_state_set(WanKey::pppd_pppifname, "");
  std::vector<std::string> down = {face};
  if (!underlay.empty() && underlay != face) down.push_back(underlay);
  // The address the start put on a port goes with the WAN: a stopped DHCP
  // client releases nothing, and a lease or static address left there
  // would come back with the port, answering for the router on the
  // provider's network before (or without) a new start. The LAN bridge,
  // the face of a WAN that is off, is the LAN's: it stays as it is.
  const std::string lan = nvram_safe_get("lan_ifname");
  for (const auto& i : down) {
    if (!val::ifname(i) || i == lan) continue;
    ifconfig(i, 0, "0.0.0.0", nullptr);
    eval_va("ifconfig", i, "down");
  }
  return 0;
}

int start_redial() {
  if (pidof("redial") > 0) stop_redial();
  ppp::make_dir();
  sys::place_link("/sbin/rc", kRedialLink);
  const long long period = redial_period(nvram_safe_get("ppp_redialperiod"));
  pid_t pid = 0;
  int r = evalpid({kRedialLink, std::to_string(period)}, nullptr, 0, &pid);
  qn_logstart("ppp_redial", r);
  return r;
}

int stop_redial() { return stop_process("redial", "ppp redial daemon"); }

// The redial daemon: every period it looks at the link and, when the link
// is down and no configuration action runs, has the WAN dialled again.
int redial_main(int argc, char** argv) {
  const long long period = redial_period(argc > 1 && argv[1] != nullptr ? argv[1] : "");
  for (;;) {
    // Sleeping comes first, which gives a fresh connection one full period to come up before it is
    // judged.
    sys::sleep_ms(period * 1000);
    // A running configuration action only postpones the redial, as the next period checks again.
    if (check_wan_link(0) == 0 && check_action() == 0) eval_va("startservice", "wan_redial");
  }
}

int start_force_to_dial() {
  const std::string gw = nvram_safe_get("wan_gateway");
  sys::sleep_ms(1000);
  const wanproto::Proto& proto = wan_protocol();
  if (proto.start == wanproto::Start::L2tp) {
    l2tp_connect_request(nvram_safe_get("l2tp_server_name"));
  } else if (proto.login) {
    start_heartbeat_boot();
  } else if (val::ipv4(gw)) {
    evalpid({"ping", "-c", "1", gw}, nullptr, 3, nullptr);
  }
  return 0;
}

int stop_force_to_dial() { return 0; }
