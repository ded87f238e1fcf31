// The LAN and WAN MAC addresses of the board: plain queries of the board
// and the settings that the WAN, the radios and the hotspot read as well,
// kept apart from the LAN bring-up so that they do not pull it in.
#include "lan/hwaddr.h"

#include "platform/board.h"
#include "platform/netif.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

namespace {

// Boards whose MAC handling differs from the rest.
constexpr int BOARD_MAC_FROM_RADIO = 15895;
constexpr int BOARD_WAN_IS_SYSTEM_MAC = 48409;

}  // namespace

void set_lan_hwaddr(std::string_view bridge) {
  std::string mac = get_hwaddr(bridge);
  if (!mac.empty()) {
    if (nvram_safe_get("lan_hwaddr").empty()) nvram_set("lan_hwaddr", mac);
    if (getRouterBrand() == BOARD_MAC_FROM_RADIO && nvram_safe_get("et0macaddr").size() == 12) {
      nvram_set("et0macaddr", MAC_SUB(nvram_safe_get("wl0_hwaddr")));
      nvram_unset("lan_hwaddr");
      nvram_unset("wan_hwaddr");
      nvram_commit();
      eval_va("event", "5", "1", "15");
    }
  }
  if (nvram_safe_get("lan_hwaddr").empty()) nvram_set("lan_hwaddr", nvram_safe_get("et0macaddr"));
  set_hwaddr(bridge, nvram_safe_get("lan_hwaddr"));
}

std::string get_wan_hwaddr() {
  std::string mac = getSystemMac();
  if (getRouterBrand() == BOARD_WAN_IS_SYSTEM_MAC) return mac;
  if (wan_protocol().off()) return mac;
  mac = MAC_ADD(mac);
  if (nvram_match("port_swap", "1")) {
    std::string et1 = nvram_safe_get("et1macaddr");
    if (!et1.empty()) mac = et1;
    mac = MAC_ADD(mac);
  }
  return mac;
}
