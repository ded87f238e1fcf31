// Tearing down and building every radio: the regulatory domain, the
// interfaces of each mac80211 radio and its physical parameters, the
// daemons' files, the second bridge and the WDS links.
#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "lan/hwaddr.h"
#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/inet.h"
#include "platform/leds.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/wireless.h"
#include "services/hooks.h"
#include "wireless/common.h"
#include "wireless/wireless.h"

using wifi::get;
using wifi::is;
using wifi::key;

namespace {

// Links per radio, numbered from 1. start_radio_daemons makes the interfaces from the same
// numbered settings with a constant of its own, and the two must agree.
constexpr int kWdsLinks = 10;

std::string dev_name(int n) { return fmt::format("wlan{}", n); }
std::string phy_name(int n) { return fmt::format("phy{}", get_ath9k_phy_idx(n)); }

// <if>_channelbw as a number: "80+80" counts 80, "2040" 2040; 0 when unset
// or not a number (logged).
int channelbw_int(std::string_view ifname) {
  std::string v = nvram_safe_get(key(ifname, "channelbw"));
  if (v == "80+80") return 80;
  return static_cast<int>(val::setting_number(wifi::TAG, key(ifname, "channelbw"), 0, 8080, 0));
}

// The control channel in MHz (0: automatic).
int channel_mhz(std::string_view ifname) {
  return static_cast<int>(val::setting_number(wifi::TAG, key(ifname, "channel"), 0, 7200, 0));
}

// The centre frequencies iw takes after a width word that is not an HT one.
void append_centres(std::vector<std::string>& argv, std::string_view dev, int channel,
                    const std::string& htmode) {
  // HT20, HT40+ and HT40- already tell iw the whole channel; only the wider words need a centre
  // frequency after them.
  if (htmode == "NOHT" || htmode.starts_with("HT")) return;
  int sign = 1, offset = 0;
  get_channeloffset(dev, &sign, &offset);
  // One channel number is 5 MHz, so the offset is turned into MHz: control channel 5180 with sign
  // 1 and offset 6 gives the centre 5180 + 30 = 5210.
  argv.push_back(std::to_string(channel + 5 * sign * offset));
  if (htmode == "80+80MHz") argv.emplace_back("5775");
}

// The bridge an interface is a port of ("" when none).
std::string current_bridge(const std::string& ifname) {
  std::string path = fmt::format("/sys/class/net/{}/brport/bridge", ifname);
  if (auto l = sys::readlink(path)) return std::string(sys::base_name(*l));
  if (auto t = sys::read_file(path)) return std::string(trim(t->substr(0, t->find('\n'))));
  return {};
}

const char* compression(std::string_view ifname) {
  switch (val::setting_number(wifi::TAG, key(ifname, "fc"), 0, 100, 0)) {
    case 1: return "lzo";
    case 2: return "lzma";
    case 3: return "lz4";
    case 4: return "zstd";
    default: return nullptr;
  }
}

void frame_compression(const std::string& ifname) {
  const char* algo = compression(ifname);
  if (algo == nullptr) {
    eval_va("iw", "dev", ifname, "set", "compr", "off");
    return;
  }
  long long th = val::setting_number(wifi::TAG, key(ifname, "fc_th"), 0, 1000000, 512);
  eval_va("iw", "dev", ifname, "set", "compr", algo, std::to_string(th));
}

bool has_psk_akm(std::string_view ifname) {
  std::string k = key(ifname, "akm");
  return nvhas(k, "psk") || nvhas(k, "psk2") || nvhas(k, "psk3");
}

// Sets both antenna values, by default to all the radio has. Stored values count only when both rx
// and tx are set, and they are capped: a stored 7 on a radio that offers 3 becomes 3. If either
// was capped, both are stored again, so the settings show what is in use.
void antennas(int n, const std::string& dev) {
  int avail_rx = mac80211_get_avail_rx_antenna(dev);
  int avail_tx = mac80211_get_avail_tx_antenna(dev);
  std::string rkey = key(dev, "rxantenna"), tkey = key(dev, "txantenna");
  int rx = avail_rx, tx = avail_tx;
  if (!nvram_safe_get(rkey).empty() && !nvram_safe_get(tkey).empty()) {
    int want_rx = static_cast<int>(val::setting_number(wifi::TAG, rkey, 1, 255, avail_rx));
    int want_tx = static_cast<int>(val::setting_number(wifi::TAG, tkey, 1, 255, avail_tx));
    rx = std::min(avail_rx, want_rx);
    tx = std::min(avail_tx, want_tx);
    if (rx != want_rx || tx != want_tx) {
      nvram_seti(rkey, rx);
      nvram_seti(tkey, tx);
    }
  } else {
    nvram_default_get(rkey, std::to_string(rx));
    nvram_default_get(tkey, std::to_string(tx));
  }
  (void)n;
  mac80211_set_antennas(dev, tx, rx);
}

// Builds br1 from this radio's settings when br1_enable is 1. The bridge is taken down and removed
// first, so ports of an earlier run do not stay in it; wds_links must therefore run later, as it
// adds ports.
void second_bridge(int n) {
  std::string dev = dev_name(n);
  nvram_default_get(key(dev, "br1_enable"), "0");
  nvram_default_get(key(dev, "br1_ipaddr"), "0.0.0.0");
  nvram_default_get(key(dev, "br1_netmask"), "255.255.255.0");
  if (!nvram_match(key(dev, "br1_enable"), "1")) return;
  ifconfig("br1", 0, nullptr, nullptr);
  br_del_bridge("br1");
  br_add_bridge("br1");
  br_set_stp_state("br1", getBridgeSTP("br1"));
  br_set_bridge_max_age("br1", getBridgeMaxAge("br1"));
  br_set_bridge_forward_delay("br1", getBridgeForwardDelay("br1"));
  std::string ip = val::setting(wifi::TAG, key(dev, "br1_ipaddr"), val::kIpv4);
  std::string mask = val::setting(wifi::TAG, key(dev, "br1_netmask"), val::kNetmask);
  if (!ip.empty() && ip != "0.0.0.0" && !mask.empty()) {
    ifconfig("br1", sys::IFF_UP_BCAST_RUN_MCAST, ip.c_str(), mask.c_str());
    br_set_stp_state("br1", getBridgeSTP("br1"));
  }
}

// Gives each WDS link its place: mode 1 takes an address of its own, 2 joins br1, 3 joins the
// bridge getBridge names, and other values leave it down. On an ap or wdsap radio
// start_radio_daemons has made the interface before this runs.
void wds_links(int n) {
  std::string dev = dev_name(n);
  for (int k = 1; k <= kWdsLinks; ++k) {
    std::string base = fmt::format("{}_wds{}", dev, k);
    nvram_default_get(base + "_enable", "0");
    std::string ifname = nvram_safe_get(base + "_if");
    if (ifname.empty() || !wifi::usable_ifname(base + "_if", ifname)) continue;
    // Down first, so that a link with mode 0 or with a missing address stays down through the
    // early exits below.
    ifconfig(ifname, 0, nullptr, nullptr);
    std::string mode = nvram_safe_get(base + "_enable");
    if (mode == "1") {
      std::string ip = val::setting(wifi::TAG, base + "_ipaddr", val::kIpv4);
      std::string mask = val::setting(wifi::TAG, base + "_netmask", val::kNetmask);
      if (ip.empty() || mask.empty()) continue;
      eval_va("ifconfig", ifname, ip, "broadcast", get_broadcast(ip, mask), "netmask", mask,
              "up");
    } else if (mode == "2") {
      if (!nvram_match(key(dev, "br1_enable"), "1")) continue;
      eval_va("ifconfig", ifname, "up");
      br_add_interface("br1", ifname);
    } else if (mode == "3") {
      ifconfig(ifname, sys::IFF_UP_BCAST_RUN_MCAST, nullptr, nullptr);
      br_add_interface(getBridge(ifname), ifname);
    }
  }
}

}  // namespace

