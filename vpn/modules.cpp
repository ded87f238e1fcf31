// The service vpn_modules: the connection-tracking and translation helpers
// that let PPTP (GRE) pass through the router's address translation. The
// filter writer of a build starts it again when pptp_pass changed.
#include <string>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "vpn/vpn.h"

const char* vpn_modules_deps() { return "pptp_pass"; }

int stop_vpn_modules() {
  rmmod("nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre nf_conntrack_proto_gre ip_nat_pptp "
        "ip_nat_proto_gre ip_conntrack_pptp ip_conntrack_proto_gre");
  qn_loginfo("vpn modules", "vpn modules successfully unloaded\n");
  nvram_delstates("pptp_pass");
  return 0;
}

int start_vpn_modules() {
  stop_vpn_modules();
  if (!nvram_matchi("pptp_pass", 1)) return 0;
  // Each kernel generation names the helpers differently; whichever name
  // this kernel lacks simply fails to load.
  const char* const steps[][2] = {
      {"nf_conntrack_proto_gre ip_conntrack_proto_gre", "nf_conntrack_proto_gre"},
      {"nf_nat_proto_gre ip_nat_proto_gre", "nf_nat_proto_gre"},
      {"nf_conntrack_pptp ip_conntrack_pptp", "nf_conntrack_pptp"},
      {"nf_nat_pptp ip_nat_pptp", "nf_nat_pptp"},
  };
  for (const auto& s : steps) {
    insmod(s[0]);
    qn_loginfo("vpn modules", "%s successfully loaded\n", std::string(s[1]));
  }
  return 0;
}
