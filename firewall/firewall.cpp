// The IPv4 firewall build: kernel preparation, the run-wide values, the
// mangle section, the load, and the services that depend on the rules.
#include "firewall/internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "firewall/lock.h"
#include "platform/conffile.h"
#include "firewall/rulefile.h"
#include "firewall/fastpath.h"
#include "firewall/stop.h"
#include "hotspot/hotspot.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/system.h"
#include "qos/qos.h"
#include "services/hooks.h"
#include "sysinit/tuning.h"
#include "vpn/vpn.h"

namespace {

struct NetSetting {
  const char* key;
  const char* path;  // under /proc/sys/net/
  const char* def;
};

constexpr NetSetting kNetSettings[] = {
    {"net.core.netdev_max_backlog", "core/netdev_max_backlog", "2048"},
    {"net.ipv4.tcp_fin_timeout", "ipv4/tcp_fin_timeout", "40"},
    {"net.ipv4.tcp_keepalive_intvl", "ipv4/tcp_keepalive_intvl", "30"},
    {"net.ipv4.tcp_keepalive_probes", "ipv4/tcp_keepalive_probes", "5"},
    {"net.ipv4.tcp_keepalive_time", "ipv4/tcp_keepalive_time", "120"},
    {"net.ipv4.tcp_retries2", "ipv4/tcp_retries2", "5"},
    {"net.ipv4.tcp_syn_retries", "ipv4/tcp_syn_retries", "3"},
    {"net.ipv4.tcp_synack_retries", "ipv4/tcp_synack_retries", "3"},
    {"net.ipv4.tcp_tw_recycle", "ipv4/tcp_tw_recycle", "0"},
    {"net.ipv4.tcp_tw_reuse", "ipv4/tcp_tw_reuse", "1"},
    {"net.ipv4.icmp_ignore_bogus_error_responses", "ipv4/icmp_ignore_bogus_error_responses", "1"},
    {"net.ipv4.icmp_echo_ignore_broadcasts", "ipv4/icmp_echo_ignore_broadcasts", "1"},
    {"net.ipv4.tcp_rfc1337", "ipv4/tcp_rfc1337", "1"},
    {"net.ipv4.tcp_syncookies", "ipv4/tcp_syncookies", "1"},
    {"net.netfilter.nf_conntrack_checksum", "netfilter/nf_conntrack_checksum", "0"},
    {"net.ipv4.conf.default.arp_ignore", "ipv4/conf/default/arp_ignore", "1"},
    {"net.ipv4.conf.all.arp_ignore", "ipv4/conf/all/arp_ignore", "1"},
};

// ip6tables -t mangle -D <rule...>, then -A <rule...>: present once.
void ip6_mangle_once(std::initializer_list<std::string> rule) {
  for (const char* op : {"-D", "-A"}) {
    if (!nvram_match("ipv6_enable", "1")) continue;
    std::vector<std::string> argv{"ip6tables", "-t", "mangle", op};
    argv.insert(argv.end(), rule.begin(), rule.end());
    eval_silence(argv);
  }
}

void wan_mark_rules() {
  const FwValues& run = fw_run();
  // Without a WAN interface "-i" would swallow the next word and the
  // whole file would fail to load.
  if (run.wanface.empty()) return;
  fw_rules().chain("PREROUTING", "-i %s -j MARK --set-mark 0x100000", run.wanface);
  fw_rules().chain("POSTROUTING", "-o %s -j MARK --set-mark 0x100000", run.wanface);
}

constexpr const char* kSafeFile = "/tmp/.ipt.safe";

// Runs iptables-restore on a file, or on `text` given on its standard
// input when file is null; its error output, trimmed, in *errors.
int restore(const char* file, std::string* errors, const std::string* text = nullptr) {
  // The error output comes through a pipe: a file of a fixed name in /tmp
  // could be a link to anything.
  sys::RunOptions o;
  o.output = errors;
  o.output_errors = true;
  o.input = text;
  std::vector<std::string> argv{"iptables-restore"};
  if (file != nullptr) argv.emplace_back(file);
  int status = sys::run(argv, o);
  while (!errors->empty() && (errors->back() == '\n' || errors->back() == ' ')) errors->pop_back();
  return status;
}

// True when the kernel's filter table holds any rule (of an earlier build).
bool rules_loaded() {
  std::string saved;
  sys::RunOptions o;
  o.output = &saved;
  if (sys::run({"iptables-save", "-t", "filter"}, o) != 0) return false;
  for (auto line : split_lines(saved))
    if (line.starts_with("-A ")) return true;
  return false;
}

// What the router runs with when its rule file is refused and nothing
// earlier is loaded: from the WAN only replies come in, the LAN reaches
// the router and (translated) the Internet.
ConfFile safe_rules() {
  const FwValues& run = fw_run();
  std::string lan = val::ifname(run.lanface) ? run.lanface : std::string();
  std::string wan = val::ifname(run.wanface) && run.wanface != lan ? run.wanface : std::string();
  ConfFile f(kSafeFile, 0600, "firewall");
  f.raw("*nat\n:PREROUTING ACCEPT [0:0]\n:INPUT ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
        ":POSTROUTING ACCEPT [0:0]\n");
  if (!wan.empty()) f.line("-A POSTROUTING -o %s -j MASQUERADE", wan);
  f.raw("COMMIT\n*filter\n:INPUT DROP [0:0]\n:FORWARD DROP [0:0]\n:OUTPUT ACCEPT [0:0]\n"
        "-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT\n-A INPUT -i lo -j ACCEPT\n");
  if (!lan.empty()) f.line("-A INPUT -i %s -j ACCEPT", lan);
  f.raw("-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT\n");
  if (!lan.empty()) f.line("-A FORWARD -i %s -j ACCEPT", lan);
  f.raw("COMMIT\n");
  return f;
}

// The line iptables-restore names in its error output ("line: 11",
// "line 12 failed"); 0 when it names none.
int failed_line(std::string_view errors) {
  for (size_t at = errors.find("line"); at != std::string_view::npos;
       at = errors.find("line", at + 1)) {
    size_t p = at + 4;
    if (p < errors.size() && errors[p] == ':') ++p;
    while (p < errors.size() && errors[p] == ' ') ++p;
    size_t digits = p;
    while (digits < errors.size() && errors[digits] >= '0' && errors[digits] <= '9') ++digits;
    if (digits > p)
      if (auto n = val::number(errors.substr(p, digits - p), 1, 1000000000)) return int(*n);
  }
  return 0;
}

// What a refused load really changed. iptables-restore commits table by
// table: the tables whose COMMIT comes before the line it stopped at hold
// the new rules, the others keep whatever they held.
std::string restore_outcome(std::string_view rules, std::string_view errors) {
  int stop = failed_line(errors);
  if (stop == 0) return "named no line, so which tables it committed is unknown";
  std::string committed, refused, at;
  std::string table;
  int n = 0;
  for (auto line : split_lines(rules)) {
    ++n;
    if (line.starts_with("*")) table = std::string(line.substr(1));
    if (n == stop && !table.empty()) at = table;
    if (line != "COMMIT" || table.empty()) continue;
    std::string& list = n < stop ? committed : refused;
    list += (list.empty() ? "" : ", ") + table;
    table.clear();
  }
  return fmt::sprintf("stopped at line %d%s: %s committed; %s not loaded", stop,
                      at.empty() ? "" : " (table " + at + ")",
                      committed.empty() ? "no table" : committed,
                      refused.empty() ? "no table" : refused);
}

// Loads the rule file. The kernel takes each table whole or not at all;
// on a failure the tables not yet committed keep the rules of the previous
// build, and what was and was not committed is logged. A failure with no
// earlier filter rules (at boot, or after a stop) must not leave the router
// open: the safe rule set is loaded instead.
void load_rule_file() {
  std::string text;
  int status = restore(IPT_FILE, &text);
  if (status == 0) return;
  const std::string outcome = restore_outcome(fw_rules().rules(), text);
  if (rules_loaded()) {
    qn_loginfo("firewall", "iptables-restore %s failed with status %d, previous rules kept: %s\n",
               IPT_FILE, status, text);
    qn_loginfo("firewall", "iptables-restore %s %s\n", IPT_FILE, outcome);
    return;
  }
  qn_loginfo("firewall",
             "iptables-restore %s failed with status %d and no earlier rules are loaded: %s\n",
             IPT_FILE, status, text);
  qn_loginfo("firewall", "iptables-restore %s %s\n", IPT_FILE, outcome);
  fw_load_safe_rules();
}

}  // namespace

