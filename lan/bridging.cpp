// User bridges (`bridges`), their ports (`bridgesif`), hot-plugged
// per-station interfaces and the two bridge tools.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lan/lan.h"
#include "platform/bridge.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "wan/routes.h"

namespace {

// An empty field counts as absent: "br1>On>>1400" has no priority.
bool has_field(std::string_view entry, int i) { return !getentrybyidx(entry, i).empty(); }

// Text without leading digits gives 0 and "12x" gives 12, so callers that must tell an absent
// field from a zero ask has_field first.
int field_int(std::string_view entry, int i) {
  return static_cast<int>(std::strtol(getentrybyidx(entry, i).c_str(), nullptr, 10));
}

// Only an empty field takes the fallback; an explicit 0 stays 0.
int field_int_or(std::string_view entry, int i, int fallback) {
  return has_field(entry, i) ? field_int(entry, i) : fallback;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  // substr shortens the count to what is there, so a string shorter than the prefix compares
  // unequal and does not throw.
  return s.substr(0, prefix.size()) == prefix;
}

// Number of processors online, from the kernel's list ("0-3", "0,2-3").
int cpus_online() {
  auto text = sys::read_file("/sys/devices/system/cpu/online");
  if (!text) return 1;
  int n = 0;
  std::string list(trim(*text));
  for (int i = 0; i < getentrycount(list, ","); ++i) {
    std::string r = getentrybyidx_d(list, i, ",");
    if (r.empty()) continue;
    // strtol stops at the dash, so "0-3" gives lo 0 and hi 3 and adds 4. For "0,2-3" the single 0
    // adds 1 and the range adds 2, which makes 3.
    long lo = std::strtol(r.c_str(), nullptr, 10);
    auto dash = r.find('-');
    long hi = dash == std::string::npos ? lo : std::strtol(r.c_str() + dash + 1, nullptr, 10);
    // A reversed range or one of more than 4096 processors is ignored, which also keeps the cast
    // to int in range.
    if (hi >= lo && hi - lo < 4096) n += static_cast<int>(hi - lo + 1);
  }
  // The result is at least 1, which cpu_mask relies on.
  return n > 0 ? n : 1;
}

// The kernel's mask of the first n processors: 32-bit groups in hex,
// separated by commas, the highest first ("ff", "f,ffffffff").
std::string cpu_mask(int n) {
  std::string mask;
  // The highest group holds the remainder. For 36 processors top is 4, giving "f", and one full
  // group follows: "f,ffffffff". For 64 the remainder is 0, so top becomes 32 and again one group
  // follows.
  const int top = n % 32 == 0 ? 32 : n % 32;
  mask = fmt::format("{:x}", top == 32 ? 0xffffffffULL : (1ULL << top) - 1);
  for (int groups = (n - 1) / 32; groups > 0; --groups) mask += ",ffffffff";
  return mask;
}

// Tries receive and transmit queues 0 to 7 and gives those that exist the same mask, so any of the
// counted processors may serve any queue.
void spread_queues(const std::string& ifname, int cpus) {
  const std::string mask = cpu_mask(cpus);
  for (const char* kind : {"rx", "tx"}) {
    for (int i = 0; i < 8; ++i) {
      std::string path = fmt::format("/sys/class/net/{}/queues/{}-{}/{}", ifname, kind, i,
                                     kind[0] == 'r' ? "rps_cpus" : "xps_cpus");
      if (sys::exists(path)) sys::write_kernel(path, mask);
    }
  }
}

// A `bridgesif` entry whose options the kernel would refuse or cut is left
// out (logged once).
bool port_entry_ok(std::string_view entry) {
  const std::string why = bridgesif_entry_fault(entry);
  if (!why.empty()) val::refuse_entry("bridgesif", "bridgesif", entry, why);
  return why.empty();
}

}  // namespace

void apply_port_options(std::string_view bridge, std::string_view ifname, std::string_view entry) {
  if (!port_entry_ok(entry)) return;
  if (has_field(entry, 2)) br_set_port_prio(bridge, ifname, field_int(entry, 2));
  if (has_field(entry, 3)) br_set_port_hairpin(bridge, ifname, field_int(entry, 3));
  if (has_field(entry, 4)) br_set_port_stp(bridge, ifname, field_int(entry, 4));
  if (has_field(entry, 5)) br_set_path_cost(bridge, ifname, field_int(entry, 5));
}

