/*
 * Parses IPv4 texts, formats them and does mask arithmetic. Two parsers coexist: parse_octets
 * takes dotted decimal only and serves the checks, octet and range helpers, while inet_from_text
 * goes through inet_aton and serves the CIDR, broadcast and interface helpers, so "10.1" passes
 * the second and fails sv_valid_ipaddr. An in_addr stays in network byte order, and code that
 * shifts or counts its bits converts to host order first. No state is kept between calls.
 */
#include "platform/inet.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/system.h"

namespace {

// Up to `max` dotted decimal numbers 0..255, each of one to three digits;
// nullopt when the text has another shape. `count` receives how many.
std::optional<std::array<int, 4>> parse_octets(std::string_view text, int min, int max,
                                               int* count) {
  std::array<int, 4> oct{};
  int n = 0;
  size_t pos = 0;
  while (true) {
    // Tested before each number is read, so "1.2.3.4.5" with max 4 fails on the fifth pass. This
    // also keeps the index into oct in bounds, provided max is at most 4.
    if (n == max) return std::nullopt;
    size_t start = pos;
    int v = 0;
    // Stopping after three digits keeps v at 999 or less. In "1234" the loop stops before the 4,
    // which is not a dot, so the text is refused.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      v = v * 10 + (text[pos] - '0');
      ++pos;
    }
    // No digit read means an empty number, as in "1..2" or after a trailing dot.
    if (pos == start || v > 255) return std::nullopt;
    oct[static_cast<size_t>(n++)] = v;
    if (pos == text.size()) break;
    if (text[pos] != '.') return std::nullopt;
    ++pos;
  }
  if (n < min) return std::nullopt;
  if (count != nullptr) *count = n;
  return oct;
}

}  // namespace

bool inet_from_text(std::string_view text, in_addr* out) {
  // inet_aton stops at a NUL, so a text with one inside would be read short.
  if (text.find('\0') != std::string_view::npos) return false;
  std::string s(text);
  in_addr a{};
  if (::inet_aton(s.c_str(), &a) == 0) return false;
  *out = a;
  return true;
}

std::string inet_to_text(in_addr addr) {
  uint32_t h = ntohl(addr.s_addr);
  return std::to_string(h >> 24) + "." + std::to_string((h >> 16) & 255) + "." +
         std::to_string((h >> 8) & 255) + "." + std::to_string(h & 255);
}

int inet_mask_bits(in_addr mask) { return std::countl_one(ntohl(mask.s_addr)); }

in_addr inet_mask_of_bits(int bits) {
  if (bits < 0) bits = 0;
  if (bits > 32) bits = 32;
  in_addr m{};
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for 0. For 24 the shift is
  // 8 and gives 0xffffff00.
  m.s_addr = htonl(bits == 0 ? 0U : ~0U << (32 - bits));
  return m;
}

int inet_cidr_to_addr(std::string_view text, in_addr* addr_out, in_addr* mask_out) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return INET_EINVAL;
  std::string_view bits = text.substr(slash + 1);
  // Two digits at most keep n below 100, and a form such as "/024" is refused.
  if (bits.empty() || bits.size() > 2) return INET_EINVAL;
  int n = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return INET_EINVAL;
    n = n * 10 + (c - '0');
  }
  if (n > 32) return INET_EINVAL;
  in_addr a{};
  if (!inet_from_text(text.substr(0, slash), &a)) return INET_EINVAL;
  *addr_out = a;
  *mask_out = inet_mask_of_bits(n);
  return 0;
}

in_addr inet_netaddr_of(in_addr addr, in_addr mask) {
  in_addr r{};
  r.s_addr = addr.s_addr & mask.s_addr;
  return r;
}

in_addr inet_bcastaddr_of(in_addr net, in_addr mask) {
  in_addr r{};
  r.s_addr = net.s_addr | ~mask.s_addr;
  return r;
}

std::string inet_addr_to_cidr(in_addr addr, in_addr mask) {
  return inet_to_text(addr) + "/" + std::to_string(inet_mask_bits(mask));
}

