// Helpers shared by the wireless sources.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nvram.h"

namespace wifi {

// Log tag of the wireless configuration.
inline constexpr const char* TAG = "wireless";
// Debug category of the mac80211 trace lines ("mac80211: start %s").
inline constexpr int DEBUG_MAC80211 = 7;

// "<ifname>_<key>".
inline std::string key(std::string_view ifname, std::string_view k) {
  return fmt::format("{}_{}", ifname, k);
}
// The setting, or def when it is unset or empty (not stored).
inline std::string get(std::string_view ifname, std::string_view k, std::string_view def = "") {
  std::string v = nvram_safe_get(key(ifname, k));
  return v.empty() ? std::string(def) : v;
}
inline bool is(std::string_view ifname, std::string_view k, std::string_view value,
               std::string_view def = "") {
  return get(ifname, k, def) == value;
}

// Station modes of a radio's primary (the radio is then a station).
inline bool station_mode(std::string_view m) {
  return m == "sta" || m == "wdssta" || m == "wdssta_mtik" || m == "infra" || m == "mesh" ||
         m == "tdma" || m == "wet";
}

// "mac80211: start <fn>" / "mac80211: leave <fn>" debug lines.
void enter(const char* fn);
void leave(const char* fn);

// led_control for the radio of an interface: 17 for wlan0, 18 for wlan1.
void radio_led(std::string_view ifname, int state);

// The radio's name "wlanN" of "wlanN" or "wlanN.K".
std::string radio_of(std::string_view ifname);

// The process id a pid file holds (its first line); nullopt when there is
// no file, 0 when it holds no number.
std::optional<long long> read_pid(std::string_view path);

// The interface's own address: mtu, txqueuelen, address and mask.
void give_address(std::string_view ifname);

// The virtual interfaces of a radio (wlanN_vifs) with their position K,
// counting from 1 over every listed name. A name that is no interface name
// or not of this radio ("wlanN.<something>") is left out with a log line.
struct Vif {
  int k;
  std::string name;
};
std::vector<Vif> radio_vifs(std::string_view dev);

// A virtual interface name from a list setting that can be used, else ""
// with a log line.
bool usable_ifname(std::string_view list_key, std::string_view name);

}  // namespace wifi
