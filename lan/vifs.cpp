// The virtual access points of the radios (`wlan<i>_vifs`), the relay
// daemon of a radio in client-bridge mode, and the IPv6 modules.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "lan/lan.h"
#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "wireless/wireless.h"

namespace {

// Every virtual interface name of every radio that could be an interface.
std::vector<std::string> all_vifs() {
  std::vector<std::string> out;
  for (int i = 0; i < getdevicecount(); ++i) {
    const std::string key = fmt::format("wlan{}_vifs", i);
    for (const auto& v : foreach_words(nvram_safe_get(key))) {
      if (!val::ifname(v)) {
        val::refuse_entry("vifs", key, v, val::kIfname);
        continue;
      }
      out.push_back(v);
    }
  }
  return out;
}

}  // namespace

int start_vifs() {
  for (const auto& v : all_vifs()) {
    set_mac_filter(v);
    if (nvram_nmatch("sta", "%s_mode", v)) continue;
    const std::string bridged = nvram_nget("%s_bridged", v);
    if (bridged.empty() || bridged == "1") {
      eval_va("ifconfig", v, "0.0.0.0", "up");
      br_add_interface(getBridge(v), v);
      continue;
    }
    nvram_set("sfe", "0");
    eval_va("ifconfig", v, "mtu", getMTU(v));
    eval_va("ifconfig", v, "txqueuelen", getTXQ(v));
    const std::string ip = val::setting("vifs", v + "_ipaddr", val::kIpv4);
    const std::string mask = val::setting("vifs", v + "_netmask", val::kNetmask);
    if (ip.empty() || mask.empty())
      eval_va("ifconfig", v, "0.0.0.0", "up");
    else
      eval_va("ifconfig", v, ip, "netmask", mask, "up");
  }
  return 0;
}

int stop_vifs() {
  for (const auto& v : all_vifs()) eval_va("ifconfig", v, "down");
  return 0;
}

int start_stabridge() {
  const std::string w = getWET();
  if (w.empty() || !val::ifname(w)) return 0;
  const char* tag = "relayd";
  const std::string br = getBridge(w);
  if (!val::ifname(br)) {
    val::refuse(tag, "the bridge of " + w, val::kIfname.what);
    return 0;
  }
  std::vector<std::string> args = {"relayd", "-I", br, "-I", w};
  if (nvram_nmatch("0", "%s_relayd_gw_auto", w)) {
    const std::string gw = val::setting(tag, w + "_relayd_gw_ipaddr", val::kIpv4);
    if (!gw.empty()) args.insert(args.end(), {"-G", gw});
  }
  const std::string lan = val::setting(tag, "lan_ipaddr", val::kIpv4);
  if (!lan.empty()) args.insert(args.end(), {"-L", lan});
  args.insert(args.end(), {"-D", "-B"});
  sys::RunOptions bg;
  bg.wait = false;
  if (!nvram_nmatch("1", "%s_relayd_debug", w)) {
    sys::run(args, bg);
    return 0;
  }
  args.insert(args.end(), {"-d", "-d"});
  // The daemon's output into the system log: a fixed pipeline, the
  // daemon's words passed as its positional parameters, never parsed.
  std::vector<std::string> piped = {"sh", "-c", "\"$0\" \"$@\" 2>&1 | /usr/bin/logger"};
  piped.insert(piped.end(), args.begin(), args.end());
  sys::run(piped, bg);
  return 0;
}

int stop_stabridge() {
  stop_process("relayd", "Client Bridge Relay Daemon");
  return 0;
}
