// The DHCP relay: forwards the LAN's DHCP requests to a server on the WAN
// side instead of answering them on the router.
#include <string>

#include "netservices/netservices.h"
#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"

namespace {

constexpr const char* kTag = "dhcpfwd";
constexpr const char* kConf = "/tmp/dhcp-fwd/dhcp-fwd.conf";

// The interface the relay reaches the DHCP server through; "" for none.
std::string server_side() {
  std::string own = val::setting(kTag, "dhcpfwd_ifname", val::kIfname);
  if (!own.empty()) return own;
  // A PPP link's server side is pppd's first unit.
  if (wan_protocol().ppp) return "ppp0";
  if (!getWET().empty()) return {};
  std::string wan = getSTA();
  if (wan.empty()) wan = val::setting(kTag, "wan_ifname", val::kIfname);
  return wan;
}

}  // namespace

int start_dhcpfwd() {
  // A client bridge takes its addresses from the network it joins.
  if (!getWET().empty()) {
    nvram_set("lan_proto", "static");
    return 0;
  }
  if (!nvram_matchi("dhcpfwd_enable", 1)) return 0;
  nvram_set("lan_proto", "static");
  sys::private_dir("/tmp/dhcp-fwd", 0700);
  sys::private_dir("/var/run/dhcp-fwd", 0700);
  std::string lan = val::setting(kTag, "lan_ifname", val::kIfname);
  std::string server = val::setting(kTag, "dhcpfwd_ip", val::kIpv4);
  // Without its LAN or its server a relay has nothing to do.
  if (lan.empty() || server.empty()) {
    qn_loginfo(kTag, "no LAN interface or DHCP server address, relay not started\n");
    return 0;
  }
  ConfFile f(kConf, 0644, kTag);
  f.forbid(" ");
  f.raw(
      "user\t\troot\ngroup\t\troot\nchroot\t\t/var/run/dhcp-fwd\nlogfile\t\t/tmp/dhcp-fwd/dhcp-fwd.log\n"
      "loglevel\t1\npidfile\t\t/var/run/dhcp-fwd.pid\nulimit core\t0\nulimit stack\t64K\n"
      "ulimit data\t32K\nulimit rss\t200K\nulimit nproc\t0\nulimit nofile\t0\nulimit as\t0\n");
  f.line("if\t%s\ttrue\tfalse\ttrue", lan);
  std::string up = server_side();
  if (!up.empty()) f.line("if\t%s\tfalse\ttrue\ttrue", up);
  f.line("name\t%s\tws-c", lan);
  f.line("server\tip\t%s", server);
  if (!f.write()) return 0;
  log_eval_va("dhcpfwd", "-c", kConf);
  return 0;
}

int stop_dhcpfwd() {
  stop_process("dhcpfwd", "dhcp forwarder");
  return 0;
}