std::string get_ipfrominterface(std::string_view ifname) {
  in_addr a{};
  in_addr m{};
  if (!inet_from_text(sys::if_addr(ifname), &a)) return "";
  // An address whose mask does not parse is still returned, with "/0".
  if (!inet_from_text(sys::if_netmask(ifname), &m)) m.s_addr = 0;
  return inet_addr_to_cidr(a, m);
}

int getmask(std::string_view netmask) {
  auto oct = parse_octets(netmask, 4, 4, nullptr);
  if (!oct) return 0;
  uint32_t h = (static_cast<uint32_t>((*oct)[0]) << 24) | (static_cast<uint32_t>((*oct)[1]) << 16) |
               (static_cast<uint32_t>((*oct)[2]) << 8) | static_cast<uint32_t>((*oct)[3]);
  return std::countl_one(h);
}

bool sv_valid_ipaddr(std::string_view text) { return parse_octets(text, 4, 4, nullptr).has_value(); }

bool sv_valid_range(std::string_view text, int low, int high) {
  // Nine digits reach 999999999 at most, which fits a 32-bit int, so the sum below cannot
  // overflow.
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v >= low && v <= high;
}

int get_single_ip(std::string_view text, int i) {
  if (i < 0 || i > 3) return 0;
  auto oct = parse_octets(text, 4, 4, nullptr);
  // A real 0 octet and a failed parse look alike here; inet_octets tells them apart.
  return oct ? (*oct)[static_cast<size_t>(i)] : 0;
}

std::optional<std::array<int, 4>> inet_octets(std::string_view text) {
  return parse_octets(text, 4, 4, nullptr);
}

uint32_t inet_quad_value(std::string_view text) {
  auto oct = parse_octets(text, 4, 4, nullptr);
  if (!oct) return 0;
  uint32_t v = 0;
  for (int o : *oct) v = (v << 8) | static_cast<uint32_t>(o);
  return v;
}

std::string get_complete_ip(std::string_view from, std::string_view to) {
  auto start = parse_octets(from, 4, 4, nullptr);
  int n = 0;
  auto end = parse_octets(to, 1, 4, &n);
  if (!start || !end) return "";
  std::array<int, 4> r = *start;
  const auto given = static_cast<size_t>(n);
  // The short end is aligned to the right: "2.20" gives two numbers, which land in r[2] and r[3].
  for (size_t k = 0; k < given; ++k) r[4 - given + k] = (*end)[k];
  return std::to_string(r[0]) + "." + std::to_string(r[1]) + "." + std::to_string(r[2]) + "." +
         std::to_string(r[3]);
}

std::string get_broadcast(std::string_view addr, std::string_view mask) {
  in_addr a{}, m{};
  if (!inet_from_text(addr, &a) || !inet_from_text(mask, &m)) return {};
  return inet_to_text(inet_bcastaddr_of(inet_netaddr_of(a, m), m));
}

std::string inet6_host(std::string_view addr, int bits, uint32_t host) {
  // inet_pton stops at a NUL, so a text with one inside would be read short.
  if (addr.find('\0') != std::string_view::npos) return {};
  std::array<unsigned char, 16> a{};
  if (::inet_pton(AF_INET6, std::string(addr).c_str(), a.data()) != 1) return {};
  // Clears one bit at a time, highest first within a byte. A negative length clears the whole
  // address, and 128 or more clears nothing.
  for (int bit = std::max(bits, 0); bit < 128; ++bit)
    a[static_cast<size_t>(bit / 8)] &= static_cast<unsigned char>(~(0x80U >> (bit % 8)));
  // The host is ORed in, lowest byte last in the address. With bits above 96 it can overlap kept
  // prefix bits, so for 112 it should stay within 0xffff.
  for (size_t i = 0; i < 4; ++i) a[15 - i] |= static_cast<unsigned char>((host >> (8 * i)) & 0xffU);
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (::inet_ntop(AF_INET6, a.data(), text.data(), text.size()) == nullptr) return {};
  return text.data();
}
