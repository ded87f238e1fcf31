// The OLSR mesh routing daemon, run when the router works in OLSR mode.
#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "daemons/launch.h"
#include "lan/ipv6.h"
#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"

namespace {

constexpr const char* kTag = "olsrd";
constexpr const char* kConf = "/tmp/olsrd.conf";

// The gateway-check plug-in pings these public resolvers to see whether
// the uplink works.
constexpr const char* kPingTargets[] = {"8.8.8.8", "9.9.9.9", "1.1.1.1"};

// A timing value: a decimal number, possibly with a fraction ("2.0").
bool decimal(std::string_view s) {
  // Empty text is no number, so a caller can treat an unset value and a malformed one alike.
  if (s.empty() || s.size() > 16) return false;
  bool dot = false;
  bool digit = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !dot) {
      // A second dot falls through to the refusal below: "2.0" passes, "1.2.3" does not, nor does
      // a sign as in "-1".
      dot = true;
    } else {
      return false;
    }
  }
  // A lone "." has no digit and is refused, while "5." and ".5" pass.
  return digit;
}

// One "Interface" block from an entry of olsrd_interfaces; false (and
// logged) when a field is not what the daemon reads.
bool interface_block(ConfFile& f, const std::string& entry) {
  std::vector<std::string> fld;
  for (int i = 0; i < 10; ++i) fld.push_back(getentrybyidx(entry, i));
  if (!val::ifname(fld[0])) {
    val::refuse_entry(kTag, "olsrd_interfaces", entry, val::kIfname);
    return false;
  }
  for (int i = 1; i < 10; ++i) {
    if (!decimal(fld[i])) {
      val::refuse_entry(kTag, "olsrd_interfaces", entry, "a field is not a number");
      return false;
    }
  }
  f.line("Interface \"%s\"", fld[0]);
  f.raw("{\n");
  f.line("\tHelloInterval\t%s", fld[1]);
  f.line("\tHelloValidityTime\t%s", fld[2]);
  f.line("\tTcInterval\t%s", fld[3]);
  f.line("\tTcValidityTime\t%s", fld[4]);
  f.line("\tMidInterval\t%s", fld[5]);
  f.line("\tMidValidityTime\t%s", fld[6]);
  f.line("\tHnaInterval\t%s", fld[7]);
  f.line("\tHnaValidityTime\t%s", fld[8]);
  f.line("\tLinkQualityMult\tdefault\t%s", fld[9]);
  f.raw("}\n");
  return true;
}

// "Hna4" entries: pairs of address and mask, one pair a line. Anything
// else would be read as configuration of its own.
std::string hna_lines(const std::string& text) {
  std::string out;
  const auto list = foreach_words(text);
  for (size_t i = 0; i + 1 < list.size(); i += 2) {
    if (val::ipv4(list[i]) && val::netmask(list[i + 1])) {
      out += list[i] + " " + list[i + 1] + "\n";
    } else {
      val::refuse_entry(kTag, "olsrd_hna", list[i] + " " + list[i + 1],
                        "not an address and a netmask");
    }
  }
  if (list.size() % 2 != 0) {
    val::refuse_entry(kTag, "olsrd_hna", list.back(), "no netmask");
  }
  return out;
}

}  // namespace

int stop_olsrd() { return stop_process("olsrd", "daemon"); }

int start_olsrd() {
  if (!nvram_match("wk_mode", "olsr")) return 0;
  stop_olsrd();
  insmod("ipip");

  const std::string lanip = val::setting(kTag, "lan_ipaddr", val::kIpv4);
  std::string lannet = "0.0.0.0";
  if (!lanip.empty()) lannet = lanip.substr(0, lanip.rfind('.')) + ".0";

  ConfFile f(kConf, 0644, kTag);
  f.forbid("\"");
  const std::string custom = nvram_safe_get("olsrd_conf");
  if (!custom.empty()) {
    // The operator's own complete configuration.
    f.verbatim(custom);
  } else {
    f.raw("DebugLevel\t0\nIpVersion\t4\nAllowNoInt\tyes\n");
    for (auto [fmt, key] : {std::pair{"Pollrate\t%s", "olsrd_pollsize"},
                            std::pair{"TcRedundancy\t%s", "olsrd_redundancy"},
                            std::pair{"MprCoverage\t%s", "olsrd_coverage"}}) {
      const std::string v = val::setting(kTag, key, decimal, "a number");
      if (!v.empty()) f.line(fmt, v);
    }
    if (!lanip.empty()) f.line("MainIp %s", lanip);
    if (nvram_matchi("olsrd_smartgw", 1)) {
      nvram_seti("ipv6_enable", 1);
      start_ipv6();
      f.raw(
          "RtTable auto\nRtTableDefault auto\nRtTableTunnel auto\nRtTablePriority auto\n"
          "RtTableDefaultOlsrPriority auto\nRtTableTunnelPriority auto\n"
          "RtTableDefaultPriority auto\nSmartGateway yes\nSmartGatewayAllowNAT yes\n"
          "SmartGatewayUplink \"both\"\nSmartGatewayUplinkNAT yes\nSmartGatewaySpeed 128 1024\n");
    } else {
      f.raw("SmartGateway no\n");
    }
    for (auto [fmt, key] : {std::pair{"LinkQualityFishEye\t%s", "olsrd_lqfisheye"},
                            std::pair{"LinkQualityAging\t%s", "olsrd_lqaging"}}) {
      const std::string v = val::setting(kTag, key, decimal, "a number");
      if (!v.empty()) f.line(fmt, v);
    }
    f.raw("LinkQualityAlgorithm    \"etx_ff\"\n");
    const bool hysteresis = nvram_matchi("olsrd_hysteresis", 1);
    f.line("UseHysteresis\t%s", hysteresis ? "yes" : "no");
    if (nvram_matchi("olsrd_hysteresis", 0)) {
      const std::string lvl = val::setting(kTag, "olsrd_lqlevel", decimal, "a number");
      if (!lvl.empty()) f.line("LinkQualityLevel\t%s", lvl);
    } else {
      f.raw("LinkQualityLevel\t0\n");
    }
    f.raw("LoadPlugin \"olsrd_dyn_gw.so\"\n{\n");
    for (const char* ip : kPingTargets) f.line("\tPlParam \"ping\"\t\"%s\"", ip);
    f.raw("}\n");
    f.raw("LoadPlugin \"olsrd_httpinfo.so\"\n{\n\tPlParam \"port\"\t\"8080\"\n"
          "\tPlParam \"Host\"\t\"127.0.0.1\"\n");
    f.line("\tPlParam \"Net\"\t\"%s 255.255.255.0\"", lannet);
    f.raw("}\n");
    f.raw("IpcConnect\n{\n\tMaxConnections\t1\n\tHost\t127.0.0.1\n");
    f.line("\tNet\t%s 255.255.255.0", lannet);
    f.raw("}\n");
    for (const auto& e : foreach_words(nvram_safe_get("olsrd_interfaces"))) {
      interface_block(f, e);
    }
    const std::string hna = nvram_safe_get("olsrd_hna");
    if (!hna.empty()) {
      const std::string lines = hna_lines(hna);
      if (!lines.empty()) {
        f.raw("Hna4{\n");
        f.raw(lines);
        f.raw("}\n");
      }
    }
  }
  // A file that cannot be written leaves the daemon unstarted: it would
  // run on whatever stale file is there.
  if (!f.write()) return 0;
  launch_daemon({"olsrd"});
  return 0;
}
