/*
 * Tells the wireless sources what an interface name stands for: its radio and LED, its address
 * settings, and whether a listed name can be used. Settings are read from nvram on each call and
 * no state is kept here. radio_vifs is the gate for virtual interfaces: it passes each name
 * through usable_ifname and radio_of, and logs and drops what fails.
 */
#include "wireless/common.h"

#include "platform/bridge.h"
#include "platform/leds.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace wifi {

void enter(const char* fn) { qn_debug(DEBUG_MAC80211, "mac80211: start %s\n", fn); }
void leave(const char* fn) { qn_debug(DEBUG_MAC80211, "mac80211: leave %s\n", fn); }

std::string radio_of(std::string_view ifname) {
  return std::string(ifname.substr(0, ifname.find('.')));
}

void radio_led(std::string_view ifname, int state) {
  std::string r = radio_of(ifname);
  if (r == "wlan0") led_control(LED_SEC0, state);
  if (r == "wlan1") led_control(LED_SEC1, state);
}

std::optional<long long> read_pid(std::string_view path) {
  auto text = sys::read_file(path);
  if (!text) return std::nullopt;
  std::string_view first = trim(std::string_view(*text).substr(0, text->find('\n')));
  // A first line that is no number becomes 0, so callers must test for more than 0 before
  // signalling: kill(2) with 0 reaches the caller's own process group.
  return val::number(first, -2147483647LL, 2147483647LL).value_or(0);
}

void give_address(std::string_view ifname) {
  std::string name(ifname);
  eval_va("ifconfig", name, "mtu", getMTU(name));
  eval_va("ifconfig", name, "txqueuelen", getTXQ(name));
  std::string ip = val::setting(TAG, key(name, "ipaddr"), val::kIpv4);
  std::string mask = val::setting(TAG, key(name, "netmask"), val::kNetmask);
  if (ip.empty() || mask.empty()) return;
  eval_va("ifconfig", name, ip, "netmask", mask, "up");
}

bool usable_ifname(std::string_view list_key, std::string_view name) {
  if (val::ifname(name)) return true;
  val::refuse_entry(TAG, list_key, name, val::kIfname);
  return false;
}

std::vector<Vif> radio_vifs(std::string_view dev) {
  std::vector<Vif> out;
  const std::string vkey = key(dev, "vifs");
  int k = 0;
  for (const auto& vif : foreach_words(nvram_safe_get(vkey))) {
    // Counted before the checks, so a refused name still uses up its number: in "wlan0.1 eth5
    // wlan0.3" the last keeps K 3, which configure_hostapd turns back into wlan0.3.
    ++k;
    if (!usable_ifname(vkey, vif)) continue;
    if (radio_of(vif) != dev || vif.size() == dev.size()) {
      val::refuse_entry(TAG, vkey, vif, "not a virtual interface of this radio");
      continue;
    }
    out.push_back({k, vif});
  }
  return out;
}

}  // namespace wifi
