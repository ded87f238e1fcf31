// Bringing one configured mac80211 radio into service: its authenticator
// and supplicants, the placement of its interfaces, its WDS peers and its
// transmit power.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/bridge.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/wireless.h"
#include "wireless/common.h"
#include "wireless/wireless.h"

using wifi::get;
using wifi::key;

namespace {

// Must match the limit in wireless/configure.cpp, whose wds_links later gives the links made here
// their addresses and bridges.
constexpr int kWdsLinks = 10;

bool bridged(std::string_view ifname) { return get(ifname, "bridged", "1") == "1"; }

// Each word contains -B, so the daemon goes to the background and log_eval can return; 1 to 3 only
// add debug levels.
std::string debug_word(std::string_view dev) {
  std::string d = nvram_safe_get(key(dev, "wpa_debug"));
  if (d == "1") return "-Bd";
  if (d == "2") return "-Bdd";
  if (d == "3") return "-Bddd";
  return "-B";
}

// The station's file, when configure_supplicant wrote one: a station
// whose name, key or security was refused has none and gets no daemon.
bool have_file(const std::string& conf) {
  if (sys::exists(conf)) return true;
  qn_loginfo("wpa_supplicant", "%s was not written, not started\n", conf);
  return false;
}

// wpa_supplicant -P <pidfile> [-b <bridge>] <debug> -Dnl80211 -i<dev> [-H <ctrl>] -c <conf>
void supplicant(const std::string& dev, bool with_bridge, const std::string& debug,
                const std::string& hostapd_ctrl) {
  const std::string conf = fmt::format("/tmp/{}_wpa_supplicant.conf", dev);
  if (!have_file(conf)) return;
  std::vector<std::string> argv{"wpa_supplicant", "-P",
                                fmt::format("/var/run/{}_wpa_supplicant.pid", dev)};
  if (with_bridge) {
    argv.emplace_back("-b");
    argv.push_back(getBridge(dev));
  }
  argv.push_back(debug);
  argv.emplace_back("-Dnl80211");
  argv.push_back("-i" + dev);
  if (!hostapd_ctrl.empty()) {
    argv.emplace_back("-H");
    argv.push_back(hostapd_ctrl);
  }
  argv.emplace_back("-c");
  argv.push_back(conf);
  log_eval(argv);
}

// For interfaces kept out of a bridge; the mesh branch below writes sfe as 0 as well. An unbridged
// sta primary calls give_address directly and leaves sfe alone.
void own_address(const std::string& ifname) {
  nvram_set("sfe", "0");
  wifi::give_address(ifname);
}

}  // namespace

// Expects configure_single_ath9k to have made the interface and written the files. Daemons start
// first, then the interfaces get a bridge or an address, then come the WDS peers, and transmit
// power last. A radio with net_mode disabled returns at once, since it has no interface.
void start_radio_daemons(int radio, std::string_view ifname) {
  const std::string dev(ifname);
  if (get(dev, "net_mode", "mixed") == "disabled") return;
  // Unset is "ap" here as everywhere else: an access point of the default
  // mode gets its WDS peers too.
  const std::string mode = get(dev, "mode", "ap");
  const auto vifs = wifi::radio_vifs(dev);
  const std::string debug = debug_word(dev);
  const std::string hostap_conf = fmt::format("/tmp/{}_hostap.conf", dev);
  const bool station = wifi::station_mode(mode);
  const bool wds_like = mode == "wdssta" || mode == "wdssta_mtik" || mode == "wet";

  if (!station) {
    start_hostapd(hostap_conf, dev);
  } else if (!vifs.empty()) {
    int k = static_cast<int>(vifs.size());
    for (size_t i = 0; i < vifs.size(); ++i) {
      std::string vmode = get(vifs[i].name, "mode", "ap");
      if (vmode == "ap" || vmode == "wdsap") {
        k = static_cast<int>(i) + 1;
        break;
      }
    }
    // Except for mesh and infra the authenticator comes first, because the supplicant is given -H
    // with a path under /var/run/hostapd, hostapd's control directory. Mesh and infra get no -H
    // and start their supplicant first.
    if (mode != "mesh") start_hostapd(hostap_conf, dev);
    if (mode == "mesh" || mode == "infra")
      supplicant(dev, bridged(dev), debug, "");
    else
      supplicant(dev, wds_like && bridged(dev), debug,
                 fmt::format("/var/run/hostapd/{}.{}", dev, k));
    if (mode == "mesh" || mode == "infra") start_hostapd(hostap_conf, dev);
  } else if (mode != "tdma") {
    // Only a station that can carry other hosts' frames is handed a bridge with -b; sta and infra
    // run without one.
    supplicant(dev, (wds_like || mode == "mesh") && bridged(dev), debug, "");
  }

  // A plain sta is not made a bridge port here: bridged only decides whether it gets an address of
  // its own.
  if (mode == "sta") {
    if (!bridged(dev)) wifi::give_address(dev);
  } else if (bridged(dev)) {
    eval_va("ifconfig", dev, "0.0.0.0", "up");
    br_add_interface(getBridge(dev), dev);
    eval_va("ifconfig", dev, "0.0.0.0", "up");
  } else {
    own_address(dev);
  }

  for (const auto& v : vifs) {
    const std::string vmode = get(v.name, "mode", "ap");
    const std::string vconf = fmt::format("/tmp/{}_wpa_supplicant.conf", v.name);
    // Of the virtual interfaces only mesh ones get a supplicant here; access points are run by the
    // radio's single hostapd.
    if (vmode == "mesh" && have_file(vconf)) {
      std::vector<std::string> argv{"wpa_supplicant"};
      if (bridged(v.name)) {
        argv.emplace_back("-b");
        argv.push_back(getBridge(v.name));
      } else {
        nvram_set("sfe", "0");
      }
      argv.push_back(debug);
      argv.emplace_back("-Dnl80211");
      argv.push_back("-i" + v.name);
      argv.emplace_back("-c");
      argv.push_back(vconf);
      log_eval(argv);
    }
    if (vmode == "sta") continue;
    if (bridged(v.name)) {
      eval_va("ifconfig", dev, "0.0.0.0", "up");
      br_add_interface(getBridge(v.name), v.name);
    } else {
      own_address(v.name);
    }
  }

  const std::string phy = fmt::format("phy{}", get_ath9k_phy_idx(radio));
  if (mode == "ap" || mode == "wdsap") {
    for (int k = 1; k <= kWdsLinks; ++k) {
      std::string base = fmt::format("{}_wds{}", dev, k);
      std::string wdsif = nvram_safe_get(base + "_if");
      std::string peer = nvram_safe_get(base + "_hwaddr");
      if (wdsif.empty() || nvram_match(base + "_enable", "0") || peer.empty()) continue;
      if (!wifi::usable_ifname(base + "_if", wdsif)) continue;
      if (!val::mac(peer)) {
        val::refuse(wifi::TAG, base + "_hwaddr", val::kMac.what);
        continue;
      }
      // The peer is set while the interface is still down, then it is raised without an address;
      // wds_links, which configure_wifi runs later, gives it its address or bridge.
      eval_va("iw", phy, "interface", "add", wdsif, "type", "wds");
      eval_va("iw", "dev", wdsif, "set", "peer", peer);
      eval_va("ifconfig", wdsif, "0.0.0.0", "up");
    }
  }

  long long dbm = val::setting_number(wifi::TAG, key(dev, "txpwrdbm"), 0, 60, 16);
  // iw takes the power in hundredths of a dBm: the default 16 becomes 1600.
  sysprintf("iw phy %s set txpower fixed %d", phy, static_cast<int>(dbm * 100));
}
