#include "wan/ppp_common.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "wan/internal.h"

namespace ppp {

void make_dir() { sys::private_dir("/tmp/ppp", 0755); }

void link_to(std::string_view target, std::string_view link) {
  sys::place_link(target, link);
}

void link_scripts() {
  link_to(kRc, "/tmp/ppp/ip-up");
  link_to(kRc, "/tmp/ppp/ip-down");
}

void link_connect_errors() { link_to("/dev/null", "/tmp/ppp/connect-errors"); }

std::string credential(std::string_view key) { return nvram_safe_get(key).substr(0, 79); }

// The upper bound keeps the doubled value in range: INT_MAX / 120 is 17895697 minutes, which gives
// 1073741820 seconds, and twice that is 2147483640, just below INT_MAX.
long long idle_seconds(std::string_view tag) {
  // Twice the idle time is written too (an echo interval), so it stays an int.
  return val::setting_number(tag, "ppp_idletime", 0, INT_MAX / 120, 0) * 60;
}

std::string quoted(std::string_view value, char quote) {
  std::string out(1, quote);
  for (char c : value) {
    // With a single quote as `quote`, it's becomes 'it\'s' and a\b becomes 'a\\b'.
    if (c == quote || c == '\\') out += '\\';
    out += c;
  }
  out += quote;
  return out;
}

std::string word(std::string_view value) {
  // An empty value must be quoted too, since a bare empty word would vanish from the line.
  if (!value.empty() && val::chars_in(value, "._-@:/+=,%")) return std::string(value);
  return quoted(value, '\'');
}

std::string link_iface(std::string_view tag) {
  std::string sta = getSTA();
  if (!sta.empty()) return sta;
  std::string w = val::setting(tag, "wan_ifname", val::kIfname);
  return w;
}

bool write_secrets(std::string_view tag, const std::string& user, const std::string& password) {
  for (const char* path : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
    ConfFile f(path, 0600, tag);
    f.line("%s * %s *", quoted(user, '"'), quoted(password, '"'));
    // Stops at the first failure, so the PAP file may be new while the CHAP file is not; callers
    // must treat false as no usable pair.
    if (!f.write()) return false;
  }
  return true;
}

void enable_forwarding() {
  if (writeproc("/proc/sys/net/ipv4/ip_forward", "1") != 0)
    std::perror("/proc/sys/net/ipv4/ip_forward");
}

void tunnel_underlay(std::string_view tag, const std::string& iface, std::string_view gateway_key,
                     std::string_view server_name_key, WanKey server_ip) {
  std::string addr = val::setting(tag, "wan_ipaddr", val::kIpv4);
  std::string mask = val::setting(tag, "wan_netmask", val::kNetmask);
  ifconfig(iface, sys::IFF_UP_BCAST_RUN_MCAST, addr.empty() ? nullptr : addr.c_str(),
           mask.empty() ? nullptr : mask.c_str());
  dns_to_resolv();
  // Host routes are IPv4 routes: a server of another family keeps none.
  std::vector<std::string> dns;
  for (auto& s : get_dns_list())
    if (val::ipv4(s)) dns.push_back(s);
  std::string gw = val::setting(tag, gateway_key, val::kIpv4);
  for (const auto& s : dns) route_add(iface, 0, s, gw, "255.255.255.255");
  route_add(iface, 0, "0.0.0.0", gw, "0.0.0.0");
  std::string server = val::setting(tag, server_name_key, val::kServer);
  std::string ip = server.empty() ? std::string("0.0.0.0") : getIPFromName(server);
  route_del(iface, 0, "0.0.0.0", gw, "0.0.0.0");
  for (const auto& s : dns) route_del(iface, 0, s, gw, "255.255.255.255");
  wan_state_set(server_ip, ip);
  if (gw != "0.0.0.0") route_add(iface, 0, ip, gw, "255.255.255.255");
}

int pid_value(std::string_view text) {
  // kill() takes 0 as the caller's own process group and 1 is init, so both are refused; trimming
  // lets a file's trailing newline pass.
  auto n = val::number(trim(text), 2, INT_MAX);
  return n ? static_cast<int>(*n) : 0;
}

}  // namespace ppp
