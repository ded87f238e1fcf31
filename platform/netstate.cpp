/*
 * Answers questions about the WAN and the interfaces from the settings store, /proc and /sys, read
 * afresh on each call. The WAN face, underlay and address start from wan_protocol, whose row for
 * the current wan_proto picks the branch or the key to read; the wireless answers come from
 * first_radio. Settings are read one by one, so a change made between two reads can mix old and
 * new values in one answer.
 */
#include "platform/netstate.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>

#include <fmt/format.h>

#include "platform/inet.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"

namespace {

// Radios are wlan0, wlan1 ...; a board has a handful at most.
constexpr int kMaxRadios = 8;

// The lowest-numbered radio that fits wins. An unset mode is skipped and does not end the scan, so
// wlan1 is found even when wlan0 has no settings.
template <typename Pred>
std::string first_radio(Pred pred) {
  for (int i = 0; i < kMaxRadios; ++i) {
    std::string mode = nvram_nget("wlan%d_mode", i);
    if (mode.empty()) continue;
    if (pred(mode) && !nvram_nmatch("disabled", "wlan%d_net_mode", i))
      return fmt::format("wlan{}", i);
  }
  return {};
}

}  // namespace

bool has_gateway() {
  if (nvram_match("wk_mode", "gateway")) return true;
  return nvram_match("wk_mode", "olsr") && nvram_matchi("olsrd_gateway", 1);
}

bool wanactive(std::string_view wanaddr) {
  if (wan_protocol().off()) return false;
  // The address is judged as the caller passed it and is not compared with the stored one.
  return sv_valid_ipaddr(wanaddr) && wanaddr != "0.0.0.0";
}

bool isvlan(std::string_view ifname) {
  // An empty name would test the directory itself, and a slash could lead the path out of it.
  if (ifname.empty() || ifname.find('/') != std::string_view::npos) return false;
  return sys::exists(fmt::format("/proc/net/vlan/{}", ifname));
}

bool isbridge(std::string_view ifname) {
  if (ifname.empty() || ifname.find('/') != std::string_view::npos) return false;
  return sys::exists(fmt::format("/sys/class/net/{}/bridge", ifname));
}

int ifmtu(std::string_view ifname) {
  if (!val::kernel_ifname(ifname)) return 0;
  auto text = sys::read_file(fmt::format("/sys/class/net/{}/mtu", ifname));
  if (!text) return 0;
  // The kernel ends the value with a newline, trimmed here before the text is read as a number.
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
  return static_cast<int>(val::number(t, 0, 65535).value_or(0));
}

std::string getSTA() {
  return first_radio([](const std::string& m) {
    return m == "sta" || m == "apsta" || m == "wdssta" || m == "wdssta_mtik";
  });
}

std::string getWET() {
  return first_radio([](const std::string& m) { return m == "wet" || m == "apstawet"; });
}

int doMultiCast() {
  // An unset block_multicast does not match "0", so the WAN is not counted then. With it at 0 and
  // two interfaces enabled the result is 3.
  int n = nvram_match("block_multicast", "0") ? 1 : 0;
  for (const auto& ifname : foreach_words(getIfLists()))
    if (nvram_nmatch("1", "%s_multicast", ifname)) ++n;
  return n;
}

const wanproto::Proto& wan_protocol() { return wanproto::find(nvram_safe_get("wan_proto")); }

std::string safe_get_wan_face() {
  const wanproto::Face face = wan_protocol().face;
  if (face == wanproto::Face::Lan) return "br0";
  if (face == wanproto::Face::PppLink) {
    // The completion sets wan_iface back to the Ethernet port under the
    // link, so it cannot name the PPP interface; pppd_pppifname does, from
    // the link's ip-up to its ip-down. Before that (and on demand, where
    // the daemon's interface stands from the start) it is pppd's first
    // unit.
    std::string link = nvram_safe_get("pppd_pppifname");
    // An empty or unusable name falls back to the first unit.
    return val::ifname(link) ? link : "ppp0";
  }
  if (face == wanproto::Face::WanIface) {
    std::string iface = nvram_safe_get("wan_iface");
    return iface.empty() ? "ppp0" : iface;
  }
  // For the remaining faces a radio in client mode takes precedence over wan_ifname. The result is
  // empty when neither is set.
  std::string sta = getSTA();
  if (!sta.empty()) return sta;
  return nvram_safe_get("wan_ifname");
}

std::string wan_ppp_underlay() {
  if (!wan_protocol().ppp) return "";
  // The same choice as at the end of safe_get_wan_face; the two must stay in step, or the underlay
  // would name another port than the one a plain WAN uses.
  std::string sta = getSTA();
  std::string link = sta.empty() ? nvram_safe_get("wan_ifname") : sta;
  return val::ifname(link) ? link : "";
}

std::string get_wan_ipaddr() {
  const wanproto::Proto& proto = wan_protocol();
  if (proto.off()) return "0.0.0.0";
  // tunnel_ip holds the name of a settings key, not an address; when it is empty the address is
  // under wan_ipaddr.
  std::string addr = nvram_safe_get(proto.tunnel_ip.empty() ? "wan_ipaddr" : proto.tunnel_ip);
  return addr.empty() ? "0.0.0.0" : addr;
}

std::string osl_ifaddr(std::string_view ifname) { return sys::if_addr(ifname); }

std::string getifaddr_any(std::string_view ifname, int family) {
  if (family == AF_INET) return sys::if_addr(ifname);
  if (family != AF_INET6) return {};
  // address (32 hex digits), index, prefix length, scope, flags, name
  auto table = sys::read_file("/proc/net/if_inet6");
  if (!table) return {};
  // The first usable line in table order wins; lines that are short, malformed or for another
  // interface are passed over.
  for (auto line : split_lines(*table)) {
    auto f = foreach_words(line);
    if (f.size() < 6 || f[5] != ifname || f[0].size() != 32) continue;
    // A link-local address needs a scope to be used; it is no address to
    // listen on or hand out.
    if (f[3] == "20") continue;
    std::array<unsigned char, 16> raw{};
    bool ok = true;
    // The table writes the address without colons, so each pair of digits is turned into a byte by
    // hand: "fd" is 15 * 16 + 13 = 253.
    for (size_t i = 0; i < 16 && ok; ++i) {
      unsigned v = 0;
      for (size_t j = 0; j < 2; ++j) {
        char c = f[0][2 * i + j];
        int d = (c >= '0' && c <= '9') ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        // A bad digit counts as 0 only to finish this byte; the cleared flag then ends the loop
        // and the line is dropped.
        if (d < 0) ok = false;
        v = v * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
      }
      raw[i] = static_cast<unsigned char>(v);
    }
    if (!ok) continue;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (inet_ntop(AF_INET6, raw.data(), text.data(), text.size()) != nullptr) return text.data();
  }
  return {};
}
