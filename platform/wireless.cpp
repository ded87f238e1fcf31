/*
 * Answers what a radio can do, and turns settings into the regulatory code, channel lists,
 * secondary channel and capability strings of a wireless configuration. An interface name goes
 * through radio_index to a number and through radio_facts to a board record; when there is no
 * record, each function picks its own default. Channel work starts from band_channels, and
 * block_flags then finds a channel's place inside a wider block, both for get_channeloffset and
 * for mac80211_get_channels_simple. mac80211_set_antennas and switch_radios are the parts that act
 * on devices, by running iw and ifconfig.
 */
#include "platform/wireless.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>
#include <utility>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace {

// One row of kCountries; getIsoName compares the name exactly, so case and underscores count.
struct Country {
  const char* name;
  const char* iso;
};

// The names the web interface stores in wlan0_regdomain.
constexpr Country kCountries[] = {
    {"ALBANIA", "AL"},        {"ALGERIA", "DZ"},       {"ARGENTINA", "AR"},
    {"ARMENIA", "AM"},        {"AUSTRALIA", "AU"},     {"AUSTRIA", "AT"},
    {"AZERBAIJAN", "AZ"},     {"BAHRAIN", "BH"},       {"BELARUS", "BY"},
    {"BELGIUM", "BE"},        {"BELIZE", "BZ"},        {"BOLIVIA", "BO"},
    {"BRAZIL", "BR"},         {"BRUNEI_DARUSSALAM", "BN"}, {"BULGARIA", "BG"},
    {"CANADA", "CA"},         {"CHILE", "CL"},         {"CHINA", "CN"},
    {"COLOMBIA", "CO"},       {"COSTA_RICA", "CR"},    {"CROATIA", "HR"},
    {"CYPRUS", "CY"},         {"CZECH", "CZ"},         {"DENMARK", "DK"},
    {"DOMINICAN_REPUBLIC", "DO"}, {"ECUADOR", "EC"},   {"EGYPT", "EG"},
    {"EL_SALVADOR", "SV"},    {"ESTONIA", "EE"},       {"FINLAND", "FI"},
    {"FRANCE", "FR"},         {"GEORGIA", "GE"},       {"GERMANY", "DE"},
    {"GREECE", "GR"},         {"GUATEMALA", "GT"},     {"HONDURAS", "HN"},
    {"HONG_KONG", "HK"},      {"HUNGARY", "HU"},       {"ICELAND", "IS"},
    {"INDIA", "IN"},          {"INDONESIA", "ID"},     {"IRAN", "IR"},
    {"IRELAND", "IE"},        {"ISRAEL", "IL"},        {"ITALY", "IT"},
    {"JAPAN", "JP"},          {"JORDAN", "JO"},        {"KAZAKHSTAN", "KZ"},
    {"KOREA_REPUBLIC", "KR"}, {"KUWAIT", "KW"},        {"LATVIA", "LV"},
    {"LEBANON", "LB"},        {"LIECHTENSTEIN", "LI"}, {"LITHUANIA", "LT"},
    {"LUXEMBOURG", "LU"},     {"MACAU", "MO"},         {"MACEDONIA", "MK"},
    {"MALAYSIA", "MY"},       {"MALTA", "MT"},         {"MEXICO", "MX"},
    {"MONACO", "MC"},         {"MOROCCO", "MA"},       {"NETHERLANDS", "NL"},
    {"NEW_ZEALAND", "NZ"},    {"NORWAY", "NO"},        {"OMAN", "OM"},
    {"PAKISTAN", "PK"},       {"PANAMA", "PA"},        {"PERU", "PE"},
    {"PHILIPPINES", "PH"},    {"POLAND", "PL"},        {"PORTUGAL", "PT"},
    {"PUERTO_RICO", "PR"},    {"QATAR", "QA"},         {"ROMANIA", "RO"},
    {"RUSSIA", "RU"},         {"SAUDI_ARABIA", "SA"},  {"SINGAPORE", "SG"},
    {"SLOVAKIA", "SK"},       {"SLOVENIA", "SI"},      {"SOUTH_AFRICA", "ZA"},
    {"SPAIN", "ES"},          {"SWEDEN", "SE"},        {"SWITZERLAND", "CH"},
    {"SYRIA", "SY"},          {"TAIWAN", "TW"},        {"THAILAND", "TH"},
    {"TRINIDAD_Y_TOBAGO", "TT"}, {"TUNISIA", "TN"},    {"TURKEY", "TR"},
    {"UKRAINE", "UA"},        {"UNITED_ARAB_EMIRATES", "AE"}, {"UNITED_KINGDOM", "GB"},
    {"UNITED_STATES", "US"},  {"URUGUAY", "UY"},       {"UZBEKISTAN", "UZ"},
    {"VENEZUELA", "VE"},      {"VIET_NAM", "VN"},      {"YEMEN", "YE"},
    {"ZIMBABWE", "ZW"},
};

