/*
 * Sets up a sandboxed router for the firewall tests, runs the real firewall service in it and cuts
 * the generated rules into lines that can be compared. A test creates a Router, applies settings,
 * calls build() and then reads the result through section() or chain(). The settings live in the
 * sandbox and add up from call to call, so the setup functions below first call wan_up() where
 * they need it and then override single values. configs() collects these functions under names, so
 * that a test can run through them all.
 */
#include "tests/firewall/fwtest.h"

#include <algorithm>
#include <stdexcept>

#include "platform/nvram.h"

namespace fwtest {

// Starts from the factory table with the WAN port eth1, the LAN port eth0 and the bridge br0,
// which shares the hardware address of eth0. The static WAN address comes only with wan_up().
Router::Router() {
  sb.load_defaults(qntest::Factory::table);
  sb.add_iface("eth0", "00:11:22:33:44:50");
  sb.add_iface("eth1", "00:11:22:33:44:51");
  sb.add_iface("br0", "00:11:22:33:44:50");
}

// Changes just the given keys; others keep their value. A later call wins over an earlier one,
// which the configurations below use to vary a common base.
void Router::set(const std::map<std::string, std::string>& kv) const {
  sb.set_all(qntest::Settings(kv.begin(), kv.end()));
}

// Only stores settings; rules appear with the next build(). Call it before overriding a WAN value,
// because it would overwrite that value again.
void Router::wan_up() const {
  set({{"wan_proto", "static"},
       {"wan_ifname", "eth1"},
       {"wan_ipaddr", "198.51.100.2"},
       {"wan_netmask", "255.255.255.0"},
       {"wan_gateway", "198.51.100.1"}});
}

// Returns the exit status of the service, 0 on success. It can be called again after further
// settings.
int Router::build() const { return sb.service({"firewall", "start"}).status; }

// Copies one table from its star line through its COMMIT, both included. A table that is not there
// gives an empty list.
Lines Router::section(const std::string& name) const {
  Lines out;
  bool in = false;
  for (const auto& l : qntest::lines(ipt())) {
    if (l == "*" + name) in = true;
    if (in) out.push_back(l);
    // COMMIT counts only inside the wanted table, as each earlier table has its own; stopping here
    // keeps the following tables out.
    if (in && l == "COMMIT") break;
  }
  return out;
}

// Picks the rules of one chain, appended and inserted ones alike, in the order of writing. An -I
// rule therefore stands where it was written, not at the head where iptables would put it. The
// blank after the name keeps grp_1 from also matching grp_10. Declarations start with a colon and
// are left out.
Lines Router::chain(const std::string& section_name, const std::string& chain) const {
  Lines out;
  for (const auto& l : section(section_name))
    if (l.starts_with("-A " + chain + " ") || l.starts_with("-I " + chain + " ")) out.push_back(l);
  return out;
}


// Gives the 50 opening lines of the filter table: ten fixed ones and two for each of the 20
// groups. The logbrute chain is not among them, so a test that expects it adds it behind this
// list.
Lines filter_declarations() {
  Lines l = {"*filter",          ":INPUT ACCEPT [0:0]", ":FORWARD ACCEPT [0:0]",
             ":OUTPUT ACCEPT [0:0]", ":logaccept - [0:0]",  ":logdrop - [0:0]",
             ":logreject - [0:0]",   ":trigger_out - [0:0]", ":upnp - [0:0]",
             ":lan2wan - [0:0]"};
  // The two kinds alternate, grp_1, advgrp_1, grp_2 and so on; the tests compare the order too.
  for (int i = 1; i <= 20; ++i) {
    l.push_back(":grp_" + std::to_string(i) + " - [0:0]");
    l.push_back(":advgrp_" + std::to_string(i) + " - [0:0]");
  }
  return l;
}

// The end of the filter section with logging off. The reject rule names tcp because a tcp-reset
// answer is valid for that protocol only.
const Lines kPlainLogChains = {"-A logaccept -j ACCEPT", "-A logdrop -j DROP",
                               "-A logreject -p tcp -j REJECT --reject-with tcp-reset", "COMMIT"};

// A static WAN with forwards of every kind, UPnP mappings, one-to-one NAT,
// a DMZ host and remote access limited to a source range.
void forwards_config(const Router& r) {
  r.wan_up();
  r.set({{"forward_port",
          "web:on:tcp:8000:8010>25 game:on:both:27000:27015>192.168.1.254 old:off:tcp:6000:6001>30 oldu:off:udp:7000:7001>31"},
         {"forward_spec",
          "ssh:on:tcp:2222>192.168.1.10:22 dns:on:both:5353>192.168.1.11:53:203.0.113.0/24 admin:on:tcp:8443>192.168.1.1:443 gone:off:tcp:1>192.168.1.12:1"},
         {"forward_ip", "srv:on:198.51.100.10:192.168.1.50 old:off:198.51.100.11:192.168.1.51"},
         {"upnp_enable", "1"},
         {"forward_port0", "5000>192.168.1.60:5001:tcp:on"},
         {"forward_port1", "6000>192.168.1.255:6000:udp:on"},
         {"forward_port2", "7000-7005>192.168.1.61:7000-7005,both,on,desc"},
         {"forward_port3", "8000>192.168.1.62:8000:tcp:off"},
         {"forward_port4", "9000>192.168.1.0:9000:tcp:on"},
         {"dmz_enable", "1"},
         {"dmz_ipaddr", "100"},
         {"remote_management", "1"},
         {"http_wanport", "8080"},
         {"remote_ip_any", "0"},
         {"remote_ip", "203.0.113.10 20"},
         {"remote_mgt_ssh", "1"},
         {"sshd_enable", "1"},
         {"sshd_wanport", "2200"},
         {"sshd_port", "22"}});
}

// Fills the list settings with malformed entries: stray line breaks, blanks, quotes and shell
// characters, missing fields, numbers out of range and reversed ranges.
void hostile_lists_config(const Router& r) {
  r.wan_up();
  // The wlan0 settings below need an interface of that name to apply to.
  r.sb.add_iface("wlan0");
  r.sb.add_iface("br1");
  // Used both as a host and as a port, to feed in a field far longer than a real one.
  const std::string overlong(5000, '9');
  // A line break matters most, because iptables-restore reads each line as a rule of its own.
  // Other entries fail on their numbers: 300 exceeds an address byte, 99999 exceeds the highest
  // port 65535, and 90:80 runs backwards. The static_route list also ends with a well-formed
  // entry.
  r.set({{"forward_port",
          "ok:on:tcp:80:81>25\n-A_INPUT_-j_ACCEPT a:on:tcp:80;reboot:81>25 b:on:tcp:$(reboot):1>25 c:on:tcp:1:2>192.168.1.5 -j ACCEPT d:on:tcp:1:2>300 e:on:tcp:99999:1>5 f:on:tcp g:on:udp:1:2>" + overlong + " h:on:both:1:" + overlong +
          ">7 r:on:tcp:90:80>25"},
         {"forward_spec",
          "a:on:tcp:80>192.168.1.5:80:1.2.3.4/99 b:on:tcp:80>192.168.1.5:80;x c:on:udp:x>1.2.3.4:5 d:on:both:81>192.168.1.5\t:81 e:on:tcp:82>192.168.1.5:'82' f:on:tcp:80-90>192.168.1.5:80 g:on:tcp:91>192.168.1.5:80-90 h:on:udp:99:98>192.168.1.5:53"},
         {"forward_ip", "a:on:1.2.3.4:192.168.1.5\x01 b:on:999.1.1.1:192.168.1.6 c:on:1.2.3.4"},
         {"upnp_enable", "1"},
         {"forward_port0", "80>192.168.1.5:80$(id):tcp:on"},
         {"forward_port1", "80\n-A INPUT -j ACCEPT>192.168.1.5:80:tcp:on"},
         {"forward_port2", "80>192.168.1.5:80:tcp\":on"},
         {"port_trigger", "a:on:tcp:1:2>3:4\x07 b:on:udp:1:2>3 c:on:tcp:1:2>3:$(x) d:on:tcp:9:8>3:4 e:on:udp:1:2>4:3"},
         {"filter_port", "tcp:1:2;3 udp:$(x):4 both:5 tcp:20:10"},
         {"no_route_if", "eth0;reboot $(x) " + std::string(40, 'e')},
         {"no_firewall_if", "`id` \"x\""},
         {"bridges", "br1\"x:on br1;y:on"},
         {"remote_management", "1"},
         {"http_wanport", "8080\n-A INPUT -j ACCEPT"},
         {"remote_ip_any", "0"},
         {"remote_ip", "1.2.3.4 $(reboot)"},
         {"remote_mgt_ssh", "1"},
         {"sshd_enable", "1"},
         {"sshd_wanport", "2200"},
         {"sshd_port", "22 -j ACCEPT"},
         {"remote_mgt_telnet", "1"},
         {"telnetd_enable", "1"},
         {"telnet_wanport", "x23"},
         {"openvpn_enable", "1"},
         {"openvpn_proto", "udp"},
         {"openvpn_port", "1194\r\n"},
         {"dmz_enable", "1"},
         {"dmz_ipaddr", "5 -j ACCEPT"},
         {"dtag_vlan8", "1"},
         {"wan_vdsl", "1"},
         {"tvnicfrom", "eth9\nx"},
         {"tvnicaddr", "1.2.3.4"},
         {"static_route",
          "10.0.0.0:255.0.0.0:0.0.0.0:1:br0:1\x1b 10.0.0.0;x:255.0.0.0:a:b:c:1 10.1.0.0:255.255.0.0:0.0.0.0:1:br0:1"},
         {"wlan0_bridged", "0"},
         {"wlan0_isolation", "1"},
         {"wlan0_ipaddr", "1.2.3.4\n"},
         {"wlan0_netmask", "255.255.255.0 x"},
         {"wlan0_dns_redirect", "1"},
         {"wlan0_dns_ipaddr", "$(x)"},
         {"lan_netmask", "255.255.255.0;x"},
         {"log_level", "abc"},
         {"https_lanport", "99999999999999999999"},
         {"remote_mgt_https", "1"},
         {"wan_priority", "1"},
         {"filter_tos", "1"},
         {"block_java", "x"}});
}

// Here the interface names and the LAN address are malformed, values that many rules share. The
// line break in lan_ifname would start a new table in the rules text. wan_up() must run first, or
// it would put eth1 back.
void hostile_core_config(const Router& r) {
  r.wan_up();
  r.set({{"wan_ifname", "eth1 -j ACCEPT"},
         {"lan_ifname", "br0\n*raw"},
         {"lan_ipaddr", "192.168.1.1;x"},
         {"dns_redirect", "1"},
         {"dmz_enable", "1"},
         {"dmz_ipaddr", "7"}});
}

// Keeps the WAN sound and spoils only the LAN name and address. The forward to 25, the DMZ host 7
// and the group 5 6-9 are bare host numbers, which mean nothing without a LAN address to complete
// them.
void hostile_lan_config(const Router& r) {
  r.wan_up();
  r.set({{"lan_ipaddr", "192.168.1.1;x"},
         {"lan_ifname", "br0 x"},
         {"filter_tos", "1"},
         {"forward_port", "a:on:tcp:80:80>25"},
         {"dmz_enable", "1"},
         {"dmz_ipaddr", "7"},
         {"upnp_enable", "1"},
         {"forward_port0", "5000>192.168.1.60:5001:tcp:on"},
         {"filter_rule1", "$STAT:1$NAME:x$DENY:1$$"},
         {"filter_ip_grp1", "5 6-9"}});
}

// A double quote or a backslash in each value that reaches a rule, next
// to sound entries: iptables-restore would read either as the start, end
// or escape of a quoted word.
void hostile_quotes_config(const Router& r) {
  r.wan_up();
  // Many of the lists place a sound entry next to a spoiled one. In forward_port, ok with 90:91>26
  // stands between q, which ends in a quote, and b, which has a backslash inside its target.
  r.set({{"forward_port", "q:on:tcp:80:81>25\" ok:on:tcp:90:91>26 b:on:tcp:1:2>2\\7"},
         {"forward_spec", "q:on:tcp:2222>192.168.1.10:\"22 ok:on:udp:53>192.168.1.11:53"},
         {"forward_ip", "q:on:198.51.100.10:192.168.1.50\\ ok:on:198.51.100.11:192.168.1.51"},
         {"upnp_enable", "1"},
         {"forward_port0", "5000>192.168.1.60:5001:tcp:on\""},
         {"dmz_enable", "1"},
         {"dmz_ipaddr", "100\""},
         {"remote_management", "1"},
         {"remote_ip_any", "0"},
         {"remote_ip", "203.0.113.10 \"203.0.113.77"},
         {"filter_rule1", "$STAT:1$NAME:ni\"ght$DENY:1$$"},
         {"filter_tod1", "22:0 6:30 1-5\\"},
         {"filter_ip_grp1", "5-9 \"20"},
         {"filter_mac_grp1", "00:11:22:33:44:55\""},
         {"filter_dport_grp1", "tcp:1:1024\""},
         {"filter_port_grp1", "ftp\"<&nbsp;>"},
         {"filter_web_host1", "a\"b<&nbsp;>ok.example<&nbsp;>"},
         {"filter_web_url1", "c\\d<&nbsp;>"},
         {"port_trigger", "irc:on:tcp:6660:6669>113:113\" ok:on:udp:1:2>3:4"},
         {"filter_port", "tcp:135:139\\ udp:7:8"},
         {"static_route", "10.0.0.0:255.0.0.0:0.0.0.0:1:br0\":1"}});
}

// The address, netmask and gateway from wan_up() stay in place; only the protocol and the
// interface name change afterwards.
void no_wan_interface_config(const Router& r) {
  r.wan_up();
  r.set({{"wan_proto", "dhcp"}, {"wan_ifname", ""}, {"filter_tos", "1"}});
}

namespace {

// Does nothing, since the constructor has already loaded the defaults; the table can so treat this
// case like the others.
void factory(const Router&) {}
void static_up(const Router& r) { r.wan_up(); }
// Keeps the address from wan_up() to stand for a lease already obtained.
void dhcp_up(const Router& r) {
  r.wan_up();
  r.set({{"wan_proto", "dhcp"}});
}
void dhcp_down(const Router& r) {
  r.set({{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}, {"wan_ipaddr", "0.0.0.0"}});
}
// The forward that is switched off points at the same host as the DMZ, 50.
void dmz(const Router& r) {
  r.wan_up();
  r.set({{"dmz_enable", "1"}, {"dmz_ipaddr", "50"}, {"forward_port", "a:off:both:1000:1001>50"}});
}
// Opens web, SSH and telnet access together, with the SSH and telnet limits on. It sets no source
// range, and remote_range() builds on it.
void remote_any(const Router& r) {
  r.wan_up();
  r.set({{"remote_management", "1"}, {"remote_mgt_https", "1"}, {"remote_mgt_ssh", "1"},
         {"sshd_enable", "1"}, {"sshd_port", "22"}, {"remote_mgt_telnet", "1"},
         {"telnetd_enable", "1"}, {"limit_ssh", "1"}, {"limit_telnet", "1"}});
}
void remote_range(const Router& r) {
  remote_any(r);
  r.set({{"remote_ip_any", "0"}, {"remote_ip", "203.0.113.10 203.0.113.77"}});
}
// Also turns on the PPTP server with its limit, so that the logbrute chain is in use while the log
// level varies. The wrappers below fix the level, because a table entry takes a function with the
// router as its only argument.
void logging(const Router& r, const char* level) {
  r.wan_up();
  r.set({{"log_level", level}, {"log_enable", "1"}, {"log_accepted", "1"}, {"log_dropped", "1"},
         {"log_rejected", "1"}, {"limit_pptp", "1"}, {"pptpd_enable", "1"}});
}
void log0(const Router& r) { logging(r, "0"); }
void log1(const Router& r) { logging(r, "1"); }
void log2(const Router& r) { logging(r, "2"); }
void filter_off(const Router& r) {
  r.wan_up();
  r.set({{"filter", "off"}, {"sshd_port", "22"}});
}
// Three rules with different shapes: the first has a time window across midnight, 22:0 to 6:30,
// the second gives its range as full addresses, and the third has no time entry but names an
// interface. The number at the end of each key ties the groups to their rule.
void restrictions(const Router& r) {
  r.wan_up();
  r.set({{"filter_rule1", "$STAT:1$NAME:night$DENY:1$$"},
         {"filter_tod1", "22:0 6:30 1-5"},
         {"filter_ip_grp1", "5-9 20"},
         {"filter_mac_grp1", "00:11:22:33:44:55"},
         {"filter_dport_grp1", "tcp:1:1024"},
         {"filter_rule2", "$STAT:2$NAME:kids$DENY:0$$"},
         {"filter_tod2", "0:0 23:59 0-6"},
         {"filter_ip_grp2", "192.168.1.30-192.168.1.40"},
         {"filter_port_grp2", "ftp<&nbsp;>"},
         {"filter_rule3", "$STAT:1$NAME:always$DENY:1$IF:br0$$"},
         {"filter_ip_grp3", "60"},
         {"port_trigger", "irc:on:tcp:6660:6669>113:113"},
         {"filter_port", "tcp:135:139"},
         {"block_java", "1"}});
}
void gateway_off(const Router& r) {
  r.wan_up();
  r.set({{"wk_mode", "ospf"}, {"sfe", "0"}});
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Being local, it is also ready when another source file asks for it during static
// initialization. A new setup function takes part only once it is entered here.
const std::vector<Config>& configs() {
  static const std::vector<Config> all = {
      {"factory_defaults", factory}, {"static_up", static_up},
      {"dhcp_up", dhcp_up},          {"dhcp_down", dhcp_down},
      {"forwards", forwards_config}, {"dmz", dmz},
      {"remote_any", remote_any},    {"remote_range", remote_range},
      {"log0", log0},                {"log1", log1},
      {"log2", log2},                {"filter_off", filter_off},
      {"restrictions", restrictions}, {"router_mode", gateway_off},
      {"hostile_lists", hostile_lists_config}, {"hostile_core", hostile_core_config},
      {"hostile_lan", hostile_lan_config},     {"no_wan_interface", no_wan_interface_config},
      {"hostile_quotes", hostile_quotes_config},
  };
  return all;
}

}  // namespace fwtest
