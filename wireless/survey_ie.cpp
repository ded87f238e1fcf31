// The information elements of a scanned network: name, mode, security and
// width words, station count and device name.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "wireless/survey.h"

namespace {

// Decodes the tagged elements of one network into its SurveyRecord. parse_ies steps through the
// id, length and body of each element and hands the body to element, which picks the decoding by
// id; security and width findings become words that add_encinfo collects. Elements act on shared
// state in the order they arrive: extcap bit 0, set with a mesh name, keeps a later SSID from
// replacing that name, and the rate count gathered so far can be replaced by ht_rate.
constexpr uint8_t kOuiWfa[3] = {0x00, 0x50, 0xf2};
constexpr uint8_t kOuiIeee[3] = {0x00, 0x0f, 0xac};
constexpr uint8_t kOuiWfaAlliance[3] = {0x50, 0x6f, 0x9a};
constexpr uint8_t kOuiBroadcom[3] = {0x00, 0x10, 0x18};
constexpr uint8_t kOuiMikrotik[3] = {0x00, 0x0c, 0x42};

bool oui_is(const uint8_t* b, const uint8_t (&oui)[3]) {
  return b[0] == oui[0] && b[1] == oui[1] && b[2] == oui[2];
}

unsigned le16(const uint8_t* b) { return b[0] | (b[1] << 8); }

// The word of a cipher suite (4 bytes: OUI, type); "" for none.
const char* cipher_word(const uint8_t* s) {
  // The index is the suite type, so 00 0f ac 04 gives CCMP. The first OUI reaches only the first
  // six entries, and add_encinfo drops an empty word.
  static const char* const kWords[] = {"Use group cipher suite", "WEP-40",   "TKIP",
                                       "",                       "CCMP",     "WEP-104",
                                       "AES-128-CMAC",           "NO-GROUP", "GCMP-128",
                                       "GCMP-256",               "CCMP-256", "AES-128-GMAC",
                                       "AES-256-GMAC",           "AES-256-CMAC"};
  if (oui_is(s, kOuiWfa) && s[3] <= 5) return kWords[s[3]];
  if (oui_is(s, kOuiIeee) && s[3] <= 13) return kWords[s[3]];
  return "";
}

const char* akm_word(const uint8_t* s, bool rsn) {
  if (!oui_is(s, kOuiIeee) && !oui_is(s, kOuiWfa)) return "";
  switch (s[3]) {
    case 1: return rsn ? "EAP/WPA2" : "EAP/WPA";
    case 2: return rsn ? "PSK2" : "PSK";
    case 3: return "FT/EAP";
    case 4: return "FT/PSK";
    case 5: return "EAP/SHA-256";
    case 6: return "PSK/SHA-256";
    case 7: return "TDLS/TPK";
    case 8: return "SAE/PSK3";
    case 9: return "FT/SAE";
    case 11: return "EAP/SUITE-B";
    case 12: return "EAP/SUITE-B-192";
    case 14: return "FILS/SHA256";
    case 15: return "FILS/SHA384";
    case 16: return "FT-FILS/SHA256";
    case 17: return "FT-FILS/SHA384";
    case 18: return "OWE";
    default: return "";
  }
}

// The security words of an RSN element (rsn) or a vendor WPA element body
// after its OUI and type. Every count is checked against what the body
// holds before a suite is read.
void security_words(SurveyRecord& r, const uint8_t* b, std::ptrdiff_t n, bool rsn) {
  const char* def = rsn ? "CCMP" : "TKIP";
  // A body with a version but no complete group suite gets the default cipher.
  if (n >= 2 && n <= 5) {
    add_encinfo(r, def);
    return;
  }
  if (n < 6) return;
  add_encinfo(r, cipher_word(b + 2));
  if (n - 6 <= 1) return;
  const std::ptrdiff_t c = le16(b + 6);
  // The count must be followed by 4 * c bytes. With n = 20 and c = 1 the test is 5 >= 14, so
  // decoding goes on with r_left = 8; a count too large ends it with the group word kept.
  if (4 * c + 1 >= n - 6) return;
  for (std::ptrdiff_t i = 0; i < c; ++i) add_encinfo(r, cipher_word(b + 8 + 4 * i));
  const std::ptrdiff_t r_left = n - 8 - 4 * c;
  if (r_left <= 1) {
    add_encinfo(r, "IEEE 802.1X");
    return;
  }
  const uint8_t* akm = b + 8 + 4 * c;
  const std::ptrdiff_t a = le16(akm);
  if (4 * a + 1 >= r_left) return;
  for (std::ptrdiff_t i = 0; i < a; ++i) add_encinfo(r, akm_word(akm + 2 + 4 * i, rsn));
  const std::ptrdiff_t r2 = r_left - 4 * a;
  // r2 still includes the two count bytes: r2 - 2 bytes follow the suites and r2 - 4 follow the
  // capabilities. Without a PMKID count no further cipher is read.
  if (r2 - 2 <= 1 || r2 - 4 <= 1) return;
  const uint8_t* caps = akm + 2 + 4 * a;  // capabilities, then the PMKID count
  const std::ptrdiff_t k = le16(caps + 2);
  // Each PMKID takes 16 bytes, and the suite behind them needs 4 more.
  if (16 * k + 1 >= r2 - 4 || r2 - 6 - 16 * k <= 3) return;
  add_encinfo(r, cipher_word(caps + 4 + 16 * k));
}

// The rate of the highest MCS a network offers (bits of the MCS set).
void ht_rate(const uint8_t* mcs, int& rate) {
  auto bit = [&](int i) { return (mcs[i / 8] >> (i % 8)) & 1; };
  int high = -1;
  for (int i = 76; i >= 0; --i)
    if (bit(i)) {
      high = i;
      break;
    }
  if (high < 0) return;
  int considered = -1;
  // With MCS 32 on top, the highest set bit below it counts instead, without the neighbour test.
  if (high == 32) {
    for (int i = 31; i >= 0; --i)
      if (bit(i)) {
        considered = i;
        break;
      }
  } else if (high > 0 && bit(high - 1)) {
    considered = high;
  }
  switch (considered) {
    case 7: rate = 150; break;
    case 15: rate = 300; break;
    case 23: rate = 450; break;
    case 31: rate = 600; break;
    default: break;
  }
}

void copy_name(SurveyRecord& r, const uint8_t* b, size_t n) {
  // The field has 33 bytes; at most 32 are copied over zeros, so a terminator remains.
  n = std::min(n, sizeof r.ssid - 1);
  std::memset(r.ssid, 0, sizeof r.ssid);
  std::memcpy(r.ssid, b, n);
}

void element(SurveyRecord& r, int& rate, uint8_t id, const uint8_t* b, size_t n) {
  switch (id) {
    case 0:
      if (n <= 32 && (r.extcap & 1) == 0) copy_name(r, b, n);
      break;
    case 1:
    // Adds the number of rates, not their values: eight in element 1 and four in element 50 give
    // 12.
    case 50: rate += static_cast<int>(n); break;
    case 3:
      if (n == 1) r.channel = b[0];
      break;
    case 5:
      if (n >= 4) r.dtim = b[1];
      break;
    case 45:
      if (n == 26) {
        r.extcap |= 2;
        unsigned info = le16(b);
        if (info & 0x2) {
          r.channel |= 0x2000;
          add_encinfo(r, (info & 0x40) ? "HT40SGI" : "HT40");
        } else {
          add_encinfo(r, (info & 0x20) ? "HT20SGI" : "HT20");
        }
        ht_rate(b + 3, rate);
      }
      break;
    case 48:
      if (n >= 2) security_words(r, b, static_cast<std::ptrdiff_t>(n), true);
      break;
    case 61:
      if (n == 22) {
        r.channel |= 0x1000;
        r.extcap |= 2;
        if (b[1] & 0x3) r.extcap |= 8;
      }
      break;
    case 114:
      if (n <= 32) {
        r.extcap |= 1;
        copy_name(r, b, n);
      }
      break;
    case 191:
      if (n >= 12) {
        r.extcap |= 4;
        uint32_t cap = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        // Bits 2 and 3 hold the width: cap 0x44 gives case 1, and its bit 0x40 selects VHT160SGI.
        switch ((cap >> 2) & 3) {
          case 0: add_encinfo(r, (cap & 0x20) ? "VHT80SGI" : "VHT80"); break;
          case 1:
            add_encinfo(r, (cap & 0x40) ? "VHT160SGI" : "VHT160");
            r.channel |= 0x1100;
            break;
          case 2:
            add_encinfo(r, "VHT160");
            add_encinfo(r, "VHT80+80");
            r.channel |= 0x1200;
            break;
          default: break;
        }
      }
      break;
    case 192:
      if (n >= 5) {
        r.channel |= 0x1000;
        if (b[0] == 1) r.channel |= 0x1100;
        if (b[0] == 2 || b[0] == 3) r.channel |= 0x0200;
        r.extcap |= 4;
      }
      break;
    case 133:
      // Station count and device name; only what the element holds.
      if (n >= 28) r.numsta = static_cast<int16_t>((b[26] << 8) | b[27]);
      // Fills all 15 bytes of radioname, so a reader must not count on a terminator.
      if (n >= 25) std::memcpy(r.radioname, b + 10, 15);
      break;
    case 221: {
      if (n < 4) break;
      const uint8_t* rest = b + 4;
      const size_t m = n - 4;
      // After the OUI and type, a WPA body starts with its version just as RSN does, so one
      // decoder serves both.
      if (oui_is(b, kOuiWfa) && b[3] == 1 && m >= 2) security_words(r, rest, static_cast<std::ptrdiff_t>(m), false);
      if (oui_is(b, kOuiWfaAlliance) && b[3] == 28 && m >= 1) add_encinfo(r, "OWE");
      if (oui_is(b, kOuiBroadcom) && b[3] == 2) {
        if (n > 4) r.numsta = b[4];
        if (n > 6 && (b[6] & 0x80)) r.extcap = 16;
      }
      if (oui_is(b, kOuiMikrotik)) {
        // b[17] is the name's length: 5 needs n of at least 23, and more than 15 would not fit
        // radioname.
        if (n > 17 && b[17] <= 15 && n >= 18u + b[17]) {
          std::memset(r.radioname, 0, sizeof r.radioname);
          std::memcpy(r.radioname, b + 18, b[17]);
        }
        if (n > 8 && (b[8] & 0x04)) r.extcap = 32;
      }
      break;
    }
    default: break;
  }
}

}  // namespace