// Domains without the upper 5 GHz band (channels 149 to 165).
constexpr std::array<std::string_view, 24> kNoUpper5 = {
    "AT", "BE", "BG", "CH", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR",
    "GB", "GR", "HU", "IE", "IT", "JP", "LT", "LU", "NL", "NO", "PL", "PT"};

// A radio without a board record has no capabilities, so the has_ functions built on this answer 0
// for it.
bool has_cap(std::string_view ifname, std::string_view word) {
  auto r = radio_facts(radio_index(ifname));
  return r && std::find(r->caps.begin(), r->caps.end(), word) != r->caps.end();
}

// Both special spellings must be caught before number: "80+80" is not a number and "2040" is above
// 1000, so either would end as 20. An empty or unreadable setting also means 20.
int width_of(std::string_view ifname) {
  std::string bw = nvram_safe_get(fmt::format("{}_channelbw", ifname));
  if (bw == "80+80") return 8080;
  if (bw == "2040") return 40;
  auto n = val::number(bw, 0, 1000);
  return n ? static_cast<int>(*n) : 20;
}

// The 20 MHz channels of a band under a domain.
std::vector<int> band_channels(bool band2g, bool band5g, std::string_view iso) {
  std::vector<int> ch;
  if (band2g) {
    int last = iso == "US" || iso == "CA" ? 11 : 13;
    for (int c = 1; c <= last; ++c) ch.push_back(c);
  }
  if (band5g) {
    for (int c = 36; c <= 64; c += 4) ch.push_back(c);
    for (int c = 100; c <= 140; c += 4) ch.push_back(c);
    // 144 completes the pair 140+144 and the 80 MHz block 132 to 144. Under other domains
    // block_flags returns 0 for channel 140 at width 40 and for 132, 136 and 140 at width 80.
    if (iso == "US") ch.push_back(144);
    if (std::find(kNoUpper5.begin(), kNoUpper5.end(), iso) == kNoUpper5.end())
      for (int c = 149; c <= 165; c += 4) ch.push_back(c);
  }
  return ch;
}

// Channel 6 gives 2437 and channel 36 gives 5180. For the channels band_channels lists,
// ieee80211_mhz2ieee is the inverse.
int chan_freq(int c) { return c <= 14 ? 2407 + 5 * c : 5000 + 5 * c; }

// The arrangement bits of a 5 GHz channel at a width, 0 when the whole
// block of the width is not in the list.
unsigned block_flags(int c, int bw, const std::vector<int>& list) {
  // n is the number of 20 MHz channels in the block. 80+80 is placed by its primary 80 MHz part,
  // so it counts 4 as well.
  int n = bw == 40 ? 2 : (bw == 80 || bw == 8080) ? 4 : bw == 160 ? 8 : 1;
  if (n == 1) return 0;
  // Blocks are aligned on channel 36 (below 149) or 149.
  int base = c >= 149 ? 149 : 36;
  int span = 4 * n;
  // Integer division rounds down to the start of the block. Channel 44 at 80 MHz has span 16 and
  // start 36, so pos below is 2 and the result 0x10.
  int start = base + ((c - base) / span) * span;
  for (int k = 0; k < n; ++k)
    if (std::find(list.begin(), list.end(), start + 4 * k) == list.end()) return 0;
  int pos = (c - start) / 4;
  // The same bit means different places at different widths: 0x10 is the upper channel of a pair,
  // the third of four or the fifth of eight. Read the result only together with the width that was
  // asked for.
  if (n == 2) return pos == 0 ? 0x08 : 0x10;
  if (n == 4) return 0x04u << pos;
  return 0x01u << pos;
}

}  // namespace

// "wlan1" and "wlan1.2" both give 1, while "wlan" and "wlan1x" give -1. from_chars accepts a minus
// sign, so callers must test for any negative number, not just -1.
int radio_index(std::string_view ifname) {
  if (!ifname.starts_with("wlan")) return -1;
  std::string_view rest = ifname.substr(4);
  auto dot = rest.find('.');
  std::string_view num = rest.substr(0, dot);
  int n = -1;
  auto r = std::from_chars(num.data(), num.data() + num.size(), n);
  if (num.empty() || r.ec != std::errc() || r.ptr != num.data() + num.size()) return -1;
  return n;
}