int start_bridging() {
  for (const auto& e : foreach_words(nvram_safe_get("bridges"))) {
    if (!has_field(e, 0) || !has_field(e, 1)) break;
    if (auto why = bridges_entry_fault(e); !why.empty()) {
      val::refuse_entry("bridging", "bridges", e, why);
      continue;
    }
    const std::string br = getentrybyidx(e, 0);
    if (has_field(e, 2) && has_field(e, 3)) nvram_nset(getentrybyidx(e, 3), "%s_mtu", br);
    br_add_bridge(br);
    br_set_stp_state(br, getentrybyidx(e, 1) == "Off" ? 0 : 1);
    br_set_bridge_max_age(br, field_int_or(e, 5, 20));
    br_set_bridge_forward_delay(br, field_int_or(e, 4, 15));
    if (has_field(e, 2)) br_set_bridge_prio(br, field_int(e, 2));
    std::string hw = nvram_nget("%s_hwaddr", br);
    if (br == "br0" || hw.empty()) hw = nvram_safe_get("lan_hwaddr");
    set_hwaddr(br, hw);
    eval_va("ifconfig", br, "up");
  }
  set_routes();
  return 0;
}

int stop_bridging() {
  for (const auto& e : foreach_words(nvram_safe_get("bridges"))) {
    if (!has_field(e, 0)) break;
    const std::string br = getentrybyidx(e, 0);
    if (!ifexists(br)) continue;
    // The kernel refuses to delete a bridge that is still up.
    eval_va("ifconfig", br, "down");
    br_del_bridge(br);
  }
  return 0;
}

int start_bridgesif() {
  br_set_stp_state("br0", getBridgeSTPType("br0") == "Off" ? 0 : 1);
  for (const auto& e : foreach_words(nvram_safe_get("bridgesif"))) {
    if (!has_field(e, 1)) continue;
    const std::string br = getentrybyidx(e, 0);
    if (starts_with(br, "EOP")) continue;
    if (!port_entry_ok(e)) continue;
    const std::string ifname = getentrybyidx(e, 1);
    br_add_interface(br, ifname);
    apply_port_options(br, ifname, e);
  }
  return 0;
}

int stop_bridgesif() {
  for (const auto& e : foreach_words(nvram_safe_get("bridgesif"))) {
    if (!has_field(e, 1)) break;
    const std::string ifname = getentrybyidx(e, 1);
    if (ifexists(ifname)) br_del_interface(getentrybyidx(e, 0), ifname);
  }
  return 0;
}

// Handles one event, described by the environment variables INTERFACE and ACTION; without both
// there is nothing to do. Queue spreading applies to any added interface, the rest only to
// per-station ones.
int start_hotplug_net() {
  const char* iface_env = std::getenv("INTERFACE");
  const char* action_env = std::getenv("ACTION");
  if (iface_env == nullptr || action_env == nullptr) return 0;
  const std::string ifname = iface_env;
  const std::string action = action_env;

  // The name comes from the event: only a real interface's queue files
  // are written, never a path the name would make up.
  if (action == "add" && ifexists(ifname)) {
    int cpus = cpus_online();
    // With a single processor there is nothing to spread.
    if (cpus > 1) spread_queues(ifname, cpus);
  }

  // The last dot divides the name: "wlan0.sta1" has it at 5, so the suffix is "sta1" and the
  // parent radio "wlan0". A name such as "eth0" stops here.
  auto dot = ifname.rfind('.');
  if (!starts_with(ifname, "wlan") || dot == std::string::npos ||
      !starts_with(std::string_view(ifname).substr(dot + 1), "sta"))
    return 0;
  const std::string parent = ifname.substr(0, dot);
  // Only an explicit 1 counts as bridged here, unlike in add_lan_member, where an unset value does
  // too.
  const bool bridged = nvram_nmatch("1", "%s_bridged", parent) != 0;

  if (action == "add") {
    eval_va("ifconfig", ifname, "up");
    if (bridged) {
      // The station joins its parent radio's bridge and takes over the port options stored for the
      // parent, since `bridgesif` is searched by the parent's name.
      br_add_interface(getBridge(parent), ifname);
      for (const auto& e : foreach_words(nvram_safe_get("bridgesif")))
        if (getentrybyidx(e, 1) == parent) apply_port_options(getentrybyidx(e, 0), ifname, e);
    } else {
      nvram_set("sfe", "0");
    }
  } else if (action == "remove") {
    eval_va("ifconfig", ifname, "down");
    if (bridged) br_del_interface(getBridge(parent), ifname);
  }
  return 0;
}

int stop_hotplug_net() { return 0; }

int getbridge_main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("syntax: getbridge [ifname]\n", stderr);
    return -1;
  }
  std::printf("%s\n", getBridge(argv[1]).c_str());
  return 0;
}

// Applies all the stored port options, not just the priority. Entries are matched by interface
// alone, and the bridge is the one given as argument.
int setportprio_main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("syntax: setportprio [bridge] [ifname]\n", stderr);
    return -1;
  }
  for (const auto& e : foreach_words(nvram_safe_get("bridgesif")))
    if (getentrybyidx(e, 1) == argv[2]) apply_port_options(argv[1], argv[2], e);
  return 0;
}
