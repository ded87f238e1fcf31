// The supplicant's file /tmp/<if>_wpa_supplicant.conf for a station, an
// ad-hoc member or a mesh point of a mac80211 radio.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/conffile.h"
#include "platform/leds.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/wireless.h"
#include "platform/wsec.h"
#include "wireless/common.h"
#include "wireless/secrets.h"
#include "wireless/supplicant_blocks.h"
#include "wireless/wireless.h"

using wifi::get;
using wifi::key;

namespace {

constexpr const char* kTag = "wpa_supplicant";

// Several words can hold at once, such as psk and psk2, so callers test each on its own.
bool holds(std::string_view ifname, std::string_view word) {
  return nvhas(key(ifname, "akm"), word) != 0;
}

// The frequencies of <if>_scanlist: single frequencies as they are, ranges
// "low-high" as the radio's channels inside them.
std::string scan_freqs(const std::string& ifname) {
  std::string list = get(ifname, "scanlist", "default");
  std::replace(list.begin(), list.end(), ';', ' ');
  std::replace(list.begin(), list.end(), ',', ' ');
  const std::string lkey = key(ifname, "scanlist");
  std::string out;
  // The channel list is fetched at the first range and kept for the later ones, so a list of
  // single frequencies does not ask for it.
  std::vector<ChannelRecord> channels;
  bool have_channels = false;
  for (const auto& w : foreach_words(list)) {
    if (w.size() > 128) continue;
    auto dash = w.find('-');
    if (dash == std::string::npos) {
      if (val::in_range(w, 1, 100000))
        strspcattach(out, w);
      else
        val::refuse_entry(kTag, lkey, w, "not a frequency");
      continue;
    }
    auto a = val::number(w.substr(0, dash), 1, 100000);
    auto b = val::number(w.substr(dash + 1), 1, 100000);
    if (!a || !b) {
      val::refuse_entry(kTag, lkey, w, "not a frequency range");
      continue;
    }
    if (*a == *b) continue;
    // The ends may come in either order: 5240-5180 is read as 5180-5240.
    long long low = std::min(*a, *b), high = std::max(*a, *b);
    if (!have_channels) {
      channels = mac80211_get_channels_simple(ifname, regdomain_iso(), 20, 255);
      have_channels = true;
    }
    // Finds the first channel at or above low and the last at or below high, which needs the list
    // in ascending order of frequency. With channels 5180, 5200, 5220 and 5240, the range
    // 5190-5230 gives first 1 and last 2 and adds 5200 and 5220.
    int first = -1, last = -1;
    for (size_t i = 0; i < channels.size(); ++i) {
      if (first < 0 && channels[i].freq >= low) first = static_cast<int>(i);
      if (channels[i].freq <= high) last = static_cast<int>(i);
    }
    if (first < 0 || last < 0 || first >= last) continue;
    for (int i = first; i <= last; ++i) strspcattach(out, std::to_string(channels[i].freq));
  }
  return out;
}

// Writes the lines that switch off what the mode or width rules out. The flag drops the
// disable_ht40 line when HT is off as a whole: for g-only at width 20, psk_file gets all three
// lines and open_file only disable_vht and disable_ht.
void ht_lines(ConfFile& f, const std::string& ifname, bool ht40_only_without_ht) {
  const std::string net = get(ifname, "net_mode", "mixed");
  if (net != "ac-only" && net != "acn-mixed" && net != "mixed") f.raw("\tdisable_vht=1\n");
  const bool no_ht = net != "n-only" && net != "n2-only" && net != "ac-only" &&
                     net != "acn-mixed" && net != "n5-only" && net != "na-only" &&
                     net != "ng-only" && net != "mixed";
  if (no_ht) f.raw("\tdisable_ht=1\n");
  long long bw = 0;
  std::string v = nvram_safe_get(key(ifname, "channelbw"));
  // "80+80" is no plain number and is taken as 80. The word 2040 reads as the number 2040 and so
  // keeps 40 MHz on, while a value that is not a number counts as 0 and turns it off.
  bw = v == "80+80" ? 80 : val::number(v, 0, 100000).value_or(0);
  if (bw <= 39 && !(ht40_only_without_ht && no_ht)) f.raw("\tdisable_ht40=1\n");
}

void sgi_line(ConfFile& f, const std::string& ifname) {
  if (is_mac80211(ifname) && nvram_match(key(ifname, "shortgi"), "0")) f.raw("\tdisable_sgi=1\n");
}

void psk_file(ConfFile& f, const std::string& ifname, int adhoc, bool mesh, bool psk, bool psk2,
              const std::string& passphrase) {
  if (!mesh) f.raw(adhoc ? "ap_scan=2\n" : "ap_scan=1\n");
  f.raw("ctrl_interface=/var/run/wpa_supplicant\nfast_reauth=1\n");
  f.line("eapol_version=%d",
         static_cast<int>(val::setting_number(kTag, key(ifname, "eapol_version"), 1, 3, 1)));
  f.raw("network={\n");
  ht_lines(f, ifname, false);
  sgi_line(f, ifname);
  wifi::ssid_line(f, kTag, key(ifname, "ssid"), nvram_safe_get(key(ifname, "ssid")),
                  "\tssid=\"%s\"", "\tssid=%s");
  if (mesh || adhoc) {
    write_fixed_freq_block(f, ifname, adhoc, mesh);
  } else {
    std::string bssid = nvram_safe_get(key(ifname, "bssid"));
    if (bssid.size() == 17 && bssid != "00:00:00:00:00:00") {
      if (val::mac(bssid))
        f.line("\tbssid=%s", bssid);
      else
        val::refuse(kTag, key(ifname, "bssid"), val::kMac.what);
    }
    f.raw("\tscan_ssid=1\n");
  }
  if (get(ifname, "scanlist", "default") != "default") {
    std::string freqs = scan_freqs(ifname);
    if (!freqs.empty()) f.line("\tscan_freq=%s", freqs);
  }
  std::string bg = nvram_safe_get(key(ifname, "bgscan_mode"));
  if (bg == "simple" || bg == "learn") {
    int shrt =
        static_cast<int>(val::setting_number(kTag, key(ifname, "bgscan_short_int"), 0, 86400, 0));
    int th =
        static_cast<int>(val::setting_number(kTag, key(ifname, "bgscan_threshold"), -120, 0, 0));
    int lng =
        static_cast<int>(val::setting_number(kTag, key(ifname, "bgscan_long_int"), 0, 86400, 0));
    if (shrt == 0) shrt = 30;
    if (th == 0) th = -45;
    if (lng == 0) lng = 300;
    if (bg == "simple")
      f.line("\tbgscan=\"simple:%d:%d:%d\"", shrt, th, lng);
    else
      f.line("\tbgscan=\"learn:%d:%d:%d:%s\"", shrt, th, lng,
             fmt::format("/tmp/{}_bgscan.db", ifname));
  }
  f.raw("\tkey_mgmt=WPA-PSK \n");
  write_cipher_lines(f, ifname, mesh, true);
  if (psk && psk2) {
    f.raw("\tproto=WPA RSN\n");
  } else if (psk) {
    f.raw("\tproto=WPA\n");
  } else {
    f.raw("\tproto=RSN\n");
  }
  if (psk) nvram_set(key(ifname, "psk"), "1");
  if (psk2) nvram_set(key(ifname, "psk2"), "1");
  if (passphrase.size() == 64)
    f.line("\tpsk=%s", passphrase);
  else
    f.line("\tpsk=\"%s\"", passphrase);
  f.raw("}\n");
}

void open_file(ConfFile& f, const std::string& ifname, int adhoc, bool mesh, bool wep) {
  f.raw("ctrl_interface=/var/run/wpa_supplicant\n");
  if (!mesh) f.raw(adhoc ? "ap_scan=2\n" : "ap_scan=1\n");
  f.raw("network={\n");
  ht_lines(f, ifname, true);
  sgi_line(f, ifname);
  wifi::ssid_line(f, kTag, key(ifname, "ssid"), nvram_safe_get(key(ifname, "ssid")),
                  "\tssid=\"%s\"", "\tssid=%s");
  if (mesh || adhoc)
    write_fixed_freq_block(f, ifname, adhoc, mesh);
  else
    f.raw("\tscan_ssid=1\n");
  f.raw("\tkey_mgmt=NONE\n");
  if (wep) {
    f.raw(nvram_match(key(ifname, "authmode"), "shared") ? "auth_alg=SHARED\n" : "auth_alg=OPEN\n");
    for (int i = 1; i <= 4; ++i) {
      std::string k = val::setting(kTag, fmt::format("{}_key{}", ifname, i), val::kWepKey);
      if (!k.empty()) f.line("wep_key%d=%s", i - 1, k);
    }
    f.line("wep_tx_keyidx=%d",
           static_cast<int>(val::setting_number(kTag, key(ifname, "key"), 1, 4, 1)) - 1);
  }
  f.raw("}\n");
}

}  // namespace

