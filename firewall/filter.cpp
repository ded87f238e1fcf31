// The filter section of the rule file: chain declarations, the brute-force
// limiter, INPUT, the few OUTPUT rules, FORWARD (with the deferred accepts
// of the forwards, then the restriction groups and port triggers) and the
// logging chains.
#include "firewall/internal.h"
#include "firewall/restrictions.h"
#include "firewall/rulefile.h"
#include "firewall/stop.h"
#include "vpn/vpn.h"
#include "platform/inet.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace {

// True for the value 1; a setting with another number counts as off.
bool on(std::string_view key) { return nvram_matchi(key, 1); }

// The interfaces of iflist other than the WAN interface (asked afresh) and
// lan_ifname, usable as rule words.
std::vector<std::string> other_ifs() { return fw_other_ifs(safe_get_wan_face()); }

void declarations() {
  fw_rules().text(
      "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n:logaccept - "
      "[0:0]\n:logdrop - [0:0]\n:logreject - [0:0]\n:trigger_out - [0:0]\n:upnp - [0:0]\n:lan2wan "
      "- "
      "[0:0]");
  for (int i = 1; i <= 20; ++i) {
    fw_rules().text(":grp_%d - [0:0]", i);
    fw_rules().text(":advgrp_%d - [0:0]", i);
  }
  if (on("limit_telnet") || on("limit_pptp") || on("limit_ssh") || on("limit_ftp")) {
    fw_rules().text(":logbrute - [0:0]");
    fw_rules().chain("", "logbrute -m recent --set --name BRUTEFORCE --rsource");
    fw_rules().chain(
        "",
        "logbrute -m recent ! --update --seconds 60 --hitcount 4 --name BRUTEFORCE --rsource "
        "-j RETURN");
    fw_rules().chain("", "logbrute -m limit --limit 1/min --limit-burst 1 -j RETURN");
    if (on("log_enable") && on("log_dropped"))
      fw_rules().chain("",
                       "logbrute -j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options "
                       "--log-ip-options");
    fw_rules().chain("", "logbrute -j %s", fw_run().log_drop);
  }
}

void per_interface_input(const std::vector<std::string>& ifs) {
  const FwValues& run = fw_run();
  for (const auto& ifn : ifs) {
    if (nvram_nmatch("1", "%s_isolation", ifn)) {
      fw_rules().chain("INPUT", "-i %s -p udp --dport 67 -j %s", ifn, run.log_accept);
      fw_rules().chain("INPUT", "-i %s -p udp --dport 53 -j %s", ifn, run.log_accept);
      fw_rules().chain("INPUT", "-i %s -p tcp --dport 53 -j %s", ifn, run.log_accept);
      fw_rules().chain("INPUT", "-i %s -m state --state NEW -j %s", ifn, run.log_drop);
    }
    if (has_own_subnet(ifn)) fw_rules().chain("INPUT", "-i %s -j %s", ifn, run.log_accept);
  }
}

}  // namespace

void bridge_access_rules(std::string_view wan_if, std::string_view chain, bool forward) {
  const FwValues& run = fw_run();
  std::string face(wan_if);
  std::string ch(chain);
  for (const auto& entry : foreach_words(nvram_safe_get("bridges"))) {
    std::string name = getentrybyidx(entry, 0);
    if (name.empty()) break;
    if (!val::ifname(name)) {
      val::refuse_entry("firewall", "bridges", entry, val::kIfname);
      continue;
    }
    if (!ifexists(name)) continue;
    auto addr = nvram_get(name + "_ipaddr");
    auto mask = nvram_get(name + "_netmask");
    if (addr && mask && *addr != "0.0.0.0" && *mask != "0.0.0.0" && val::ipv4(*addr) &&
        val::ipv4(*mask))
      eval_va("ifconfig", name, *addr, "netmask", *mask, "up");
    else
      eval_va("ifconfig", name, "up");
    if (forward && !face.empty())
      fw_rules().chain("FORWARD", "-i %s -o %s -j %s", name, face, run.log_accept);
    else if (ch == "OUTPUT")
      fw_rules().chain("", "%s -o %s -j %s", ch, name, run.log_accept);
    else
      fw_rules().chain("", "%s -i %s -j %s", ch, name, run.log_accept);
  }
}

