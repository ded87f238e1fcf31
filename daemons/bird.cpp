// The routing daemon for RIP version 2, OSPF and BGP (the `zebra` service).
#include <string>

#include "daemons/daemons.h"
#include "daemons/launch.h"
#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/system.h"
#include "platform/values.h"
#include "services/hooks.h"

namespace {

constexpr const char* kTag = "bird";
constexpr const char* kConf = "/tmp/bird/bird.conf";

// An autonomous system number (four-octet numbers included).
bool as_number(std::string_view s) { return val::in_range(s, 1, 4294967295LL); }

}  // namespace

int stop_zebra() { return stop_process("bird", "daemon"); }

int start_zebra() {
  if (has_gateway()) return 0;
  nvram_set("routing_ospf", "off");
  nvram_set("routing_bgp", "off");
  nvram_set("routing_rip2", "off");
  if (nvram_match("wk_mode", "ospf")) nvram_set("routing_ospf", "on");
  if (nvram_match("wk_mode", "router")) nvram_set("routing_rip2", "on");
  if (nvram_match("wk_mode", "bgp")) nvram_set("routing_bgp", "on");

  const std::string dr = nvram_safe_get("dr_setting");
  if (dr == "0" || dr == "1" || dr == "2" || dr == "3") {
    const int d = dr[0] - '0';
    nvram_set("routing_wan", (d & 1) != 0 ? "on" : "off");
    nvram_set("routing_lan", (d & 2) != 0 ? "on" : "off");
  }
  const bool rip = nvram_match("routing_rip2", "on");
  const bool ospf = nvram_match("routing_ospf", "on");
  const bool bgp = nvram_match("routing_bgp", "on");
  if (!rip && !ospf && !bgp) return 0;
  const bool wan = nvram_match("routing_wan", "on");
  const bool lan = nvram_match("routing_lan", "on");

  sys::private_dir("/tmp/bird", 0744);
  sys::private_dir("/tmp/bird/run", 0744);
  // The OSPF password stands in the file: owner-only.
  ConfFile f(kConf, 0600, kTag);
  f.forbid("\"");

  const std::string lanif = val::setting(kTag, "lan_ifname", val::kIfname);
  const std::string wanif = val::setting(kTag, "wan_ifname", val::kIfname);
  // Without a router id the daemon takes one from an interface.
  const std::string id = val::setting(kTag, "lan_ipaddr", val::kIpv4);
  if (!id.empty()) f.line("router id %s;", id);
  f.raw("protocol kernel { learn; persist; scan time 10; import all; export all; }\n");
  f.raw("protocol device { scan time 10; } \n");
  f.raw("protocol direct { interface \"*\";}\n");

  if (rip) {
    f.raw("protocol rip Borlund_rip {\n");
    if (lan && !lanif.empty()) f.line("\tinterface \"%s\" { };", lanif);
    if (wan) {
      std::string sta = getSTA();
      const std::string side = !sta.empty() && val::ifname(sta) ? sta : wanif;
      if (!side.empty()) f.line("\tinterface \"%s\" { };", side);
    }
    // No "honor always;": the daemon's 1.6 release refuses the switch, and
    // one refused line would refuse the whole file.
    f.raw("\timport filter { print \"importing\"; accept; };\n");
    f.raw("\texport filter { print \"exporting\"; accept; };\n");
    f.raw("}\n");
  }
  if (ospf) {
    f.raw("protocol ospf Borlund_ospf {\n");
    f.raw("area 0 {\n");
    const std::string pw = nvram_safe_get("routing_ospf_passwd");
    const char* ospf_if =
        "interface \"%s\" { cost 1; authentication simple; password \"%s\"; };";
    if (wan && !wanif.empty()) f.line(ospf_if, wanif, pw);
    if (lan && !lanif.empty()) f.line(ospf_if, lanif, pw);
    f.raw("};\n}\n");
  }
  if (bgp) {
    const std::string as = val::setting(kTag, "routing_bgp_as", as_number, "an AS number");
    const std::string nip = val::setting(kTag, "routing_bgp_neighbor_ip", val::kIpv4);
    const std::string nas =
        val::setting(kTag, "routing_bgp_neighbor_as", as_number, "an AS number");
    // A session without its own AS or its neighbour is not one the daemon
    // can read; the block is left out rather than refusing the file.
    if (!as.empty() && !nip.empty() && !nas.empty()) {
      f.raw("protocol bgp {\n");
      f.line("local as %s;", as);
      f.line("neighbor %s as %s;", nip, nas);
      f.raw("export all;\nimport all;\n}\n");
    }
  }
  if (!f.write()) return 0;
  launch_daemon({"bird", "-c", kConf});
  return 0;
}
