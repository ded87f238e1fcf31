// The DHCP client of the WAN (and of the television VLAN): its launch, its
// stop and the events it reports through /tmp/udhcpc and /tmp/udhcpc_tv.
//
// The lease comes from a DHCP server on the Internet. Every value of the
// event environment passes the state-key writer (wan/state.cpp) or a check
// before it reaches a key, a command word or a file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "firewall/firewall.h"
#include "firewall/stop.h"
#include "platform/conffile.h"
#include "platform/inet.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "wan/ppp.h"
#include "wan/internal.h"
#include "wireless/wland.h"

namespace {

// Launches and stops the WAN's DHCP client and applies what it reports. The client runs a script
// for each event; that script leads back to udhcpc_main(), which reads the lease from environment
// variables and picks deconfig(), dhcpc_bound() or update(). The lease is kept in the WAN state
// keys, and a bound event reconfigures the link only when one of the counted keys changed, then
// carries on with what the WAN protocol needs: a login, a tunnel or nothing more. The key
// dhcpc_done is cleared while a lease is being applied and set afterwards. The television VLAN has
// its own smaller handler.
constexpr const char* kTag = "udhcpc";
constexpr const char* kPidFile = "/var/run/udhcpc.pid";
constexpr const char* kScript = "/tmp/udhcpc";

// An event variable without its trailing newline; "" when unset.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return "";
  std::string s(v);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}
// Tells an unset variable from an empty one, which env() cannot. update() needs the difference: an
// unset variable leaves its key alone, an empty one is written.
bool env_present(const char* name) { return std::getenv(name) != nullptr; }

// A name starting with "-" is refused because ifconfig and similar tools would take it for an
// option. Unset and refused both give "", so callers must test for it before they touch an
// interface.
std::string event_ifname() {
  std::string i = env("interface");
  if (i.empty() || (val::ifname(i) && i.front() != '-')) return i;
  val::refuse_entry(kTag, "interface", i, val::kIfname);
  return "";
}

// Two digits for each byte: "AB1" becomes "414231". The unsigned char matters, as a negative char
// would print with more than two digits.
std::string hex_upper(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::sprintf("%02X", c);
  return out;
}

// Deletes the rule before appending it, so that repeated starts leave one copy. On the first start
// there is nothing to delete and that failure is ignored.
void mark_rule(const char* tool, const std::vector<std::string>& rule) {
  for (const char* op : {"-D", "-A"}) {
    std::vector<std::string> argv = {tool, "-t", "mangle", op};
    argv.insert(argv.end(), rule.begin(), rule.end());
    eval(argv);
  }
}

// Sets the priority in the VLAN tag. The map sends packet priority 0 out as 6 and priority 1 as 0.
// The rules mark traffic of the interface and class it 0:1, which is priority 1 and so tag 0;
// frames that do not pass these rules keep priority 0 and leave with 6.
void priority_marking(std::string_view ifname) {
  const std::string i(ifname);
  eval_va("vconfig", "set_egress_map", i, "0", "6");
  eval_va("vconfig", "set_egress_map", i, "1", "0");
  insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter "
         "ip6table_mangle xt_DSCP xt_CLASSIFY");
  const std::vector<std::vector<std::string>> rules = {
      {"PREROUTING", "-i", i, "-j", "MARK", "--set-mark", "0x100000"},
      {"POSTROUTING", "-o", i, "-j", "MARK", "--set-mark", "0x100000"},
      {"POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY", "--set-class", "0:1"},
  };
  for (const auto& r : rules) mark_rule("iptables", r);
  for (const auto& r : rules)
    if (nvram_match("ipv6_enable", "1")) mark_rule("ip6tables", r);
  // Puts DHCPv6 requests (UDP port 547) back to priority 0, hence tag 6. CLASSIFY does not end the
  // chain and the last match counts, so this rule has to be appended after the general ones.
  if (nvram_match("ipv6_enable", "1"))
    mark_rule("ip6tables", {"POSTROUTING", "-o", i, "-p", "udp", "--dport", "547", "-j",
                            "CLASSIFY", "--set-class", "0:0"});
}

