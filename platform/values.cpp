#include "platform/values.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include <set>

#include "platform/inet.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

namespace val {

// Explicit ranges keep the answer independent of the locale, unlike isalnum. An empty string
// passes, so callers that need content test for it themselves.
bool chars_in(std::string_view s, std::string_view extra) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

namespace {
// A word the daemons take for a number or an address wherever a name may
// stand: the DNS server reads a field of hex digits and dots as an
// address and one of digits as an option number, the advertisement daemon
// a word of digits and dots as a number, and a C reader in base 0 (or
// inet_aton) "0x1f" as a number.
bool reads_as_number(std::string_view s) {
  std::string_view digits = s;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  return std::all_of(digits.begin(), digits.end(), [](char c) {
    return c == '.' || std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}
}  // namespace

bool ifname(std::string_view s) {
  return !s.empty() && s.size() <= 15 && s != "." && s != ".." && s.front() != '-' &&
         chars_in(s, "._@+-") && !reads_as_number(s);
}

bool kernel_ifname(std::string_view s) {
  if (s.empty() || s.size() > 15 || s == "." || s == "..") return false;
  // The kernel's isspace() counts 0xa0 as a blank too.
  return std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return c == '/' || c == ':' || u <= 0x20 || u == 0x7f || u == 0xa0;
  });
}

bool hostname(std::string_view s) {
  return !s.empty() && s.size() <= 63 && chars_in(s, "._-") && s.front() != '.' &&
         s.front() != '-';
}

bool domain(std::string_view s) {
  if (s.empty() || s.size() > 253 || !chars_in(s, ".-_") || s.front() == '.' || s.front() == '-')
    return false;
  size_t label = 0;
  for (char c : s) {
    // Counts the characters since the last dot: "a.bcd" ends at 3, and the 64th character of one
    // label is refused.
    label = c == '.' ? 0 : label + 1;
    if (label > 63) return false;
  }
  return true;
}

namespace {
// Decimal digits written as a number is: "0", or no leading zero.
bool canonical(std::string_view digits) {
  return !digits.empty() && (digits.size() == 1 || digits.front() != '0');
}
}  // namespace

bool ipv4(std::string_view s) {
  if (!sv_valid_ipaddr(s)) return false;
  return all_fields(s, ".", canonical);
}

bool netmask(std::string_view s) {
  in_addr a{};
  if (!sv_valid_ipaddr(s) || !inet_from_text(s, &a)) return false;
  uint32_t m = ntohl(a.s_addr);
  // Contiguous: the inverted mask plus one is a power of two (or zero).
  uint32_t inv = ~m;
  return (inv & (inv + 1)) == 0;
}

bool ipv4_net(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return ipv4(s);
  return ipv4(s.substr(0, slash)) && in_range(s.substr(slash + 1), 0, 32);
}

bool ipv6(std::string_view s) {
  if (s.empty() || s.size() > 45) return false;
  // inet_pton needs a terminated string, which a view does not promise, hence the copy.
  std::string z(s);
  in6_addr a{};
  return ::inet_pton(AF_INET6, z.c_str(), &a) == 1;
}

bool ipv6_prefix(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return false;
  return ipv6(s.substr(0, slash)) && in_range(s.substr(slash + 1), 0, 128);
}

bool ip_address(std::string_view s) { return ipv4(s) || ipv6(s); }
bool server(std::string_view s) { return ipv4(s) || domain(s); }

namespace {
bool mac_with(std::string_view s, bool wild) {
  if (s.size() != 17) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i % 3 == 2) {
      if (c != ':') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                 (wild && c == '*'))) {
      return false;
    }
  }
  return true;
}
}  // namespace

bool mac(std::string_view s) { return mac_with(s, false); }
bool mac_wild(std::string_view s) { return mac_with(s, true); }