int start_configurewifi() {
  configure_wifi();
  return 0;
}

int start_deconfigurewifi() {
  deconfigure_wifi();
  return 0;
}

std::string get_wifi_hwaddr(std::string_view ifname) {
  auto mac = wl_hwaddr(ifname);
  if (!mac) return {};
  std::string up = *mac;
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
  return up;
}

// Returns the width word iw takes after a frequency. Only net modes that include 802.11n get more
// than NOHT, and WEP forces NOHT since that standard bars WEP at its rates. Example: net_mode
// mixed, channelbw 2040 and nctrlsb unset give width 40 and, with the default luu, HT40-.
std::string gethtmode(std::string_view dev) {
  wifi::enter("gethtmode");
  std::string bw = nvram_safe_get(key(dev, "channelbw"));
  int width = 20;
  if (bw == "40") width = 40;
  if (bw == "5") width = 5;
  if (bw == "10") width = 10;
  if (bw == "2040") width = 40;
  if (bw == "80") width = 80;
  if (bw == "160") width = 160;
  if (bw == "80+80") width = 8080;
  std::string net = get(dev, "net_mode", "mixed");
  std::string out = "NOHT";
  bool ht = net == "ng-only" || net == "na-only" || net == "n2-only" || net == "n5-only" ||
            net == "ac-only" || net == "acn-mixed" || net == "mixed";
  if (ht && !nvram_match(key(dev, "akm"), "wep")) {
    std::string sb = get(dev, "nctrlsb", "luu");
    switch (width) {
      case 160: out = "160MHz"; break;
      case 8080: out = "80+80MHz"; break;
      case 40: out = sb == "ull" || sb == "upper" ? "HT40+" : "HT40-"; break;
      case 80: out = "80MHz"; break;
      default: out = "HT20"; break;
    }
  }
  wifi::leave("gethtmode");
  return out;
}

