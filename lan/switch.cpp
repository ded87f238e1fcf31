// The built-in Ethernet switch: VLAN port lists, tagging, link modes and
// disabled ports from the per-port settings (setup_vlans), the simpler
// per-VLAN port lists (config_vlan), and the VLAN interfaces of the CPU
// port. The switch is its files under /proc/switch/<switch>/.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "lan/lan.h"
#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace {

const char* kTag = "vlan";
// 802.1Q ids (4095 is reserved), and the indexes of the web interface's
// VLAN table: an index without an id of its own is its id.
constexpr long long kMaxVid = 4094;
constexpr int kPorts = 6;  // 0..4 and the CPU port 5
constexpr int kCpuIndex = 5;

// Port options (numbers of 16000 and above in port<i>vlans).
constexpr int kTagged = 16000;
constexpr int kFixed = 17000;
constexpr int kFast = 18000;
constexpr int kTen = 19000;
constexpr int kHalf = 20000;
constexpr int kDisabled = 21000;

std::string sw_file(const std::string& sw, const std::string& rest) {
  return fmt::format("/proc/switch/{}/{}", sw, rest);
}

bool contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}

// The CPU port's number as the switch names it in the LAN VLAN's port list
// (5*, 8* or 7u), 0 when that list has no marker.
int cpu_marker() {
  const std::string ifs = nvram_safe_get("lan_ifnames");
  std::string key = "vlan0ports";
  if (contains(ifs, "vlan1") && !contains(ifs, "vlan0")) key = "vlan1ports";
  if (contains(ifs, "vlan2") && !contains(ifs, "vlan1") && !contains(ifs, "vlan0"))
    key = "vlan2ports";
  const std::string ports = nvram_safe_get(key);
  int cpu = 0;
  if (contains(ports, "5*")) cpu = 5;
  if (contains(ports, "8*")) cpu = 8;
  if (contains(ports, "7u")) cpu = 7;
  return cpu;
}

// The VLAN interface of the CPU port for one id.
void cpu_vlan(const std::string& sw, long long id) {
  eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
  eval_va("vconfig", "add", sw, std::to_string(id));
  const std::string name = fmt::format("vlan{}", id);
  if (name == nvram_safe_get("wan_ifname")) return;
  const std::string hw = nvram_nget("vlan%lld_hwaddr", id);
  if (!hw.empty()) set_hwaddr(name, hw);
  if (nvram_nmatch("0", "vlan%lld_bridged", id)) {
    const std::string ip = val::setting(kTag, name + "_ipaddr", val::kIpv4);
    const std::string mask = val::setting(kTag, name + "_netmask", val::kNetmask);
    if (!ip.empty())
      eval_va("ifconfig", name, ip, "netmask", mask.empty() ? "255.255.255.0" : mask, "up");
    else
      eval_va("ifconfig", name, "0.0.0.0", "up");
  } else {
    eval_va("ifconfig", name, "0.0.0.0", "up");
    br_add_interface(getBridge(name), name);
  }
}

const char* media(bool fixed, bool fast, bool ten, bool half) {
  if (!fixed) return "AUTO";
  if (fast) {
    if (ten) return half ? "10HD" : "10FD";
    return half ? "100HD" : "100FD";
  }
  return half ? "1000HD" : "1000FD";
}

// A port list of the switch: blank-separated port numbers, each with an
// optional t (tagged), u (untagged) or * (the CPU port).
bool port_list(std::string_view s) {
  auto words = foreach_words(s);
  if (words.empty()) return false;
  for (const auto& w : words) {
    std::string_view n = w;
    if (n.back() == 't' || n.back() == 'u' || n.back() == '*') n.remove_suffix(1);
    if (!val::in_range(n, 0, 15)) return false;
  }
  return true;
}

// The first switch whose files the kernel has, or none.
std::optional<std::string> present_switch() {
  for (const char* sw : {"eth0", "eth1", "eth2"})
    if (sys::exists(sw_file(sw, "enable"))) return sw;
  return std::nullopt;
}

// The number of VLAN indexes the settings name: one past the largest index
// a port lists, and at least one per word of portvlanlist. It stands for
// portvlan_count when that is unset: the factory store names its ports'
// VLANs without a count, and a count of 0 would refuse every one of them.
long long named_indexes() {
  long long n = static_cast<long long>(foreach_words(nvram_safe_get("portvlanlist")).size());
  for (int i = 0; i < kPorts; ++i)
    for (const auto& w : foreach_words(nvram_safe_get(fmt::format("port{}vlans", i))))
      if (auto v = val::number(w, 0, kMaxVid)) n = std::max(n, *v + 1);
  return std::min(n, kMaxVid + 1);
}

}  // namespace

std::string get_switch_name() { return present_switch().value_or("eth0"); }

