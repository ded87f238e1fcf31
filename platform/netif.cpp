/*
 * Handles MAC addresses as 48-bit numbers between a parse step and a format step. Reading, setting
 * and stepping an address all go through that pair, so text that parses leaves in one form
 * whatever form it came in. The system MAC is the exception: it is handed out as the settings
 * store has it.
 */
#include "platform/netif.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/nvram.h"
#include "platform/system.h"

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Six ':'-separated bytes of two hex digits, or twelve hex digits.
std::optional<uint64_t> parse_mac(std::string_view mac) {
  std::string digits;
  if (mac.size() == 17) {
    for (size_t i = 0; i < mac.size(); ++i) {
      // In 17 characters the indexes 2, 5, 8, 11 and 14 must be colons, which leaves twelve
      // digits.
      if (i % 3 == 2) {
        if (mac[i] != ':') return std::nullopt;
      } else {
        digits += mac[i];
      }
    }
  } else if (mac.size() == 12) {
    digits = mac;
  } else {
    return std::nullopt;
  }
  uint64_t v = 0;
  for (char c : digits) {
    int h = hexval(c);
    if (h < 0) return std::nullopt;
    v = (v << 4) | static_cast<uint64_t>(h);
  }
  return v;
}

std::string mac_text(uint64_t v) {
  std::array<unsigned, 6> b{};
  for (int i = 5; i >= 0; --i) {
    b[static_cast<size_t>(i)] = static_cast<unsigned>(v & 0xff);
    v >>= 8;
  }
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", b[0], b[1], b[2], b[3], b[4],
                     b[5]);
}

std::string mac_step(std::string_view mac, int64_t step) {
  auto v = parse_mac(mac);
  if (!v) return std::string(mac);
  constexpr uint64_t mask = (uint64_t{1} << 48) - 1;
  // A step of -1 converts to 2^64 - 1, and the mask cuts the sum back to 48 bits, so six zero
  // bytes less one give six FF bytes.
  return mac_text((*v + static_cast<uint64_t>(step)) & mask);
}

}  // namespace

std::string get_hwaddr(std::string_view ifname) {
  auto v = parse_mac(sys::if_hwaddr(ifname));
  return v ? mac_text(*v) : std::string();
}

bool set_hwaddr(std::string_view ifname, std::string_view mac) {
  auto v = parse_mac(mac);
  return v && sys::if_set_hwaddr(ifname, mac_text(*v));
}

std::string MAC_ADD(std::string_view mac) { return mac_step(mac, 1); }
std::string MAC_SUB(std::string_view mac) { return mac_step(mac, -1); }

std::string getSystemMac() {
  std::string mac = nvram_safe_get("et0macaddr_safe");
  return mac.empty() ? nvram_safe_get("et0macaddr") : mac;
}

std::string get_wdev() { return "wlan0"; }
