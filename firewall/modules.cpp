// The service loadfwmodules: the netfilter modules every firewall build
// relies on, loaded at the start of each build.
#include "firewall/internal.h"
#include "platform/shutils.h"

int start_loadfwmodules() {
  insmod("iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT "
         "xt_limit xt_TCPMSS xt_connbytes xt_connlimit xt_CLASSIFY xt_recent xt_conntrack "
         "xt_state xt_string xt_LOG xt_iprange xt_tcpmss xt_NETMAP compat_xtables "
         "ipt_MASQUERADE iptable_filter nf_reject_ipv4 ipt_REJECT nf_nat_h323 ipt_TRIGGER "
         "nf_nat_masquerade_ipv4 ipt_ah");
  return 0;
}