namespace {

void full_input_chain(const std::vector<std::string>& ifs) {
  const FwValues& run = fw_run();
  const std::string lanip = val::setting("firewall", "lan_ipaddr", val::kIpv4);
  const wanproto::Proto& wan_proto = wan_protocol();
  const bool dtag = on("dtag_vlan8") && on("wan_vdsl");
  const std::string tv = dtag ? val::setting("firewall", "tvnicfrom", val::kIfname) : "";

  fw_rules().chain("INPUT", "-m state --state RELATED,ESTABLISHED -j %s", run.log_accept);
  if (!tv.empty()) fw_rules().chain("INPUT", "-i %s -j %s", tv, run.log_accept);
  if (on("pptpd_enable") && on("limit_pptp"))
    fw_rules().chain("INPUT", "-i %s -p tcp --dport %d -j logbrute", run.wanface, 1723);
  if (wan_proto.face_lease)
    fw_rules().chain("INPUT", "-i %s -p udp --sport 67 --dport 68 -j %s", run.wanface,
                     run.log_accept);
  if (on("pptpd_enable") || on("pptpd_client_enable") || wan_proto.start == wanproto::Start::Pptp) {
    fw_rules().chain("INPUT", "-i %s -p tcp --dport %d -j %s", run.wanface, 1723, run.log_accept);
    fw_rules().chain("INPUT", "-i %s -p 47 -j %s", run.wanface, run.log_accept);
    if (on("pptpd_lockdown") && !run.lanface.empty()) {
      fw_rules().chain("INPUT", "-i %s -p udp --sport 67 --dport 68 -j %s", run.lanface,
                       run.log_accept);
      fw_rules().chain("INPUT", "-i %s -j %s", run.lanface, run.log_drop);
    }
  }
  if (on("openvpn_enable")) {
    std::string proto = nvram_safe_get("openvpn_proto");
    std::string port = val::setting("firewall", "openvpn_port", val::kPort);
    if (!port.empty() && (proto == "udp" || proto == "udp4"))
      fw_rules().chain("INPUT", "-i %s -p udp --dport %s -j %s", run.wanface, port, run.log_accept);
    if (!port.empty() && (proto == "tcp-server" || proto == "tcp4-server"))
      fw_rules().chain("INPUT", "-i %s -p tcp --dport %s -j %s", run.wanface, port, run.log_accept);
    if (nvram_match("openvpn_tuntap", "tun")) {
      fw_rules().chain("INPUT", "-i %s2 -j %s", std::string("tun"), run.log_accept);
      fw_rules().chain("FORWARD", "-i %s2 -j %s", std::string("tun"), run.log_accept);
    }
  }
  if (!nvram_match("dr_wan_rx", "0"))
    fw_rules().chain("INPUT", "-p udp -i %s --dport %d -j %s", run.wanface, 520, run.log_accept);
  if (!nvram_match("dr_lan_rx", "0") && !run.lanface.empty())
    fw_rules().chain("INPUT", "-p udp -i %s --dport %d -j %s", run.lanface, 520, run.log_accept);
  for (const auto& w : val::setting_entries("firewall", "no_route_if", val::kIfname))
    fw_rules().chain("INPUT", "-p udp -i %s --dport %d -j %s", w, 520, run.log_drop);
  if (on("ipv6_enable"))
    fw_rules().chain("INPUT", "-i %s -p 41 -j %s", run.wanface, run.log_accept);
  std::string wk = nvram_safe_get("wk_mode");
  if (wk == "ospf") fw_rules().chain("INPUT", "-i %s -p ospf -j %s", run.wanface, run.log_accept);
  if (wk == "bgp")
    fw_rules().chain("INPUT", "-i %s -p tcp --dport 179 -j %s", run.wanface, run.log_accept);
  if (wk == "olsr")
    fw_rules().chain("INPUT", "-i %s -p udp --dport 698 -j %s", run.wanface, run.log_accept);
  for (const char* radio : {"wl0", "wl1"}) {
    std::string nat = nvram_nget("%s_br1_nat", radio);
    if (nvram_nmatch("1", "%s_br1_enable", radio) && nat != "1" && nat != "2")
      fw_rules().chain("INPUT", "-i br1 -j %s", run.log_accept);
  }
  if (!lanip.empty()) {
    // Remote management reaches the router's LAN address through the
    // translation of its WAN ports (from the allowed sources): a
    // connection sent to that address itself from the WAN is not let in.
    if (run.remote_web)
      fw_rules().chain("INPUT", "-i %s -p tcp -d %s --dport %d %s -j %s", run.wanface, lanip,
                       run.web_lanport, kTranslated, run.log_accept);
    std::string sshd_port = run.remote_ssh ? val::setting("firewall", "sshd_port", val::kPort) : "";
    if (!sshd_port.empty()) {
      if (on("limit_ssh"))
        fw_rules().chain("INPUT", "-i %s -p tcp -d %s --dport %s -j logbrute", run.wanface, lanip,
                         sshd_port);
      fw_rules().chain("INPUT", "-i %s -p tcp -d %s --dport %s %s -j %s", run.wanface, lanip,
                       sshd_port, kTranslated, run.log_accept);
    }
    if (run.remote_telnet) {
      if (on("limit_telnet"))
        fw_rules().chain("INPUT", "-i %s -p tcp -d %s --dport 23 -j logbrute", run.wanface, lanip);
      fw_rules().chain("INPUT", "-i %s -p tcp -d %s --dport 23 %s -j %s", run.wanface, lanip,
                       kTranslated, run.log_accept);
    }
  }
  fw_rules().chain("INPUT", "-i %s -p icmp -j %s", run.wanface,
                   on("block_wan") ? run.log_drop : run.log_accept);
  fw_rules().chain("INPUT", "-i %s -p igmp -j %s", run.wanface,
                   doMultiCast() != 0 ? run.log_accept : run.log_drop);
  if (on("snmpd_enable") && nvram_matchi("block_snmp", 0))
    fw_rules().chain("INPUT", "-i %s -p udp --dport 161 -j %s", run.wanface, run.log_accept);
  if (nvram_matchi("block_ident", 0))
    fw_rules().chain("INPUT", "-i %s -p tcp --dport %d -j %s", run.wanface, 113, run.log_accept);
  fw_rules().chain("INPUT", "-i lo -m state --state NEW -j ACCEPT");
  if (!run.lanface.empty())
    fw_rules().chain("INPUT", "-i %s -m state --state NEW -j %s", run.lanface, run.log_accept);
  for (const auto& w : val::setting_entries("firewall", "no_firewall_if", val::kIfname))
    fw_rules().chain("INPUT", "-i %s -m state --state NEW -j %s", w, run.log_accept);
  per_interface_input(ifs);
  bridge_access_rules(run.wanface, "INPUT", false);
  fw_rules().chain("INPUT", "-j %s", run.log_drop);
  std::string br1_nat = nvram_safe_get("wl_br1_nat");
  for (const char* radio : {"wl0", "wl1"})
    if (nvram_nmatch("1", "%s_br1_enable", radio) && !nvram_nmatch("1", "%s_br1_nat", radio) &&
        br1_nat != "2")
      fw_rules().chain("", "OUTPUT -o br1 -j %s", run.log_accept);
  bridge_access_rules(run.wanface, "OUTPUT", false);
}

void minimal_input_chain() {
  const FwValues& run = fw_run();
  if (!run.remote_web) {
    std::string port = val::setting("firewall", "http_wanport", val::kPort);
    if (!port.empty())
      fw_rules().chain("INPUT", "-p tcp -i %s --dport %s -j %s", run.wanface, port, run.log_drop);
    fw_rules().chain("INPUT", "-p tcp -i %s --dport 80 -j %s", run.wanface, run.log_drop);
    fw_rules().chain("INPUT", "-p tcp -i %s --dport 443 -j %s", run.wanface, run.log_drop);
    fw_rules().chain("INPUT", "-p tcp -i %s --dport 69 -j %s", run.wanface, run.log_drop);
  }
  if (!run.remote_ssh) {
    std::string port = val::setting("firewall", "sshd_port", val::kPort);
    if (!port.empty())
      fw_rules().chain("INPUT", "-i %s -p tcp --dport %s -j %s", run.wanface, port, run.log_drop);
  }
  if (!run.remote_telnet)
    fw_rules().chain("INPUT", "-p tcp -i %s --dport 23 -j %s", run.wanface, run.log_drop);
}

// Decides where filter_forward_rules() accepts running connections. One group is enough to make it
// true.
bool restrictions_active() {
  for (int i = 1; i <= 20; ++i) {
    // A list of hosts or URLs counts by itself, whatever the status in the group's rule.
    if (!nvram_nget("filter_web_host%d", i).empty() || !nvram_nget("filter_web_url%d", i).empty())
      return true;
    std::string rule = nvram_nget("filter_rule%d", i);
    // A rule counts with status 1 or 2; one that begins with "$STAT:0" does not.
    if (rule.starts_with("$STAT:1") || rule.starts_with("$STAT:2")) return true;
  }
  return false;
}

void logging_chains() {
  const bool logs = on("log_enable");
  if (logs && on("log_accepted"))
    fw_rules().chain(
        "",
        "logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \" --log-tcp-sequence "
        "--log-tcp-options --log-ip-options");
  fw_rules().chain("", "logaccept -j ACCEPT");
  if (logs && on("log_dropped")) {
    fw_rules().chain(
        "",
        "logdrop -m state --state NEW -j LOG --log-prefix \"DROP \" --log-tcp-sequence "
        "--log-tcp-options --log-ip-options");
    if (has_gateway())
      fw_rules().chain(
          "",
          "logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \" --log-tcp-sequence "
          "--log-tcp-options --log-ip-options");
  }
  fw_rules().chain("", "logdrop -j DROP");
  if (logs && on("log_rejected"))
    fw_rules().chain(
        "",
        "logreject -j LOG --log-prefix \"WEBDROP \" --log-tcp-sequence --log-tcp-options "
        "--log-ip-options");
  fw_rules().chain("", "logreject -p tcp -j REJECT --reject-with tcp-reset");
  fw_rules().text("COMMIT");
}

}  // namespace