void write_cipher_lines(ConfFile& f, const std::string& ifname, bool mesh, bool wide_ciphers) {
  std::string pairwise, group;
  get_cipher_lists(ifname, pairwise, &group, mesh ? 1 : 0);
  if (mesh) f.raw("\tnoscan=1\n");
  if (!pairwise.empty()) {
    f.line("\tpairwise=%s", pairwise);
    f.line("\tgroup=%s", group);
    return;
  }
  // No cipher list of its own: the interface's crypto setting names one,
  // and the key it sets tells the driver which ciphers to offer.
  const std::string crypto = nvram_safe_get(key(ifname, "crypto"));
  if (crypto == "aes") {
    nvram_set(key(ifname, "ccmp"), "1");
    f.raw("\tpairwise=CCMP\n");
    f.raw(mesh ? "\tgroup=CCMP\n" : "\tgroup=CCMP TKIP\n");
  } else if (crypto == "tkip") {
    nvram_set(key(ifname, "tkip"), "1");
    f.raw("\tpairwise=TKIP\n\tgroup=TKIP\n");
  } else if (wide_ciphers && crypto == "ccmp-256") {
    nvram_set(key(ifname, "ccmp-256"), "1");
    f.raw("\tpairwise=CCMP-256\n\tgroup=CCMP-256\n");
  } else if (wide_ciphers && crypto == "gcmp") {
    nvram_set(key(ifname, "gcmp"), "1");
    f.raw("\tpairwise=GCMP\n\tgroup=GCMP\n");
  } else if (wide_ciphers && crypto == "gcmp-256") {
    nvram_set(key(ifname, "gcmp-256"), "1");
    f.raw("\tpairwise=GCMP-256\n\tgroup=GCMP-256\n");
  } else if (crypto == "tkip+aes") {
    nvram_set(key(ifname, "tkip"), "1");
    nvram_set(key(ifname, "ccmp"), "1");
    f.raw("\tpairwise=CCMP TKIP\n\tgroup=CCMP TKIP\n");
  }
}

