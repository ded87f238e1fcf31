// The L2TP link: xl2tpd, which runs pppd itself with the options written
// here, over a static or a DHCP-addressed interface.
#include <string>

#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/pppmodules.h"
#include "wan/ppp_common.h"

namespace {

constexpr const char* kTag = "l2tp";
constexpr const char* kConf = "/tmp/xl2tpd/xl2tpd.conf";
constexpr const char* kOptions = "/tmp/ppp/options.l2tp";
constexpr const char* kControl = "/var/run/xl2tpd/l2tp-control";

// Anything that does not match 0 counts as yes.
const char* yes_no(const char* key) { return nvram_matchi(key, 0) ? "no" : "yes"; }

bool write_xl2tpd_conf(const std::string& server, const std::string& user) {
  // xl2tpd ends a line at ';' (the rest is a comment), so a value holding
  // one would be cut short.
  ConfFile f(kConf, 0644, "xl2tpd");
  f.forbid(";");
  f.raw("[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\n"
        "debug state = no\ndebug tunnel = no\n");
  // Keys of a section without its head would land in [global], which the
  // daemon refuses: no usable server name, no section.
  if (!server.empty()) {
    f.line("[lac %s]", server);
    f.line("lns = %s", val::setting(kTag, "l2tp_server_ip", val::kServer));
    f.line("require chap = %s", yes_no("l2tp_req_chap"));
    f.line("refuse pap = %s", yes_no("l2tp_ref_pap"));
    f.raw("redial = yes\nredial timeout = 15\n");
    f.line("require authentication = %s", yes_no("l2tp_req_auth"));
    f.line("name = %s", user);
    f.raw("pppoptfile = /tmp/ppp/options.l2tp\nlength bit = yes\n");
  }
  return f.write();
}

bool write_l2tp_options(const std::string& user, bool demand) {
  ConfFile f(kOptions, 0600, "pppd");
  f.dialect(kFirmwarePppd);
  if (nvram_matchi("mtu_enable", 1)) {
    long long mtu = val::setting_number(kTag, "wan_mtu", ppp::kMtuMin, ppp::kMtuMax, 0);
    if (mtu > 0) f.line("mtu %d\nmru %d", mtu, mtu);
  }
  f.raw("defaultroute\nusepeerdns\n");
  f.line("user %s", ppp::quoted(user, '\''));
  if (demand) {
    f.line("idle %d", ppp::idle_seconds(kTag));
    f.raw("ipcp-accept-remote\nipcp-accept-local\nnoipdefault\nconnect true\nktune\n");
  }
  f.raw("default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\n");
  f.raw(nvram_matchi("l2tp_encrypt", 0) ? "nomppe\nnoccp\n"
                                        : "mppe required,stateless\nrequire-mschap-v2\n");
  f.raw("novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\n"
        "lcp-echo-adaptive\nlock\nnoauth\n");
  if (nvram_matchi("ipv6_enable", 1)) f.raw("+ipv6\n");
  return f.write();
}

// What the stop ends besides the route to the server: the link marker
// and the daemons.
void stop_l2tp_daemons() {
  sys::remove("/tmp/ppp/link");
  stop_process("pppd", "daemon");
  stop_process("xl2tpd", "daemon");
  stop_process("listen", "connectivity listener");
}

}  // namespace

bool l2tp_connect_request(std::string_view server) {
  // The control pipe takes one command per line, so only an address or domain name may go into it.
  // False means either a refused name or a failed write.
  if (!val::ipv4(server) && !val::domain(server)) return false;
  return sys::write_fifo(kControl, fmt::sprintf("c %s\n", server));
}

int start_l2tp_link(int mode) {
  std::string iface = ppp::link_iface(kTag);
  stop_pppoe();
  stop_pptp();
  // Over DHCP the lease's bound event has just made the route to the
  // server, and the dial below needs it: only a static underlay, which
  // makes its route again below, starts without the old one.
  if (nvram_matchi("l2tp_use_dhcp", 1))
    stop_l2tp_daemons();
  else
    stop_l2tp();
  insmod("n_hdlc");
  if (iface.empty()) return -1;
  if (nvram_matchi("l2tp_use_dhcp", 0))
    ppp::tunnel_underlay(kTag, iface, "l2tp_wan_gateway", "l2tp_server_name",
                         WanKey::l2tp_server_ip);
  std::string user = ppp::credential("ppp_username");
  std::string password = ppp::credential("ppp_passwd");
  bool demand = nvram_matchi("ppp_demand", 1);
  std::string server = val::setting(kTag, "l2tp_server_name", val::kServer);

  if (mode != 1) {
    start_pppmodules();
    insmod("ipv6 udp_tunnel ip6_udp_tunnel l2tp_core l2tp_netlink l2tp_ppp");
    ppp::make_dir();
    sys::private_dir("/var/run/xl2tpd", 0755);
    sys::private_dir("/tmp/xl2tpd", 0755);
    ppp::link_scripts();
    ppp::link_connect_errors();
    if (!write_xl2tpd_conf(server, user)) return -1;
    if (!write_l2tp_options(user, demand)) return -1;
    if (!demand) start_redial();
    if (!ppp::write_secrets(kTag, user, password)) return -1;
    ppp::enable_forwarding();
  }

  eval_va("xl2tpd");
  sys::sleep_ms(1000);

  if (demand) {
    if (nvram_match("action_service", "start_l2tp")) {
      start_force_to_dial();
      nvram_unset("action_service");
    } else if (auto lan = val::setting(kTag, "lan_ifname", val::kIfname); !lan.empty()) {
      eval_va("listen", lan);
    }
  } else if (!l2tp_connect_request(server)) {
    qn_loginfo(kTag, "no connect request: the L2TP daemon's control pipe takes none\n");
  }
  return 0;
}

int start_l2tp_boot() { return start_l2tp_link(0); }
int start_l2tp_redial() { return start_l2tp_link(1); }

int stop_l2tp() {
  std::string w = val::setting(kTag, "wan_ifname", val::kIfname);
  std::string server = val::setting(kTag, "l2tp_server_ip", val::kIpv4);
  // The host route the start made to the server (a mask of none would
  // name no route).
  if (!w.empty() && !server.empty()) route_del(w, 0, server, "", "255.255.255.255");
  stop_l2tp_daemons();
  return 0;
}
