// The OpenVPN server: /tmp/openvpn from the settings, the daemon
// "openvpnserver", and its firewall script /tmp/openvpnsrv_fw.sh.
#include <arpa/inet.h>

#include <string>

#include "platform/conffile.h"
#include "platform/inet.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "vpn/openvpn_common.h"
#include "vpn/vpn.h"

namespace {

using ovpn::kTag;

// Not the only place the directory is named: most paths below spell it out, and run_openvpn builds
// "/tmp/openvpn/openvpn.conf" from its name argument. A move has to change them all together.
constexpr const char* kDir = "/tmp/openvpn";
constexpr const char* kFwScript = "/tmp/openvpnsrv_fw.sh";

// Key and certificate files: path, setting, mode. The private key, the
// TLS and static keys and the key bundle are secrets.
struct KeyFile {
  const char* path;
  const char* key;
  mode_t mode;
};
// write_key_files and stop_openvpnserver both walk this table, so an entry added here is written
// and removed without further code. The configuration line that refers to the file is separate, in
// key_lines or generated_lines.
constexpr KeyFile kKeyFiles[] = {
    {"/tmp/openvpn/dh.pem", "openvpn_dh", 0644},
    {"/tmp/openvpn/ca.crt", "openvpn_ca", 0644},
    {"/tmp/openvpn/cert.pem", "openvpn_crt", 0644},
    {"/tmp/openvpn/ca.crl", "openvpn_crl", 0644},
    {"/tmp/openvpn/key.pem", "openvpn_key", 0600},
    {"/tmp/openvpn/ta.key", "openvpn_tlsauth", 0600},
    {"/tmp/openvpn/cert.p12", "openvpn_pkcs12", 0600},
    {"/tmp/openvpn/static.key", "openvpn_static", 0600},
};

bool set(const char* key) { return !nvram_safe_get(key).empty(); }
bool tap() { return nvram_match("openvpn_tuntap", "tap"); }
// A static key makes the server a point-to-point tunnel to one peer:
// OpenVPN refuses the multi-client server, its pool and every TLS option
// beside `secret`.
bool static_key() { return nvram_matchi("openvpn_tls_btn", 2) && set("openvpn_static"); }

void write_key_files(bool jffs) {
  sys::private_dir(kDir, 0700);
  sys::private_dir("/tmp/openvpn/ccd", 0700);
  for (const auto& k : kKeyFiles) ovpn::key_file(k.path, k.key, k.mode);
  if (jffs) {
    sys::mkdir_p("/jffs/etc", 0700);
    sys::mkdir_p("/jffs/etc/openvpn", 0700);
    sys::mkdir_p("/jffs/etc/openvpn/ccd", 0700);
    ovpn::key_file("/jffs/etc/openvpn/ccd/DEFAULT", "openvpn_ccddef", 0700);
  } else {
    ConfFile d("/tmp/openvpn/ccd/DEFAULT", 0700, kTag);
    d.verbatim(nvram_safe_get("openvpn_ccddef"));
    d.write();
  }
}

// The client hooks hold the owner's own script text.
bool write_hook(const char* path, const char* key) {
  ConfFile f(path, 0700, kTag);
  // An empty setting still gives a runnable script that exits 0. That matters because
  // generated_lines names both hooks unconditionally, and OpenVPN turns a client away when its
  // client-connect script fails.
  f.raw("#!/bin/sh\n");
  f.verbatim(nvram_safe_get(key));
  return f.write();
}

void key_lines(ConfFile& f) {
  bool dh = set("openvpn_dh") && nvram_matchi("openvpn_dh_btn", 0);
  if (static_key()) {
    f.raw("secret /tmp/openvpn/static.key\n");
  } else if (nvram_matchi("openvpn_pkcs", 1) && set("openvpn_pkcs12")) {
    if (dh) f.raw("dh /tmp/openvpn/dh.pem\n");
    f.raw("pkcs12 /tmp/openvpn/cert.p12\n");
  } else {
    if (dh) f.raw("dh /tmp/openvpn/dh.pem\n");
    if (set("openvpn_ca")) f.raw("ca /tmp/openvpn/ca.crt\n");
    if (set("openvpn_crt")) f.raw("cert /tmp/openvpn/cert.pem\n");
    if (set("openvpn_key")) f.raw("key /tmp/openvpn/key.pem\n");
  }
}

// The LAN network to push: the LAN address up to its last dot, then ".0".
std::string lan_network() {
  std::string ip = val::setting(kTag, "lan_ipaddr", val::kIpv4);
  size_t dot = ip.rfind('.');
  if (dot == std::string::npos) return {};
  return ip.substr(0, dot) + ".0";
}

// What only a TLS server for many clients has: its own TLS side, the pool
// and the clients' sharing of it, and what it pushes to them.
void multi_client_lines(ConfFile& f) {
  if (!nvram_match("openvpn_auth", "none")) f.raw("tls-server\n");
  if (nvram_matchi("openvpn_dupcn", 1))
    f.raw("duplicate-cn\n");
  else if (nvram_matchi("openvpn_dupcn", 0) && nvram_matchi("openvpn_proxy", 0))
    f.raw("ifconfig-pool-persist /tmp/openvpn/ip-pool 86400\n");
  if (nvram_matchi("openvpn_cl2cl", 1)) f.raw("client-to-client\n");
  if (nvram_matchi("openvpn_redirgate", 1)) {
    f.raw("push \"redirect-gateway def1\"\n");
  } else if (nvram_matchi("openvpn_redirgate", 2)) {
    std::string net = lan_network();
    std::string mask = val::setting(kTag, "lan_netmask", val::kNetmask);
    if (!net.empty() && !mask.empty()) f.line("push \"route %s %s vpn_gateway\"", net, mask);
  }
  std::string tlscip = val::setting(kTag, "openvpn_tlscip", ovpn::kWord, ovpn::room("tls-cipher"));
  if (ovpn::has_tls_ciphers(tlscip)) f.line("tls-cipher %s", tlscip);
}

// The tunnel address of a point-to-point server: the first host of the
// tunnel network, under its mask, as the multi-client server takes it.
void point_to_point_address(ConfFile& f) {
  std::string net = val::setting(kTag, "openvpn_net", val::kIpv4);
  std::string mask = val::setting(kTag, "openvpn_tunmask", val::kNetmask);
  in_addr n{}, m{};
  if (net.empty() || mask.empty() || !inet_from_text(net, &n) || !inet_from_text(mask, &m)) return;
  if (inet_mask_bits(m) > 30) {
    val::refuse(kTag, "openvpn_tunmask", "a netmask of a network with two hosts or more");
    return;
  }
  in_addr host{};
  host.s_addr = htonl(ntohl(inet_netaddr_of(n, m).s_addr) + 1);
  f.line("ifconfig %s %s", inet_to_text(host), mask);
}

void generated_lines(ConfFile& f, bool jffs) {
  bool p2p = static_key();
  std::string proto = val::setting(kTag, "openvpn_proto", ovpn::kWord, ovpn::room("proto"));
  bool udp = ovpn::is_udp(proto);
  f.raw(
      "keepalive 10 120\nverb 3\nmute 3\nsyslog\nwritepid /var/run/openvpnd.pid\n"
      "management 127.0.0.1 14\nmanagement-log-cache 100\ntopology subnet\n"
      "script-security 2\n");
  std::string port = val::setting(kTag, "openvpn_port", val::kPort);
  if (!port.empty()) f.line("port %s", port);
  if (!proto.empty()) f.line("proto %s", proto);
  std::string auth = val::setting(kTag, "openvpn_auth", ovpn::kWord, ovpn::room("auth"));
  if (!auth.empty()) f.line("auth %s", auth);
  std::string cipher =
      p2p ? ovpn::static_cipher("openvpn_cipher")
          : val::setting(kTag, "openvpn_cipher", ovpn::kWord, ovpn::room("cipher"));
  if (!cipher.empty()) f.line("cipher %s", cipher);
  ovpn::data_ciphers(f, "openvpn");
  if (!p2p) {
    f.raw("client-connect /tmp/openvpn/clcon.sh\nclient-disconnect /tmp/openvpn/cldiscon.sh\n");
    f.raw(jffs ? "client-config-dir /jffs/etc/openvpn/ccd\n"
               : "client-config-dir /tmp/openvpn/ccd\n");
  }
  std::string scramble = val::setting(kTag, "openvpn_scramble", val::kLine, ovpn::room("scramble"));
  if (!scramble.empty() && scramble != "off") f.line("scramble %s", scramble);
  ovpn::compression(f, "openvpn");
  if (!p2p) multi_client_lines(f);
  f.raw(udp ? "fast-io\n" : "tcp-nodelay\n");
  std::string mtu = val::setting(kTag, "openvpn_mtu", val::kUint16);
  if (!mtu.empty() && mtu != "0") f.line("tun-mtu %s", mtu);
  std::string fragment = val::setting(kTag, "openvpn_fragment", val::kUint16);
  if (!fragment.empty() && udp) {
    f.line("fragment %s", fragment);
    if (nvram_matchi("openvpn_mssfix", 1)) f.raw("mssfix\n");
  } else {
    f.raw("mtu-disc yes\n");
  }
  if (nvram_match("openvpn_tuntap", "tun")) {
    if (p2p) {
      point_to_point_address(f);
    } else {
      std::string net = val::setting(kTag, "openvpn_net", val::kIpv4);
      std::string mask = val::setting(kTag, "openvpn_tunmask", val::kNetmask);
      if (!net.empty() && !mask.empty()) f.line("server %s %s", net, mask);
    }
    f.raw("dev tun2\n");
  } else if (p2p) {
    // The peer's frames reach the LAN through the bridge route-up joins.
    f.raw("dev tap2\n");
  } else if (tap() && nvram_matchi("openvpn_proxy", 0)) {
    std::string gw = val::setting(kTag, "openvpn_gateway", val::kIpv4);
    std::string mask = val::setting(kTag, "openvpn_mask", val::kNetmask);
    std::string first = val::setting(kTag, "openvpn_startip", val::kIpv4);
    std::string last = val::setting(kTag, "openvpn_endip", val::kIpv4);
    if (!gw.empty() && !mask.empty() && !first.empty() && !last.empty())
      f.line("server-bridge %s %s %s %s", gw, mask, first, last);
    f.raw("dev tap2\n");
  } else if (tap() && nvram_matchi("openvpn_proxy", 1) && nvram_matchi("openvpn_redirgate", 1)) {
    f.raw("server-bridge\ndev tap2\n");
  } else {
    f.raw("server-bridge nogw\ndev tap2\n");
  }
  ovpn::tls_key(f, "openvpn", "/tmp/openvpn", 0);
  if (nvram_matchi("openvpn_dh_btn", 1) && !p2p) f.raw("dh none\necdh-curve secp384r1\n");
  f.raw("route-up /tmp/openvpn/route-up.sh\nroute-pre-down /tmp/openvpn/route-down.sh\n");
  if (set("openvpn_crl") && !p2p) f.raw("crl-verify /tmp/openvpn/ca.crl\n");
  if (nvram_matchi("wshaper_enable", 1)) f.raw("passtos\n");
}

bool write_config(bool jffs) {
  ConfFile f("/tmp/openvpn/openvpn.conf", 0644, kTag);
  f.dialect(kFirmwareOpenvpn);
  key_lines(f);
  if (nvram_matchi("openvpn_switch", 1)) generated_lines(f, jffs);
  ovpn::free_text(f, "openvpn_config");
  return f.write();
}

// The tunnel network of the masquerade rules, written as values when the
// script is made: the firewall script is itself a shell script, so a value
// expanded into it at run time would become a command.
std::string tunnel_net() {
  std::string net = val::setting(kTag, "openvpn_net", val::kIpv4);
  std::string mask = val::setting(kTag, "openvpn_tunmask", val::kNetmask);
  if (net.empty() || mask.empty()) return {};
  return net + "/" + mask;
}

const char* kMulticast = "ebtables -t nat %s POSTROUTING -o $dev --pkttype-type multicast -j DROP";
const char* kDhcpRule =
    "ebtables -t nat %s %s %s $dev -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 "
    "-j DROP";
const char* kWanMasq = "iptables -t nat %s POSTROUTING -s %s -o $(get_wanface) -j MASQUERADE";
const char* kLanMasq = "iptables -t nat %s POSTROUTING -o br+ -s %s -j MASQUERADE";
// The tunnel's own address answers only from inside the tunnel. Only that
// address: the rest of the tunnel's network are the clients, whom the LAN
// answers through the router, and the raw table drops before connection
// tracking could tell an answer from a probe.
const char* kRawDrop = "iptables -t raw %s PREROUTING ! -i $dev -d \"$ifconfig_local\" -j DROP";

bool multicast_block() { return nvram_matchi("openvpn_blockmulticast", 1) && tap(); }
bool dhcp_block() {
  return nvram_matchi("openvpn_dhcpbl", 1) && tap() && nvram_matchi("openvpn_proxy", 0);
}

bool write_route_up() {
  ConfFile f("/tmp/openvpn/route-up.sh", 0700, kTag);
  f.raw("#!/bin/sh\n");
  f.raw(fixed_name_functions(kDir));
  if (tap()) f.raw("brctl addif br0 tap2\nifconfig tap2 0.0.0.0 up\n");
  if (nvram_matchi("wshaper_enable", 1))
    f.raw("startservice set_routes -f\nrestart firewall\nsleep 5\n");
  f.raw("put /tmp/openvpnsrv_fw.sh << EOF\n#!/bin/sh\n");
  if (multicast_block()) {
    f.raw("insmod ebtables\ninsmod ebtable_filter\ninsmod ebtable_nat\ninsmod ebt_pkttype\n");
    f.line(kMulticast, "-D");
    f.line(kMulticast, "-I");
  }
  if (dhcp_block()) {
    f.raw("insmod ebtables\ninsmod ebt_ip\ninsmod ebtable_filter\ninsmod ebtable_nat\n");
    for (const char* op : {"-D", "-I"}) {
      f.line(kDhcpRule, op, "PREROUTING", "-i");
      f.line(kDhcpRule, op, "POSTROUTING", "-o");
    }
  }
  if (nvram_matchi("openvpn_fw", 1))
    f.raw(
        "iptables -I INPUT -i $dev -m state --state NEW -j DROP\n"
        "iptables -I FORWARD -i $dev -m state --state NEW -j DROP\n");
  if (nvram_match("openvpn_mit", "1")) {
    f.line(kRawDrop, "-D");
    f.line(kRawDrop, "-I");
  }
  if (nvram_match("openvpn_tuntap", "tun")) {
    std::string net = tunnel_net();
    if (!net.empty() && nvram_matchi("openvpn_allowcnwan", 1)) {
      f.line(kWanMasq, "-D", net);
      f.line(kWanMasq, "-A", net);
    }
    if (!net.empty() && nvram_matchi("openvpn_allowcnlan", 1)) {
      f.line(kLanMasq, "-D", net);
      f.line(kLanMasq, "-A", net);
    }
  }
  f.raw("EOF\nchmod +x /tmp/openvpnsrv_fw.sh\n/tmp/openvpnsrv_fw.sh\n");
  return f.write();
}

// Written at the same start as route-up.sh, from the same settings, so it removes what that script
// added even if settings change while the daemon runs. Its rules must match those of
// write_route_up exactly, because -D finds a rule by its full text.
bool write_route_down() {
  ConfFile f("/tmp/openvpn/route-down.sh", 0700, kTag);
  f.raw("#!/bin/sh\n");
  if (multicast_block()) f.line(kMulticast, "-D");
  if (dhcp_block()) {
    f.line(kDhcpRule, "-D", "PREROUTING", "-i");
    f.line(kDhcpRule, "-D", "POSTROUTING", "-o");
  }
  if (nvram_matchi("openvpn_fw", 1))
    f.raw(
        "iptables -D INPUT -i $dev -m state --state NEW -j DROP\n"
        "iptables -D FORWARD -i $dev -m state --state NEW -j DROP\n");
  if (nvram_match("openvpn_mit", "1")) f.line(kRawDrop, "-D");
  std::string net = tunnel_net();
  if (!net.empty() && nvram_matchi("openvpn_allowcnwan", 1)) f.line(kWanMasq, "-D", net);
  if (!net.empty() && nvram_matchi("openvpn_allowcnlan", 1)) f.line(kLanMasq, "-D", net);
  if (tap()) f.raw("brctl delif br0 $dev\nifconfig $dev down\n");
  return f.write();
}

}  // namespace