int start_setup_vlans() {
  if (!nvram_exists("port5vlans") || nvram_match("vlans", "0")) return 0;
  if (nvram_match("wan_vdsl", "1") && !nvram_match("fromvdsl", "1")) {
    nvram_set("vdsl_state", "0");
    return 0;
  }
  // The factory store holds port lists on every board; a board without a
  // switch has no files to program and no CPU port to make VLANs on.
  const auto present = present_switch();
  if (!present) return 0;
  const std::string& sw = *present;
  const auto count = static_cast<size_t>(
      val::setting_number(kTag, "portvlan_count", 0, kMaxVid + 1, named_indexes()));
  std::vector<std::string> lists(count);
  // Index k's id: the k-th word of portvlanlist, or k itself; -1 for a
  // word that is not an id (that VLAN is left alone).
  std::vector<long long> ids(count);
  const auto words = foreach_words(nvram_safe_get("portvlanlist"));
  for (size_t k = 0; k < count; ++k) {
    ids[k] = static_cast<long long>(k);
    if (k >= words.size()) continue;
    const bool ok = val::vlan_id(words[k]);
    if (!ok) val::refuse_entry(kTag, "portvlanlist", words[k], "not a VLAN id from 0 to 4094");
    ids[k] = ok ? *val::number(words[k], 0, kMaxVid) : -1;
  }
  const std::vector<int> order = getPortMapping();
  const int cpu = cpu_marker();

  for (int i = 0; i < kPorts; ++i) {
    const std::string key = fmt::format("port{}vlans", i);
    if (!nvram_exists(key)) continue;
    const int p = order[static_cast<size_t>(i)];
    std::vector<long long> nums;
    for (const auto& w : foreach_words(nvram_safe_get(key))) {
      auto n = val::number(w, 0, kDisabled);
      if (!n || (*n >= static_cast<long long>(count) && *n < kTagged)) {
        val::refuse_entry(kTag, key, w, "not a VLAN index or port option");
        continue;
      }
      nums.push_back(*n);
    }
    bool tagged = false, fixed = false, fast = false, ten = false, half = false, off = false;
    for (long long n : nums) tagged = tagged || n == kTagged;
    for (long long n : nums) {
      if (n >= kTagged) {
        fixed = fixed || n == kFixed;
        fast = fast || n == kFast;
        ten = ten || n == kTen;
        half = half || n == kHalf;
        off = off || n == kDisabled;
        continue;
      }
      const long long id = ids[static_cast<size_t>(n)];
      if (id < 0) continue;
      if (i == kCpuIndex) cpu_vlan(sw, id);
      std::string& l = lists[static_cast<size_t>(n)];
      l = fmt::sprintf("%s %d%s", l, p, tagged ? "t" : "");
    }
    if (p <= 4 && off) {
      writeproc(sw_file(sw, fmt::format("port/{}/enable", p)), "0");
    } else {
      writeproc(sw_file(sw, fmt::format("port/{}/enable", p)), "1");
      if (p > 4) continue;
    }
    const std::string media_file = sw_file(sw, fmt::format("port/{}/media", p));
    if (!sys::exists(media_file)) continue;
    if (!fixed) std::fprintf(stderr, "set port %d to AUTO\n", p);
    writeproc(media_file, media(fixed, fast, ten, half));
  }

  if (cpu != 0) {
    for (auto& l : lists) {
      std::string out;
      for (const auto& w : foreach_words(l)) {
        const char d = w[0];
        out += ' ';
        out += (d == '5' || d == '7' || d == '8') ? fmt::sprintf("%d*", d - '0') : w;
      }
      l = out;
    }
  }
  for (size_t k = 0; k < count; ++k)
    if (ids[k] >= 0) writeproc(sw_file(sw, fmt::format("vlan/{}/ports", ids[k])), " ");
  for (size_t k = 0; k < count; ++k) {
    if (ids[k] < 0) continue;
    std::fprintf(stderr, "configure vlan ports to %s\n", lists[k].c_str());
    writeproc(sw_file(sw, fmt::format("vlan/{}/ports", ids[k])), lists[k]);
  }
  return 0;
}

int start_config_vlan() {
  const std::string sw = get_switch_name();
  writeproc(sw_file(sw, "reset"), "1");
  writeproc(sw_file(sw, "enable_vlan"), "1");
  for (int i = 0; i < 16; ++i) {
    const std::string key = fmt::format("vlan{}ports", i);
    const std::string ports = val::setting(kTag, key, port_list, "a switch port list");
    if (!ports.empty()) writeproc(sw_file(sw, fmt::format("vlan/{}/ports", i)), ports);
  }
  eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
  const auto ifs = sys::if_list();
  for (int i = 0; i < 16; ++i) {
    const std::string hwname = val::setting(kTag, fmt::format("vlan{}hwname", i), val::kIfname);
    if (hwname.empty()) continue;
    std::string mac = val::setting(kTag, hwname + "macaddr", val::kMac);
    if (mac.empty()) continue;
    for (auto& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The interface with that address (Ethernet interfaces have one).
    for (const auto& name : ifs) {
      if (get_hwaddr(name) != mac) continue;
      auto flags = sys::if_flags(name);
      if (!flags) break;
      if ((*flags & sys::IFUP) == 0) eval_va("ifconfig", name, "0.0.0.0", "up");
      eval_va("vconfig", "add", name, std::to_string(i));
      break;
    }
  }
  return 0;
}
