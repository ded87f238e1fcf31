// The packet-mark layout. The mark is shared: each user owns a field of
// bits and sets and matches only its field (value/mask), so a QoS class
// never clears the router's forwarding or hotspot mark and the reverse.
//
//   bits  0..3   FORWARD  (1: traffic to the router's own WAN address)
//   bits  4..15  QOS      (class number 0..4095; 0 is "not classified")
//   bits 16..19  HOTSPOT
//
// Bit 20 (0x100000) is the firewall's WAN mark and lies outside all three.
#include <fmt/format.h>

#include <algorithm>

#include "qos/shaper.h"

namespace {

struct Field {
  std::string_view service;
  int shift;
  long long max;
};

constexpr Field kFields[] = {
    {"FORWARD", 0, 15},
    {"QOS", 4, QOS_CLASS_MAX},
    {"HOTSPOT", 16, 15},
};

std::string field_mark(const Field& f, long long n) {
  if (n < 0 || n > f.max) return "";
  const unsigned long long mask = static_cast<unsigned long long>(f.max) << f.shift;
  return fmt::format("{:#x}/{:#x}", static_cast<unsigned long long>(n) << f.shift, mask);
}

}  // namespace

bool qos_level(long long level) {
  return std::find(std::begin(QOS_LEVELS), std::end(QOS_LEVELS), level) != std::end(QOS_LEVELS);
}

std::string qos_nfmark(long long n) { return field_mark(kFields[1], n); }

std::string get_tcfmark(int n, int selector) {
  if (n < 0 || n > QOS_CLASS_MAX) return "";
  if (selector == 1) return fmt::format("{:#x}", static_cast<unsigned>(n) << 4);
  return fmt::format("{:#x}", static_cast<unsigned>(QOS_CLASS_MAX) << 4);
}

std::string get_NFServiceMark(std::string_view service, long long n) {
  const auto* f = std::find_if(std::begin(kFields), std::end(kFields),
                               [&](const Field& x) { return x.service == service; });
  return f == std::end(kFields) ? "" : field_mark(*f, n);
}