// The classless static routes of the lease, as the client reports them
// ("<net>/<len> <gateway> ..."), into the route list file that
// /etc/cidrroute.sh installs: the lease's interface first, then one pair
// a line. Only address pairs are written. A lease without routes leaves
// no list, since set_routes installs whatever list it finds again, and an
// earlier lease's routes (a default route among them) would outlive it.
void write_route_list(const char* path, std::string_view ifname) {
  // The standard variable goes first; the Microsoft one is read only when that is empty.
  std::string routes = env("staticroutes");
  if (routes.empty()) routes = env("msstaticroutes");
  if (!val::single_line(routes)) {
    val::refuse_entry(kTag, "staticroutes", routes, "not one line");
    routes.clear();
  }
  auto words = foreach_words(routes);
  std::string list;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    if (!val::ipv4_net(words[i]) || !val::ipv4(words[i + 1])) {
      val::refuse_entry(kTag, "staticroutes", words[i] + " " + words[i + 1], "not a route");
      continue;
    }
    list += words[i] + " " + words[i + 1] + "\n";
  }
  if (list.empty()) {
    sys::remove(path);
    return;
  }
  ConfFile f(path, 0644, kTag);
  if (!ifname.empty()) f.line("interface %s", ifname);
  f.raw(list);
  f.write();
}

void cidrroute(const char* path) { sysprintf("/etc/cidrroute.sh %s", path); }

// Text that is not a number, is negative or lies above 2147483647 counts as a lease of 0 seconds.
long long lease_seconds(std::string_view lease) {
  auto n = val::number(lease, 0, 0x7fffffff);
  return n ? *n : 0;
}

// True when the protocol runs over a port with an address of its own and that address comes from
// DHCP. The lease then belongs to the carrier link, not to the WAN connection as a whole.
bool tunnel_over_dhcp(const wanproto::Proto& proto) {
  return proto.port_address() && nvram_match(proto.port_dhcp, "1");
}

// Gives each IPv4 name server a host route through the lease's gateway, so that the tunnel
// server's name can be looked up before the tunnel is up.
void dns_host_routes(std::string_view ifname, std::string_view gateway) {
  for (const auto& server : get_dns_list())
    if (val::ipv4(server)) route_add(ifname, 0, server, gateway, "255.255.255.255");
}

// Keeps the gateway of the carrier link under a second key, from which the route to the tunnel
// server is taken. An unset gateway clears the copy too, so no earlier lease's gateway stays in
// it.
void keep_gateway_buf() {
  if (nvram_get("wan_gateway").has_value())
    wan_state_set(WanKey::wan_gateway_buf, nvram_safe_get("wan_gateway"));
  else
    wan_state_unset(WanKey::wan_gateway_buf);
}

void resolve_server(const char* name_key, WanKey ip_key) {
  const std::string ip = getIPFromName(nvram_safe_get(name_key));
  if (ip != "0.0.0.0") wan_state_set(ip_key, ip);
}

// For protocols that log in after the lease. The old default routes go before the new one is
// added, and the login starts last because it needs the route, the name servers and the firewall.
void bound_heartbeat(std::string_view ifname) {
  flush_default_routes(ifname);
  route_add(ifname, 0, "0.0.0.0", nvram_safe_get("wan_gateway"), "0.0.0.0");
  dns_to_resolv();
  start_firewall();
  stop_wland();
  start_wland();
  start_heartbeat_boot();
}

void bound_pptp(std::string_view ifname) {
  const std::string gw = nvram_safe_get("wan_gateway");
  dns_to_resolv();
  dns_host_routes(ifname, gw);
  route_add(ifname, 0, "0.0.0.0", gw, "0.0.0.0");
  // Must come before the routes below, which read the copy. The server address is likewise read
  // only after the lookup has had its chance to replace it.
  keep_gateway_buf();
  resolve_server("pptp_server_name", WanKey::pptp_server_ip);
  const std::string server = nvram_safe_get("pptp_server_ip");
  const std::string mask = nvram_safe_get("wan_netmask");
  if (gw == "0.0.0.0" || mask == "0.0.0.0")
    route_add(ifname, 0, server, nvram_safe_get("wan_gateway_buf"), "255.255.255.255");
  else
    route_add(ifname, 0, server, gw, mask);
}