void add_encinfo(SurveyRecord& r, std::string_view word) {
  if (word.empty()) return;
  std::string_view have(r.encinfo, strnlen(r.encinfo, sizeof r.encinfo));
  // Only a hit bounded by spaces or the ends counts: PSK is found inside PSK2 but is still added
  // as its own word.
  for (size_t pos = have.find(word); pos != std::string_view::npos;
       pos = have.find(word, pos + 1)) {
    bool starts = pos == 0 || have[pos - 1] == ' ';
    bool ends = pos + word.size() == have.size() || have[pos + word.size()] == ' ';
    if (starts && ends) return;
  }
  size_t need = have.size() + (have.empty() ? 0 : 1) + word.size();
  if (need >= sizeof r.encinfo) return;
  std::string out(have);
  if (!out.empty()) out += ' ';
  out += word;
  std::memcpy(r.encinfo, out.data(), out.size());
  r.encinfo[out.size()] = '\0';
}

void parse_ies(const uint8_t* p, size_t len, SurveyRecord& r, int& rate, int kind) {
  if (kind != 0) return;
  // The test len >= 2 comes first, or len - 2 would wrap. With 7 bytes left, a length of 5 is
  // taken and 6 ends the walk.
  while (len >= 2 && p[1] <= len - 2) {
    element(r, rate, p[0], p + 2, p[1]);
    // len is reduced before p moves, as both steps read p[1] of the current element.
    len -= p[1] + 2u;
    p += p[1] + 2u;
  }
}