// Returns a copy of the first record with this index, so the caller may keep it. Negative input
// from radio_index ends here as nullopt.
std::optional<BoardRadio> radio_facts(int radio) {
  if (radio < 0) return std::nullopt;
  for (const auto& r : board_facts().radios)
    if (r.index == radio) return r;
  return std::nullopt;
}

// Only a record that says "legacy" gives 0; a name without a record counts as mac80211.
int is_mac80211(std::string_view ifname) {
  auto r = radio_facts(radio_index(ifname));
  return !(r && r->driver == "legacy");
}

// The phy number can differ from the radio number, so the record decides; without one the two are
// taken as equal.
int get_ath9k_phy_idx(int radio) {
  auto r = radio_facts(radio);
  return r ? r->phy : radio;
}

std::string getIsoName(std::string_view country) {
  for (const auto& c : kCountries)
    if (country == c.name) return c.iso;
  return {};
}

std::string regdomain_iso() {
  std::string country = nvram_safe_get("wlan0_regdomain");
  // Two defaults apply: an unset country becomes US, while a stored name that kCountries does not
  // have becomes DE on the next line.
  std::string iso = getIsoName(country.empty() ? "UNITED_STATES" : country);
  return iso.empty() ? "DE" : iso;
}

void adjust_regulatory(int /*radio*/) {}

int has_airtime_fairness(std::string_view ifname) { return has_cap(ifname, "atf"); }
int is_ath9k(std::string_view ifname) {
  auto r = radio_facts(radio_index(ifname));
  return r && r->driver == "ath9k";
}
int has_ac(std::string_view ifname) { return has_cap(ifname, "ac"); }
int has_2ghz(std::string_view ifname) {
  auto r = radio_facts(radio_index(ifname));
  // Without a record this answers yes and has_5ghz no, so an unknown radio is treated as 2.4 GHz
  // only. mac80211_get_channels_simple makes the same choice and must stay in step.
  return !r || r->band2g;
}
int has_5ghz(std::string_view ifname) {
  auto r = radio_facts(radio_index(ifname));
  return r && r->band5g;
}
int has_qam256(std::string_view ifname) { return has_cap(ifname, "qam256"); }
int has_uapsd(std::string_view ifname) { return has_cap(ifname, "uapsd"); }
int has_static_smps(std::string_view ifname) { return has_cap(ifname, "smps-static"); }
int has_dynamic_smps(std::string_view ifname) { return has_cap(ifname, "smps-dynamic"); }
int has_beacon_limit(std::string_view ifname) { return has_cap(ifname, "beacon-limit"); }
int iscpe() { return has_cap("wlan0", "cpe"); }
int isEMP(std::string_view ifname) { return has_cap(ifname, "emp"); }

int mac80211_get_avail_rx_antenna(std::string_view ifname) {
  auto r = radio_facts(radio_index(ifname));
  return r ? r->rx_chains : 1;
}
int mac80211_get_avail_tx_antenna(std::string_view ifname) {
  auto r = radio_facts(radio_index(ifname));
  return r ? r->tx_chains : 1;
}
void mac80211_set_antennas(std::string_view ifname, int tx, int rx) {
  int n = radio_index(ifname);
  if (n < 0) return;
  // iw reads both numbers as antenna bitmaps, transmit first: 3 selects the first two antennas,
  // not three.
  eval_va("iw", "phy", fmt::format("phy{}", get_ath9k_phy_idx(n)), "set", "antenna",
          std::to_string(tx), std::to_string(rx));
}

