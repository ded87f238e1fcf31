// User-defined 802.1Q sub-interfaces (`vlan_tags`: parent>vid>prio).
#include <fmt/format.h>

#include <optional>
#include <string>

#include "lan/lan.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "wan/routes.h"

namespace {

const char* kTag = "vlantagging";
constexpr size_t kMaxEntry = 255;

// The entry eth0>5>3 gives parent eth0, vid 5, prio 3 and the name eth0.5, which the later
// commands and nvram keys are built on.
struct Tag {
  std::string parent, vid, prio, name;
};

// The entries in order up to the first without a parent or id; an entry
// whose fields the kernel would not take is left out (logged).
std::vector<Tag> tags() {
  std::vector<Tag> out;
  for (const auto& e : foreach_words(nvram_safe_get("vlan_tags"))) {
    std::string parent = getentrybyidx(e, 0), vid = getentrybyidx(e, 1);
    if (parent.empty() || vid.empty()) break;
    std::string prio = getentrybyidx(e, 2);
    Tag t{parent, vid, prio.empty() ? std::string("0") : prio, fmt::format("{}.{}", parent, vid)};
    if (e.size() > kMaxEntry || !val::ifname(t.parent) || !val::vlan_id(t.vid) ||
        !val::in_range(t.prio, 0, 7) || !val::ifname(t.name)) {
      val::refuse_entry(kTag, "vlan_tags", e,
                        "needs an interface, a VLAN id from 0 to 4094 and a priority from 0 to 7");
      continue;
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

int start_vlantagging() {
  for (const auto& t : tags()) {
    eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
    eval_va("vconfig", "add", t.parent, t.vid);
    for (int q = 0; q < 8; ++q)
      eval_va("vconfig", "set_egress_map", t.name, std::to_string(q), t.prio);
    const std::string bridged = nvram_nget("%s_bridged", t.name);
    if (bridged.empty() || bridged == "1") {
      eval_va("ifconfig", t.name, "0.0.0.0", "up");
      continue;
    }
    nvram_set("sfe", "0");
    const std::string ip = val::setting(kTag, t.name + "_ipaddr", val::kIpv4);
    const std::string mask = val::setting(kTag, t.name + "_netmask", val::kNetmask);
    if (ip.empty() || mask.empty())
      eval_va("ifconfig", t.name, "0.0.0.0", "up");
    else
      eval_va("ifconfig", t.name, ip, "netmask", mask, "up");
  }
  set_routes();
  return 0;
}

int stop_vlantagging() {
  eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
  // The list is read afresh from vlan_tags, so an entry taken out before the stop keeps its
  // interface.
  for (const auto& t : tags())
    if (ifexists(t.name)) eval_va("vconfig", "rem", t.name);
  return 0;
}
