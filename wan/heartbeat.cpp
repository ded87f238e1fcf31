// The heartbeat WAN protocol: a DHCP address plus a periodic login through
// the bpalogin client, and the connect and disconnect events it reports.
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "wan/ppp_common.h"
#include "wan/internal.h"

namespace {

constexpr const char* kTag = "heartbeat";
constexpr const char* kConf = "/tmp/bpalogin.conf";

// The provider's regional domains and its login-server host label are
// provider values: hb_auth_domains (blank-separated) and hb_login_host.
bool is_provider_domain(std::string_view domain) {
  // An empty domain never counts as the provider's, which sends start_heartbeat on to the gateway
  // fallback.
  if (domain.empty()) return false;
  for (const auto& d : foreach_words(nvram_safe_get("hb_auth_domains")))
    if (d == domain) return true;
  return false;
}

bool server_word(std::string_view s) { return val::ipv4(s) || val::domain(s); }

}  // namespace

int start_heartbeat(int mode) {
  if (!wan_protocol().login) return 0;
  const std::string hb_ip = nvram_safe_get("hb_server_ip");
  const std::string domain = nvram_safe_get("wan_get_domain");
  qn_debug(1, "hb_server_ip[%s] wan_get_domain[%s]\n", val::escaped(hb_ip), val::escaped(domain));

  std::string server;
  std::string auth_domain;
  if (!hb_ip.empty() && hb_ip != "0.0.0.0") {
    server = hb_ip;
  } else if (is_provider_domain(domain)) {
    server = nvram_default_get("hb_login_host", "login").substr(0, 19);
    auth_domain = domain;
  } else {
    qn_loginfo(kTag, "Can't find HB server from domain! Use gateway.\n");
    server = nvram_safe_get("wan_gateway");
  }
  if (!server_word(server) || (!auth_domain.empty() && !val::domain(auth_domain))) {
    val::refuse(kTag, "hb_server_ip", "a login server address or name");
    return 0;
  }
  std::string name = auth_domain.empty() ? server : server + "." + auth_domain;
  nvram_set("hb_server_name", name.substr(0, 253));
  qn_loginfo(kTag, "Connecting to HB server [%s]\n", name);

  ConfFile f(kConf, 0600, kTag);
  f.line("username %s", nvram_safe_get("ppp_username"));
  f.line("password %s", nvram_safe_get("ppp_passwd"));
  f.line("authserver %s", server);
  if (!auth_domain.empty()) f.line("authdomain %s", auth_domain);
  f.raw("localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval 60\n"
        "maxheartbeatinterval 420\nconnectedprog hb_connect\ndisconnectedprog hb_disconnect\n");
  if (!f.write()) {
    qn_loginfo(kTag, "Can't write %s\n", kConf);
    return 0;
  }
  ppp::make_dir();
  if (sys::trusted_file("/tmp/hb_connect_success"))
    eval_va("bpalogin", "-c", kConf, "-t");
  else
    eval_va("bpalogin", "-c", kConf);
  if (!nvram_match("ppp_demand", "1") && mode != 1) start_redial();
  return 0;
}

int start_heartbeat_boot() { return start_heartbeat(0); }
int start_heartbeat_redial() { return start_heartbeat(1); }

int stop_heartbeat() {
  stop_process("bpalogin", "bpalogin");
  sys::remove("/tmp/ppp/link");
  return 0;
}

int hb_connect_main(int argc, char** argv) {
  qn_loginfo(kTag, "The user has been logged in successfully\n");
  ppp::make_dir();
  const std::string marker = argc > 2 && argv[2] != nullptr ? argv[2] : "";
  if (!val::single_line(marker) || !sys::append_file("/tmp/ppp/link", marker)) {
    std::perror("/tmp/ppp/link");
    return errno != 0 ? errno : EIO;
  }
  const std::string face = safe_get_wan_face();
  wan_done_checked(face);
  const std::string port = argc > 1 && argv[1] != nullptr ? argv[1] : "";
  const std::string peer = argc > 3 && argv[3] != nullptr ? argv[3] : "";
  const std::string addr = nvram_safe_get("wan_ipaddr");
  if (val::ifname(face) && val::port(port) && val::ipv4(peer) && val::ipv4(addr))
    eval_va("iptables", "-I", "INPUT", "-i", face, "-p", "udp", "-s", peer, "-d", addr,
            "--dport", port, "-j", "ACCEPT");
  else
    val::refuse_entry(kTag, "hb_connect", port + " " + peer, "not a port and a peer address");
  return 1;
}

int hb_disconnect_main(int argc, char** argv) {
  qn_loginfo(kTag, "The user has been logged out\n");
  // An argument of "1" leaves the WAN running. The link file is removed in both cases.
  if (argc < 2 || argv[1] == nullptr || std::string_view(argv[1]) != "1") stop_wan();
  sys::remove("/tmp/ppp/link");
  return 0;
}