std::string get_channeloffset(std::string_view ifname, int* sign, int* offset) {
  int bw = width_of(ifname);
  // The channel setting holds a frequency in MHz, such as 5180 for channel 36. Empty or unreadable
  // text becomes 0, which takes the 2.4 GHz branch below, fits neither side and keeps HT40+ with 1
  // and 2.
  int freq = static_cast<int>(
      val::number(nvram_safe_get(fmt::format("{}_channel", ifname)), 0, 7200).value_or(0));
  int c = ieee80211_mhz2ieee(freq);
  std::string mode = "HT40+";
  int s = 1, o = 2;
  std::string upper = nvram_safe_get(fmt::format("{}_nctrlsb", ifname));
  bool want_upper = upper == "ull" || upper == "upper";
  if (freq < 4000) {
    // 2.4 GHz: the secondary channel goes where it fits, the side band
    // setting deciding when both sides do.
    bool above = c >= 1 && c + 4 <= 13, below = c - 4 >= 1;
    // Channel 1 has no room below and stays HT40+; channel 11 has none above and becomes HT40-.
    // Channel 6 fits both ways, so it stays HT40+ only when the upper side band is wanted.
    if (below && (!above || !want_upper)) {
      mode = "HT40-";
      s = -1;
    }
  } else {
    int w = bw == 8080 ? 80 : bw;
    // An HT40 mode is returned even for a 20 MHz setting, so other widths are worked out as 40.
    if (w != 40 && w != 80 && w != 160) w = 40;
    std::vector<int> all = band_channels(false, true, regdomain_iso());
    unsigned flags = block_flags(c, w, all);
    if (w == 40) {
      // A channel in the lower half, or one whose pair is incomplete (flags 0), keeps the HT40+
      // defaults set at the top.
      if (flags & 0x10) mode = "HT40-", s = -1;
    } else if (w == 80) {
      // Sign and offset lead from the channel to the centre of its block, in channel numbers. The
      // block 36 to 48 has centre 42: 36 needs +6, 40 needs +2, 44 needs -2 and 48 needs -6. The
      // mode changes with each step because the 40 MHz pairs are 36+40 and 44+48.
      static constexpr std::array<std::tuple<unsigned, const char*, int, int>, 4> rows = {{
          {0x04, "HT40+", 1, 6}, {0x08, "HT40-", 1, 2}, {0x10, "HT40+", -1, 2},
          {0x20, "HT40-", -1, 6}}};
      for (auto [bit, m, sg, of] : rows)
        if (flags & bit) mode = m, s = sg, o = of;
    } else {
      // The same scheme over eight channels: the block 36 to 64 has centre 50, so 36 needs +14 and
      // 64 needs -14.
      static constexpr std::array<std::tuple<unsigned, const char*, int, int>, 8> rows = {{
          {0x01, "HT40+", 1, 14}, {0x02, "HT40-", 1, 10}, {0x04, "HT40+", 1, 6},
          {0x08, "HT40-", 1, 2}, {0x10, "HT40+", -1, 2}, {0x20, "HT40-", -1, 6},
          {0x40, "HT40+", -1, 10}, {0x80, "HT40-", -1, 14}}};
      for (auto [bit, m, sg, of] : rows)
        if (flags & bit) mode = m, s = sg, o = of;
    }
  }
  if (sign != nullptr) *sign = s;
  if (offset != nullptr) *offset = o;
  return mode;
}

std::optional<std::string> wl_hwaddr(std::string_view ifname) {
  std::string mac = sys::if_hwaddr(ifname);
  // The address of the live interface wins; the board record serves only when that text is not a
  // full MAC address.
  if (val::mac(mac)) return mac;
  auto r = radio_facts(radio_index(ifname));
  if (r && !r->mac.empty()) return r->mac;
  return std::nullopt;
}

// The bracketed words are joined without a separator, as hostapd reads them in ht_capab. LDPC and
// greenfield need both the caller's flag and the radio's capability, short guard intervals only
// the flag. With shortgi and wide set, a radio without a record gets
// [SHORT-GI-20][SHORT-GI-40][DSSS_CCK-40][MAX-AMSDU-7935].
std::string mac80211_get_caps(std::string_view ifname, int shortgi, int greenfield, int wide,
                              int ldpc) {
  std::string out;
  if (ldpc && has_cap(ifname, "ldpc")) out += "[LDPC]";
  if (greenfield && has_cap(ifname, "gf")) out += "[GF]";
  if (shortgi) out += "[SHORT-GI-20]";
  if (shortgi && wide) out += "[SHORT-GI-40]";
  if (has_cap(ifname, "stbc")) {
    // Sending STBC takes at least two transmit antennas; receiving it does not, so RX-STBC1 is
    // added either way.
    if (mac80211_get_avail_tx_antenna(ifname) > 1) out += "[TX-STBC]";
    out += "[RX-STBC1]";
  }
  // DSSS and CCK are 2.4 GHz modulations, so a radio that also has 5 GHz does not get this word.
  if (wide && has_2ghz(ifname) && !has_5ghz(ifname)) out += "[DSSS_CCK-40]";
  out += "[MAX-AMSDU-7935]";
  return out;
}