// The safe rule set goes to iptables-restore on its standard input: the
// build may have stopped because /tmp is full, and a set that needed a
// file there would never load. /tmp/.ipt.safe is left for the owner to see
// what is in force, when it can be written.
void fw_load_safe_rules() {
  ConfFile safe = safe_rules();
  safe.write();
  const std::string& text = safe.text();
  std::string safe_errors;
  if (restore(nullptr, &safe_errors, &text) == 0) {
    qn_loginfo("firewall",
               "FIREWALL RULES NOT LOADED: running with the safe rule set (nothing from the WAN "
               "but replies; the LAN reaches the router and the Internet)\n");
    std::fprintf(stderr, "firewall: rule file refused, safe rule set loaded\n");
    return;
  }
  // Not even the safe set: the policies alone still close the router.
  for (const char* chain : {"INPUT", "FORWARD"}) eval_va("iptables", "-P", chain, "DROP");
  qn_loginfo("firewall",
             "FIREWALL RULES NOT LOADED and the safe rule set failed too, INPUT and FORWARD "
             "dropped: %s\n",
             safe_errors);
  std::fprintf(stderr, "firewall: rule file and safe rule set refused, no filter in place\n");
}

void fw_traffic_db() {
  if (!sys::trusted_file("/tmp/bw.db")) sys::create_exclusive("/tmp/bw.db", "", 0644);
}