// Prepares the carrier link and then starts the tunnel. The server gets a host route of its own
// through the carrier's gateway; otherwise, once the tunnel takes the default route, the tunnel's
// own packets would be sent into it.
void bound_l2tp(std::string_view ifname) {
  const std::string gw = nvram_safe_get("wan_gateway");
  dns_to_resolv();
  dns_host_routes(ifname, gw);
  keep_gateway_buf();
  resolve_server("l2tp_server_name", WanKey::l2tp_server_ip);
  route_del(ifname, 0, gw, "", "255.255.255.255");
  route_add(ifname, 0, nvram_safe_get("l2tp_server_ip"), nvram_safe_get("wan_gateway_buf"),
            "255.255.255.255");
  start_firewall();
  start_l2tp_boot();
}

// The client has no lease: at its start or after losing one. The interface stays up without an
// address, as the client still has to send and receive on it.
int deconfig() {
  const std::string ifname = event_ifname();
  if (!ifname.empty()) ifconfig(ifname, sys::IFF_UP_BCAST_RUN_MCAST, "0.0.0.0", nullptr);
  write_lease_expiry(0);
  wan_state_set(WanKey::wan_ipaddr, "0.0.0.0");
  wan_state_set(WanKey::wan_netmask, "0.0.0.0");
  wan_state_set(WanKey::wan_gateway, "0.0.0.0");
  wan_state_set(WanKey::wan_get_dns, "");
  wan_state_set(WanKey::wan_lease, "0");
  sys::remove("/tmp/get_lease_time");
  sys::remove("/tmp/lease_time");
  // The routes of the lease end with it.
  sys::remove("/tmp/udhcpstaticroutes");
  return 0;
}

// Refreshes the keys from the variables the event carries, without touching the interface, the
// routes or the firewall. The expiry is rewritten even when no key changed, because an extended
// lease can be of the same length.
int update() {
  struct Var {
    const char* env;
    WanKey key;
  };
  static constexpr Var kVars[] = {
      {"ip", WanKey::wan_ipaddr},       {"subnet", WanKey::wan_netmask},
      {"router", WanKey::wan_gateway},  {"dns", WanKey::wan_get_dns},
      {"domain", WanKey::wan_get_domain}, {"lease", WanKey::wan_lease},
  };
  int changed = 0;
  for (const auto& v : kVars)
    if (env_present(v.env) && wan_state_set(v.key, env(v.env))) ++changed;
  if (env_present("lease")) write_lease_expiry(lease_seconds(env("lease")));
  if (changed > 0) set_host_domain_name();
  return 0;
}

}  // namespace

// Builds the command line without starting anything. An empty pidfile means the WAN's own client,
// which alone gets the address request and the host name.
std::vector<std::string> dhcpc_argv(std::string_view ifname, std::string_view pidfile,
                                    std::string_view script) {
  const std::string hostname = val::setting(kTag, "wan_hostname", val::kLine);
  const std::string vendor = val::setting(kTag, "dhcpc_vendorclass", val::kLine);
  const std::string userclass = val::setting(kTag, "dhcp_userclass", val::kLine);
  const std::string auth = val::setting(kTag, "dhcp_authentication", val::kLine);
  const std::string clientid = val::setting(kTag, "dhcp_clientid", val::kLine);
  const std::string requestip = val::setting(kTag, "dhcpc_requestip", val::kIpv4);
  const bool primary = pidfile.empty();
  const std::string pid(primary ? kPidFile : pidfile);
  const std::string scr(script.empty() ? kScript : script);
  const bool dhcp_auth = wan_protocol().dhcp_auth;

  std::vector<std::string> argv = {"udhcpc", "-i", std::string(ifname), "-p", pid, "-s", scr,
                                   "-O", "routes", "-O", "msstaticroutes", "-O",
                                   "staticroutes"};
  auto add = [&](const char* opt, const std::string& value) {
    argv.emplace_back(opt);
    argv.push_back(value);
  };
  // The numbers after -x are DHCP options in hexadecimal: 0x5a is 90 (authentication), 0x3d is 61
  // (client identifier) and 0x4d is 77 (user class). The first two values go in as they are set,
  // while the user class is text and is converted: "AB1" becomes "0x4d:414231".
  if (dhcp_auth) {
    if (!auth.empty()) add("-x", "0x5a:" + auth);
    if (!clientid.empty()) add("-x", "0x3d:" + clientid);
    if (!vendor.empty()) add("-V", vendor);
    if (!userclass.empty()) add("-x", "0x4d:" + hex_upper(userclass));
  }
  if (primary) {
    // Left out with dhcp_auth, where the block above has already added the vendor class.
    if (!dhcp_auth && !vendor.empty()) add("-V", vendor);
    if (!requestip.empty()) add("-r", requestip);
    // The limit covers the whole argument. "hostname:" takes 9 of the 127 characters, so 118 are
    // left for the name.
    if (!hostname.empty()) add("-x", ("hostname:" + hostname).substr(0, 127));
  }
  return argv;
}

