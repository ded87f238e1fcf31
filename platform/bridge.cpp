#include "platform/bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace {

std::string brdir(std::string_view bridge) {
  return fmt::format("/sys/class/net/{}/bridge", bridge);
}
std::string portdir(std::string_view bridge, std::string_view port) {
  return fmt::format("/sys/class/net/{}/brif/{}", bridge, port);
}

// Settings files exist only while the bridge (the port) does; writing
// elsewhere would make one up.
bool set_bridge(std::string_view bridge, std::string_view name, long value) {
  // The name is checked before it becomes part of a path. The directory exists only for a bridge
  // device, so an ordinary interface is refused as well.
  if (!val::kernel_ifname(bridge) || !sys::is_dir(brdir(bridge))) return false;
  return sys::write_kernel(fmt::format("{}/{}", brdir(bridge), name), std::to_string(value));
}
bool set_port(std::string_view bridge, std::string_view port, std::string_view name, long value) {
  if (!val::kernel_ifname(bridge) || !val::kernel_ifname(port) ||
      !sys::is_dir(portdir(bridge, port)))
    return false;
  return sys::write_kernel(fmt::format("{}/{}", portdir(bridge, port), name),
                           std::to_string(value));
}

// The kernel keeps bridge times in hundredths of a second.
constexpr long kTicks = 100;

// The `bridges` entry of that bridge ("" when there is none).
std::string bridges_entry(std::string_view bridge) {
  auto entries = foreach_words(nvram_safe_get("bridges"));
  // The first entry with that name counts; later duplicates are ignored.
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const std::string& e) { return getentrybyidx(e, 0) == bridge; });
  return it != entries.end() ? *it : std::string();
}

// Leaves out untouched on failure. The whole text must be a number within both limits, so "15s"
// and an empty text fail.
bool number_in(std::string_view text, long low, long high, long& out) {
  long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < low || v > high) return false;
  out = v;
  return true;
}

int field_or(std::string_view bridge, int i, int fallback) {
  const std::string e = bridges_entry(bridge);
  const std::string f = getentrybyidx(e, i);
  if (f.empty() || !bridges_entry_fault(e).empty()) return fallback;
  return static_cast<int>(*val::number(f, 0, 65535));
}

// A numeric option field: "" when it is absent or a number from lo to hi,
// otherwise what it must be.
struct Option {
  int field;
  long long lo, hi;
  const char* what;
};
std::string option_fault(std::string_view entry, const Option& o) {
  const std::string f = getentrybyidx(entry, o.field);
  if (f.empty() || val::number(f, o.lo, o.hi)) return {};
  return fmt::format("{} must be a number from {} to {}", o.what, o.lo, o.hi);
}

std::string setting_number(std::string_view ifname, std::string_view suffix, long low, long high,
                           const char* fallback) {
  std::string v = nvram_safe_get(fmt::format("{}_{}", ifname, suffix));
  long n = 0;
  // Returns the parsed number written out again rather than the stored text, so "01500" comes back
  // as "1500".
  return number_in(v, low, high, n) ? std::to_string(n) : std::string(fallback);
}

}  // namespace

bool br_add_bridge(std::string_view bridge) { return sys::br_add(bridge); }
bool br_del_bridge(std::string_view bridge) { return sys::br_del(bridge); }
bool br_add_interface(std::string_view bridge, std::string_view ifname) {
  return sys::br_add_port(bridge, ifname);
}
bool br_del_interface(std::string_view bridge, std::string_view ifname) {
  return sys::br_del_port(bridge, ifname);
}

bool br_set_stp_state(std::string_view bridge, int on) {
  return set_bridge(bridge, "stp_state", on != 0 ? 1 : 0);
}
bool br_set_bridge_max_age(std::string_view bridge, int seconds) {
  // A max age of 20 seconds is written as 2000.
  return set_bridge(bridge, "max_age", seconds * kTicks);
}
bool br_set_bridge_forward_delay(std::string_view bridge, int seconds) {
  return set_bridge(bridge, "forward_delay", seconds * kTicks);
}
bool br_set_bridge_prio(std::string_view bridge, int prio) {
  return set_bridge(bridge, "priority", prio);
}
bool br_set_port_prio(std::string_view bridge, std::string_view port, int prio) {
  return set_port(bridge, port, "priority", prio);
}
bool br_set_port_hairpin(std::string_view bridge, std::string_view port, int on) {
  return set_port(bridge, port, "hairpin_mode", on != 0 ? 1 : 0);
}
// The kernel's bridge has no switch to take one port out of the spanning
// tree; the option is accepted and has no effect (docs/lan.md).
bool br_set_port_stp(std::string_view bridge, std::string_view port, int on) {
  qn_debug(1, "bridge %s port %s: port stp %d not supported by the kernel\n", std::string(bridge),
           std::string(port), on);
  // False tells the caller that nothing was changed, as with a refused write.
  return false;
}
bool br_set_path_cost(std::string_view bridge, std::string_view port, int cost) {
  return set_port(bridge, port, "path_cost", cost);
}

std::string bridges_entry_fault(std::string_view entry) {
  // With STP on the kernel refuses a forward delay below 2 seconds; with
  // STP off 0 is the usual "forward at once".
  const bool stp = getentrybyidx(entry, 1) != "Off";
  for (const Option& o : {Option{2, 0, 65535, "the priority"},
                          Option{4, stp ? 2 : 0, 30, "the forward delay"},
                          Option{5, 6, 40, "the max age"}})
    if (auto why = option_fault(entry, o); !why.empty()) return why;
  return {};
}

std::string bridgesif_entry_fault(std::string_view entry) {
  for (const Option& o : {Option{2, 0, 63, "the port priority"}, Option{3, 0, 1, "the hairpin mode"},
                          Option{4, 0, 1, "the port STP"}, Option{5, 1, 65535, "the path cost"}})
    if (auto why = option_fault(entry, o); !why.empty()) return why;
  return {};
}

std::string getBridge(std::string_view ifname) {
  // An entry that names the interface but no bridge is passed over, and the search goes on. An
  // interface without an entry still gets the LAN bridge, so the answer does not prove that it was
  // assigned to one.
  for (const auto& e : foreach_words(nvram_safe_get("bridgesif")))
    if (getentrybyidx(e, 1) == ifname) {
      std::string br = getentrybyidx(e, 0);
      if (!br.empty()) return br;
    }
  std::string lan = nvram_safe_get("lan_ifname");
  return lan.empty() ? std::string("br0") : lan;
}

std::string getBridgeSTPType(std::string_view bridge) {
  std::string e = bridges_entry(bridge);
  // An entry in bridges decides even for br0; lan_stp counts only when there is none.
  if (!e.empty()) return getentrybyidx(e, 1);
  if (bridge == "br0") return nvram_match("lan_stp", "1") ? "On" : "Off";
  return "Off";
}

// Any text other than exactly "Off" counts as on.
int getBridgeSTP(std::string_view bridge) { return getBridgeSTPType(bridge) == "Off" ? 0 : 1; }
// The entry holds the forward delay in field 4, ahead of the max age in field 5. Both are plain
// seconds, the unit the matching setters take.
int getBridgeMaxAge(std::string_view bridge) { return field_or(bridge, 5, 20); }
int getBridgeForwardDelay(std::string_view bridge) { return field_or(bridge, 4, 15); }

std::string getMTU(std::string_view ifname) {
  // 68 is the smallest MTU that IPv4 permits.
  return setting_number(ifname, "mtu", 68, 65535, "1500");
}
std::string getTXQ(std::string_view ifname) {
  return setting_number(ifname, "txq", 0, 100000, "1000");
}
