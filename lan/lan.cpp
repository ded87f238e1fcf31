// LAN bring-up: the bridge br0 with the board's member interfaces, the LAN
// address and MAC, the radios, loopback and the static routes.
#include "lan/lan.h"

#include <cstdio>

#include "netservices/netservices.h"
#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/netif.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "wan/routes.h"
#include "wireless/wireless.h"

namespace {

// start_lan decides which interface is the WAN port, records the interface names in nvram, builds
// br0 from the remaining ones that exist, and then brings up the address, the radios, the MAC and
// the routes. Each member is prepared first and then handed to add_lan_member, which bridges it or
// gives it an address of its own. set_lan_hwaddr runs after the radios are configured, because the
// bridge's own MAC may serve as the LAN MAC. stop_lan works from the names start_lan stored.
constexpr unsigned UP = sys::IFF_UP_BCAST_RUN_MCAST;

// Boards whose interfaces or MAC handling differ from the rest.
constexpr int BOARD_ONE_PORT = 10511;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

void add_lan_member(std::string_view ifname) {
  std::string name(ifname);
  // Unset (or empty) counts as bridged.
  const std::string bridged = nvram_nget("%s_bridged", name);
  if (bridged.empty() || bridged == "1") {
    br_add_interface(getBridge(name), name);
    return;
  }
  // From here on the interface stands alone, with the address and netmask from its own settings.
  nvram_set("sfe", "0");
  std::string addr = nvram_nget("%s_ipaddr", name);
  std::string mask = nvram_nget("%s_netmask", name);
  ifconfig(name, UP, addr.c_str(), mask.c_str());
  eval_va("gratarp", name);
}

int start_lan() {
  writeprocsysnet("bridge/bridge-nf-call-arptables", "0");
  writeprocsysnet("bridge/bridge-nf-call-ip6tables", "0");
  writeprocsysnet("bridge/bridge-nf-call-iptables", "0");
  writeprocsysnet("ipv4/neigh/default/gc_thresh1", "1");
  writeprocsysnet("ipv4/neigh/default/gc_interval",
                  nvram_default_get("net.ipv4.neigh.default.gc_interval", "120"));

  const std::string old_lan = nvram_safe_get("lan_ifname");
  const std::string old_wan = nvram_safe_get("wan_ifname");
  const std::string old_members = nvram_safe_get("lan_ifnames");

  const int brand = getRouterBrand();
  const std::string lan_ifname = "br0";
  const std::string lan_ifnames = brand == BOARD_ONE_PORT
                                      ? "ixp0 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm"
                                      : "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm";
  std::string wan_ifname;
  nvram_set("wan_ifnames", "");

  const std::string sta = getSTA();
  if (sta.empty() && getWET().empty() && !wan_protocol().off()) {
    // A name that could not be an interface keeps no port out of the
    // bridge (the board's WAN port would join the LAN) and would be read
    // as two names where lists hold it: the board's default stands.
    wan_ifname = val::setting("lan", "wan_ifname2", val::kIfname);
    if (wan_ifname.empty()) wan_ifname = brand == BOARD_ONE_PORT ? "ixp0" : "ixp1";
    nvram_set("wan_ifnames", wan_ifname);
  }

  if (nvram_safe_get("et0macaddr").empty()) nvram_set("et0macaddr", get_hwaddr("ixp0"));

  if (old_lan != lan_ifname || old_wan != wan_ifname || old_members != lan_ifnames) {
    nvram_set("lan_ifname", lan_ifname);
    nvram_set("wan_ifname", wan_ifname);
    nvram_set("lan_ifnames", lan_ifnames);
    nvram_async_commit();
  }

  if (!sta.empty()) ifconfig(wan_ifname, UP, "0.0.0.0", nullptr);

  const std::string wdev = get_wdev();
  deconfigure_wifi();
  ifconfig(wdev, 0, nullptr, nullptr);
  if (!sta.empty()) nvram_set("wan_hwaddr", get_wan_hwaddr());
  ifconfig(wdev, UP, nullptr, nullptr);

  // The WAN interface as stored: a wan_ifname2 the settings hold is what
  // keeps the WAN port out of the bridge.
  const std::string wan_setting = nvram_safe_get("wan_ifname");
  br_add_bridge(lan_ifname);
  eval_va("ifconfig", lan_ifname, "promisc");
  br_set_stp_state(lan_ifname, getBridgeSTP(lan_ifname));
  br_set_bridge_max_age(lan_ifname, getBridgeMaxAge(lan_ifname));
  br_set_bridge_forward_delay(lan_ifname, getBridgeForwardDelay(lan_ifname));
  for (const auto& name : foreach_words(lan_ifnames)) {
    if (!ifexists(name)) continue;
    std::fprintf(stderr, "check %s\n", name.c_str());
    if (name == wan_setting) continue;
    std::fprintf(stderr, "name=[%s] lan_ifname=[%s]\n", name.c_str(), lan_ifname.c_str());
    if (ifconfig(name, UP, "0.0.0.0", nullptr) != 0) continue;
    const bool wireless = starts_with(name, "wlan");
    if (!wireless) eval_va("ifconfig", name, "down");
    eval_va("ifconfig", name, "mtu", getMTU(name));
    eval_va("ifconfig", name, "txqueuelen", getTXQ(name));
    std::string hw = nvram_nget("%s_hwaddr", name);
    if (!hw.empty()) set_hwaddr(name, hw);
    if (!wireless) eval_va("ifconfig", name, "up");
    add_lan_member(name);
  }

  ifconfig(lan_ifname, UP, nullptr, nullptr);
  eval_va("ifconfig", lan_ifname, "promisc");
  eval_va("ifconfig", lan_ifname, "promisc");
  eval_va("ifconfig", "eth0:0", "down");

  const std::string whw = nvram_safe_get("def_whwaddr");
  if (nvram_match("mac_clone_enable", "1") && !whw.empty() && whw != "00:00:00:00:00:00") {
    eval_va("ifconfig", "wifi0", "down");
    set_hwaddr("wifi0", whw);
  }

  const std::string ip = nvram_safe_get("lan_ipaddr");
  const std::string mask = nvram_safe_get("lan_netmask");
  ifconfig(lan_ifname, UP, ip.c_str(), mask.c_str());
  configure_wifi();
  nvram_set("sta_ifname", getSTA());
  set_lan_hwaddr(lan_ifname);
  ifconfig(lan_ifname, UP, ip.c_str(), mask.c_str());
  log_eval_va("gratarp", lan_ifname);

  // An unset gateway would make a route command without an address.
  const std::string gw = nvram_safe_get("lan_gateway");
  if (!gw.empty() && gw != "0.0.0.0")
    eval_va("ip", "route", "add", "default", "via", gw, "dev", lan_ifname);

  ifconfig("lo", UP, "127.0.0.1", "255.0.0.0");
  route_add("lo", 0, "127.0.0.0", "0.0.0.0", "255.0.0.0");
  set_routes();
  br_set_stp_state(lan_ifname, getBridgeSTP(lan_ifname));
  write_hosts_file();
  return 0;
}

int stop_lan() {
  const std::string lan = nvram_safe_get("lan_ifname");
  ifconfig(lan, 0, nullptr, nullptr);
  // A LAN interface that is not a bridge has no members to release, so taking it down is enough.
  if (!starts_with(lan, "br")) return 0;
  const std::string wan = nvram_safe_get("wan_ifname");
  for (const auto& name : foreach_words(nvram_safe_get("lan_ifnames"))) {
    // The same exception as in start_lan: the WAN port was never a member and must keep running.
    if (name == wan || !ifexists(name)) continue;
    ifconfig(name, 0, nullptr, nullptr);
    br_del_interface(lan, name);
  }
  // Deleted last, once it is down and its members have been released.
  br_del_bridge(lan);
  return 0;
}