void setRTS(std::string_view dev) {
  wifi::enter("setRTS");
  nvram_default_get(key(dev, "protmode"), "None");
  nvram_default_get(key(dev, "rts"), "0");
  nvram_default_get(key(dev, "rtsvalue"), "500");
  if (nvram_match(key(dev, "rts"), "1")) {
    long long v = val::setting_number(wifi::TAG, key(dev, "rtsvalue"), 0, 65535, 500);
    eval_va("iwconfig", std::string(dev), "rts", std::to_string(v));
  } else {
    eval_va("iwconfig", std::string(dev), "rts", "off");
  }
  wifi::leave("setRTS");
}

// Builds radio n in an order the later steps depend on: driver settings, then the interface, then
// what needs that interface (address, distance, RTS), then the daemons' files. It starts no daemon
// itself; start_radio_daemons does that afterwards from the files written here. A disabled
// net_mode returns before an interface is made.
void configure_single_ath9k(int n) {
  const std::string dev = dev_name(n);
  const int p = get_ath9k_phy_idx(n);
  const std::string phy = phy_name(n);
  wifi::enter("configure_single_ath9k");
  std::fprintf(stderr, "ath9k configure_single: phy%d wlan%d\n", p, n);
  if (is(dev, "net_mode", "disabled", "mixed")) return;

  if (has_airtime_fairness(dev))
    writevaproc(get(dev, "atf", "1") == "1" ? "3" : "0", "/sys/kernel/debug/ieee80211/%s/airtime_flags",
                phy);
  // Widths of 20 MHz and more are written as 20 here, because wider channels are asked for
  // elsewhere; 5 and 10 go through unchanged.
  int chanbw = std::clamp(channelbw_int(dev), 2, 20);
  writevaproc(std::to_string(chanbw), "/sys/kernel/debug/ieee80211/%s/%s/chanbw", phy, "ath9k");
  const char* qam = nvram_match(key(dev, "turbo_qam"), "1") ? "1" : "0";
  writevaproc(qam, "/sys/kernel/debug/ieee80211/%s/ath10k/turboqam", phy);
  writevaproc(qam, "/sys/kernel/debug/ieee80211/%s/mt76/turboqam", phy);
  writevaproc(qam, "/sys/kernel/debug/ieee80211/%s/brcmfmac/turboqam", phy);
  writevaproc(qam, "/sys/kernel/debug/ieee80211/%s/turboqam", phy);
  if (is_ath9k(dev)) {
    long long ani = val::setting_number(wifi::TAG, key(dev, "intmit"), -1, 255, 1);
    writevaproc(std::to_string(ani), "/sys/kernel/debug/ieee80211/%s/ath9k/ani", phy);
  }
  antennas(n, dev);

  const std::string mode = get(dev, "mode", "ap");
  const std::string ssid = nvram_safe_get(key(dev, "ssid"));
  const int channel = channel_mhz(dev);
  bool adhoc = false;
  if (mode == "ap" || mode == "wdsap" || mode == "sta" || mode == "wet") {
    // Access points start as managed too: hostapd switches the interface to AP mode when it opens
    // it.
    eval_va("iw", phy, "interface", "add", dev, "type", "managed");
  } else if (mode == "wdssta" || mode == "wdssta_mtik") {
    // These stations use four-address frames, without which a station could not be a bridge port
    // for the hosts behind it.
    eval_va("iw", phy, "interface", "add", dev, "type", "managed", "4addr", "on", "mtikwds",
            mode == "wdssta" ? "off" : "on");
  } else if (mode == "mesh") {
    // An open mesh gets its id at creation. With a key akm the id is left out here, and
    // configure_supplicant below prepares the daemon's side.
    if (has_psk_akm(dev))
      eval_va("iw", phy, "interface", "add", dev, "type", "mp");
    else
      eval_va("iw", phy, "interface", "add", dev, "type", "mp", "mesh_id", ssid);
    std::string ht = gethtmode(dev);
    std::vector<std::string> argv{"iw", "dev", dev, "set", "freq", std::to_string(channel), ht};
    append_centres(argv, dev, channel, ht);
    eval(argv);
  } else {
    eval_va("iw", phy, "interface", "add", dev, "type", "ibss");
    // The interface has to be up before iw can join the IBSS.
    eval_va("ifconfig", dev, "up");
    std::string ht = gethtmode(dev);
    std::vector<std::string> argv{"iw", "dev", dev, "ibss", "join", ssid, std::to_string(channel),
                                  ht};
    append_centres(argv, dev, channel, ht);
    eval(argv);
    adhoc = true;
  }

  if (nvram_safe_get(key(dev, "hwaddr")).empty()) {
    std::string mac = get_wifi_hwaddr(dev);
    if (!mac.empty()) nvram_set(key(dev, "hwaddr"), mac);
  }
  long long distance =
      val::setting_number(wifi::TAG, key(dev, "distance"), -1000000, 1000000, 500);
  eval_va("iw", "phy", phy, "set", "distance",
          distance < 1 ? std::string("auto") : std::to_string(distance));
  eval_va("iw", "dev", dev, "set", "power_save", "off");
  setRTS(dev);

  const bool station = wifi::station_mode(mode);
  // The authenticator's file: whether it has its radio section yet, and
  // an interface that opens it. The daemon opens that first interface by
  // name and makes the later ones (its bss sections) itself, so when it is
  // a virtual one (a station radio, or an access point whose primary was
  // left out) it is made here; the radio's other access points then come
  // up without the primary.
  bool radio_section = false, opened = false;
  if (!station) {
    opened = configure_hostapd(dev, 1, 0);
    // True even when configure_hostapd returned false: in that case it has still left the radio
    // section in the file, so a second one must not be written.
    radio_section = true;
  }
  if (station) {
    // An unset or all-zero clone address leaves the radio's own in place, and a malformed one is
    // logged and not used. This happens before the supplicant is started, so the address does not
    // change under a running association.
    std::string src = nvram_safe_get(mode == "sta" ? "def_hwaddr" : "def_whwaddr");
    if (nvram_match("mac_clone_enable", "1") && !src.empty() && src != "00:00:00:00:00:00") {
      if (val::mac(src))
        set_hwaddr(dev, src);
      else
        val::refuse(wifi::TAG, mode == "sta" ? "def_hwaddr" : "def_whwaddr", val::kMac.what);
    }
    configure_supplicant(dev, adhoc ? 1 : 0);
  }

  for (const auto& [k, vif] : wifi::radio_vifs(dev)) {
    std::string vmode = get(vif, "mode", "ap");
    if (vmode == "disabled") continue;
    if (vmode == "mesh") {
      if (has_psk_akm(vif))
        eval_va("iw", phy, "interface", "add", vif, "type", "mp");
      else
        eval_va("iw", phy, "interface", "add", vif, "type", "mp", "mesh_id",
                nvram_safe_get(key(vif, "ssid")));
      configure_supplicant(vif, 0);
    } else {
      // Example for a sta radio wlan0 with wlan0.1 and wlan0.2: the first call passes 1 and writes
      // the radio section and interface=wlan0.1, which iw then makes; the second passes 0 and adds
      // bss=wlan0.2, which hostapd makes. If wlan0.1 is refused, wlan0.2 becomes the interface=
      // line and is made here.
      const bool written = configure_hostapd(dev, radio_section ? 0 : 1, k);
      radio_section = true;
      if (written && !opened) eval_va("iw", phy, "interface", "add", vif, "type", "managed");
      opened = opened || written;
    }
    frame_compression(vif);
    setRTS(vif);
  }
  frame_compression(dev);
  wifi::leave("configure_single_ath9k");
}

