// Radios without mac80211: a parent device wifiN, interfaces made with
// wlanconfig, parameters through iwpriv, iwconfig and /proc/sys/dev/wifiN,
// and daemons with the madwifi and wext drivers.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bridge.h"
#include "platform/conffile.h"
#include "platform/leds.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/wireless.h"
#include "wireless/common.h"
#include "wireless/hostapd_sections.h"
#include "wireless/secrets.h"
#include "wireless/supplicant_blocks.h"
#include "wireless/wireless.h"

using wifi::get;
using wifi::key;

namespace {

constexpr const char* kTag = "wireless";
// WDS links are numbered from 1 in their settings, so the loops in configure_legacy_radio run from
// 1 to this value inclusive.
constexpr int kWdsLinks = 10;

// Decides both the wlanmode given to wlanconfig and the daemon: these modes get wpa_supplicant,
// everything else goes through setup_legacy_ap. "infra" is not in the list, so it is created as
// adhoc.
bool station(const std::string& m) {
  return m == "wet" || m == "sta" || m == "wdssta" || m == "wdssta_mtik";
}
// Overlaps station() on purpose of use: wdssta and wdssta_mtik satisfy both tests, wdsap only this
// one. A match makes the caller send wds 1.
bool wds_mode(const std::string& m) { return m == "wdssta" || m == "wdsap" || m == "wdssta_mtik"; }

void iwpriv(const std::string& ifname, const std::string& cmd, const std::string& value) {
  eval_va("iwpriv", ifname, cmd, value);
}

// The value belongs to the parent wifiN and not to one interface, so it applies to the whole
// radio.
void set_proc_param(const std::string& parent, const char* name, long value) {
  writevaproc(fmt::format("{}", value), "/proc/sys/dev/%s/%s", parent, name);
}

// A rate in Mbit/s as text ("5.5", "13.5"): decimal digits with at most one
// dot, not first, in at most 8 characters.
constexpr val::Kind kRate{[](std::string_view v) {
                            return !v.empty() && v.size() <= 8 && v.front() != '.' &&
                                   std::count(v.begin(), v.end(), '.') <= 1 &&
                                   std::all_of(v.begin(), v.end(), [](char c) {
                                     return c == '.' || (c >= '0' && c <= '9');
                                   });
                          },
                          "a rate"};

int channelbw(const std::string& dev) {
  return static_cast<int>(val::setting_number(kTag, key(dev, "channelbw"), 0, 8080, 20));
}

void set_rates(const std::string& dev, const std::string& target) {
  // An unset or refused rate is none ("0").
  std::string min = val::setting_or(kTag, key(dev, "minrate"), kRate, "0");
  std::string max = val::setting_or(kTag, key(dev, "maxrate"), kRate, "0");
  const std::string net = get(dev, "net_mode", "mixed");
  const double r = std::strtod(min.c_str(), nullptr);
  const int width = channelbw(dev);
  const bool xr_off = !nvram_match(key(dev, "xr"), "1");
  auto one_of = [&](std::initializer_list<double> l) {
    return std::find(l.begin(), l.end(), r) != l.end();
  };
  bool reset = false;
  if (((width == 20 && xr_off) || width == 40) && one_of({27, 1.5, 2, 3, 4.5, 9, 13.5})) reset = true;
  if (width == 10 && (r > 27 || one_of({1.5, 2, 13.5}))) reset = true;
  if (width == 5 && r > 13.5) reset = true;
  if (width == 2 && r > 6.75) reset = true;
  if (reset) {
    nvram_set(key(dev, "minrate"), "0");
    min.assign(1, '0');
  }
  if (net == "b-only") eval_va("iwconfig", target, "rate", "11M", "auto");
  if (std::strtod(max.c_str(), nullptr) > 0) iwpriv(target, "maxrate", max);
  if (std::strtod(min.c_str(), nullptr) > 0) iwpriv(target, "minrate", min);
}

// The mode is chosen in two steps: first by net_mode alone, then corrected for 40 MHz. A net_mode
// not listed here sends no mode command. xr goes to 0 before the mode changes and gets its setting
// back only at other widths.
void set_net_mode(const std::string& dev, const std::string& target) {
  const std::string m = get(dev, "net_mode", "mixed");
  iwpriv(target, "xr", "0");
  if (m == "mixed") iwpriv(target, "mode", "0");
  if (m == "b-only") iwpriv(target, "mode", "2");
  // g-only and bg-mixed both select mode 3; pureg is what tells them apart.
  if (m == "g-only") {
    iwpriv(target, "mode", "3");
    iwpriv(target, "pureg", "1");
  }
  if (m == "ng-only") iwpriv(target, "mode", "7");
  if (m == "na-only") iwpriv(target, "mode", "6");
  if (m == "bg-mixed") iwpriv(target, "mode", "3");
  if (m == "a-only") iwpriv(target, "mode", "1");
  // These commands override the mode sent above: at width 40 g-only gets 3 and then 6, a-only gets
  // 1 and then 5. xr stays at the 0 set at the start.
  if (channelbw(dev) == 40) {
    if (m == "g-only") iwpriv(target, "mode", "6");
    if (m == "a-only") iwpriv(target, "mode", "5");
  } else {
    iwpriv(target, "xr", nvram_match(key(dev, "xr"), "1") ? "1" : "0");
  }
  iwpriv(target, "ff", nvram_match(key(dev, "ff"), "1") ? "1" : "0");
}

// The list is emptied first and then built up, so entries from an earlier run do not survive. An
// unset, blank or "default" list puts all channels back; "2412 2437" sends +2412 and +2437.
void set_scanlist(const std::string& ifname) {
  iwpriv(ifname, "setscanlist", "-ALL");
  const std::string list = get(ifname, "scanlist", "default");
  if (list == "default" || foreach_words(list).empty()) {
    iwpriv(ifname, "setscanlist", "+ALL");
    return;
  }
  for (const auto& w : foreach_words(list)) {
    // A refused entry is logged and skipped, and the rest of the list still applies.
    if (w.size() > 32 || !val::chars_in(w, "-")) {
      val::refuse_entry(kTag, key(ifname, "scanlist"), w, "not a channel");
      continue;
    }
    iwpriv(ifname, "setscanlist", "+" + w);
  }
}

void set_rts_protection(const std::string& ifname) {
  nvram_default_get(key(ifname, "protmode"), "None");
  nvram_default_get(key(ifname, "rts"), "0");
  nvram_default_get(key(ifname, "rtsvalue"), "500");
  if (nvram_match(key(ifname, "rts"), "1"))
    eval_va("iwconfig", ifname, "rts",
            std::to_string(val::setting_number(kTag, key(ifname, "rtsvalue"), 0, 65535, 500)));
  else
    eval_va("iwconfig", ifname, "rts", "off");
  std::string p = nvram_safe_get(key(ifname, "protmode"));
  if (p == "None") iwpriv(ifname, "protmode", "0");
  if (p == "CTS") iwpriv(ifname, "protmode", "1");
  if (p == "RTS/CTS") iwpriv(ifname, "protmode", "2");
}

// Turns an offset in steps of 5 into a count of steps with the sign reversed: "10" gives "-2" and
// "-15" gives "3". Any other text gives "0", no shift.
std::string chanshift(const std::string& dev) {
  std::string v = get(dev, "chanshift", "0");
  if (v == "5") return "-1";
  if (v == "10") return "-2";
  if (v == "15") return "-3";
  if (v == "-5") return "1";
  if (v == "-10") return "2";
  if (v == "-15") return "3";
  return "0";
}

// The channel setting holds a frequency in MHz, so "2412" is sent as "2412M"; "0" leaves the
// choice to the driver. It is read from the radio even when target is a vif, because all
// interfaces of a radio share its channel.
void channel_command(const std::string& dev, const std::string& target) {
  std::string ch = get(dev, "channel", "0");
  if (ch == "0") {
    eval_va("iwconfig", target, "channel", "0");
  } else if (val::in_range(ch, 1, 7200)) {
    eval_va("iwconfig", target, "freq", ch + "M");
  } else {
    val::refuse(kTag, key(dev, "channel"), "a frequency");
  }
}

std::string wmm_value(const std::string& dev, const std::string& ifname) {
  if (nvram_match(key(dev, "pollingmode"), "1")) return "1";
  return std::to_string(val::setting_number(kTag, key(ifname, "wmm"), 0, 1, 0));
}

// wdssep of a vif in mode wdsap: 0 when a bond lists it, 1 otherwise.
std::string wdssep(const std::string& vif) {
  std::string bondings = nvram_safe_get("bondings");
  // Only the first 256 characters of the list are searched.
  if (bondings.size() > 256) bondings.resize(256);
  for (const auto& w : foreach_words(bondings)) {
    // Entries have the form bond>interface: with "bond0>wlan0.1" the vif wlan0.1 gets "0". A word
    // without '>' ends the search with "1", even if a later entry names the vif.
    auto gt = w.find('>');
    if (gt == std::string::npos) return "1";
    if (w.substr(gt + 1) == vif) return "0";
  }
  return "1";
}

// A bridged interface comes up without an address of its own, since the bridge holds the address;
// otherwise it gets one through give_address.
void place(const std::string& ifname, bool bridged) {
  if (bridged) {
    eval_va("ifconfig", ifname, "0.0.0.0", "up");
    br_add_interface(getBridge(ifname), ifname);
  } else {
    wifi::give_address(ifname);
  }
}

// Each result contains -B, so wpa_supplicant goes to the background at any debug level and
// log_eval is not held up by it.
std::string debug_word(const std::string& ifname) {
  std::string d = nvram_safe_get(key(ifname, "wpa_debug"));
  if (d == "1") return "-Bd";
  if (d == "2") return "-Bdd";
  if (d == "3") return "-Bddd";
  return "-B";
}

// akm is a list of words, so several of these tests can hold at once. Where the order of branches
// matters, the first match wins.
bool holds(const std::string& ifname, std::string_view word) {
  return nvhas(key(ifname, "akm"), word) != 0;
}

bool wpa_family(const std::string& ifname) {
  for (const char* w : {"psk2", "psk", "psk3", "wpa", "wpa2", "wpa3", "owe", "wpa3-128",
                        "wpa3-192", "wpa2-sha256", "psk2-sha256"})
    if (holds(ifname, w)) return true;
  return false;
}

void setup_legacy_ap(const std::string& ifname) {
  if (nvram_match(key(ifname, "akm"), "8021X")) return;
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  const std::string path = fmt::format("/tmp/{}_hostap.conf", ifname);
  ConfFile f(path, 0600, "hostapd");
  f.dialect(kFirmwareHostapd);
  if (holds(ifname, "wep")) {
    wifi::radio_led(ifname, LED_ON);
    f.line("interface=%s", ifname);
    if (nvram_match(key(ifname, "bridged"), "1")) {
      std::string br = getBridge(ifname);
      if (val::ifname(br)) f.line("bridge=%s", br);
    }
    f.raw("driver=madwifi\nlogger_syslog=-1\nlogger_syslog_level=2\nlogger_stdout=-1\n"
          "logger_stdout_level=2\ndebug=0\n");
    std::string auth = nvram_safe_get(key(ifname, "authmode"));
    f.raw(auth == "shared" ? "auth_algs=2\n" : auth == "auto" ? "auth_algs=3\n" : "auth_algs=1\n");
    for (int i = 1; i <= 4; ++i) {
      std::string k = val::setting("hostapd", fmt::format("{}_key{}", ifname, i), val::kWepKey);
      if (!k.empty()) f.line("wep_key%d=%s", i - 1, k);
    }
    f.line("wep_default_key=%d",
           static_cast<int>(val::setting_number("hostapd", key(ifname, "key"), 1, 4, 1)) - 1);
  } else if (wpa_family(ifname)) {
    f.line("interface=%s", ifname);
    f.raw("driver=madwifi\n");
    if (!write_hostapd_wpa(f, ifname, true)) {
      qn_loginfo("hostapd", "%s left out: its key was refused\n", ifname);
      return;
    }
    f.raw("\n");
    std::string extra = nvram_safe_get(key(ifname, "config"));
    if (!extra.empty()) f.raw(extra);
  } else if (holds(ifname, "radius")) {
    std::string t = nvram_safe_get(key(ifname, "radmactype"));
    const char* opt = t == "1" ? "-n2 " : t == "2" ? "-n3 " : t == "3" ? "" : "-n1 ";
    std::string ip = val::setting(kTag, key(ifname, "radius_ipaddr"), val::kIpv4);
    std::string port = val::setting(kTag, key(ifname, "radius_port"), val::kPort);
    std::string secret =
        val::setting(kTag, key(ifname, "radius_key"), wifi::kSecret, wifi::kSecretMax);
    sysprintf("vask-radauth %s %s %s %s %s 1 1 0 &", std::string(opt), shell_quote(ifname),
              shell_quote(ip), shell_quote(port), shell_quote(secret));
    return;
  } else {
    eval_va("iwconfig", ifname, "key", "off");
    return;
  }
  f.write();
  start_hostapd(path, ifname);
}

void setup_legacy_supplicant(const std::string& ifname, const std::string* ssid) {
  const std::string debug = debug_word(ifname);
  const std::string pidfile = fmt::format("/var/run/{}_wpa_supplicant.pid", ifname);
  const bool psk = holds(ifname, "psk"), psk2 = holds(ifname, "psk2");
  if (psk) nvram_set(key(ifname, "psk"), "1");
  if (psk2) nvram_set(key(ifname, "psk2"), "1");
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  const std::string path = fmt::format("/tmp/{}_wpa_supplicant.conf", ifname);
  const std::string mode = nvram_safe_get(key(ifname, "mode"));
  const std::string name = ssid != nullptr ? *ssid : nvram_safe_get(key(ifname, "ssid"));
  ConfFile f(path, 0600, "wpa_supplicant");
  std::string bridge;
  auto head = [&] {
    f.raw("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\n");
    f.line("eapol_version=%s",
           std::to_string(val::setting_number(kTag, key(ifname, "eapol_version"), 1, 3, 1)));
  };
  const std::string akm = nvram_safe_get(key(ifname, "akm"));
  // As for a mac80211 station: no network name, no file and no supplicant
  // (a block without its name matches any network).
  if (!val::required("wpa_supplicant", key(ifname, "ssid"), name, wifi::kSsid)) {
    sys::remove(path);
    return;
  }
  if (psk || psk2) {
    auto pass = val::setting_required("wpa_supplicant", key(ifname, "wpa_psk"), wifi::kPsk);
    if (!pass) {
      sys::remove(path);
      return;
    }
    wifi::radio_led(ifname, LED_ON);
    head();
    f.raw("network={\n");
    wifi::ssid_line(f, "wpa_supplicant", key(ifname, "ssid"), name, "\tssid=\"%s\"", "\tssid=%s");
    f.raw("\tscan_ssid=1\n\tkey_mgmt=WPA-PSK \n");
    write_cipher_lines(f, ifname, false, false);
    f.raw(psk && psk2 ? "\tproto=WPA RSN\n" : psk ? "\tproto=WPA\n" : "\tproto=RSN\n");
    if (pass->size() == 64)
      f.line("\tpsk=%s", *pass);
    else
      f.line("\tpsk=\"%s\"", *pass);
    f.raw("}\n");
    if (nvram_match(key(ifname, "bridged"), "1") &&
        (mode == "wdssta" || mode == "mesh" || mode == "wdssta_mtik"))
      bridge = getBridge(ifname);
  } else if (holds(ifname, "leap") || holds(ifname, "peap") || holds(ifname, "tls") ||
             holds(ifname, "ttls")) {
    wifi::radio_led(ifname, LED_ON);
    head();
    write_eap_blocks(f, ifname, &name, false);
    if (nvram_match(key(ifname, "bridged"), "1") &&
        (mode == "wdssta" || mode == "mesh" || mode == "wdssta_mtik"))
      bridge = nvram_safe_get("lan_ifname");
  } else if (akm == "disabled" || akm == "wep") {
    if (akm == "wep") wifi::radio_led(ifname, LED_ON);
    f.raw("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nnetwork={\n");
    wifi::ssid_line(f, "wpa_supplicant", key(ifname, "ssid"), name, "\tssid=\"%s\"", "\tssid=%s");
    f.raw("\tscan_ssid=1\n\tkey_mgmt=NONE\n");
    if (akm == "wep") {
      f.raw(nvram_match(key(ifname, "authmode"), "shared") ? "auth_alg=SHARED\n"
                                                           : "auth_alg=OPEN\n");
      int n = 0;
      for (int i = 1; i <= 4; ++i) {
        std::string k =
            val::setting("wpa_supplicant", fmt::format("{}_key{}", ifname, i), val::kWepKey);
        if (!k.empty()) f.line("wep_key%d=%s", n++, k);
      }
      f.line("wep_tx_keyidx=%s",
             std::to_string(val::setting_number(kTag, key(ifname, "key"), 0, 4, 1)));
    }
    f.raw("}\n");
    if (nvram_match(key(ifname, "bridged"), "1") &&
        (mode == "wdssta" || mode == "mesh" || mode == "wdssta_mtik"))
      bridge = getBridge(ifname);
  } else {
    return;
  }
  f.raw(nvram_safe_get(key(ifname, "supplicantext")));
  f.write();
  if (holds(ifname, "leap") || holds(ifname, "peap") || holds(ifname, "tls") ||
      holds(ifname, "ttls"))
    if (!(psk || psk2)) iwpriv(ifname, "hostroaming", "2");
  std::vector<std::string> argv{"wpa_supplicant", "-P", pidfile};
  if (!bridge.empty() && val::ifname(bridge)) {
    argv.emplace_back("-b");
    argv.push_back(bridge);
  }
  argv.push_back(debug);
  argv.emplace_back("-Dwext");
  argv.push_back("-i" + ifname);
  argv.emplace_back("-c");
  argv.push_back(path);
  log_eval(argv);
}

// The running maximum of maxvaps over the radios of one configuration.
int g_maxvaps = 0;

}  // namespace