std::optional<long long> number(std::string_view s, long long lo, long long hi) {
  bool neg = false;
  if (!s.empty() && s.front() == '-' && lo < 0) {
    neg = true;
    s.remove_prefix(1);
  }
  // Eighteen digits stay below the limit of long long, so the loop cannot overflow. The sign is
  // already removed here, so a lone "-" is refused as empty.
  if (s.empty() || s.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

bool port(std::string_view s) { return canonical(s) && in_range(s, 0, 65535); }

bool vlan_id(std::string_view s) { return canonical(s) && in_range(s, 0, 4094); }

bool port_pair(std::string_view first, std::string_view last) {
  if (!port(first) || !port(last)) return false;
  // Both values are present once port has passed. Comparing numbers matters: as text "80" would
  // sort after "443".
  return number(first, 0, 65535) <= number(last, 0, 65535);
}

bool port_range(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return port(s);
  // A second colon stays in the last part, so "1:2:3" fails on the digits of "2:3".
  return port_pair(s.substr(0, colon), s.substr(colon + 1));
}

bool single_line(std::string_view s) {
  // Every line of the rule file passes here (some 500 kB a build): eight
  // bytes at a time, a byte below 0x20 or equal to 0x7f found exactly
  // (a borrow can only start at such a byte).
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  while (s.size() >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data(), 8);
    const std::uint64_t del = w ^ (kOnes * 0x7f);
    if ((((w - kOnes * 0x20) & ~w) | ((del - kOnes) & ~del)) & kHighs) return false;
    s.remove_prefix(8);
  }
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool word(std::string_view s) {
  return !s.empty() && single_line(s) && s.find(' ') == std::string_view::npos;
}

bool path_component(std::string_view s) {
  return !s.empty() && single_line(s) && s.find('/') == std::string_view::npos && s != "." &&
         s != "..";
}

std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    // A backslash is copied unchanged, so the result is for reading and cannot be turned back with
    // certainty.
    auto u = static_cast<unsigned char>(c);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (u < 0x20 || u == 0x7f) out += fmt::sprintf("\\x%02x", u);
    else out += c;
  }
  return out;
}

namespace {
// Each invocation is one process and one build: a refusal said once is
// enough, however many writers read the same setting.
bool first_time(const std::string& text) {
  static std::set<std::string> said;
  return said.insert(text).second;
}
}  // namespace

void refuse(std::string_view tag, std::string_view key, std::string_view what) {
  std::string text = fmt::sprintf("%s is not %s, left out", std::string(key), std::string(what));
  // The zero byte keeps tag and text apart in the remembered key, so the same text under another
  // tag is still logged.
  if (first_time(std::string(tag) + '\0' + text)) qn_loginfo(tag, "%s\n", text);
}

void refuse_entry(std::string_view tag, std::string_view key, std::string_view entry,
                  std::string_view why) {
  // An entry of a secret setting holds the secret: which key, not what.
  std::string text = nvram_secret(key) ? fmt::sprintf("%s: an entry left out: %s", std::string(key),
                                                      std::string(why))
                                       : fmt::sprintf("%s: entry '%s' left out: %s", std::string(key),
                                                      escaped(entry), std::string(why));
  if (first_time(std::string(tag) + '\0' + text)) qn_loginfo(tag, "%s\n", text);
}

void refuse_entry(std::string_view tag, std::string_view key, std::string_view entry,
                  const Kind& kind) {
  refuse_entry(tag, key, entry, "not " + std::string(kind.what));
}

std::string checked(std::string_view tag, std::string_view name, std::string value,
                    const Kind& kind) {
  if (value.empty() || kind.ok(value)) return value;
  refuse(tag, name, kind.what);
  return {};
}

std::string setting(std::string_view tag, std::string_view key, const Kind& kind) {
  return checked(tag, key, nvram_safe_get(key), kind);
}

std::string setting_or(std::string_view tag, std::string_view key, const Kind& kind,
                       std::string_view fallback) {
  std::string v = setting(tag, key, kind);
  return v.empty() ? std::string(fallback) : v;
}

std::optional<std::string> required(std::string_view tag, std::string_view name, std::string value,
                                    const Kind& kind) {
  if (kind.ok(value)) return value;
  refuse(tag, name, kind.what);
  return std::nullopt;
}

std::optional<std::string> setting_required(std::string_view tag, std::string_view key,
                                            const Kind& kind) {
  return required(tag, key, nvram_safe_get(key), kind);
}