// An empty phy means every phy in sysfs. Interfaces leave their bridge and go down before iw
// deletes them, and names that fail the check are not handed to a command.
void delete_ath9k_devices(std::string_view phy) {
  wifi::enter("delete_ath9k_devices");
  std::vector<std::string> phys;
  if (!phy.empty()) {
    phys.emplace_back(phy);
  } else if (auto names = sys::list_dir("/sys/class/ieee80211")) {
    for (const auto& n : *names)
      if (n.starts_with("phy")) phys.push_back(n);
  }
  for (const auto& p : phys) {
    auto names = sys::list_dir(fmt::format("/sys/class/ieee80211/{}/device/net", p));
    if (!names) continue;
    for (const auto& ifname : *names) {
      if (ifname == "." || ifname == ".." || !val::ifname(ifname)) continue;
      std::string br = current_bridge(ifname);
      if (!br.empty()) br_del_interface(br, ifname);
      eval_va("ifconfig", ifname, "down");
      eval_va("iw", ifname, "del");
    }
  }
  wifi::leave("delete_ath9k_devices");
}

void deconfigure_single_ath9k(int n) {
  wifi::enter("deconfigure_single_ath9k");
  std::fprintf(stderr, "ath9k deconfigure_single: phy%d wlan%d\n", get_ath9k_phy_idx(n), n);
  // The files go too, because start_hostapd and the supplicant start take a present file as leave
  // to run; a stale one would bring the old network back.
  sys::remove(fmt::format("/tmp/wlan{}_hostap.conf", n));
  sys::remove(fmt::format("/tmp/wlan{}_wpa_supplicant.conf", n));
  delete_ath9k_devices(phy_name(n));
  wifi::leave("deconfigure_single_ath9k");
}

