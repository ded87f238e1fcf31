// The forwarding fast path and the module sets of the firewall.
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "firewall/stop.h"

namespace {

// Loaded in this order; removed in the reverse one.
constexpr const char* kEngineRemoveOrder = "fast-classifier shortcut-fe-ipv6 shortcut-fe";

}  // namespace

int start_sfe() {
  if (nvram_match("sfe", "1")) {
    insmod("shortcut-fe");
    insmod("shortcut-fe-ipv6");
    insmod("fast-classifier");
    sysprintf("echo 1 > /sys/fast_classifier/skip_to_bridge_ingress");
    qn_loginfo("sfe", "shortcut forwarding engine successfully started\n");
  } else if (nvram_match("sfe", "2")) {
    rmmod(kEngineRemoveOrder);
    writeproc("/proc/ctf", "1");
    qn_loginfo("ctf", "fast path forwarding successfully started\n");
  } else {
    rmmod(kEngineRemoveOrder);
    writeproc("/proc/ctf", "0");
  }
  return 0;
}

int stop_sfe() {
  rmmod(kEngineRemoveOrder);
  writeproc("/proc/ctf", "0");
  qn_loginfo("sfe", "shortcut forwarding engine successfully stopped\n");
  return 0;
}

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

int start_loadfwmodules() {
  insmod("iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT "
         "xt_limit xt_TCPMSS xt_connbytes xt_connlimit xt_CLASSIFY xt_recent xt_conntrack "
         "xt_state xt_string xt_LOG xt_iprange xt_tcpmss xt_NETMAP compat_xtables "
         "ipt_MASQUERADE iptable_filter nf_reject_ipv4 ipt_REJECT nf_nat_h323 ipt_TRIGGER "
         "nf_nat_masquerade_ipv4 ipt_ah");
  return 0;
}
