// Service site_survey: scan on one interface and leave the networks in
// /tmp/site_survey, one line per network on standard error.
#include <netlink/attr.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/wireless.h"
#include "wireless/common.h"
#include "wireless/survey.h"
#include "wireless/wireless.h"

namespace {

// Scans on one interface, joins each network with the noise and airtime measured on its frequency,
// and stores the result as a raw array of records. The scan runs first, then the channel
// measurements are dumped, then the networks, because each network copies its figures from the
// Survey filled before it. Records are packed from the front of a zeroed table, so the first one
// with frequency 0 ends the printed list. The file is written before printing, which changes only
// the copy in memory.
constexpr int kSurveyFreqs = 6200;

// Indexed directly by frequency in MHz, so valid indexes end at 6199. A frequency without a reply
// keeps 0 in all three vectors.
struct Survey {
  std::vector<int32_t> noise = std::vector<int32_t>(kSurveyFreqs, 0);
  std::vector<uint64_t> active = std::vector<uint64_t>(kSurveyFreqs, 0);
  std::vector<uint64_t> busy = std::vector<uint64_t>(kSurveyFreqs, 0);
};

// Parses an attribute area; false when it does not parse under the policy.
bool parse(nlattr** tb, int max, const std::string& area, nla_policy* policy) {
  // libnl leaves pointers into this memory in tb, so area must outlive every use of tb.
  auto* head = reinterpret_cast<nlattr*>(const_cast<char*>(area.data()));
  return nla_parse(tb, max, head, static_cast<int>(area.size()), policy) == 0;
}

void read_survey(const std::string& ifname, Survey& s) {
  auto replies = nl80211_dump(NL80211_CMD_GET_SURVEY, ifname);
  if (!replies) return;
  for (const auto& reply : *replies) {
    std::vector<nlattr*> tb(NL80211_ATTR_MAX_USED + 1, nullptr);
    // An attribute area copied into aligned storage for libnl.
    std::string area = reply;
    if (!parse(tb.data(), NL80211_ATTR_MAX_USED, area, nullptr)) continue;
    if (tb[NL80211_ATTR_SURVEY_INFO] == nullptr) continue;
    // The types make libnl reject attributes too short for the getters below; a rejected reply is
    // skipped whole.
    nla_policy policy[NL80211_SURVEY_INFO_MAX + 1] = {};
    policy[NL80211_SURVEY_INFO_FREQUENCY].type = NLA_U32;
    policy[NL80211_SURVEY_INFO_NOISE].type = NLA_U8;
    policy[NL80211_SURVEY_INFO_TIME].type = NLA_U64;
    policy[NL80211_SURVEY_INFO_TIME_BUSY].type = NLA_U64;
    nlattr* info[NL80211_SURVEY_INFO_MAX + 1] = {};
    if (nla_parse_nested(info, NL80211_SURVEY_INFO_MAX, tb[NL80211_ATTR_SURVEY_INFO], policy) != 0)
      continue;
    if (info[NL80211_SURVEY_INFO_FREQUENCY] == nullptr) continue;
    uint32_t freq = nla_get_u32(info[NL80211_SURVEY_INFO_FREQUENCY]);
    // Bounds the index into the three vectors; read_scan gives such frequencies its own default.
    if (freq >= kSurveyFreqs) continue;
    // The byte carries a signed dBm value: 0xA1 is 161 unsigned and -95 after the cast.
    s.noise[freq] = info[NL80211_SURVEY_INFO_NOISE] != nullptr
                        ? static_cast<int8_t>(nla_get_u8(info[NL80211_SURVEY_INFO_NOISE]))
                        : -95;
    // Busy time means something only against active time, so one without the other stores 0 for
    // both, which print shows as quality 100.
    if (info[NL80211_SURVEY_INFO_TIME] != nullptr && info[NL80211_SURVEY_INFO_TIME_BUSY] != nullptr) {
      s.active[freq] = nla_get_u64(info[NL80211_SURVEY_INFO_TIME]);
      s.busy[freq] = nla_get_u64(info[NL80211_SURVEY_INFO_TIME_BUSY]);
    } else {
      s.active[freq] = s.busy[freq] = 0;
    }
  }
}

// index advances only at the end of the loop body, so a reply skipped by continue leaves its slot
// to the next network and the table has no gaps.
void read_scan(const std::string& ifname, const Survey& s, std::vector<SurveyRecord>& table) {
  auto replies = nl80211_dump(NL80211_CMD_GET_SCAN, ifname);
  if (!replies) return;
  nla_policy policy[NL80211_BSS_MAX + 1] = {};
  policy[NL80211_BSS_TSF].type = NLA_U64;
  policy[NL80211_BSS_FREQUENCY].type = NLA_U32;
  policy[NL80211_BSS_BEACON_INTERVAL].type = NLA_U16;
  policy[NL80211_BSS_CAPABILITY].type = NLA_U16;
  policy[NL80211_BSS_SIGNAL_MBM].type = NLA_U32;
  policy[NL80211_BSS_SIGNAL_UNSPEC].type = NLA_U8;
  policy[NL80211_BSS_STATUS].type = NLA_U32;
  policy[NL80211_BSS_SEEN_MS_AGO].type = NLA_U32;
  size_t index = 0;
  for (const auto& reply : *replies) {
    // Networks beyond the table's 256 records are not kept.
    if (index >= table.size()) break;
    SurveyRecord& r = table[index];
    std::memset(r.encinfo, 0, sizeof r.encinfo);
    int rate = 0;
    std::vector<nlattr*> tb(NL80211_ATTR_MAX_USED + 1, nullptr);
    std::string area = reply;
    parse(tb.data(), NL80211_ATTR_MAX_USED, area, nullptr);
    if (tb[NL80211_ATTR_BSS] == nullptr) {
      std::fputs("bss info missing!\n", stderr);
      continue;
    }
    nlattr* bss[NL80211_BSS_MAX + 1] = {};
    if (nla_parse_nested(bss, NL80211_BSS_MAX, tb[NL80211_ATTR_BSS], policy) != 0) {
      std::fputs("failed to parse nested attributes!\n", stderr);
      continue;
    }
    // The policy has no entry for the BSSID, so its length is checked here before six bytes are
    // read.
    if (bss[NL80211_BSS_BSSID] == nullptr || nla_len(bss[NL80211_BSS_BSSID]) < 6) continue;
    const auto* mac = static_cast<const uint8_t*>(nla_data(bss[NL80211_BSS_BSSID]));
    std::snprintf(r.bssid, sizeof r.bssid, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    if (bss[NL80211_BSS_FREQUENCY] != nullptr)
      r.frequency = static_cast<uint16_t>(nla_get_u32(bss[NL80211_BSS_FREQUENCY]));
    if (bss[NL80211_BSS_BEACON_INTERVAL] != nullptr)
      r.beacon = nla_get_u16(bss[NL80211_BSS_BEACON_INTERVAL]);
    if (bss[NL80211_BSS_CAPABILITY] != nullptr)
      r.capability = nla_get_u16(bss[NL80211_BSS_CAPABILITY]);
    // The attribute holds hundredths of a dBm as unsigned. The signed cast has to come before the
    // division: -6550 becomes -65.
    if (bss[NL80211_BSS_SIGNAL_MBM] != nullptr)
      r.rssi = static_cast<int16_t>(static_cast<int32_t>(nla_get_u32(bss[NL80211_BSS_SIGNAL_MBM])) / 100);
    nlattr* ies = bss[NL80211_BSS_INFORMATION_ELEMENTS] != nullptr
                      ? bss[NL80211_BSS_INFORMATION_ELEMENTS]
                      : bss[NL80211_BSS_BEACON_IES];
    if (ies != nullptr)
      parse_ies(static_cast<const uint8_t*>(nla_data(ies)), static_cast<size_t>(nla_len(ies)), r,
                rate, 0);
    r.rate = rate;
    unsigned f = r.frequency;
    if (f < kSurveyFreqs) {
      r.noise = static_cast<int16_t>(s.noise[f]);
      r.active = s.active[f];
      r.busy = s.busy[f];
    } else {
      r.noise = -95;
    }
    // No element gave a channel number, so it is derived from the frequency. The flags in the high
    // byte are kept: channel 36 with flags 0x1000 becomes 0x1024.
    if ((r.channel & 0xff) == 0)
      r.channel = static_cast<uint16_t>((r.channel & 0xff00) | (ieee80211_mhz2ieee(static_cast<int>(f)) & 0xff));
    ++index;
  }
}

void print(std::vector<SurveyRecord>& table) {
  for (size_t i = 0; i < table.size(); ++i) {
    SurveyRecord& r = table[i];
    if (r.frequency == 0) break;
    if (r.ssid[0] == '\0') std::strcpy(r.ssid, "hidden");
    // Share of the time the channel was free: active 200 and busy 50 give 75. Active 0 is handled
    // first to avoid dividing by zero.
    uint64_t quality = r.active == 0 ? 100 : 100 - (r.busy * 100 / r.active);
    std::string ssid(r.ssid, strnlen(r.ssid, sizeof r.ssid));
    std::string enc(r.encinfo, strnlen(r.encinfo, sizeof r.encinfo));
    std::fprintf(stderr,
                 "[%2d] SSID[%20s] BSSID[%s] channel[%2d/%4d] frequency[%4d] numsta[%d] rssi[%d] "
                 "noise[%d] active[%llu] busy[%llu] quality[%llu] beacon[%d] cap[%x] dtim[%d] "
                 "rate[%d] enc[%s]\n",
                 static_cast<int>(i), val::escaped(ssid).c_str(), r.bssid, r.channel & 0xff,
                 r.channel, r.frequency, r.numsta, r.rssi, r.noise,
                 static_cast<unsigned long long>(r.active), static_cast<unsigned long long>(r.busy),
                 static_cast<unsigned long long>(quality), r.beacon, r.capability, r.dtim, r.rate,
                 enc.c_str());
  }
}

}  // namespace

void survey_nl80211(const std::string& ifname) {
  Survey s;
  std::vector<SurveyRecord> table(SURVEY_RECORDS);
  // The records go to the file as raw bytes, padding and unused ones included, so all of them
  // start at zero.
  std::memset(table.data(), 0, table.size() * sizeof(SurveyRecord));
  for (auto& r : table) r.numsta = -1;
  // Must precede both dumps, which ask the kernel for results it already holds.
  eval_va("iw", "dev", ifname, "scan");
  read_survey(ifname, s);
  read_scan(ifname, s, table);

  const auto* bytes = reinterpret_cast<const char*>(table.data());
  std::string_view image(bytes, table.size() * sizeof(SurveyRecord));
  sys::write_file(SURVEY_FILE, image);
  // Shown from the file, as the web interface sees it; the scan stays
  // when the file cannot be read back.
  if (auto back = sys::read_file(SURVEY_FILE); back && back->size() == image.size())
    std::memcpy(table.data(), back->data(), back->size());
  print(table);
}

int site_survey_main(int argc, char** argv) {
  sys::remove(SURVEY_FILE);
  std::string ifname = nvram_safe_get("wifi_display");
  if (!is_mac80211(ifname)) {
    // Radios without mac80211 answer through their driver's private
    // request, which this platform does not offer.
    std::fputs("unable to get scan results\n", stderr);
    return -1;
  }
  sys::remove(SURVEY_FILE);
  if (argc > 1) ifname = argv[1];
  if (!val::ifname(ifname)) {
    val::refuse(wifi::TAG, "site_survey", val::kIfname.what);
    return 0;
  }
  survey_nl80211(ifname);
  return 0;
}