void filter_forward_rules() {
  const FwValues& run = fw_run();
  const bool restricted = restrictions_active();
  const bool filter_on = !nvram_match("filter", "off");
  const std::string lanip = val::setting("firewall", "lan_ipaddr", val::kIpv4);
  const auto ifs = other_ifs();
  const bool dtag = on("dtag_vlan8") && on("wan_vdsl");
  const std::string tv = val::setting("firewall", "tvnicfrom", val::kIfname);

  if (on("openvpncl_enable") && on("openvpncl_killswitch") && !nvram_match("openvpncl_spbr", "1")) {
    fw_rules().chain("FORWARD", "-o %s -j %s", run.wanface, run.log_drop);
    qn_loginfo("openvpn", "General Killswitch for OpenVPN enabled via Firewall");
  }
  std::string lan_mask = val::setting("firewall", "lan_netmask", val::kNetmask);
  for (const auto& ifn : ifs)
    if (nvram_nmatch("1", "%s_isolation", ifn) && !lanip.empty() && !lan_mask.empty())
      fw_rules().chain("FORWARD", "-i %s -d %s/%s -m state --state NEW -j %s", ifn, lanip, lan_mask,
                       run.log_drop);
  if (!restricted)
    fw_rules().chain("FORWARD", "-m state --state RELATED,ESTABLISHED -j %s", run.log_accept);
  fw_rules().chain("FORWARD", "-j upnp");
  if (dtag && !tv.empty()) {
    fw_rules().chain("FORWARD", "-i %s -j %s", tv, run.log_accept);
    fw_rules().chain("FORWARD", "-o %s -j %s", tv, run.log_accept);
  }
  if (!has_gateway()) fw_rules().chain("FORWARD", "-m state --state INVALID -j %s", run.log_drop);
  for (const auto& ifn : ifs)
    if (has_own_subnet(ifn) && nvram_nmatch("1", "%s_nat", ifn))
      fw_rules().chain("FORWARD", "-i %s -j lan2wan", ifn);
  fw_rules().chain("FORWARD", "-j lan2wan");
  if (run.block_flags != 0 && filter_on && !run.wanface.empty() && !run.lanface.empty()) {
    insmod("ipt_webstr");
    fw_rules().chain("FORWARD", "-i %s -o %s -p tcp -m webstr --content %d -j %s", run.lanface,
                     run.wanface, run.block_flags, run.log_reject);
  }
  if (restricted)
    fw_rules().chain("FORWARD", "-m state --state RELATED,ESTABLISHED -j %s", run.log_accept);
  if (!run.lanface.empty()) {
    fw_rules().chain("FORWARD", "-i %s -o %s -j %s", run.lanface, run.lanface, run.log_accept);
    if (on("pptpd_lockdown")) fw_rules().chain("FORWARD", "-i %s -j %s", run.lanface, run.log_drop);
  }
  if (filter_on && !run.lanface.empty()) {
    for (const auto& entry : foreach_words(nvram_safe_get("filter_port"))) {
      std::string proto = getentrybyidx(entry, 0);
      std::string first = getentrybyidx(entry, 1);
      std::string last = getentrybyidx(entry, 2);
      if (proto.empty() || first.empty() || last.empty() || proto == "disable") continue;
      if (!val::port_pair(first, last)) {
        val::refuse_entry("firewall", "filter_port", entry, "not a port range");
        continue;
      }
      if (proto == "tcp" || proto == "both")
        fw_rules().chain("FORWARD", "-i %s -p tcp --dport %s:%s -j %s", run.lanface, first, last,
                         run.log_drop);
      if (proto == "udp" || proto == "both")
        fw_rules().chain("FORWARD", "-i %s -p udp --dport %s:%s -j %s", run.lanface, first, last,
                         run.log_drop);
    }
  }
  std::string wk = nvram_safe_get("wk_mode");
  if (wk == "ospf") {
    fw_rules().chain("FORWARD", "-p ospf -j %s", run.log_accept);
  } else if (wk == "bgp") {
    fw_rules().chain("FORWARD", "-p tcp --sport 179 -j %s", run.log_accept);
    fw_rules().chain("FORWARD", "-p tcp --dport 179 -j %s", run.log_accept);
  } else if (wk == "olsr") {
    fw_rules().chain("FORWARD", "-p udp --dport 698 -j %s", run.log_accept);
    fw_rules().chain("FORWARD", "-p udp --sport 698 -j %s", run.log_accept);
  }
  if (on("wl0_br1_enable")) {
    std::string nat = nvram_safe_get("wl0_br1_nat");
    if (nat == "1") {
      fw_rules().chain("FORWARD", "-i br0 -o br1 -j %s", run.log_accept);
      fw_rules().chain("FORWARD", "-o br0 -i br1 -m state --state ESTABLISHED,RELATED -j %s",
                       run.log_accept);
    } else if (nat == "2") {
      fw_rules().chain("FORWARD", "-o br0 -i br1 -j %s", run.log_accept);
      fw_rules().chain("FORWARD", "-i br0 -o br1 -m state --state ESTABLISHED,RELATED -j %s",
                       run.log_accept);
    } else {
      fw_rules().chain("FORWARD", "-i br1 -o br0 -j %s", run.log_accept);
    }
    std::string wan_now = safe_get_wan_face();
    if (val::ifname(wan_now))
      fw_rules().chain("FORWARD", "-i br1 -o %s -j %s", wan_now, run.log_accept);
  }
  if (nvram_states("pptp_pass")) start_vpn_modules();
  if (filter_on && !run.wanface.empty()) {
    if (nvram_matchi("pptp_pass", 1)) {
      if (!lanip.empty()) {
        int bits = getmask(nvram_safe_get("lan_netmask"));
        fw_rules().chain("FORWARD", "-o %s -s %s/%d -p tcp --dport %d -j %s", run.wanface, lanip,
                         bits, 1723, run.log_accept);
        fw_rules().chain("FORWARD", "-o %s -s %s/%d -p gre -j %s", run.wanface, lanip, bits,
                         run.log_accept);
      }
    } else if (nvram_matchi("pptp_pass", 0)) {
      fw_rules().chain("FORWARD", "-o %s -p tcp --dport %d -j %s", run.wanface, 1723, run.log_drop);
    }
    if (nvram_matchi("l2tp_pass", 0))
      fw_rules().chain("FORWARD", "-o %s -p udp --dport %d -j %s", run.wanface, 1701, run.log_drop);
    if (nvram_matchi("ipsec_pass", 0))
      fw_rules().chain("FORWARD", "-o %s -p udp --dport %d -j %s", run.wanface, 500, run.log_drop);
  }
  bool iptv =
      dtag || (wan_protocol().port_address() && on("pptp_iptv") && nvram_exists("tvnicfrom"));
  if (iptv) {
    if (doMultiCast() > 0 && !tv.empty())
      fw_rules().chain("FORWARD", "-i %s -p udp --destination %s -j %s", tv,
                       std::string("224.0.0.0/4"), run.log_accept);
  } else if (doMultiCast() > 0 && !run.wanface.empty()) {
    fw_rules().chain("FORWARD", "-i %s -p udp --destination %s -j %s", run.wanface,
                     std::string("224.0.0.0/4"), run.log_accept);
  }
  fw_rules().emit_deferred();
  if (!run.wanface.empty() && !run.lanface.empty()) {
    fw_rules().chain("FORWARD", "-i %s -o %s -j TRIGGER --trigger-type in", run.wanface,
                     run.lanface);
    fw_rules().chain("FORWARD", "-i %s -j trigger_out", run.lanface);
  }
  if (run.dmz_active && !run.lanface.empty()) {
    std::string host = fw_dmz_host();
    if (!host.empty())
      fw_rules().chain("FORWARD", "-o %s -d %s %s -j %s", run.lanface, host, kTranslated,
                       run.log_accept);
  }
  for (const auto& ifn : ifs) {
    if (nvram_nmatch("1", "%s_isolation", ifn)) {
      fw_rules().chain("FORWARD", "-i br0 -o %s -m state --state NEW -j %s", ifn, run.log_drop);
      if (on("privoxy_transp_enable") && !lanip.empty() && !lan_mask.empty())
        fw_rules().text("-I INPUT -i %s -d %s/%s -p tcp --dport 8118 -j %s", ifn, lanip, lan_mask,
                        run.log_accept);
    }
    if (!run.wanface.empty()) {
      fw_rules().chain("FORWARD", "-i %s -o %s -j TRIGGER --trigger-type in", run.wanface, ifn);
      fw_rules().chain("FORWARD", "-i %s -j trigger_out", ifn);
      fw_rules().chain("FORWARD", "-i %s -m state --state NEW -j %s", ifn, run.log_accept);
    }
  }
  if (!run.lanface.empty())
    fw_rules().chain("FORWARD", "-i %s -m state --state NEW -j %s", run.lanface, run.log_accept);
  bridge_access_rules(run.wanface, "FORWARD", true);
  if (filter_on) fw_rules().chain("FORWARD", "-j %s", run.log_drop);
  write_restriction_rules(run.lan_prefix);
}

// Writes the whole table in the order the rule file needs: declarations first, since later rules
// jump to those chains, and logging_chains() last, since it writes COMMIT.
void write_filter_table() {
  declarations();
  if (fw_wan_up()) {
    // The full chain needs both the filter and a gateway; otherwise the minimal one is used,
    // provided there is a WAN interface to name in its rules.
    if (!nvram_match("filter", "off") && has_gateway())
      full_input_chain(other_ifs());
    else if (!fw_run().wanface.empty())
      minimal_input_chain();
    filter_forward_rules();
  } else {
    // With the WAN down no FORWARD rules are written, and both chains end in their ACCEPT policy.
    per_interface_input(other_ifs());
  }
  logging_chains();
}