void write_fixed_freq_block(ConfFile& f, const std::string& ifname, int adhoc, bool mesh) {
  if (mesh) {
    f.raw("\tmode=5\n");
    f.line("\tmesh_fwding=%d",
           static_cast<int>(val::setting_number(kTag, key(ifname, "mesh_fwding"), 0, 1, 1)));
  } else {
    f.raw("\tmode=1\n");
  }
  f.raw("\tfixed_freq=1\n");
  const int freq = static_cast<int>(val::setting_number(kTag, key(ifname, "channel"), 0, 7200, 0));
  f.line("\tfrequency=%d", freq);
  const std::string bw = get(ifname, "channelbw", "20");
  std::string word = "20";
  int sign = 1, offset = 0;
  if (bw == "40" || bw == "2040" || bw == "80" || bw == "80+80" || bw == "160") {
    std::string m = get_channeloffset(ifname, &sign, &offset);
    word = m.substr(2);
    f.raw("\tht40=1\n");
  }
  f.line("\thtmode=HT%s", word);
  if (bw == "80" || bw == "80+80" || bw == "160") {
    f.raw("\tvht=1\n");
    const int centre = freq + 5 * sign * offset;
    if (bw == "80") {
      f.raw("\tmax_oper_chwidth=1\n");
      f.line("\tvht_center_freq1=%d", centre);
    } else if (bw == "80+80") {
      f.raw("\tmax_oper_chwidth=3\n");
      f.line("\tvht_center_freq1=%d", centre);
      f.line("\tvht_center_freq2=%d",
             static_cast<int>(val::setting_number(kTag, key(ifname, "channel2"), 0, 7200, 0)));
    } else {
      f.raw("\tmax_oper_chwidth=2\n");
      f.line("\tvht_center_freq1=%d", centre);
    }
  }
  if (adhoc) {
    std::string cell = nvram_safe_get(key(ifname, "cellid"));
    if (!cell.empty()) {
      if (val::mac(cell))
        f.line("\tbssid=%s", cell);
      else
        val::refuse(kTag, key(ifname, "cellid"), val::kMac.what);
    }
  }
}

