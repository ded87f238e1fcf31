// The IPv6 kernel modules and router-advertisement acceptance (service
// ipv6). The mesh routing daemon turns them on as well, without the LAN
// bring-up.
#include "lan/ipv6.h"

#include <fmt/format.h>

#include <string>

#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace {

constexpr const char* kIpv6Load =
    "ipv6 tunnel4 ip_tunnel sit xfrm_algo esp6 ah6 mip6 tunnel6 ip6_tunnel xfrm6_mode_beet "
    "xfrm6_mode_ro xfrm6_mode_transport xfrm6_mode_tunnel xfrm6_tunnel xfrm_ipcomp ipcomp6";
constexpr const char* kIpv6Unload =
    "ipcomp6 xfrm6_tunnel xfrm6_mode_tunnel xfrm6_mode_transport xfrm6_mode_ro "
    "xfrm6_mode_beet ip6_tunnel tunnel6 mip6 ah6 esp6 ipv6";

// Router advertisements are accepted (2) or not (1) on the upstream
// interface: the LAN bridge without a WAN, else the WAN.
void accept_ra(const char* value) {
  const std::string up = wan_protocol().off() ? nvram_safe_get("lan_ifname") : safe_get_wan_face();
  if (!val::ifname(up)) return;
  writeproc(fmt::format("/proc/sys/net/ipv6/conf/{}/accept_ra", up), value);
}

}  // namespace

int start_ipv6() {
  if (nvram_match("ipv6_enable", "0")) return 0;
  insmod(kIpv6Load);
  accept_ra("2");
  qn_loginfo("ipv6", "successfully started\n");
  return 0;
}

int stop_ipv6() {
  rmmod(kIpv6Unload);
  accept_ra("1");
  qn_loginfo("ipv6", "successfully stopped\n");
  return 0;
}