void set_mac_filter(std::string_view ifname_v) {
  const std::string ifname(ifname_v);
  iwpriv(ifname, "maccmd", "3");
  const std::string mode = nvram_safe_get(key(ifname, "macmode"));
  if (mode != "deny" && mode != "allow") return;
  iwpriv(ifname, "maccmd", mode == "deny" ? "2" : "1");
  const std::string lkey = key(ifname, "maclist");
  for (const auto& w : foreach_words(nvram_safe_get(lkey))) {
    if (w.size() <= 32 && val::mac(w))
      iwpriv(ifname, "addmac", w);
    else
      val::refuse_entry(kTag, lkey, w, val::kMac);
  }
}

void configure_legacy_radio(int n) {
  const std::string dev = fmt::format("wlan{}", n);
  const std::string parent = fmt::format("wifi{}", n);
  if (iscpe() && nvram_match(key(dev, "mode"), "ap")) nvram_set(key(dev, "mode"), "sta");
  if (nvram_match(key(dev, "net_mode"), "disabled")) return;
  set_proc_param(parent, "pollingmode",
                 static_cast<long>(val::setting_number(kTag, key(dev, "pollingmode"), 0, 1, 0)));
  const auto vifs = wifi::radio_vifs(dev);
  if (n == 0) g_maxvaps = 0;
  g_maxvaps = std::max({g_maxvaps, 4, 1 + static_cast<int>(vifs.size())});
  set_proc_param(parent, "maxvaps", g_maxvaps);

  const std::string mode = get(dev, "mode", "ap");
  std::string anchor;
  if (mode == "ap" || mode == "wdsap") {
    eval_va("wlanconfig", dev, "create", "wlandev", parent, "wlanmode", "ap");
    anchor = dev;
  }
  for (const auto& v : vifs) {
    std::string vm = get(v.name, "mode", "ap");
    if (station(vm)) {
      eval_va("wlanconfig", v.name, "create", "wlandev", parent, "wlanmode", "sta", "nosbeacon");
    } else if (vm == "ap" || vm == "wdsap") {
      eval_va("wlanconfig", v.name, "create", "wlandev", parent, "wlanmode", "ap");
      if (anchor.empty()) anchor = v.name;
    } else {
      eval_va("wlanconfig", v.name, "create", "wlandev", parent, "wlanmode", "adhoc", "nosbeacon");
    }
    std::string mac = get_hwaddr(v.name);
    if (!mac.empty()) nvram_set(key(v.name, "hwaddr"), mac);
  }
  if (mode != "ap" && mode != "wdsap") {
    if (station(mode)) {
      if (vifs.empty())
        eval_va("wlanconfig", dev, "create", "wlandev", parent, "wlanmode", "sta");
      else
        eval_va("wlanconfig", dev, "create", "wlandev", parent, "wlanmode", "sta", "nosbeacon");
    } else {
      eval_va("wlanconfig", dev, "create", "wlandev", parent, "wlanmode", "adhoc", "nosbeacon");
    }
  }
  auto net_modes = [&] {
    if (!vifs.empty()) set_net_mode(dev, vifs.front().name);
    set_net_mode(dev, dev);
  };
  net_modes();
  iwpriv(dev, "bintval",
         std::to_string(val::setting_number(kTag, key(dev, "bcn"), 15, 65535, 100)));
  iwpriv(dev, "dtim_period",
         std::to_string(val::setting_number(kTag, key(dev, "dtim"), 1, 255, 2)));
  iwpriv(dev, "wmm", wmm_value(dev, dev));
  iwpriv(dev, "doth", std::to_string(val::setting_number(kTag, key(dev, "doth"), 0, 1, 0)));
  set_scanlist(dev);
  net_modes();
  set_rts_protection(dev);
  if (std::string mac = get_hwaddr(dev); !mac.empty()) nvram_set(key(dev, "hwaddr"), mac);

  if (nvram_match(key(dev, "pollingmode"), "1")) {
    set_proc_param(parent, "distance", 100000);
  } else {
    long long d = val::setting_number(kTag, key(dev, "distance"), -1000000, 1000000, 500);
    if (d > 0) {
      set_proc_param(parent, "dynack_count", 0);
      set_proc_param(parent, "distance", static_cast<long>(d));
    } else {
      set_proc_param(parent, "distance", 100000);
      set_proc_param(parent, "dynack_count", 20);
    }
  }
  set_proc_param(parent, "csma",
                 static_cast<long>(val::setting_number(kTag, key(dev, "csma"), 0, 1, 1)));
  set_proc_param(parent, "intmit",
                 static_cast<long>(val::setting_number(kTag, key(dev, "intmit"), -1, 255, -1)));
  long long immunity = val::setting_number(kTag, key(dev, "noise_immunity"), -1000, 1000, 4);
  set_proc_param(parent, "noise_immunity", static_cast<long>(immunity < 0 ? 4 : immunity));
  set_proc_param(parent, "ofdm_weak_det",
                 static_cast<long>(val::setting_number(kTag, key(dev, "ofdm_weak_det"), 0, 1, 1)));
  if (isEMP(dev) && nvram_match(key(dev, "cardtype"), "1")) set_proc_param(parent, "powerfix", 7);
  set_proc_param(parent, "diversity",
                 static_cast<long>(val::setting_number(kTag, key(dev, "diversity"), 0, 1, 0)));
  set_proc_param(parent, "rxantenna",
                 static_cast<long>(val::setting_number(kTag, key(dev, "rxantenna"), 0, 15, 1)));
  set_proc_param(parent, "txantenna",
                 static_cast<long>(val::setting_number(kTag, key(dev, "txantenna"), 0, 15, 1)));
  iwpriv(dev, "maxassoc",
         std::to_string(val::setting_number(kTag, key(dev, "maxassoc"), 1, 2007, 256)));
  const std::string shift = chanshift(dev);
  iwpriv(dev, "channelshift", shift);
  if (wds_mode(mode)) iwpriv(dev, "wds", "1");
  iwpriv(dev, "wdssep", mode == "wdsap" ? "1" : "0");

  for (const auto& v : vifs) {
    if (nvram_match(key(v.name, "net_mode"), "disabled")) continue;
    const std::string vm = get(v.name, "mode", "ap");
    iwpriv(v.name, "maxassoc",
           std::to_string(val::setting_number(kTag, key(v.name, "maxassoc"), 1, 2007, 256)));
    iwpriv(v.name, "channelshift", shift);
    set_scanlist(dev);
    set_rts_protection(v.name);
    iwpriv(v.name, "bgscan", "0");
    if (!station(vm)) channel_command(dev, v.name);
    eval_va("iwconfig", v.name, "essid", "--", get(v.name, "ssid", "quenlit_vap"));
    iwpriv(v.name, "hide_ssid",
           std::to_string(val::setting_number(kTag, key(v.name, "closed"), 0, 1, 0)));
    iwpriv(v.name, "wmm", wmm_value(dev, v.name));
    if (nvram_match(key(v.name, "ap_isolate"), "1")) iwpriv(v.name, "ap_bridge", "0");
    if (wds_mode(vm)) iwpriv(v.name, "wds", "1");
    iwpriv(v.name, "addmtikie", "1");
    iwpriv(v.name, "wdssep", vm == "wdsap" ? wdssep(v.name) : "0");
  }
  iwpriv(dev, "addmtikie", "1");
  if (nvram_match(key(dev, "ap_isolate"), "1")) iwpriv(dev, "ap_bridge", "0");
  if (mode == "infra") {
    std::string cell = nvram_safe_get(key(dev, "cellid"));
    if (!cell.empty()) {
      if (val::mac(cell))
        eval_va("iwconfig", dev, "ap", cell);
      else
        val::refuse(kTag, key(dev, "cellid"), val::kMac.what);
    }
  }
  const std::string ssid = get(dev, "ssid", "quenlit");
  eval_va("iwconfig", dev, "essid", "--", ssid);
  iwpriv(dev, "hide_ssid", std::to_string(val::setting_number(kTag, key(dev, "closed"), 0, 1, 0)));
  iwpriv(dev, "bgscan", "0");
  iwpriv(dev, "shpreamble", nvram_match(key(dev, "preamble"), "1") ? "1" : "0");
  if (mode == "sta" || mode == "infra" || mode == "wet" || mode == "wdssta" ||
      mode == "wdssta_mtik")
    eval_va("iwconfig", dev, "essid", "--", ssid);

  eval_va("iwconfig", dev, "txpower",
          std::to_string(val::setting_number(kTag, key(dev, "txpwrdbm"), 0, 60, 16)) + "dBm");
  set_rates(dev, dev);
  set_net_mode(dev, dev);
  set_mac_filter(dev);
  for (const auto& v : vifs) set_mac_filter(v.name);
  if (!station(mode)) channel_command(dev, dev);
  iwpriv(dev, "inact_tick",
         std::to_string(val::setting_number(kTag, key(dev, "inact_tick"), 1, 3600, 15)));
  iwpriv(dev, "inact", std::to_string(val::setting_number(kTag, key(dev, "inact"), 1, 86400, 300)));

  const bool bridged = get(dev, "bridged", "1") == "1";
  if (mode == "sta") {
    if (!bridged) wifi::give_address(dev);
  } else if (mode == "wet") {
    eval_va("ifconfig", dev, "0.0.0.0", "up");
    if (!bridged) wifi::give_address(dev);
  } else if (bridged) {
    eval_va("ifconfig", dev, "0.0.0.0", "up");
    br_add_interface(getBridge(dev), dev);
    eval_va("ifconfig", dev, "0.0.0.0", "up");
  } else {
    wifi::give_address(dev);
  }
  for (const auto& v : vifs) {
    iwpriv(v.name, "inact_tick",
           std::to_string(val::setting_number(kTag, key(dev, "inact_tick"), 1, 3600, 15)));
    iwpriv(v.name, "inact",
           std::to_string(val::setting_number(kTag, key(dev, "inact"), 1, 86400, 300)));
    if (get(v.name, "mode", "ap") == "sta") continue;
    place(v.name, get(v.name, "bridged", "1") == "1");
  }

  if (station(mode))
    setup_legacy_supplicant(dev, nullptr);
  else
    setup_legacy_ap(dev);
  for (const auto& v : vifs) {
    if (station(get(v.name, "mode", "ap")))
      setup_legacy_supplicant(v.name, nullptr);
    else
      setup_legacy_ap(v.name);
  }

  auto wds_ok = [&](int k, std::string* wdsif, std::string* peer) {
    std::string base = fmt::format("{}_wds{}", dev, k);
    *wdsif = nvram_safe_get(base + "_if");
    *peer = nvram_safe_get(base + "_hwaddr");
    if (wdsif->empty() || nvram_match(base + "_enable", "0") || peer->empty()) return false;
    return val::ifname(*wdsif) && val::mac(*peer);
  };
  std::string wdsif, peer;
  for (int k = 1; k <= kWdsLinks; ++k) {
    if (!wds_ok(k, &wdsif, &peer) || anchor.empty()) continue;
    iwpriv(anchor, "wds_add", peer);
    set_rates(dev, anchor);
  }
  for (int k = kWdsLinks; k >= 1; --k)
    if (wds_ok(k, &wdsif, &peer)) eval_va("ifconfig", wdsif, "0.0.0.0", "up");
  if (mode == "infra") {
    eval_va("ifconfig", dev, "0.0.0.0", "down");
    sys::sleep_ms(1000);
    eval_va("ifconfig", dev, "0.0.0.0", "up");
  }
}

