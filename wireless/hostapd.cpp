// The authenticator's file /tmp/<radio>_hostap.conf: one radio section,
// then one section per access-point interface of the radio; and the
// daemon's start.
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/conffile.h"
#include "platform/leds.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/wireless.h"
#include "platform/wsec.h"
#include "wireless/common.h"
#include "wireless/hostapd_sections.h"
#include "wireless/secrets.h"
#include "wireless/wireless.h"

using wifi::get;
using wifi::key;

namespace {

constexpr const char* kTag = "hostapd";
constexpr int kBrandLocalAdmin1 = 1052929;
constexpr int kBrandLocalAdmin2 = 1057025;

bool holds(std::string_view ifname, std::string_view word) {
  return nvhas(key(ifname, "akm"), word) != 0;
}

// A numeric setting as text (its value, or def when unset or refused).
std::string num(std::string_view ifname, std::string_view k, long long lo, long long hi,
                long long def) {
  return std::to_string(val::setting_number(kTag, key(ifname, k), lo, hi, def));
}

// Channel width in MHz as a number: 2040 counts as 40, 80+80 as 8080, and an unset or unknown
// value as 20. channelbw_int in wireless/configure.cpp maps the same setting differently, 2040 to
// 2040 and 80+80 to 80, so the two are not interchangeable.
int width(std::string_view radio) {
  std::string v = nvram_safe_get(key(radio, "channelbw"));
  int bw = 20;
  if (v == "40") bw = 40;
  if (v == "10") bw = 10;
  if (v == "5") bw = 5;
  if (v == "2040") bw = 40;
  if (v == "80") bw = 80;
  if (v == "160") bw = 160;
  if (v == "80+80") bw = 8080;
  return bw;
}

// Lines that are the same for every radio. The burst of queue 2 and the best-effort txop limit are
// absent here because write_radio sets them by net_mode.
const char* kRadioFixed =
    "driver=nl80211\n"
    "ctrl_interface=/var/run/hostapd\n"
    "wmm_ac_bk_cwmin=4\n"
    "wmm_ac_bk_cwmax=10\n"
    "wmm_ac_bk_aifs=7\n"
    "wmm_ac_bk_txop_limit=0\n"
    "wmm_ac_bk_acm=0\n"
    "wmm_ac_be_aifs=3\n"
    "wmm_ac_be_cwmin=4\n"
    "wmm_ac_be_cwmax=10\n"
    "wmm_ac_be_acm=0\n"
    "wmm_ac_vi_aifs=2\n"
    "wmm_ac_vi_cwmin=3\n"
    "wmm_ac_vi_cwmax=4\n"
    "wmm_ac_vi_txop_limit=94\n"
    "wmm_ac_vi_acm=0\n"
    "wmm_ac_vo_aifs=2\n"
    "wmm_ac_vo_cwmin=2\n"
    "wmm_ac_vo_cwmax=3\n"
    "wmm_ac_vo_txop_limit=47\n"
    "wmm_ac_vo_acm=0\n"
    "tx_queue_data3_aifs=7\n"
    "tx_queue_data3_cwmin=15\n"
    "tx_queue_data3_cwmax=1023\n"
    "tx_queue_data3_burst=0\n"
    "tx_queue_data2_aifs=3\n"
    "tx_queue_data2_cwmin=15\n"
    "tx_queue_data2_cwmax=63\n"
    "tx_queue_data1_aifs=1\n"
    "tx_queue_data1_cwmin=7\n"
    "tx_queue_data1_cwmax=15\n"
    "tx_queue_data1_burst=3.0\n"
    "tx_queue_data0_aifs=1\n"
    "tx_queue_data0_cwmin=3\n"
    "tx_queue_data0_cwmax=7\n"
    "tx_queue_data0_burst=1.5\n";

// One placement of the control channel within a wide one: a flag bit, the HT40 word, and the
// direction and distance of the centre in channel numbers. For 80 MHz around centre 42, channel 36
// is 0x04: HT40+ and 36 + 6 = 42; channel 48 is 0x20: HT40- and 48 - 6 = 42.
struct Arrangement {
  unsigned bit;
  const char* mode;
  int sign;
  int offset;  // -1: unchanged
};
constexpr std::array<Arrangement, 2> kRows40 = {{{0x10, "HT40-", -1, -1}, {0x08, "HT40+", 1, -1}}};
constexpr std::array<Arrangement, 4> kRows80 = {
    {{0x10, "HT40+", -1, 2}, {0x04, "HT40+", 1, 6}, {0x20, "HT40-", -1, 6}, {0x08, "HT40-", 1, 2}}};
// The eight places in a 160 MHz block, from the lowest channel to the highest: for centre 50,
// channel 36 has +14 and channel 64 has -14. HT40+ and HT40- alternate because the channels pair
// up two by two.
constexpr std::array<Arrangement, 8> kRows160 = {{{0x01, "HT40+", 1, 14},
                                                 {0x02, "HT40-", 1, 10},
                                                 {0x04, "HT40+", 1, 6},
                                                 {0x08, "HT40-", 1, 2},
                                                 {0x10, "HT40+", -1, 2},
                                                 {0x20, "HT40-", -1, 6},
                                                 {0x40, "HT40+", -1, 10},
                                                 {0x80, "HT40-", -1, 14}}};

// If more than one bit is set the last matching row wins, so the order of the rows is a ranking.
// With none set, mode, sign and offset keep what the caller gave them.
template <size_t N>
void arrange(const std::array<Arrangement, N>& rows, unsigned flags, std::string& mode, int& sign,
             int& offset) {
  for (const auto& r : rows) {
    if ((flags & r.bit) == 0) continue;
    mode = r.mode;
    sign = r.sign;
    if (r.offset >= 0) offset = r.offset;
  }
}

// Works in two stages: it first settles mode, sign, offset, channel, freq and seg1, then prints
// them. They come from the stored frequency, from fixed values when a virtual interface opens the
// file, or from mac80211autochannel with a fixed fallback. Later assignments override the
// placement read earlier, so a new source has to consider the whole group.
void write_radio(ConfFile& f, const std::string& radio, bool vif_is_main) {
  f.raw(kRadioFixed);
  const std::string iso = regdomain_iso();
  f.line("country_code=%s", iso);
  const std::string net = get(radio, "net_mode", "mixed");
  if (net == "n2-only" || net == "n5-only" || net == "ac-only" || net == "acn-mixed")
    f.raw("tx_queue_data2_burst=0\nwmm_ac_be_txop_limit=0\n");
  else
    f.raw("tx_queue_data2_burst=2.0\nwmm_ac_be_txop_limit=64\n");
  const bool vht_mode = net == "acn-mixed" || net == "ac-only" || net == "mixed";
  if (has_ac(radio) && !vht_mode) f.raw("ieee80211ac=0\n");

  const int bw = width(radio);
  int sign = 0, offset = 6, seg1 = 0;
  std::string mode = "HT20";
  // WEP switches 802.11n off even in an n mode. gethtmode applies the same rule, and the two have
  // to stay alike.
  const bool ht = (net == "ng-only" || net == "na-only" || net == "n2-only" || net == "n5-only" ||
                   net == "ac-only" || net == "acn-mixed" || net == "mixed") &&
                  !nvram_match(key(radio, "akm"), "wep");
  if (ht) {
    if (net != "ng-only" && net != "mixed" && net != "na-only") f.raw("require_ht=1\n");
    f.raw("ieee80211n=1\n");
    f.raw(nvram_match(key(radio, "channelbw"), "2040") ? "dynamic_ht40=1\n" : "dynamic_ht40=0\n");
    if (bw == 80 || bw == 160 || bw == 8080)
      mode = get_channeloffset(radio, &sign, &offset);
    else if (bw == 40)
      mode = get_channeloffset(radio, &sign, nullptr);
  }

  int channel = 0, freq = 0;
  const int manual = static_cast<int>(val::setting_number(kTag, key(radio, "channel"), 0, 7200, 0));
  // The stored channel is not used here. 80 MHz and more start on channel 100, with centre 100 + 6
  // = 106 or, at 160 MHz, 100 + 14 = 114. Otherwise a radio with both bands ends on 100, as the 5
  // GHz test comes second.
  if (vif_is_main) {
    if (bw == 80 || bw == 8080 || bw == 160) {
      channel = 100, freq = 5500, mode = "HT40+", sign = 1;
      offset = bw == 160 ? 14 : 6;
      seg1 = bw == 160 ? 0 : 155;
    } else {
      if (has_2ghz(radio)) channel = 6, freq = 2437;
      if (has_5ghz(radio)) channel = 100, freq = 5500;
      mode = bw == 40 ? "HT40+" : "HT20";
    }
  } else if (manual != 0) {
    // The setting holds MHz while the file gets both forms: 5180 is written as frequency 5180 and
    // channel 36.
    freq = manual;
    channel = ieee80211_mhz2ieee(freq);
    seg1 = ieee80211_mhz2ieee(
        static_cast<int>(val::setting_number(kTag, key(radio, "channel2"), 0, 7200, 0)));
  } else {
    std::fprintf(stderr, "call mac80211autochannel for interface: %s\n", radio.c_str());
    eval_va("ifconfig", radio, "up");
    int code = bw == 40 ? 1 : bw == 80 ? 2 : (bw == 160 || bw == 8080) ? 4 : 0;
    if (auto pick = mac80211autochannel(radio, code)) {
      freq = pick->freq;
      channel = ieee80211_mhz2ieee(freq);
      seg1 = 0;
      std::fprintf(stderr, "mac80211autochannel interface: %s frequency: %d\n", radio.c_str(),
                   freq);
      // Looks the picked frequency up in the radio's channel list. Only placement bits that both
      // the channel and the pick carry count. At 80 MHz, frequency 5180 with 0x04 left gives
      // HT40+, sign 1 and offset 6, and later a centre of 36 + 6 = 42.
      for (const auto& rec : mac80211_get_channels_simple(radio, iso, bw, 255)) {
        if (rec.freq != freq) continue;
        unsigned both = rec.flags & pick->flags;
        if (bw == 40) arrange(kRows40, both, mode, sign, offset);
        if (bw == 80 || bw == 8080) arrange(kRows80, both, mode, sign, offset);
        if (bw == 160) arrange(kRows160, both, mode, sign, offset);
        break;
      }
      if (bw == 5 || bw == 10 || bw == 20) mode = "HT20";
    } else if (!has_5ghz(radio)) {
      if (has_2ghz(radio)) channel = 6, freq = 2437;
    } else {
      channel = 100, freq = 5500;
      if (bw == 160) {
        mode = "HT40+", sign = 1, offset = 14;
      } else if (bw == 80 || bw == 8080) {
        mode = "HT40+", sign = 1, offset = 6, seg1 = 155;
      } else if (bw == 40) {
        mode = "HT40+", sign = 1;
      } else {
        mode = "HT20";
      }
    }
  }

  int ldpc = get(radio, "ldpc", "1") == "1" ? 1 : 0;
  // These modes count LDPC as on, whatever the ldpc setting says; the value takes effect through
  // mac80211_get_caps only.
  if (vht_mode) ldpc = 1;
  const std::string caps =
      mac80211_get_caps(radio, get(radio, "shortgi", "1") == "1", get(radio, "gf", "0") == "1",
                        bw > 20, ldpc);
  const std::string smps = nvram_safe_get(key(radio, "smps"));
  const char* smps_word = smps == "1" && has_static_smps(radio)    ? "[SMPS-STATIC]"
                          : smps == "2" && has_dynamic_smps(radio) ? "[SMPS-DYNAMIC]"
                                                                   : "";
  if (!mode.empty())
    f.line("ht_capab=[%s]%s%s", mode, caps, smps_word);
  else if (*smps_word != '\0')
    f.line("ht_capab=%s%s", caps, smps_word);

  // VHT lines need all four: an able radio, the 5 GHz band, a frequency that really lies there and
  // a mode that includes 802.11ac. The frequency test matters on a dual-band radio running at 2.4
  // GHz.
  if (has_ac(radio) && has_5ghz(radio) && freq >= 4000 && vht_mode) {
    const std::string vcaps = mac80211_get_vhtcaps(
        radio, get(radio, "shortgi", "1") == "1", bw == 80 || bw == 160 || bw == 8080, bw == 160,
        bw == 8080, get(radio, "subf", "0") == "1", get(radio, "mubf", "0") == "1");
    if (!vcaps.empty()) f.line("vht_capab=%s", vcaps);
    if (net == "ac-only") f.raw("ieee80211ac=1\nrequire_vht=1\nieee80211d=1\nieee80211h=1\n");
    if (net == "acn-mixed") f.raw("ieee80211ac=1\nrequire_ht=1\nieee80211d=1\nieee80211h=1\n");
    if (net == "mixed") f.raw("ieee80211ac=1\nieee80211d=1\nieee80211h=1\n");
    switch (bw) {
      case 160:
        f.raw("vht_oper_chwidth=2\n");
        f.line("vht_oper_centr_freq_seg0_idx=%d", channel + sign * offset);
        break;
      case 8080:
        f.raw("vht_oper_chwidth=3\n");
        f.line("vht_oper_centr_freq_seg0_idx=%d", channel + sign * offset);
        f.line("vht_oper_centr_freq_seg1_idx=%d", seg1);
        break;
      case 40:
        f.raw("vht_oper_chwidth=0\n");
        // The centre of a 40 MHz pair lies two channel numbers away: channel 36 with sign 1 gives
        // 38, and channel 40 with sign -1 also gives 38.
        f.line("vht_oper_centr_freq_seg0_idx=%d", channel + 2 * sign);
        break;
      case 80:
        f.raw("vht_oper_chwidth=1\n");
        f.line("vht_oper_centr_freq_seg0_idx=%d", channel + sign * offset);
        break;
      default: f.raw("vht_oper_chwidth=0\n"); break;
    }
  }

  if (freq >= 4000) {
    f.raw("hw_mode=a\nbasic_rates=60 120 240\n");
    if (net == "a-only") f.raw("supported_rates=60 90 120 180 240 360 480 540\n");
  } else if (net == "b-only") {
    f.raw("hw_mode=b\nsupported_rates=10 20 55 110\n");
  } else if (net == "bg-mixed" || net == "mixed") {
    f.raw("hw_mode=g\nbasic_rates=10 20 55 60 110 120 240\n"
          "supported_rates=10 20 55 60 90 110 120 180 240 360 480 540\n");
  } else {
    f.raw("basic_rates=60 110 120 240\nsupported_rates=60 90 110 120 180 240 360 480 540\n"
          "hw_mode=g\n");
  }
  f.line("channel=%d", channel);
  f.line("frequency=%d", freq);
  long long bcn = val::setting_number(kTag, key(radio, "bcn"), 15, 65535, 100);
  // On a radio with a beacon limit, any usable virtual interface raises a short interval: a stored
  // 50 becomes 100, while 200 stays.
  if (!wifi::radio_vifs(radio).empty() && has_beacon_limit(radio) && bcn < 100) bcn = 100;
  f.line("beacon_int=%d", static_cast<int>(bcn));
  f.raw("\n");
}

void logging_lines(ConfFile& f, const std::string& name) {
  f.raw("logger_syslog=-1\n");
  std::string d = nvram_safe_get(key(name, "wpa_debug"));
  if (d == "1") f.raw("logger_syslog_level=1\n");
  if (d == "2") f.raw("logger_syslog_level=2\n");
  if (d == "3") f.raw("logger_syslog_level=0\n");
  f.raw("logger_stdout=-1\nlogger_stdout_level=2\n");
}

void bridge_line(ConfFile& f, const std::string& name) {
  if (!nvram_match(key(name, "bridged"), "1")) return;
  std::string br = getBridge(name);
  if (val::ifname(br)) f.line("bridge=%s", br);
}

// One RADIUS server's three lines; a server without a usable address,
// port or secret gets none (false, logged).
bool radius_server(ConfFile& f, const std::string& name, const char* kind, std::string_view prefix) {
  std::string ip = val::setting(kTag, key(name, std::string(prefix) + "_ipaddr"), val::kIpv4);
  std::string port = val::setting(kTag, key(name, std::string(prefix) + "_port"), val::kPort);
  std::string secret =
      val::setting(kTag, key(name, std::string(prefix) + "_key"), wifi::kSecret, wifi::kSecretMax);
  if (ip.empty() || port.empty() || secret.empty()) {
    qn_loginfo(kTag, "%s: RADIUS server %s left out: no address, port or secret\n", name,
               std::string(prefix));
    return false;
  }
  f.line("%s_server_addr=%s", kind, ip);
  f.line("%s_server_port=%s", kind, port);
  f.line("%s_server_shared_secret=%s", kind, secret);
  return true;
}

// False when the interface has no usable authentication server.
bool radius_lines(ConfFile& f, const std::string& name) {
  std::string own = get(name, "local_ip", "0.0.0.0");
  if (!val::ipv4(own)) {
    val::refuse(kTag, key(name, "local_ip"), val::kIpv4.what);
    own = "0.0.0.0";
  }
  // The address given as own_ip_addr is, in order, the stored local_ip, the LAN address when the
  // WAN is off, the WAN address, and the LAN address again while the WAN has none. Only a stored
  // one is also written as radius_client_addr.
  if (own != "0.0.0.0") {
    f.line("radius_client_addr=%s", own);
  } else if (wan_protocol().off()) {
    own = nvram_safe_get("lan_ipaddr");
  } else {
    own = get_wan_ipaddr();
    if (own.empty()) own = nvram_safe_get("lan_ipaddr");
  }
  if (val::ipv4(own)) f.line("own_ip_addr=%s", own);
  f.raw("eap_server=0\nauth_algs=1\n");
  f.line("radius_retry_primary_interval=%s", num(name, "radius_retry", 0, 86400, 600));
  f.raw(hostapd_eap_get_types());
  // The return value rests on the first server alone; the second one and the accounting server are
  // extras whose refusal leaves the network up.
  const bool server = radius_server(f, name, "auth", "radius");
  std::string ip2 = nvram_default_get(key(name, "radius2_ipaddr"), "0.0.0.0");
  if (!ip2.empty() && ip2 != "0.0.0.0" && !nvram_safe_get(key(name, "radius2_port")).empty())
    radius_server(f, name, "auth", "radius2");
  if (nvram_match(key(name, "acct"), "1")) radius_server(f, name, "acct", "acct");
  return server;
}

// Writes the security lines for the key managements in akm, which may be several. The passphrase
// is checked before any line is written, but a missing RADIUS server shows up after lines have
// gone out. On false the caller must therefore drop what f has received, as configure_hostapd
// does.
bool write_wpa(ConfFile& f, const std::string& name, bool first) {
  const bool psk = holds(name, "psk"), psk2 = holds(name, "psk2"), owe = holds(name, "owe"),
             wpa = holds(name, "wpa"), wpa2 = holds(name, "wpa2");
  // The rest of the family: each has its key management word, so that a
  // WPA3 or OWE network is one the authenticator can run.
  const bool psk3 = holds(name, "psk3"), psk2_sha = holds(name, "psk2-sha256"),
             wpa3 = holds(name, "wpa3"), wpa3_128 = holds(name, "wpa3-128"),
             wpa3_192 = holds(name, "wpa3-192"), wpa2_sha = holds(name, "wpa2-sha256");
  const bool with_key = psk || psk2 || psk3 || psk2_sha;
  const bool eap = wpa || wpa2 || wpa3 || wpa3_128 || wpa3_192 || wpa2_sha;
  std::string passphrase;
  if (with_key) {
    auto key_line = val::setting_required(kTag, key(name, "wpa_psk"), wifi::kPsk);
    if (!key_line) return false;
    passphrase = *key_line;
  }
  wifi::radio_led(name, LED_ON);
  bridge_line(f, name);
  logging_lines(f, name);
  f.line("eapol_version=%s", num(name, "eapol_version", 1, 3, 1));
  f.raw("eapol_key_index_workaround=0\n");
  if (nvram_match(key(name, "disable_eapol_key_retries"), "1"))
    f.raw("wpa_disable_eapol_key_retries=1\n");
  const bool rsn = psk2 || owe || wpa2 || psk3 || psk2_sha || wpa3 || wpa3_128 || wpa3_192 ||
                   wpa2_sha;
  // Bit 1 is WPA and bit 2 is RSN: psk alone gives 1, psk2 alone 2, both together 3, and psk3
  // alone also 2.
  f.line("wpa=%d", ((psk || wpa) ? 1 : 0) + (rsn ? 2 : 0));
  if (psk) nvram_set(key(name, "psk"), "1");
  if (psk2) nvram_set(key(name, "psk2"), "1");
  if (owe) nvram_set(key(name, "owe"), "1");
  if (wpa) nvram_set(key(name, "wpa"), "1");
  if (wpa2) nvram_set(key(name, "wpa2"), "1");
  if (with_key) {
    // Sixty-four characters are the raw key in hex, a passphrase being at most 63 long; hostapd
    // has a separate word for each.
    if (passphrase.size() == 64)
      f.line("wpa_psk=%s", passphrase);
    else
      f.line("wpa_passphrase=%s", passphrase);
  }
  // One word for each family in use, in a fixed order. For psk2 with psk3 the line reads WPA-PSK
  // SAE and ieee80211w below is 1, so clients without frame protection can still join; psk3 alone
  // gives SAE and 2.
  std::string mgmt = "wpa_key_mgmt=";
  if (psk || psk2) mgmt += "WPA-PSK ";
  if (psk2_sha) mgmt += "WPA-PSK-SHA256 ";
  if (psk3) mgmt += "SAE ";
  if (wpa || wpa2) mgmt += "WPA-EAP ";
  if (wpa2_sha || wpa3) mgmt += "WPA-EAP-SHA256 ";
  if (wpa3_128) mgmt += "WPA-EAP-SUITE-B ";
  if (wpa3_192) mgmt += "WPA-EAP-SUITE-B-192 ";
  if (owe) mgmt += "OWE ";
  f.raw(mgmt + "\n");
  // Management frame protection: required by WPA3 alone, offered beside
  // WPA2, and needed by the SHA-256 key managements.
  if (psk3 || owe || wpa3 || wpa3_128 || wpa3_192)
    f.line("ieee80211w=%d", (psk || psk2 || wpa || wpa2) ? 1 : 2);
  else if (psk2_sha || wpa2_sha)
    f.raw("ieee80211w=1\n");
  if (eap) {
    f.raw("ieee8021x=1\n");
    if (!radius_lines(f, name)) return false;
  }
  std::string pairwise;
  // Cipher flags in the settings win. The crypto word is read only when they give nothing, and its
  // choice is then stored as flags, so the next run takes it from get_cipher_lists: crypto aes
  // stores ccmp as 1.
  get_cipher_lists(name, pairwise, nullptr, 0);
  if (!pairwise.empty()) {
    f.line("wpa_pairwise=%s", pairwise);
  } else {
    std::string crypto = nvram_safe_get(key(name, "crypto"));
    if (crypto == "aes") {
      nvram_set(key(name, "ccmp"), "1");
      f.raw("wpa_pairwise=CCMP\n");
    } else if (crypto == "ccmp-256") {
      nvram_set(key(name, "ccmp-256"), "1");
      f.raw("wpa_pairwise=CCMP-256\n");
    } else if (crypto == "gcmp") {
      nvram_set(key(name, "gcmp"), "1");
      f.raw("wpa_pairwise=GCMP\n");
    } else if (crypto == "gcmp-256") {
      nvram_set(key(name, "gcmp-256"), "1");
      f.raw("wpa_pairwise=GCMP-256\n");
    } else if (crypto == "tkip") {
      nvram_set(key(name, "tkip"), "1");
      if (!first) f.raw("ieee80211n=0\n");
      f.raw("wpa_pairwise=TKIP\n");
    } else if (crypto == "tkip+aes") {
      nvram_set(key(name, "ccmp"), "1");
      nvram_set(key(name, "tkip"), "1");
      f.raw("wpa_pairwise=TKIP CCMP\n");
    }
  }
  if (owe)
    f.raw("okc=1\n");
  else
    f.raw("okc=0\ndisable_pmksa_caching=1\n");
  std::string rekey = nvram_safe_get(key(name, "wpa_gtk_rekey"));
  if (!rekey.empty() && !val::in_range(rekey, 0, 86400000)) {
    val::refuse(kTag, key(name, "wpa_gtk_rekey"), "a number from 0 to 86400000");
    rekey.clear();
  }
  f.line("wpa_group_rekey=%s", rekey);
  f.line("wpa_strict_rekey=%d",
         static_cast<int>(val::setting_number(kTag, key(name, "wpa_strict_rekey"), 0, 1, 0)));
  return true;
}

void write_wep(ConfFile& f, const std::string& name) {
  bridge_line(f, name);
  wifi::radio_led(name, LED_ON);
  logging_lines(f, name);
  std::string auth = nvram_safe_get(key(name, "authmode"));
  // The value is a bit mask: 1 is open, 2 is shared key, 3 is both.
  f.raw(auth == "shared" ? "auth_algs=2\n" : auth == "auto" ? "auth_algs=3\n" : "auth_algs=1\n");
  // Settings count the keys from 1, hostapd from 0: wlan0_key1 becomes wep_key0, and a default key
  // of 1 becomes 0. A refused key is skipped without moving the others.
  for (int i = 1; i <= 4; ++i) {
    std::string k = val::setting(kTag, fmt::format("{}_key{}", name, i), val::kWepKey);
    if (!k.empty()) f.line("wep_key%d=%s", i - 1, k);
  }
  f.line("wep_default_key=%d",
         static_cast<int>(val::setting_number(kTag, key(name, "key"), 1, 4, 1)) - 1);
}

// The address of an access-point interface (the radio's, or one derived
// from it for a virtual interface).
std::string bssid(const std::string& radio, const std::string& name, int k) {
  // The base address comes, in order, from the clone address (for wlan0 only), the stored one, or
  // the hardware. Text that does not parse as six bytes yields an empty result, and
  // interface_lines then writes no bssid line.
  std::string base;
  std::string clone = nvram_safe_get("def_whwaddr");
  if (nvram_match("mac_clone_enable", "1") && val::mac(clone) && clone != "00:00:00:00:00:00" &&
      radio == "wlan0") {
    base = clone;
  } else if (std::string own = nvram_safe_get(key(radio, "hwaddr")); val::mac(own)) {
    base = own;
  } else {
    base = get_wifi_hwaddr(radio);
  }
  unsigned b[6] = {0, 0, 0, 0, 0, 0};
  if (std::sscanf(base.c_str(), "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5]) != 6)
    return {};
  auto text = [&] {
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", b[0] & 0xff, b[1] & 0xff,
                       b[2] & 0xff, b[3] & 0xff, b[4] & 0xff, b[5] & 0xff);
  };
  if (k == 0) return text();
  // interface_lines stores the result, so a virtual interface's address is derived once and then
  // reused; clearing the setting makes it be derived anew.
  if (std::string own = nvram_safe_get(key(name, "hwaddr")); !own.empty()) {
    if (val::mac(own)) return own;
    val::refuse(kTag, key(name, "hwaddr"), val::kMac.what);
  }
  int brand = getRouterBrand();
  if (brand == kBrandLocalAdmin1 || brand == kBrandLocalAdmin2) {
    // Marks the address as locally administered and counts up in the last byte, which wraps
    // without a carry: first byte 00 and last byte 5E with k 3 become 02 and 61, and a last byte
    // of FF with k 1 becomes 00.
    b[0] |= 0x02;
    b[5] = (b[5] + static_cast<unsigned>(k % 16)) & 0xff;
  } else {
    // Only the first byte differs: k 1, 2 and 3 flip in the values 2, 6 and 10, so a first byte of
    // 00 becomes 02, 06 and 0A. The bit that marks a local address is flipped each time.
    b[0] ^= static_cast<unsigned>(((k - 1) * 4) + 2);
  }
  return text();
}

void mac_filter(ConfFile& f, const std::string& name) {
  wifi::enter("setMacFilter");
  std::string mode = nvram_safe_get(key(name, "macmode"));
  if (mode == "deny" || mode == "allow") {
    std::string path = fmt::format("/tmp/{}_{}", name, mode == "deny" ? "deny" : "accept");
    f.line(mode == "deny" ? "deny_mac_file=%s" : "accept_mac_file=%s", path);
    // 0 admits all but the listed stations, 1 admits only the listed ones, so allow with an empty
    // or wholly refused list lets nobody in.
    f.raw(mode == "deny" ? "macaddr_acl=0\n" : "macaddr_acl=1\n");
    ConfFile list(path, 0644, kTag);
    const std::string lkey = key(name, "maclist");
    for (const auto& w : foreach_words(nvram_safe_get(lkey))) {
      if (val::mac(w))
        list.line("%s", w);
      else
        val::refuse_entry(kTag, lkey, w, val::kMac);
    }
    list.write();
  }
  wifi::leave("setMacFilter");
}

// Writes one interface's section: radio extras, address, filter, name, security, then the signal
// limits. It returns false when the name, key or RADIUS server is refused; by then part of the
// section is in f, which is why configure_hostapd passes a separate buffer. The address used is
// also stored under <if>_hwaddr.
bool interface_lines(ConfFile& f, const std::string& radio, const std::string& name, int k,
                     bool first) {
  const int bw = width(radio);
  const bool qam = has_qam256(name) && has_2ghz(name) && bw < 80 &&
                   nvram_match(key(radio, "turbo_qam"), "1");
  // This offers 802.11ac rates on 2.4 GHz. write_radio has VHT lines only from 4000 MHz up, so on
  // this band they come from here, and as they describe the radio only the first interface writes
  // them.
  if (qam && first) {
    f.line("vht_capab=%s", mac80211_get_vhtcaps(radio, 0, 0, 0, 0, 0, 0));
    f.raw("ieee80211ac=1\n");
  }
  if (qam) f.raw("vendor_vht=1\n");
  if (k == 0) f.line("preamble=%s", num(name, "preamble", 0, 1, 0));
  f.line("disassoc_low_ack=%s", num(name, "d_lowack", 0, 1, 1));
  if (nvram_match(key(name, "mode"), "wdsap")) f.raw("wds_sta=1\n");
  f.line("wmm_enabled=%s", num(name, "wmm", 0, 1, 1));
  if (has_uapsd(name)) f.line("uapsd_advertisement_enabled=%s", num(name, "uapsd", 0, 1, 0));
  std::string id = bssid(radio, name, k);
  if (!id.empty()) {
    f.line("bssid=%s", id);
    nvram_set(key(name, "hwaddr"), id);
    std::fprintf(stderr, "setup %s %s\n", name.c_str(), id.c_str());
  }
  mac_filter(f, name);
  if (nvram_match(key(name, "ap_isolate"), "1")) f.raw("ap_isolate=1\n");
  f.raw(nvram_match(key(name, "closed"), "1") ? "ignore_broadcast_ssid=1\n"
                                              : "ignore_broadcast_ssid=0\n");
  f.line("max_num_sta=%s", num(name, "maxassoc", 1, 2007, 256));
  f.line("dtim_period=%s", num(name, "dtim", 1, 255, 2));
  if (!wifi::ssid_line(f, kTag, key(name, "ssid"), get(name, "ssid", "quenlit"), "ssid=%s",
                       "ssid2=%s"))
    return false;

  const std::string akm = nvram_safe_get(key(name, "akm"));
  if (holds(name, "wep")) {
    write_wep(f, name);
  } else if (akm == "disabled") {
  } else if (holds(name, "psk2") || holds(name, "psk") || holds(name, "psk3") ||
             holds(name, "wpa") || holds(name, "wpa2") || holds(name, "wpa3") ||
             holds(name, "owe") || holds(name, "wpa3-128") || holds(name, "wpa3-192") ||
             holds(name, "wpa2-sha256") || holds(name, "psk2-sha256")) {
    if (!write_wpa(f, name, first)) return false;
  } else if (holds(name, "radius")) {
    f.raw("ieee8021x=1\n");
    if (!radius_lines(f, name)) return false;
  }
  f.line("signal_connect=%s", num(name, "connect", -128, 0, -128));
  f.line("signal_stay=%s", num(name, "stay", -128, 0, -128));
  f.line("signal_poll_time=%s", num(name, "poll_time", 1, 3600, 10));
  f.line("signal_strikes=%s", num(name, "strikes", 1, 100, 3));
  nvram_default_get(key(name, "protmode"), "None");
  nvram_default_get(key(name, "rts"), "0");
  nvram_default_get(key(name, "rtsvalue"), "500");
  if (nvram_match(key(name, "rts"), "1"))
    f.line("rts_threshold=%s", num(name, "rtsvalue", 0, 65535, 500));
  return true;
}

}  // namespace

bool write_hostapd_wpa(ConfFile& f, const std::string& name, bool first) {
  return write_wpa(f, name, first);
}

// Appends to pairwise and leaves clearing it to the caller. The akm words wpa3-192 and wpa3-128
// bring in GCMP-256 and GCMP even without their flags. With group null only pairwise is filled.
void get_cipher_lists(std::string_view ifname, std::string& pairwise, std::string* group,
                      int strict) {
  struct Row {
    bool on;
    const char* pair;
    const char* strict_group;
    const char* loose_group;
  };
  auto flag = [&](std::string_view k) { return nvram_match(key(ifname, k), "1") != 0; };
  const Row rows[] = {
      {flag("ccmp"), "CCMP", "CCMP", "CCMP TKIP"},
      {flag("tkip"), "TKIP", "TKIP", "TKIP"},
      {flag("ccmp-256"), "CCMP-256", "CCMP-256 GCMP-256 GCMP CCMP",
       "CCMP-256 GCMP-256 GCMP CCMP TKIP"},
      {holds(ifname, "wpa3-192") || flag("gcmp-256"), "GCMP-256", "GCMP-256 GCMP CCMP",
       "GCMP-256 GCMP CCMP TKIP"},
      {holds(ifname, "wpa3-128") || flag("gcmp"), "GCMP", "GCMP CCMP", "GCMP CCMP TKIP"},
  };
  std::string collected;
  for (const auto& r : rows) {
    if (!r.on) continue;
    strspcattach(pairwise, r.pair);
    if (group != nullptr) strspcattach(collected, strict ? r.strict_group : r.loose_group);
  }
  if (group == nullptr) return;
  // The rows overlap in their group ciphers, so repeats are dropped: ccmp with tkip, not strict,
  // collects CCMP TKIP TKIP and adds CCMP TKIP. Words the caller already had in group count as
  // present.
  for (const auto& w : foreach_words(collected)) {
    bool present = false;
    for (const auto& g : foreach_words(*group)) present = present || g == w;
    if (!present) strspcattach(*group, w);
  }
}

// Adds one interface to the radio's file by reading the file back and writing it whole. first 1
// starts a new file with a radio section; k 0 together with first 1 means the radio itself,
// otherwise the name is <radio>.<k>. True means an interface was added; on false the radio section
// and the interfaces accepted earlier stay for the next call to extend.
bool configure_hostapd(std::string_view radio_v, int first, int k) {
  const std::string radio(radio_v);
  const bool vif_is_main = !(k == 0 && first == 1);
  const std::string name = k == 0 && first == 1 ? radio : fmt::format("{}.{}", radio, k);
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  const bool none = nvram_match(key(name, "akm"), "8021X") != 0;
  if (none && first == 0) return false;

  const std::string path = fmt::format("/tmp/{}_hostap.conf", radio);
  ConfFile f(path, 0600, kTag);
  f.dialect(kFirmwareHostapd);
  std::string existing;
  if (first != 0) {
    write_radio(f, radio, vif_is_main);
  } else if (auto old = sys::read_file(path)) {
    existing = *old;
    f.raw(existing);
  }
  // The radio section alone, so that the next interface opens a whole
  // file rather than one without its radio.
  if (none) {
    f.write();
    return false;
  }
  // A file whose first interface was left out has none yet: the next
  // interface opens it.
  const bool opens = first != 0 || existing.find("\ninterface=") == std::string::npos;
  const size_t before = f.text().size();
  f.line(opens ? "interface=%s" : "bss=%s", name);
  // The section is collected apart, so that a refusal halfway leaves no partial section in the
  // file.
  ConfFile section(path, 0600, kTag);
  if (!interface_lines(section, radio, name, k, first != 0)) {
    qn_loginfo(kTag, "%s left out: its network name, key or server was refused\n", name);
    ConfFile keep(path, 0600, kTag);
    keep.dialect(kFirmwareHostapd);
    // Everything up to before, which is the radio section and the interfaces accepted so far, is
    // written back. With first 1 this is also what stores the new radio section at all.
    keep.raw(f.text().substr(0, before));
    keep.write();
    return false;
  }
  f.raw(section.text());
  f.raw("\n");
  std::string extra = nvram_safe_get(key(name, "config"));
  if (!extra.empty()) f.raw(extra);
  f.raw("\n");
  f.write();
  return true;
}

void start_hostapd(std::string_view conffile, std::string_view ifname_v) {
  const std::string ifname(ifname_v);
  const std::string pidfile = fmt::format("/var/run/{}_hostapd.pid", ifname);
  // No file (every interface of the radio was left out or contributes
  // none), or one whose every access point was left out: nothing to run.
  auto text = sys::read_file(conffile);
  if (!text) {
    qn_loginfo(kTag, "%s was not written, not started\n", std::string(conffile));
    return;
  }
  if (!text->starts_with("interface=") && text->find("\ninterface=") == std::string::npos) {
    qn_loginfo(kTag, "%s holds no access point, not started\n", std::string(conffile));
    return;
  }
  // The number in an old pid file may belong to another process by now, so the signal is sent only
  // when that process runs as hostapd.
  if (auto pid = wifi::read_pid(pidfile);
      pid && *pid > 0 && sys::runs_as(static_cast<pid_t>(*pid), "hostapd"))
    sys::kill(static_cast<pid_t>(*pid), SIGTERM);
  std::vector<std::string> argv{"hostapd", "-B", "-P", pidfile};
  std::string d = nvram_safe_get(key(ifname, "wpa_debug"));
  if (d == "1" || d == "2" || d == "3") {
    argv.push_back(d == "1" ? "-d" : d == "2" ? "-dd" : "-ddd");
    // The daemon appends to its log through whatever stands at the name:
    // it goes into a directory of root's own.
    if (sys::private_dir("/tmp/hostapd-debug", 0700)) {
      argv.emplace_back("-f");
      argv.push_back(fmt::format("/tmp/hostapd-debug/{}", ifname));
    }
  }
  argv.emplace_back(conffile);
  pid_t pid = 0;
  log_evalpid(argv, nullptr, 0, &pid);
}
