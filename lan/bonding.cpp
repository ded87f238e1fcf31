// Bonding devices (`bondings`: bond>member) and their bridges.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "lan/lan.h"
#include "platform/bridge.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace {

// The start always begins with a full stop, then walks `bondings`, loads the bonding module at the
// first usable entry and enslaves each member to its bond. Only after that are the bonds added to
// the bridges that `bridgesif` names for them. The stop undoes this in reverse: out of the bridge,
// down, and at last the module is removed.
const char* kTag = "bonding";
constexpr size_t kMaxEntry = 255;
// The devices stop_bonding looks for: bond0 .. bond9.
constexpr long long kMaxBonds = 10;

bool known_mode(std::string_view m) {
  static constexpr std::string_view modes[] = {"balance-rr",  "active-backup", "balance-xor",
                                               "broadcast",   "802.3ad",       "balance-tlb",
                                               "balance-alb"};
  return std::find(std::begin(modes), std::end(modes), m) != std::end(modes);
}

}  // namespace

// The first entry that names the interface wins. An entry without a bridge or port ends the
// search, so those after it are not seen.
std::string bridge_of_interface(std::string_view ifname) {
  for (const auto& e : foreach_words(nvram_safe_get("bridgesif"))) {
    std::string br = getentrybyidx(e, 0);
    const std::string port = getentrybyidx(e, 1);
    if (br.empty() || port.empty()) break;
    if (port == ifname) return br;
  }
  return "";
}

int start_bonding() {
  // The module takes mode and max_bonds when it is loaded, so an old instance has to go before new
  // settings can count.
  stop_bonding();
  std::string mode = nvram_safe_get("bonding_type");
  // An empty setting takes the default silently, while an unknown mode is reported first.
  if (mode.empty()) mode = "balance-rr";
  if (!known_mode(mode)) {
    val::refuse(kTag, "bonding_type", "a bonding mode");
    mode = "balance-rr";
  }
  const long long bonds = val::setting_number(kTag, "bonding_number", 1, kMaxBonds, 1);
  bool loaded = false;
  for (const auto& e : foreach_words(nvram_safe_get("bondings"))) {
    const auto gt = e.find('>');
    // For "bond0>eth1" gt is 5, giving "bond0" and "eth1". A missing, leading or trailing > ends
    // the whole list, whereas a bad name below skips just its entry.
    if (gt == std::string::npos || gt == 0 || gt + 1 == e.size()) break;
    const std::string bond = e.substr(0, gt), member = e.substr(gt + 1);
    if (e.size() > kMaxEntry || !val::ifname(bond) || !val::ifname(member)) {
      val::refuse_entry(kTag, "bondings", e, "needs two interface names");
      continue;
    }
    if (member.starts_with("wlan") && nvram_nmatch("wdsap", "%s_mode", member)) {
      // The radio is taken down around the change of its wdssep setting.
      eval_va("ifconfig", member, "down");
      eval_va("iwpriv", member, "wdssep", "0");
      eval_va("ifconfig", member, "up");
    }
    // Loading inside the loop means that a list without a usable entry loads nothing, and that
    // later entries share the one instance.
    if (!loaded) {
      eval_va("insmod", "bonding", "miimon=100", "downdelay=200", "updelay=200", "mode=" + mode,
              fmt::format("max_bonds={}", bonds));
      loaded = true;
    }
    // The bond must be up before ifenslave can attach a member.
    eval_va("ifconfig", bond, "0.0.0.0", "up");
    eval_va("ifenslave", bond, member);
  }
  for (long long i = 0; i < bonds; ++i) {
    const std::string name = fmt::format("bond{}", i);
    const std::string br = bridge_of_interface(name);
    if (!br.empty()) br_add_interface(br, name);
  }
  return 0;
}

int stop_bonding() {
  // All ten names are tried, not just bonding_number of them, because that setting may have
  // changed since the start.
  for (int i = 0; i < kMaxBonds; ++i) {
    const std::string name = fmt::format("bond{}", i);
    if (!ifexists(name)) continue;
    const std::string br = bridge_of_interface(name);
    if (!br.empty()) br_del_interface(br, name);
    eval_va("ifconfig", name, "down");
  }
  rmmod("bonding");
  return 0;
}