std::string setting(std::string_view tag, std::string_view key, const Kind& kind, size_t max) {
  std::string v = nvram_safe_get(key);
  if (v.empty() || (v.size() <= max && kind.ok(v))) return v;
  refuse(tag, key, fmt::sprintf("%s of at most %zu characters", std::string(kind.what), max));
  return {};
}

namespace {
std::string range_text(Range r) {
  if (!r.what.empty()) return std::string(r.what);
  return fmt::sprintf("a number from %lld to %lld", r.lo, r.hi);
}
}  // namespace

std::string setting(std::string_view tag, std::string_view key, Range range) {
  std::string v = nvram_safe_get(key);
  if (v.empty() || in_range(v, range.lo, range.hi)) return v;
  refuse(tag, key, range_text(range));
  return {};
}

std::optional<long long> checked_number(std::string_view tag, std::string_view name,
                                        std::string_view text, Range range) {
  if (text.empty()) return std::nullopt;
  if (auto n = number(text, range.lo, range.hi)) return n;
  refuse(tag, name, range_text(range));
  return std::nullopt;
}

std::optional<long long> setting_number(std::string_view tag, std::string_view key, Range range) {
  return checked_number(tag, key, nvram_safe_get(key), range);
}

long long setting_number(std::string_view tag, std::string_view key, long long lo, long long hi,
                         long long fallback) {
  return setting_number(tag, key, Range{lo, hi}).value_or(fallback);
}

std::vector<std::string> entries(std::string_view tag, std::string_view name, std::string_view text,
                                 const Kind& kind) {
  std::vector<std::string> out;
  for (auto& w : foreach_words(text)) {
    if (kind.ok(w))
      out.push_back(std::move(w));
    else
      refuse_entry(tag, name, w, kind);
  }
  return out;
}

std::vector<std::string> setting_entries(std::string_view tag, std::string_view key,
                                         const Kind& kind) {
  return entries(tag, key, nvram_safe_get(key), kind);
}

std::string checked_words(std::string_view tag, std::string_view name, std::string_view text,
                          const Kind& kind) {
  std::string out;
  for (const auto& w : entries(tag, name, text, kind)) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::string setting_words(std::string_view tag, std::string_view key, const Kind& kind) {
  return checked_words(tag, key, nvram_safe_get(key), kind);
}

bool hex(std::string_view s) {
  if (s.empty() || s.size() % 2 != 0) return false;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

bool utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    unsigned cp = c;
    // The lead byte gives the number of following bytes and the top bits of the code point. For C3
    // A9, n is 1 and cp starts at 3; the loop below makes it 0xE9.
    if (c >= 0x80) {
      if ((c & 0xe0) == 0xc0) n = 1, cp = c & 0x1fu;
      else if ((c & 0xf0) == 0xe0) n = 2, cp = c & 0x0fu;
      else if ((c & 0xf8) == 0xf0) n = 3, cp = c & 0x07u;
      else return false;
    }
    // The bytes left include the lead byte, so a sequence cut off at the end is refused before s[i
    // + k] could read past it.
    if (n >= s.size() - i) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3fu);
    }
    // Each length has a smallest code point. C0 AF decodes to 0x2F, which fits in one byte, so it
    // is refused as overlong.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

bool wpa_passphrase(std::string_view s) {
  if (s.size() < 8 || s.size() > 63) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return true;
}

// A passphrase ends at 63 characters, so the length alone tells a key from a passphrase.
bool wpa_psk(std::string_view s) { return s.size() == 64 && hex(s); }

bool wep_key(std::string_view s) {
  if ((s.size() == 10 || s.size() == 26 || s.size() == 32) && hex(s)) return true;
  // The length test keeps a single quote character from serving as both ends, which would make the
  // size - 2 below wrap around.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  std::string_view in = s.substr(1, s.size() - 2);
  if (in.size() != 5 && in.size() != 13 && in.size() != 16) return false;
  for (char c : in) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"') return false;
  }
  return true;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int have = 0;
  int pad = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t at = kAlphabet.find(c);
    int v = at == std::string_view::npos ? -1 : static_cast<int>(at);
    // A character past the padding, or one outside the alphabet.
    if (v < 0 || pad > 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 0xff);
    }
  }
  if (pad > 2 || have >= 6) return std::nullopt;
  return out;
}

}  // namespace val