void fw_fail_closed(const char* what) {
  if (rules_loaded()) {
    qn_loginfo("firewall", "%s cannot be written, rules not loaded, previous rules kept\n", what);
    return;
  }
  qn_loginfo("firewall", "%s cannot be written and no earlier rules are loaded\n", what);
  fw_load_safe_rules();
}

void write_mangle_table() {
  const FwValues& run = fw_run();
  fw_rules().text("*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
  // Only an interface name may reach the vconfig and ip6tables words.
  bool wan_vlan_prio =
      nvram_matchi("wan_priority", 1) && !run.wanface.empty() && isvlan(run.wanface);
  if (wan_vlan_prio) {
    eval_va("vconfig", "set_egress_map", run.wanface, "0", "6");
    eval_va("vconfig", "set_egress_map", run.wanface, "1", "0");
    insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter "
           "ip6table_mangle xt_DSCP xt_CLASSIFY");
    wan_mark_rules();
    fw_rules().chain("POSTROUTING", "-m mark --mark 0x100000 -j CLASSIFY --set-class 0:1");
    fw_rules().chain("POSTROUTING", "-o %s -p udp --dport 67 -j CLASSIFY --set-class 0:0",
                     run.wanface);
    ip6_mangle_once({"PREROUTING", "-i", run.wanface, "-j", "MARK", "--set-mark", "0x100000"});
    ip6_mangle_once({"POSTROUTING", "-o", run.wanface, "-j", "MARK", "--set-mark", "0x100000"});
    ip6_mangle_once(
        {"POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY", "--set-class", "0:1"});
    ip6_mangle_once({"POSTROUTING", "-o", run.wanface, "-p", "udp", "--dport", "547", "-j",
                     "CLASSIFY", "--set-class", "0:0"});
  }
  if (nvram_matchi("filter_tos", 1)) {
    insmod("xt_DSCP");
    if (!wan_vlan_prio) wan_mark_rules();
    fw_rules().chain("POSTROUTING", "-m mark --mark 0x100000 -j TOS --set-tos 0x00");
    if (nvram_match("ipv6_enable", "1")) {
      for (const char* op : {"-D", "-A"})
        eval_va_silence("ip6tables", "-t", "mangle", op, "POSTROUTING", "-m", "mark", "--mark",
                        "0x100000", "-j", "TOS", "--set-tos", "0x00");
    }
  }
  fw_rules().chain("FORWARD", "-p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu");
  fw_rules().text("COMMIT");
}

int start_firewall() {
  fw_lock();
  if (nvram_match("sfe", "1")) stop_sfe();
  run_user_scripts(".prewall");
  start_loadfwmodules();
  qn_system("cat /proc/net/ip_conntrack_flush 2>&1");
  qn_system("cat /proc/sys/net/netfilter/nf_conntrack_flush 2>&1");
  writeproc("/proc/net/arp_spoofing_enable", nvram_matchi("arp_spoofing", 1) ? "1" : "0");
  writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
  // Every one of these tunables is a number; anything else keeps the
  // default rather than put a second line into the kernel file.
  for (const auto& s : kNetSettings) {
    std::string v = val::setting("firewall", s.key, val::Range{0, 2147483647});
    writeprocsysnet(s.path, v.empty() ? std::string(s.def) : v);
  }

  // The values of this build, gone when it ends.
  FwScope run(fw_compute_values());
  if (sys::exists(IPT_FILE)) sys::remove(IPT_FILE);
  write_mangle_table();
  write_nat_table();
  write_filter_table();
  fw_rules().commit();
  load_rule_file();

  start_firewall6();
  run_firewall_hooks();
  start_wanup();
  if (writeproc("/proc/sys/net/ipv4/ip_forward", "1") != 0)
    std::fprintf(stderr, "/proc/sys/net/ipv4/ip_forward: %s\n", std::strerror(errno));
  if (nvram_matchi("ipv6_enable", 1))
    writeprocsysnet("ipv6/conf/all/forwarding",
                    nvram_default_get("net.ipv6.conf.all.forwarding", "1"));
  if (nvram_matchi("wd_enable", 1)) {
    stop_wifidog();
    start_wifidog();
  }
  if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
    stop_chilli();
    start_chilli();
  }
  // The VPN's route scripts leave these; a file of anyone else there must
  // never run as root.
  if (nvram_matchi("openvpncl_enable", 1) && sys::trusted_file("/tmp/openvpncl_fw.sh"))
    eval_va("/tmp/openvpncl_fw.sh");
  if (nvram_matchi("openvpn_enable", 1) && sys::trusted_file("/tmp/openvpnsrv_fw.sh"))
    eval_va("/tmp/openvpnsrv_fw.sh");
  if (nvram_matchi("pppoeserver_enabled", 1)) {
    stop_pppoeserver();
    start_pppoeserver();
  }
  start_sfe();
  start_sysctl_config();
  fw_traffic_db();
  eval_va("wrtbwmon", "setup", "/tmp/bw.db");
  start_qos();
  fw_unlock();
  return 0;
}
