// The WAN query tools scripts use, and the pppoecd pid hand-over.
#include <cstdio>
#include <string>

#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "wan/internal.h"

int checkwanip_main(int, char**) {
  const wanproto::Proto& kind = wan_protocol();
  const bool up = check_wan_link(0) != 0;
  std::string ip;
  if (kind.tunnel())
    ip = nvram_safe_get(up ? kind.tunnel_ip : "wan_ipaddr");
  else if (kind.address_needs_link)
    ip = up ? nvram_safe_get("wan_ipaddr") : "0.0.0.0";
  else if (kind.off())
    ip = "0.0.0.0";
  else
    ip = nvram_safe_get("wan_ipaddr");
  if (ip == "0.0.0.0" || !val::ipv4(ip)) return -1;
  std::printf("%s\n", ip.c_str());
  return 0;
}

int get_wanface_main(int, char**) {
  std::fputs(safe_get_wan_face().c_str(), stdout);
  return 0;
}

int get_wanip_main(int, char**) {
  std::fputs(get_wan_ipaddr().c_str(), stdout);
  return 0;
}

int set_pppoepid_main(int argc, char** argv) {
  if (argc < 3 || argv[1] == nullptr || argv[2] == nullptr) return 22;
  // The index becomes the suffix of the key: arguments 1 and 2310 store pppoe_pid1=2310. A refused
  // argument leaves both keys as they were.
  auto index = val::number(argv[1], 0, 1);
  auto pid = val::number(argv[2], 2, 4194304);
  if (!index || !pid) {
    val::refuse_entry("pppoecd", "set-pppoepid", std::string(argv[1]) + " " + argv[2],
                      "not a connection index and a process number");
    return 22;
  }
  nvram_set(fmt::sprintf("pppoe_pid%d", *index), std::to_string(*pid));
  return 0;
}