void write_eap_blocks(ConfFile& f, const std::string& ifname, const std::string* ssid,
                      bool sgi_check) {
  struct Method {
    const char* word;
    const char* prefix;
  };
  static constexpr Method kMethods[] = {
      {"tls", "tls8021x"}, {"peap", "peap8021x"}, {"ttls", "ttls8021x"}, {"leap", "leap8021x"}};
  const std::string dir = fmt::format("/tmp/{}", ifname);
  auto cert = [&](const std::string& file, const std::string& setting) {
    sys::private_dir(dir, 0700);
    ConfFile c(dir + "/" + file, 0600, kTag);
    c.raw(nvram_safe_get(setting));
    c.write();
  };
  auto quoted = [&](const char* fmt, std::string_view k) {
    f.line(fmt, val::setting(kTag, key(ifname, k), wifi::kSecret, wifi::kSecretMax));
  };
  for (const auto& m : kMethods) {
    if (!holds(ifname, m.word)) continue;
    const std::string p = m.prefix;
    f.raw("network={\n");
    if (sgi_check) sgi_line(f, ifname);
    wifi::ssid_line(f, kTag, key(ifname, "ssid"),
                    ssid != nullptr ? *ssid : nvram_safe_get(key(ifname, "ssid")), "\tssid=\"%s\"",
                    "\tssid=%s");
    f.raw("\tscan_ssid=1\n");
    std::string pairwise, group;
    get_cipher_lists(ifname, pairwise, &group, 0);
    const bool wpa = holds(ifname, "wpa") || holds(ifname, "wpa2");
    if (!pairwise.empty() && wpa) {
      f.line("\tpairwise=%s", pairwise);
      f.line("\tgroup=%s", group);
    }
    std::string mgmt;
    if (wpa) mgmt += "WPA-EAP ";
    if (holds(ifname, "802.1x")) mgmt += "IEEE8021X ";
    // An empty list is no list to the supplicant: it keeps its default.
    if (!mgmt.empty()) f.raw("\tkey_mgmt=" + mgmt + "\n");
    const std::string word = m.word;
    if (word == "tls") {
      f.raw("\teap=TLS\n");
      quoted("\tidentity=\"%s\"", p + "user");
      cert("ca.pem", key(ifname, p + "ca"));
      cert("user.pem", key(ifname, p + "pem"));
      cert("user.prv", key(ifname, p + "prv"));
      f.line("\tca_cert=\"/tmp/%s/ca.pem\"", ifname);
      f.line("\tclient_cert=\"/tmp/%s/user.pem\"", ifname);
      f.line("\tprivate_key=\"/tmp/%s/user.prv\"", ifname);
      quoted("\tprivate_key_passwd=\"%s\"", p + "passwd");
      f.raw("\teapol_flags=3\n");
    } else if (word == "peap" || word == "ttls") {
      f.raw(word == "peap" ? "\teap=PEAP\n" : "\teap=TTLS\n");
      quoted("\tidentity=\"%s\"", p + "user");
      quoted("\tpassword=\"%s\"", p + "passwd");
      if (!nvram_safe_get(key(ifname, p + "ca")).empty()) {
        cert("ca.pem", key(ifname, p + "ca"));
        f.line("\tca_cert=\"/tmp/%s/ca.pem\"", ifname);
      }
      if (word == "peap") {
        std::string phase1 = nvram_safe_get(key(ifname, p + "phase1"));
        if (phase1.empty())
          f.raw("\tphase1=\"peapver=0\"\n");
        else
          f.line("\tphase1=\"%s\"", phase1);
      }
    } else {
      f.raw("\teap=LEAP\n\tauth_alg=LEAP\n\tproto=WPA RSN\n");
      quoted("\tidentity=\"%s\"", p + "user");
      quoted("\tpassword=\"%s\"", p + "passwd");
    }
    if (std::string v = nvram_safe_get(key(ifname, p + "phase2")); !v.empty())
      f.line("\tphase2=\"%s\"", v);
    if (std::string v =
            val::setting(kTag, key(ifname, p + "anon"), wifi::kSecret, wifi::kSecretMax);
        !v.empty())
      f.line("\tanonymous_identity=\"%s\"", v);
    if (std::string v = nvram_safe_get(key(ifname, p + "addopt")); !v.empty()) f.line("\t%s", v);
    f.raw("}\n");
  }
}