// The daemons are stopped before the interfaces they hold are deleted. Each radio's _configured
// marker goes as well, so that a marker tells that configure_wifi has been through that radio
// again.
void deconfigure_wifi() {
  stop_process("vask-radauth", "Radius daemon");
  stop_process("hostapd", "hostapd daemon");
  stop_process("wpa_supplicant", "wpa_supplicant daemon");
  if (auto names = sys::list_dir("/var/run"))
    for (const auto& n : *names)
      if (n.starts_with("ath")) sys::remove_tree("/var/run/" + n);
  const int count = getdevicecount();
  for (int n = 0; n < count; ++n) {
    std::string dev = dev_name(n);
    wifi::radio_led(dev, LED_OFF);
    if (is_mac80211(dev))
      deconfigure_single_ath9k(n);
    else
      deconfigure_legacy_radio(n);
    sys::remove(fmt::format("/tmp/{}_configured", dev));
  }
}

// Starts from nothing: each call tears all radios down first, so it can be repeated. Radios are
// built from the highest number to the lowest, and the bridges and links that use their interfaces
// follow.
void configure_wifi() {
  deconfigure_wifi();
  const int count = getdevicecount();
  for (int n = 0; n < count; ++n) {
    if (!is_mac80211(dev_name(n))) continue;
    // The regulatory domain holds for the whole kernel, so the first mac80211 radio settles it and
    // the loop ends. The world domain 00 is set before the country's own.
    eval_va("iw", "reg", "set", "00");
    eval_va("iw", "reg", "set", regdomain_iso());
    break;
  }
  for (int n = 0; n < count; ++n) adjust_regulatory(n);

  for (int n = count - 1; n >= 0; --n) {
    std::string dev = dev_name(n);
    std::string marker = fmt::format("/tmp/{}_configured", dev);
    sys::remove(marker);
    wifi::radio_led(dev, LED_OFF);
    if (is_mac80211(dev)) {
      configure_single_ath9k(n);
      start_radio_daemons(n, dev);
    } else {
      configure_legacy_radio(n);
    }
    sys::write_file(marker, "");
  }
  killall("roaming_daemon", SIGKILL);
  // All radios pass second_bridge before the first link is placed: a wlan0 link in mode 2 joins
  // br1, and a later second_bridge would remove the bridge under it.
  for (int n = 0; n < count; ++n) second_bridge(n);
  for (int n = 0; n < count; ++n) wds_links(n);
  // A radio whose address cannot be read keeps the stored one.
  std::string mac = get_hwaddr("wlan0");
  if (!mac.empty()) nvram_set("wl0_hwaddr", mac);
  set_lan_hwaddr(nvram_safe_get("lan_ifname"));
  eval_va("startservice", "resetleds", "-f");
}
