// Supervision of the authenticators and supplicants of the radios: a
// dead daemon is started again (an authenticator alone on its file, a
// supplicant by configuring the radios anew).
#include <fmt/format.h>

#include <csignal>
#include <string>

#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/wireless.h"
#include "wan/wan.h"
#include "wireless/common.h"
#include "wireless/wireless.h"

using wifi::key;

namespace {

enum Kind { kCheck = 0, kForce = 1, kIfNeeded = 2 };

// Supervised as a station: the modes whose radio runs a supplicant with a
// pid file. "wet" is one of them (its supplicant is started like a
// station's); "tdma" runs no daemon at all and is not supervised.
bool supervised_station(const std::string& m) {
  return m == "mesh" || m == "sta" || m == "wdssta" || m == "wdssta_mtik" || m == "infra" ||
         m == "wet";
}

void readdress(const std::string& ifname) {
  if (!nvram_match(key(ifname, "bridged"), "0")) return;
  nvram_set("sfe", "0");
  wifi::give_address(ifname);
}

}  // namespace

void supervise_interface(std::string_view ifname_v, int kind) {
  const std::string ifname(ifname_v);
  const std::string mode = nvram_safe_get(key(ifname, "mode"));
  if (mode == "tdma") return;
  const bool station = supervised_station(mode);
  const char* daemon = station ? "wpa_supplicant" : "hostapd";
  const std::string pidfile = fmt::format("/var/run/{}_{}.pid", ifname, daemon);
  auto from_file = wifi::read_pid(pidfile);
  long long pid = from_file.value_or(0);
  if (!from_file) {
    if (kind == kCheck) return;
    kind = kForce;
  }
  if (pid > 0) {
    // A stale pid file may name another program by now: only the daemon
    // itself is signalled, and anything else counts as a dead daemon.
    const bool alive = sys::runs_as(static_cast<pid_t>(pid), daemon);
    if (kind == kForce) {
      if (alive) sys::kill(static_cast<pid_t>(pid), SIGKILL);
    } else if (alive) {
      return;
    }
  } else if (kind != kForce) {
    return;
  }
  if (kind == kForce)
    qn_loginfo(daemon, "daemon on %s with pid %d is forced to be restarted....\n", ifname,
               static_cast<int>(pid));
  else
    qn_loginfo(daemon, "daemon on %s with pid %d died, restarting....\n", ifname,
               static_cast<int>(pid));
  if (station) {
    deconfigure_wifi();
    configure_wifi();
    start_wan_boot();
    return;
  }
  start_hostapd(fmt::format("/tmp/{}_hostap.conf", ifname), ifname);
  readdress(ifname);
  for (const auto& v : wifi::radio_vifs(ifname)) readdress(v.name);
}

void supervise_radios(int kind) {
  const int count = getdevicecount();
  for (int n = 0; n < count; ++n) {
    std::string dev = fmt::format("wlan{}", n);
    if (nvram_match(key(dev, "net_mode"), "disabled")) continue;
    supervise_interface(dev, kind);
    if (!is_mac80211(dev))
      for (const auto& v : wifi::radio_vifs(dev)) supervise_interface(v.name, kind);
  }
}

int start_checkhostapd() {
  supervise_radios(kCheck);
  return 0;
}
int start_restarthostapd() {
  supervise_radios(kForce);
  return 0;
}
int start_restarthostapd_ifneeded() {
  supervise_radios(kIfNeeded);
  return 0;
}