std::string mac80211_get_vhtcaps(std::string_view ifname, int shortgi, int wide80, int is160,
                                 int is8080, int subf, int mubf) {
  if (!has_ac(ifname) && !has_qam256(ifname)) return {};
  std::string out = "[MAX-MPDU-11454]";
  // The order gives 80+80 a fallback: a radio with "vht160" but not "vht8080" is given [VHT160].
  if (is8080 && has_cap(ifname, "vht8080"))
    out += "[VHT160-80PLUS80]";
  else if ((is160 || is8080) && has_cap(ifname, "vht160"))
    out += "[VHT160]";
  if (has_cap(ifname, "ldpc")) out += "[RXLDPC]";
  if (shortgi && wide80) out += "[SHORT-GI-80]";
  if (shortgi && (is160 || is8080) && has_cap(ifname, "vht160")) out += "[SHORT-GI-160]";
  if (has_cap(ifname, "stbc")) {
    if (mac80211_get_avail_tx_antenna(ifname) > 1) out += "[TX-STBC-2BY1]";
    out += "[RX-STBC-1]";
  }
  if (subf && has_cap(ifname, "beamforming")) out += "[SU-BEAMFORMER][SU-BEAMFORMEE]";
  if (mubf && has_cap(ifname, "beamforming")) out += "[MU-BEAMFORMER]";
  out += "[MAX-A-MPDU-LEN-EXP7]";
  return out;
}

std::vector<ChannelRecord> mac80211_get_channels_simple(std::string_view ifname,
                                                        std::string_view country, int bw,
                                                        int max) {
  std::vector<ChannelRecord> out;
  auto r = radio_facts(radio_index(ifname));
  bool b2 = !r || r->band2g, b5 = r && r->band5g;
  std::vector<int> list = band_channels(b2, b5, country);
  for (int c : list) {
    // The cast keeps the comparison signed, so a max of zero or below gives an empty list.
    if (static_cast<int>(out.size()) >= max) break;
    unsigned flags = 0;
    if (c <= 14) {
      if (bw >= 80) continue;
      if (bw == 40) {
        bool above = std::find(list.begin(), list.end(), c + 4) != list.end();
        bool below = c > 4 && std::find(list.begin(), list.end(), c - 4) != list.end();
        // Here both bits may be set, unlike the single bit from block_flags. Under US, channel 1
        // gets 0x08, channel 6 gets 0x18 and channel 11 gets 0x10.
        flags = (above ? 0x08u : 0u) | (below ? 0x10u : 0u);
        if (flags == 0) continue;
      }
    } else if (bw == 40 || bw >= 80) {
      flags = block_flags(c, bw, list);
      // A channel whose block is incomplete is left out, not listed with flags 0; at 20 MHz every
      // channel is listed with 0.
      if (flags == 0) continue;
    }
    out.push_back({chan_freq(c), flags});
  }
  return out;
}

std::optional<ChannelRecord> mac80211autochannel(std::string_view ifname, int /*widthcode*/) {
  auto r = radio_facts(radio_index(ifname));
  if (!r || r->autochannel <= 0) return std::nullopt;
  // 0xff sets all eight bits that block_flags can return; no block is worked out here.
  return ChannelRecord{r->autochannel, 0xff};
}

int ieee80211_mhz2ieee(int mhz) {
  // 2484 lies off the 5 MHz raster, where the next formula would give 15, so it is tested first.
  // The result does not identify the band: 2412 and 5955 both give 1. 0 means no known channel.
  if (mhz == 2484) return 14;
  if (mhz > 2407 && mhz < 2484) return (mhz - 2407) / 5;
  if (mhz >= 4910 && mhz <= 4980) return (mhz - 4000) / 5;
  if (mhz > 5000 && mhz < 5900) return (mhz - 5000) / 5;
  if (mhz > 5950 && mhz <= 7115) return (mhz - 5950) / 5;
  return 0;
}

std::string hostapd_eap_get_types() { return {}; }

namespace {
void switch_radios(int index, bool on) {
  int count = getdevicecount();
  for (int n = 0; n < count; ++n) {
    // A negative index selects all radios; one at or above the device count matches none, and
    // nothing happens.
    if (index >= 0 && n != index) continue;
    std::string dev = fmt::format("wlan{}", n);
    std::vector<std::string> names{dev};
    // The setting's names become ifconfig arguments, so ifname drops those that could be read as
    // options. Names without an existing interface are skipped further down.
    for (const auto& v : foreach_words(nvram_safe_get(dev + "_vifs")))
      if (val::ifname(v)) names.push_back(v);
    for (const auto& name : names)
      if (ifexists(name)) eval_va("ifconfig", name, on ? "up" : "down");
  }
}
}  // namespace

void radio_on(int index) { switch_radios(index, true); }
void radio_off(int index) { switch_radios(index, false); }