void start_dhcpc(std::string_view ifname, std::string_view pidfile, std::string_view script) {
  if (!val::ifname(ifname)) {
    val::refuse_entry(kTag, "interface", ifname, val::kIfname);
    return;
  }
  auto argv = dhcpc_argv(ifname, pidfile, script);
  sys::place_link("/sbin/rc", kScript);
  // Empties the lease keys so that the next bound event counts as a change. With the old values in
  // place, a new client that got the same lease would find nothing changed and dhcpc_bound() would
  // return before setting up the interface.
  for (WanKey k : {WanKey::wan_get_dns, WanKey::wan_gateway, WanKey::wan_ipaddr,
                   WanKey::wan_netmask, WanKey::wan_get_domain})
    wan_state_set(k, "");
  stop_process("udhcpc", "DHCP client");
  if (nvram_match("wan_priority", "1") && isvlan(ifname)) priority_marking(ifname);
  pid_t pid = 0;
  log_evalpid(argv, nullptr, 0, &pid);
}

// A missing pid file means there is nothing to stop and counts as success; a file without a usable
// number gives -1.
int stop_dhcpc() {
  auto text = sys::read_file(kPidFile);
  if (!text) return 0;
  auto first = split_lines(*text);
  // The lower bound matters: kill() takes 0 as the caller's whole process group, and 1 is init.
  auto pid = val::number(first.empty() ? "" : trim(first[0]), 2, 4194304);
  if (!pid) {
    qn_loginfo(kTag, "%s holds no process number, nothing stopped\n", kPidFile);
    return -1;
  }
  qn_loginfo(kTag, "udhcp client process successfully stopped\n");
  return sys::kill(static_cast<pid_t>(*pid), SIGTERM) ? 0 : -1;
}

// Stores the moment the lease ends on the clock of wan_uptime(), not the time of day: 3600 seconds
// at an uptime of 500 gives 4100. A reader has to compare it with the same clock.
void write_lease_expiry(long long seconds) {
  if (!sys::write_file("/tmp/udhcpc.expires", fmt::sprintf("%lld", wan_uptime() + seconds)))
    std::perror("/tmp/udhcpc.expires");
}