void configure_supplicant(std::string_view ifname_v, int adhoc) {
  const std::string ifname(ifname_v);
  const bool psk = holds(ifname, "psk"), psk2 = holds(ifname, "psk2");
  const bool mesh = nvram_match(key(ifname, "mode"), "mesh") != 0;
  if (psk) nvram_set(key(ifname, "psk"), "1");
  if (psk2) nvram_set(key(ifname, "psk2"), "1");
  insmod("crypto_hash crypto_null aead ctr ccm cmac");
  const std::string path = fmt::format("/tmp/{}_wpa_supplicant.conf", ifname);
  ConfFile f(path, 0600, kTag);
  f.dialect(kFirmwareSupplicant);
  if (mesh) f.dialect(kFirmwareMeshPoint);
  const std::string akm = nvram_safe_get(key(ifname, "akm"));
  const bool eap = holds(ifname, "leap") || holds(ifname, "peap") || holds(ifname, "tls") ||
                   holds(ifname, "ttls");
  // No file rather than a stale one or one the station would connect with
  // wrongly: a network block without its name matches any network. The
  // supplicant is started only on a file written here.
  if (!(psk || psk2 || eap || akm == "disabled" || akm == "wep") ||
      !val::setting_required(kTag, key(ifname, "ssid"), wifi::kSsid)) {
    sys::remove(path);
    return;
  }
  if (psk || psk2) {
    auto passphrase = val::setting_required(kTag, key(ifname, "wpa_psk"), wifi::kPsk);
    if (!passphrase) {
      sys::remove(path);
      return;
    }
    wifi::radio_led(ifname, LED_ON);
    psk_file(f, ifname, adhoc, mesh, psk, psk2, *passphrase);
  } else if (eap) {
    wifi::radio_led(ifname, LED_ON);
    f.raw("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\n");
    f.line("eapol_version=%d",
           static_cast<int>(val::setting_number(kTag, key(ifname, "eapol_version"), 1, 3, 1)));
    write_eap_blocks(f, ifname, nullptr, true);
  } else {
    if (akm == "wep") wifi::radio_led(ifname, LED_ON);
    open_file(f, ifname, adhoc, mesh, akm == "wep");
  }
  f.raw(nvram_safe_get(key(ifname, "supplicantext")));
  f.write();
}