int start_openvpnserver() {
  if (!nvram_matchi("openvpn_enable", 1)) return 0;
  insmod("tun");
  update_timezone();
  bool jffs = jffs_mounted() != 0;
  qn_loginfo(kTag, "OpenVPN daemon (Server) starting/restarting...\n");
  write_key_files(jffs);
  if (!write_hook("/tmp/openvpn/clcon.sh", "openvpn_clcon") ||
      !write_hook("/tmp/openvpn/cldiscon.sh", "openvpn_cldiscon"))
    return 0;
  if (!write_config(jffs)) return 0;
  if (!write_route_up() || !write_route_down()) return 0;
  sys::place_link("/usr/sbin/openvpn", "/tmp/openvpnserver");
  run_openvpn("/tmp/openvpnserver", "openvpn");
  return 0;
}

int stop_openvpnserver() {
  // On 0 the function ends here, and the files and rules below are left as they are.
  if (stop_process("openvpnserver", "OpenVPN daemon (Server)") == 0) return 0;
  // Each string splits into chain and interface flag. The device is written as tap2 because $dev
  // exists only inside OpenVPN's scripts; the other matches repeat kDhcpRule so that -D finds the
  // rule.
  for (const char* chain : {"POSTROUTING -o", "PREROUTING -i"}) {
    auto words = foreach_words(chain);
    eval_va("ebtables", "-t", "nat", "-D", words[0], words[1], "tap2", "-p", "ipv4", "--ip-proto",
            "udp", "--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP");
  }
  sys::remove("/tmp/openvpn/ccd/DEFAULT");
  for (const auto& k : kKeyFiles) sys::remove(k.path);
  // The ip-pool file is not in the list, so clients can keep their addresses across a restart.
  for (const char* f : {"openvpn.conf", "route-up.sh", "route-down.sh"})
    sys::remove(std::string(kDir) + "/" + f);
  sys::remove(kFwScript);
  return 0;
}

// The wan pair acts when openvpn_onwan is 1 and the sys pair when it is 0, so a given value lets
// only one pair control the server. The setting is read again at each call.
int start_openvpnserverwan() {
  if (nvram_matchi("openvpn_onwan", 1)) start_openvpnserver();
  return 0;
}
int stop_openvpnserverwan() {
  if (nvram_matchi("openvpn_onwan", 1)) stop_openvpnserver();
  return 0;
}
int start_openvpnserversys() {
  if (nvram_matchi("openvpn_onwan", 0)) start_openvpnserver();
  return 0;
}
int stop_openvpnserversys() {
  if (nvram_matchi("openvpn_onwan", 0)) stop_openvpnserver();
  return 0;
}
