// The multicast proxy: lets LAN hosts receive multicast streams (IPTV)
// from the WAN side.
#include <string>

#include "netservices/netservices.h"
#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"

namespace {

// Builds the multicast proxy's configuration from nvram and starts or stops the daemon. One
// interface becomes the upstream, the LAN and other routed interfaces become downstreams or are
// disabled, and the daemon is launched only once the file is written and at least one downstream
// exists.
constexpr const char* kTag = "igmprt";
constexpr const char* kConf = "/tmp/igmpproxy.conf";

}  // namespace

int start_igmprt() {
  const wanproto::Proto& proto = wan_protocol();
  if (proto.off()) return 0;
  std::string wan = safe_get_wan_face();
  if (wan.empty()) return 0;
  if (!val::ifname(wan)) {
    val::refuse(kTag, "the WAN interface", val::kIfname.what);
    return 0;
  }
  std::string lan = val::setting(kTag, "lan_ifname", val::kIfname);
  std::string tv = val::setting(kTag, "tvnicfrom", val::kIfname);
  // IPTV on an interface of its own beside the WAN link: the port under
  // the PPP link, or an authenticated lease's television interface.
  bool side_channel = (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) ||
                      ((proto.port_address() || proto.dhcp_auth) && nvram_exists("tvnicfrom"));
  bool bng = nvram_matchi("dtag_bng", 1) && nvram_matchi("wan_vdsl", 1) &&
             proto.start == wanproto::Start::Pppoe;

  ConfFile f(kConf, 0644, kTag);
  f.forbid(" ");
  f.line("quickleave");
  if (bng || !side_channel || tv.empty()) {
    f.line("phyint %s upstream  ratelimit 0  threshold 1", wan);
  } else {
    f.line("phyint %s upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0", tv);
    f.line("phyint %s disabled", wan);
  }
  int downstreams = 0;
  if (!lan.empty()) {
    if (nvram_matchi("block_multicast", 0)) {
      f.line("phyint %s downstream  ratelimit 0  threshold 1", lan);
      ++downstreams;
    } else {
      f.line("phyint %s disabled", lan);
      f.line("phyint %s:0 disabled", lan);
    }
  }
  for (const auto& name : foreach_words(getIfLists())) {
    // The loopback gets its one line below.
    if (name == wan || name == lan || name == tv || name == "lo" || !val::ifname(name)) continue;
    bool routed = nvram_match(name + "_bridged", "0") || isbridge(name);
    if (routed && nvram_match(name + "_multicast", "1")) {
      f.line("phyint %s downstream  ratelimit 0  threshold 1", name);
      ++downstreams;
    } else {
      f.line("phyint %s disabled", name);
    }
  }
  f.line("phyint lo disabled");
  if (!f.write()) return 0;
  // A running proxy keeps its streams; it is left as it is.
  if (downstreams > 0 && pidof("igmprt") < 1) log_eval_va("igmprt", kConf);
  return 0;
}

int stop_igmprt() {
  stop_process("igmprt", "multicast daemon");
  return 0;
}