// Applies a new or renewed lease. It first stores the values and counts the changes, and
// reconfigures the link only if there were some.
int dhcpc_bound() {
  const std::string ifname = event_ifname();
  const wanproto::Proto& proto = wan_protocol();
  const bool tunnel = tunnel_over_dhcp(proto);
  if (proto.pairing) stop_process("ipheth-loop", "IPhone Pairing Daemon");
  write_route_list("/tmp/udhcpstaticroutes", ifname);
  cidrroute("/tmp/udhcpstaticroutes");

  int changed = 0;
  // The values are cleaned here, and not just when they are stored, because with a tunnel they go
  // to ifconfig directly.
  const std::string ip = wan_state_clean(WanKey::wan_ipaddr, env("ip"));
  const std::string mask = wan_state_clean(WanKey::wan_netmask, env("subnet"));
  // The order inside each condition matters. The address is stored in both cases but counts only
  // without a tunnel; the netmask is not even stored with one, since && stops at !tunnel.
  if (wan_state_set(WanKey::wan_ipaddr, ip) && !tunnel) ++changed;
  if (!tunnel && wan_state_set(WanKey::wan_netmask, mask)) ++changed;
  if (wan_state_set(WanKey::wan_gateway, env("router"))) ++changed;
  wan_state_set(WanKey::wan_get_dns, env("dns"));
  if (wan_state_set(WanKey::wan_get_domain, env("domain"))) ++changed;
  const long long lease = lease_seconds(env("lease"));
  wan_state_set(WanKey::wan_lease, std::to_string(lease));
  write_lease_expiry(lease);
  // A renewal that changes nothing leaves the applied lease, and the
  // handshake that says so, as they are.
  if (changed == 0) return 0;

  // From here until the key is set again, its absence shows that the lease is still being applied.
  // It is therefore set last, after the protocol's own steps.
  wan_state_unset(WanKey::dhcpc_done);
  stop_firewall();
  const std::string addr = tunnel ? ip : nvram_safe_get("wan_ipaddr");
  const std::string nm = tunnel ? mask : nvram_safe_get("wan_netmask");
  if (!ifname.empty()) ifconfig(ifname, sys::IFF_UP_BCAST_RUN_MCAST, addr.c_str(), nm.c_str());

  if (proto.login) {
    bound_heartbeat(ifname);
  } else if (proto.start == wanproto::Start::Pptp && tunnel) {
    bound_pptp(ifname);
  } else if (proto.start == wanproto::Start::L2tp && tunnel) {
    bound_l2tp(ifname);
  } else if (proto.start == wanproto::Start::PppoeDual && tunnel) {
    dns_to_resolv();
    start_firewall();
    start_pppoe_dual_link(0);
  } else {
    wan_done_checked(ifname);
  }
  wan_state_set(WanKey::dhcpc_done, "1");
  return 0;
}

// Matches the event by substring, and gives 22 for a missing or unknown one. The mbim event brings
// no lease: it finishes the WAN on the interface from the settings.
int udhcpc_main(int argc, char** argv) {
  if (check_action() != 0) return -1;
  if (argc < 2 || argv[1] == nullptr) return 22;
  const std::string_view ev = argv[1];
  if (ev.find("deconfig") != ev.npos) return deconfig();
  if (ev.find("bound") != ev.npos) return dhcpc_bound();
  if (ev.find("renew") != ev.npos) {
    dhcpc_bound();
    return 0;
  }
  if (ev.find("update") != ev.npos) return update();
  if (ev.find("mbim") != ev.npos) {
    stop_firewall();
    wan_done_checked(val::setting(kTag, "wan_ifname", val::kIfname));
    wan_state_set(WanKey::dhcpc_done, "1");
    return 0;
  }
  return 22;
}

// Handles the television VLAN on its own: of the state keys only tvnicaddr is written, so its
// lease cannot disturb that of the WAN. Bound, renew and update are treated alike, and each
// applies the whole lease again.
int udhcpc_tv_main(int argc, char** argv) {
  if (check_action() != 0) return -1;
  if (argc < 2 || argv[1] == nullptr) return 22;
  const std::string_view ev = argv[1];
  if (ev.find("deconfig") != ev.npos) {
    sys::remove("/tmp/tvrouting");
    return 0;
  }
  if (ev.find("bound") == ev.npos && ev.find("renew") == ev.npos &&
      ev.find("update") == ev.npos)
    return 22;
  const std::string ifname = event_ifname();
  const std::string ip = env("ip");
  const std::string mask = env("subnet");
  in_addr a{}, m{};
  // Unlike the WAN's handler, this one needs the interface, address and netmask together and
  // applies nothing if one is missing or invalid.
  if (ifname.empty() || !val::ipv4(ip) || !val::netmask(mask) || !inet_from_text(ip, &a) ||
      !inet_from_text(mask, &m)) {
    val::refuse_entry("udhcpc_tv", "lease", ifname + " " + ip + "/" + mask,
                      "not an interface, address and netmask");
    return 0;
  }
  const std::string bcast = inet_to_text(inet_bcastaddr_of(inet_netaddr_of(a, m), m));
  wan_state_set(WanKey::tvnicaddr, ip);
  eval_va("ifconfig", ifname, ip, "netmask", mask, "broadcast", bcast, "multicast");
  // Follows ifconfig because a route's gateway can be reached only once the interface has its
  // address.
  write_route_list("/tmp/tvrouting", ifname);
  cidrroute("/tmp/tvrouting");
  return 0;
}