// Takes everything down before it destroys anything: WDS interfaces, the main one, then vifs .1 to
// .9. Each step checks that the interface exists, so a radio that was only partly configured, or
// not at all, can be passed.
void deconfigure_legacy_radio(int n) {
  const std::string dev = fmt::format("wlan{}", n);
  for (int k = 0; k <= 9; ++k) {
    std::string w = fmt::format("{}.wds{}", dev, k);
    if (!ifexists(w)) continue;
    br_del_interface("br0", w);
    ifconfig(w, 0, nullptr, nullptr);
  }
  if (ifexists(dev)) {
    br_del_interface("br0", dev);
    ifconfig(dev, 0, nullptr, nullptr);
  }
  for (int k = 1; k <= 9; ++k) {
    std::string v = fmt::format("{}.{}", dev, k);
    if (ifexists(v)) ifconfig(v, 0, nullptr, nullptr);
  }
  if (ifexists(dev)) eval_va("wlanconfig", dev, "destroy");
  for (int k = 1; k <= 9; ++k) {
    std::string v = fmt::format("{}.{}", dev, k);
    if (ifexists(v)) eval_va("wlanconfig", v, "destroy");
  }
}

int supplicant_main(int argc, char** argv) {
  // The name goes into nvram keys and file paths under /tmp and /var/run, so it has to be a valid
  // interface name.
  if (argc < 2 || !val::ifname(argv[1])) {
    std::fputs("usage: supplicant <interface> [ssid]\n", stderr);
    return -1;
  }
  std::string ssid = argc > 2 ? argv[2] : "";
  // An SSID argument that is present but empty still replaces the stored one; only a missing
  // argument passes null. The result is 0 even if setup_legacy_supplicant returned early without
  // starting anything.
  setup_legacy_supplicant(argv[1], argc > 2 ? &ssid : nullptr);
  return 0;
}
