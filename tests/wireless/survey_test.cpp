// The site survey: scan and survey replies from the sandbox's nl80211
// fixtures, the information-element decoder on real-shaped elements (WPA
// and RSN with several ciphers and key managements, WPS, HT/VHT
// capabilities and operation, country, vendor elements, truncated and
// malformed ones), /tmp/site_survey read back as the web interface reads
// it, and a bounded random-mutation run of the decoder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/nl80211.h"
#include "tests/common/sandbox.h"
#include "tests/wireless/wifitest.h"
#include "wireless/survey.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wifitest::Lines;

Bytes el(uint8_t id, Bytes body) {
  Bytes out{id, static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::string hex(const Bytes& b) {
  std::string out;
  for (uint8_t c : b) out += fmt::format("{:02x}", c);
  return out;
}

const Bytes kCcmp = {0x00, 0x0f, 0xac, 0x04};
const Bytes kTkip = {0x00, 0x0f, 0xac, 0x02};
const Bytes kPsk = {0x00, 0x0f, 0xac, 0x02};
const Bytes kSae = {0x00, 0x0f, 0xac, 0x08};
const Bytes kEap = {0x00, 0x0f, 0xac, 0x01};
const Bytes kCmac = {0x00, 0x0f, 0xac, 0x06};

// RSN body: version, group, pairwise list, AKM list, capabilities.
Bytes rsn(const Bytes& group, std::vector<Bytes> pairwise, std::vector<Bytes> akms) {
  Bytes b{1, 0};
  b.insert(b.end(), group.begin(), group.end());
  b.push_back(static_cast<uint8_t>(pairwise.size()));
  b.push_back(0);
  for (auto& p : pairwise) b.insert(b.end(), p.begin(), p.end());
  b.push_back(static_cast<uint8_t>(akms.size()));
  b.push_back(0);
  for (auto& a : akms) b.insert(b.end(), a.begin(), a.end());
  b.push_back(0);
  b.push_back(0);
  return b;
}

// HT capabilities: info word, A-MPDU byte, MCS set with the given MCS bits.
Bytes ht_caps(uint16_t info, std::initializer_list<int> mcs) {
  Bytes b(26, 0);
  b[0] = info & 0xff;
  b[1] = info >> 8;
  for (int m : mcs) b[3 + m / 8] |= static_cast<uint8_t>(1 << (m % 8));
  return b;
}

Bytes vht_caps(uint32_t cap) {
  Bytes b(12, 0);
  for (int i = 0; i < 4; ++i) b[i] = (cap >> (8 * i)) & 0xff;
  return b;
}

Bytes vendor(const Bytes& oui_type, const Bytes& rest) { return el(221, cat({oui_type, rest})); }

struct Network {
  const char* bssid;
  int freq;
  int signal;  // mBm
  Bytes ies;
  bool beacon_only = false;
};

std::string scan_fixture(const std::vector<Network>& nets) {
  std::string out = "# networks of the test\n";
  for (const auto& n : nets) {
    out += "network\n";
    out += fmt::format("  bssid {}\n  freq {}\n  beacon 100\n  capability 0x0431\n  signal {}\n",
                       n.bssid, n.freq, n.signal);
    out += fmt::format("  {} {}\n", n.beacon_only ? "beacon_ies" : "ies", hex(n.ies));
  }
  return out;
}

// A record as the web interface reads it: each field from its offset.
struct Read {
  std::string ssid, bssid, encinfo, radioname;
  unsigned channel, frequency, beacon, capability, extcap, dtim;
  int rssi, noise, rate, numsta;
  uint64_t active, busy;
};

template <typename T>
T at(const std::string& f, size_t off) {
  T v;
  std::memcpy(&v, f.data() + off, sizeof v);
  return v;
}

std::vector<Read> read_back(const std::string& file) {
  std::vector<Read> out;
  for (size_t i = 0; i < 256; ++i) {
    size_t b = i * 248;
    if (at<uint16_t>(file, b + 54) == 0) break;
    Read r;
    r.ssid = std::string(file.c_str() + b);
    r.bssid = std::string(file.c_str() + b + 33);
    r.channel = at<uint16_t>(file, b + 52);
    r.frequency = at<uint16_t>(file, b + 54);
    r.rssi = at<int16_t>(file, b + 56);
    r.noise = at<int16_t>(file, b + 58);
    r.beacon = at<uint16_t>(file, b + 60);
    r.capability = at<uint16_t>(file, b + 62);
    r.extcap = at<uint16_t>(file, b + 64);
    r.encinfo = std::string(file.c_str() + b + 66);
    r.rate = at<int32_t>(file, b + 196);
    r.dtim = at<uint8_t>(file, b + 200);
    r.active = at<uint64_t>(file, b + 208);
    r.busy = at<uint64_t>(file, b + 216);
    r.numsta = at<int16_t>(file, b + 224);
    r.radioname = std::string(file.data() + b + 226, strnlen(file.data() + b + 226, 15));
    out.push_back(r);
  }
  return out;
}

const Bytes kRates = el(1, {0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24});
const Bytes kExtRates = el(50, {0x30, 0x48, 0x60, 0x6c});

std::vector<Network> networks() {
  Bytes mtik(30, 0);
  mtik[1] = 0x0c;
  mtik[2] = 0x42;
  mtik[8] = 0x04;
  mtik[17] = 11;
  std::memcpy(mtik.data() + 18, "routerboard", 11);
  Bytes e133(30, 0);
  std::memcpy(e133.data() + 10, "AP-in-the-attic", 15);
  e133[26] = 0x01;
  e133[27] = 0x02;
  return {
      // WPA2 personal, 802.11n at 20 MHz, MCS 0-15 and 32.
      {"00:11:22:33:44:01", 2437, -4500,
       cat({el(0, text("home")), kRates, el(3, {6}), el(5, {0, 3, 0, 0}), kExtRates,
            el(48, rsn(kCcmp, {kCcmp}, {kPsk})), el(45, ht_caps(0x0020, {0, 1, 7, 8, 15, 32})),
            el(61, Bytes(22, 0)), el(7, text("US\x20\x01\x0b\x1e"))})},
      // WPA and WPA2 enterprise, TKIP and CCMP, a management cipher, WPS
      // and WMM; 802.11ac at 160 MHz.
      {"00:11:22:33:44:02", 5180, -6000,
       cat({el(0, text("office")), el(48, cat({rsn(kTkip, {kCcmp, kTkip}, {kEap}), {0, 0}, kCmac})),
            vendor({0x00, 0x50, 0xf2, 0x01},
                   {1, 0, 0x00, 0x50, 0xf2, 0x02, 1, 0, 0x00, 0x50, 0xf2, 0x02, 1, 0, 0x00, 0x50,
                    0xf2, 0x01}),
            vendor({0x00, 0x50, 0xf2, 0x04}, {0x10, 0x4a, 0x00, 0x01, 0x10}),
            vendor({0x00, 0x50, 0xf2, 0x02}, {0x01, 0x01, 0x00}),
            el(45, ht_caps(0x0062, {0, 7, 8, 15, 16, 22, 23})), el(61, cat({{36, 0x05}, Bytes(20, 0)})),
            el(191, vht_caps(0x00000044)), el(192, {1, 50, 0, 0, 0}), el(32, {3})})},
      // A mesh point: the MESH ID wins over a later SSID; an RSN element of
      // length 2 gives its default cipher.
      {"00:11:22:33:44:03", 2462, -7000,
       cat({el(114, text("mymesh")), el(0, text("notthis")), el(48, {1, 0})})},
      // Hidden, OWE, SAE and PSK transition; no noise in the survey.
      {"00:11:22:33:44:04", 2412, -8000,
       cat({el(0, {}), el(48, rsn(kCcmp, {kCcmp}, {kPsk, kSae})),
            vendor({0x50, 0x6f, 0x9a, 28}, {0x00})})},
      // Vendor station count and device names.
      {"00:11:22:33:44:05", 5200, -5500,
       cat({el(0, text("vendors")), el(191, vht_caps(0x00000008)),
            vendor({0x00, 0x10, 0x18, 0x02}, {7, 0x00, 0x80, 0x00}),
            el(221, Bytes(mtik.begin(), mtik.end()))})},
      {"00:11:22:33:44:06", 5220, -5500, cat({el(0, text("attic")), el(133, e133)})},
      // Truncated: the rates element claims more than is left.
      {"00:11:22:33:44:07", 2417, -9000, cat({el(0, text("cut")), Bytes{1, 200, 0x82, 0x84}})},
      // Malformed: pairwise count past the end, HT and VHT of wrong length,
      // a vendor WPA element with only its version.
      {"00:11:22:33:44:08", 2422, -9000,
       cat({el(0, text("bad")), el(48, {1, 0, 0x00, 0x0f, 0xac, 0x04, 100, 0}),
            el(45, Bytes(20, 0xff)), el(191, Bytes(11, 0xff)),
            vendor({0x00, 0x50, 0xf2, 0x01}, {1, 0})})},
      // Only beacon elements.
      {"00:11:22:33:44:09", 2427, -9000, cat({el(0, text("beacon")), kRates}), true},
  };
}

const char* kSurvey =
    "# channel survey of the test\n"
    "channel 2437 noise -92 active 1000 busy 250\n"
    "channel 5180 noise -101 active 500 busy 500\n"
    "channel 2412\n"
    "reply\n";

void run_survey(qntest::Sandbox& sb, qntest::Result* out = nullptr) {
  std::string scan = scan_fixture(networks());
  // A reply without a network, one whose network does not parse, one
  // without an address.
  scan += "reply\n  attr 3 01000000\nnetwork\n  bssid 00:11:22:33:44:aa\n  attr 2 0a0b\n";
  scan += "network\n  freq 2437\n";
  sb.write("/fixture/nl80211/wlan0.scan", scan);
  sb.write("/fixture/nl80211/wlan0.survey", kSurvey);
  auto r = sb.service({"site_survey", "main", "wlan0"});
  if (out != nullptr) *out = r;
}

TEST(SiteSurvey, RecordsAsTheWebInterfaceReadsThem) {
  qntest::Sandbox sb;
  wifitest::radio_board(sb);
  qntest::Result r;
  run_survey(sb, &r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sb.trace_lines({"exec", "nl80211"}),
            (Lines{"exec iw dev wlan0 scan", "nl80211 get_survey wlan0", "nl80211 get_scan wlan0"}));
  std::string file = sb.read("/tmp/site_survey");
  ASSERT_EQ(file.size(), 63488u);
  auto recs = read_back(file);
  ASSERT_EQ(recs.size(), 9u);

  const Read& home = recs[0];
  EXPECT_EQ(home.ssid, "home");
  EXPECT_EQ(home.bssid, "00:11:22:33:44:01");
  EXPECT_EQ(home.channel, 0x1006u);
  EXPECT_EQ(home.frequency, 2437u);
  EXPECT_EQ(home.rssi, -45);
  EXPECT_EQ(home.noise, -92);
  EXPECT_EQ(home.beacon, 100u);
  EXPECT_EQ(home.capability, 0x431u);
  EXPECT_EQ(home.extcap, 2u);
  EXPECT_EQ(home.encinfo, "CCMP PSK2 HT20SGI");
  EXPECT_EQ(home.rate, 300);
  EXPECT_EQ(home.dtim, 3u);
  EXPECT_EQ(home.active, 1000u);
  EXPECT_EQ(home.busy, 250u);
  EXPECT_EQ(home.numsta, -1);

  const Read& office = recs[1];
  EXPECT_EQ(office.encinfo, "TKIP CCMP EAP/WPA2 AES-128-CMAC EAP/WPA HT40SGI VHT160SGI");
  EXPECT_EQ(office.channel, 0x3124u);  // 36, HT op, HT40, VHT 160
  EXPECT_EQ(office.extcap, 2u | 4u | 8u);
  EXPECT_EQ(office.rate, 450);
  EXPECT_EQ(office.noise, -101);

  EXPECT_EQ(recs[2].ssid, "mymesh");
  EXPECT_EQ(recs[2].extcap, 1u);
  EXPECT_EQ(recs[2].encinfo, "CCMP");
  EXPECT_EQ(recs[2].channel, 11u);  // from the frequency

  EXPECT_EQ(recs[3].ssid, "");  // stored empty, printed "hidden"
  EXPECT_EQ(recs[3].encinfo, "CCMP PSK2 SAE/PSK3 OWE");
  EXPECT_EQ(recs[3].noise, -95);

  EXPECT_EQ(recs[4].numsta, 7);
  EXPECT_EQ(recs[4].radioname, "routerboard");
  EXPECT_EQ(recs[4].extcap, 32u);  // the later vendor element sets it
  EXPECT_EQ(recs[4].encinfo, "VHT160 VHT80+80");
  EXPECT_EQ(recs[4].channel, 0x1228u);

  EXPECT_EQ(recs[5].numsta, 258);
  EXPECT_EQ(recs[5].radioname, "AP-in-the-attic");

  EXPECT_EQ(recs[6].ssid, "cut");
  EXPECT_EQ(recs[6].rate, 0);

  EXPECT_EQ(recs[7].ssid, "bad");
  EXPECT_EQ(recs[7].encinfo, "CCMP TKIP");
  EXPECT_EQ(recs[7].extcap, 0u);

  EXPECT_EQ(recs[8].ssid, "beacon");
  EXPECT_EQ(recs[8].rate, 8);

  // Unused records: zero but for the station count.
  EXPECT_EQ(at<int16_t>(file, 9 * 248 + 224), -1);
  EXPECT_EQ(at<uint16_t>(file, 255 * 248 + 54), 0u);

  auto err = qntest::lines(r.err);
  auto has = [&](const std::string& l) {
    return std::find(err.begin(), err.end(), l) != err.end();
  };
  EXPECT_TRUE(has("bss info missing!"));
  EXPECT_TRUE(has("failed to parse nested attributes!"));
  EXPECT_TRUE(has("[ 0] SSID[                home] BSSID[00:11:22:33:44:01] channel[ 6/4102] "
                  "frequency[2437] numsta[-1] rssi[-45] noise[-92] active[1000] busy[250] "
                  "quality[75] beacon[100] cap[431] dtim[3] rate[300] enc[CCMP PSK2 HT20SGI]"));
  EXPECT_TRUE(has("[ 3] SSID[              hidden] BSSID[00:11:22:33:44:04] channel[ 1/   1] "
                  "frequency[2412] numsta[-1] rssi[-80] noise[-95] active[0] busy[0] "
                  "quality[100] beacon[100] cap[431] dtim[0] rate[0] enc[CCMP PSK2 SAE/PSK3 OWE]"));
}

// The decoder alone, on single elements and the edge cases.
TEST(SiteSurvey, DecoderEdgeCases) {
  struct Case {
    const char* what;
    Bytes ies;
    const char* encinfo;
    const char* ssid;
    int rate;
  };
  const Case cases[] = {
      {"RSN of length 2", el(48, {1, 0}), "CCMP", "", 0},
      {"vendor WPA of length 2", vendor({0x00, 0x50, 0xf2, 0x01}, {1, 0}), "TKIP", "", 0},
      {"RSN CCMP and PSK", el(48, rsn(kCcmp, {kCcmp}, {kPsk})), "CCMP PSK2", "", 0},
      {"RSN without AKM list", el(48, {1, 0, 0x00, 0x0f, 0xac, 0x04, 1, 0, 0x00, 0x0f, 0xac, 0x04}),
       "CCMP IEEE 802.1X", "", 0},
      {"MESH ID after SSID", cat({el(0, text("longname")), el(114, text("ab"))}), "", "ab", 0},
      {"SSID after MESH ID", cat({el(114, text("ab")), el(0, text("longname"))}), "", "ab", 0},
      {"SSID too long", el(0, Bytes(33, 'x')), "", "", 0},
      {"MCS 0-7", el(45, ht_caps(0, {0, 1, 2, 3, 4, 5, 6, 7})), "HT20", "", 150},
      {"lone highest MCS", el(45, ht_caps(0, {0, 31})), "HT20", "", 0},
      {"rates then HT", cat({kRates, el(45, ht_caps(0x42, {0, 23, 22})), kExtRates}),
       "HT40SGI", "", 454},
      {"unknown ids and vendors", cat({el(150, {1, 2, 3}), vendor({1, 2, 3, 4}, {5})}), "", "", 0},
      {"element past the end", Bytes{0, 10, 'a'}, "", "", 0},
      {"one byte", Bytes{0}, "", "", 0},
  };
  for (const auto& c : cases) {
    SurveyRecord r{};
    int rate = 0;
    parse_ies(c.ies.data(), c.ies.size(), r, rate, 0);
    EXPECT_EQ(std::string(r.encinfo), c.encinfo) << c.what;
    EXPECT_EQ(std::string(r.ssid), c.ssid) << c.what;
    EXPECT_EQ(rate, c.rate) << c.what;
  }
  // encinfo never runs over: words that do not fit are left out.
  SurveyRecord r{};
  for (int i = 0; i < 100; ++i) add_encinfo(r, fmt::format("WORD{}", i));
  EXPECT_LT(std::strlen(r.encinfo), sizeof r.encinfo);
}

// Random mutations of real-shaped element lists: the decoder never reads
// outside its buffer (the sanitizers watch every access; each buffer is a
// heap block of exactly its size) and always leaves terminated text.
TEST(SiteSurvey, DecoderUnderRandomMutation) {
  std::mt19937 gen(20261222);
  std::vector<Bytes> seeds;
  for (const auto& n : networks()) seeds.push_back(n.ies);
  for (int iter = 0; iter < 20000; ++iter) {
    Bytes b = seeds[gen() % seeds.size()];
    int edits = 1 + static_cast<int>(gen() % 8);
    for (int e = 0; e < edits && !b.empty(); ++e) {
      switch (gen() % 4) {
        case 0: b[gen() % b.size()] = static_cast<uint8_t>(gen()); break;
        case 1: b.resize(gen() % (b.size() + 1)); break;
        case 2: b.insert(b.begin() + static_cast<long>(gen() % b.size()), static_cast<uint8_t>(gen())); break;
        default: b[gen() % b.size()] ^= static_cast<uint8_t>(1u << (gen() % 8)); break;
      }
    }
    auto* heap = new uint8_t[b.size()];
    std::memcpy(heap, b.data(), b.size());
    SurveyRecord r{};
    r.numsta = -1;
    int rate = 0;
    parse_ies(heap, b.size(), r, rate, 0);
    delete[] heap;
    ASSERT_LT(strnlen(r.ssid, sizeof r.ssid), sizeof r.ssid);
    ASSERT_LT(strnlen(r.encinfo, sizeof r.encinfo), sizeof r.encinfo);
  }
}

// The fixture encoder gives attribute areas libnl parses as the kernel's.
TEST(SiteSurvey, FixtureEncoding) {
  auto replies = nl80211_encode_survey("channel 2412 noise -90 active 10 busy 5\nreply\n");
  ASSERT_EQ(replies.size(), 2u);
  // survey info (84) nesting frequency, noise, time, busy: 4 + 8 + 8 + 12 + 12
  EXPECT_EQ(replies[0].size(), 44u);
  EXPECT_EQ(at<uint16_t>(replies[0], 2), 84u);
  EXPECT_EQ(replies[1], "");
}

}  // namespace
