// Access restrictions: twenty numbered rules, each a client match (grp_N)
// that either drops the clients' forwarded traffic or sends it through a
// filter group (advgrp_N); a rule is in force while lan2wan jumps to its
// grp_N. The schedule, its crontab lines and the commands `filter` and
// `filtersync` that switch rules at run time are in firewall/schedule.cpp.
//
// Every value of the restriction settings lands in rule lines, the
// crontab or a command; each is checked for what it must be (address,
// MAC, port, interface, time) and an entry that fails is skipped with a
// log line, so no setting can add a rule, a line or a word.
#include "firewall/restrictions.h"

#include <array>
#include <cctype>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firewall/internal.h"
#include "firewall/lock.h"
#include "firewall/restrictions_data.h"
#include "firewall/rulefile.h"
#include "firewall/schedule.h"
#include "firewall/stop.h"
#include "platform/conffile.h"
#include "platform/inet.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"

namespace {

constexpr int kRules = FW_RESTRICTION_RULES;
constexpr std::string_view kSep = "<&nbsp;>";

// The value after a "$TAG:" up to the next '$', at most `max` characters.
std::string find_match_pattern(std::string_view text, std::string_view tag, size_t max) {
  size_t p = text.find(tag);
  if (p == std::string_view::npos) return {};
  std::string_view v = text.substr(p + tag.size());
  v = v.substr(0, v.find('$'));
  return std::string(v.substr(0, max));
}

// ---- client match ------------------------------------------------------

using Ifaces = std::vector<std::string>;

// Writes "grp_N [-i <if>] <match> -j <target>" for each match, per
// interface, or once for all interfaces when the rule names none.
void per_iface(int n, const Ifaces& ifs, std::initializer_list<std::string> matches,
               const std::string& target) {
  if (ifs.empty()) {
    for (const auto& m : matches) fw_rules().chain("", "grp_%d %s -j %s", n, m, target);
    return;
  }
  for (const auto& i : ifs)
    for (const auto& m : matches) fw_rules().chain("", "grp_%d -i %s %s -j %s", n, i, m, target);
}

// An address range item "a-b" (addresses or last octets) as its blocks;
// nullopt when it is to be skipped.
std::optional<std::string> range_blocks(int n, std::string_view prefix, const std::string& item) {
  auto dash = item.find('-');
  std::string a = item.substr(0, dash);
  std::string b = item.substr(dash + 1);
  if (a.find('.') == std::string::npos || b.find('.') == std::string::npos) {
    if (!val::in_range(a, 0, 255) || !val::in_range(b, 0, 255)) {
      val::refuse_entry("firewall", fmt::sprintf("filter_ip_grp%d", n), item,
                        "not a range of last octets");
      return std::nullopt;
    }
    if (std::stoi(a) == 0 && std::stoi(b) == 0) return std::nullopt;
    a = std::string(prefix) + std::to_string(std::stoi(a));
    b = std::string(prefix) + std::to_string(std::stoi(b));
  }
  if (a == "0.0.0.0" && b == "0.0.0.0") return std::nullopt;
  std::string blocks;
  blocks = range_to_cidr_list(a, b);
  if (blocks.empty()) {
    val::refuse_entry("firewall", fmt::sprintf("filter_ip_grp%d", n), item, "not an address range");
    return std::nullopt;
  }
  return blocks;
}

void ip_group_rules(std::string_view prefix, int n, const Ifaces& ifs, const std::string& target) {
  for (const auto& item : foreach_words(nvram_nget("filter_ip_grp%d", n))) {
    std::vector<std::string> addrs;
    if (item.find('-') != std::string::npos) {
      auto blocks = range_blocks(n, prefix, item);
      if (!blocks) continue;
      addrs = foreach_words(*blocks);
    } else {
      if (item == "0") continue;
      auto octet = val::number(item, 1, 255);
      // The number as such: "010" is 10, never an octal 8 to the loader.
      std::string addr = std::string(prefix) + (octet ? std::to_string(*octet) : item);
      if (!octet || !val::ipv4(addr)) {
        val::refuse_entry("firewall", fmt::sprintf("filter_ip_grp%d", n), item, "not a last octet");
        continue;
      }
      addrs.push_back(addr);
    }
    for (const auto& a : addrs) per_iface(n, ifs, {"-s " + a, "-d " + a}, target);
  }
}

void dport_rules(int n, const Ifaces& ifs, const std::string& target) {
  for (const auto& entry : foreach_words(nvram_nget("filter_dport_grp%d", n))) {
    auto proto = getentrybyidx(entry, 0);
    auto first = getentrybyidx(entry, 1);
    auto last = getentrybyidx(entry, 2);
    if (proto.empty() || first.empty() || last.empty() || proto == "disable") continue;
    bool proto_ok = proto == "tcp" || proto == "udp" || proto == "both";
    if (!proto_ok || !val::port_pair(first, last)) {
      val::refuse_entry("firewall", fmt::sprintf("filter_dport_grp%d", n), entry,
                        "not a protocol and port range");
      continue;
    }
    const std::string range = fmt::format("{}:{}", first, last);
    if (proto == "both")
      per_iface(n, ifs, {"-p tcp --dport " + range, "-p udp --dport " + range}, target);
    else
      per_iface(n, ifs, {fmt::format("-p {} --dport {}", proto, range)}, target);
  }
}

// ---- filter group ------------------------------------------------------

struct Record {
  std::string name, proto, ports;
};

// The counted text of a "$TAG:nnn:text" field.
std::optional<std::string> counted(std::string_view rec, std::string_view tag) {
  size_t p = rec.find(tag);
  if (p == std::string_view::npos || p + tag.size() + 4 > rec.size()) return std::nullopt;
  std::string_view num = rec.substr(p + tag.size(), 3);
  if (!val::in_range(num, 0, 999) || rec[p + tag.size() + 3] != ':') return std::nullopt;
  size_t len = static_cast<size_t>(std::stoi(std::string(num)));
  size_t at = p + tag.size() + 4;
  if (at + len > rec.size()) return std::nullopt;
  return std::string(rec.substr(at, len));
}

std::vector<Record> service_records() {
  std::string text;
  for (const auto& b : builtin_services()) {
    std::string name = b.name;
    const char* proto = b.p2p ? "p2p" : "l7";
    text += fmt::sprintf("$NAME:%03d:%s$PROT:%03d:%s$PORT:003:0:0<&nbsp;>",
                         static_cast<int>(name.size()), name,
                         static_cast<int>(std::string_view(proto).size()), proto);
  }
  text += nvram_safe_get("filter_services");
  text += nvram_safe_get("filter_services_1");
  std::vector<Record> out;
  for (const auto rec : split(text, kSep, Tail::NonEmpty)) {
    if (rec.size() > 1023) continue;
    auto name = counted(rec, "$NAME:");
    auto proto = counted(rec, "$PROT:");
    auto ports = counted(rec, "$PORT:");
    if (!name || !proto || !ports) continue;
    out.push_back({*name, *proto, *ports});
  }
  return out;
}

const char* p2p_option(std::string name) {
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> map[] = {
      {"bittorrent", "bit"},   {"edonkey", "edk"},      {"gnutella", "gnu"}, {"ares", "ares"},
      {"applejuice", "apple"}, {"bearshare", "gnu"},    {"directconnect", "dc"},
      {"kazaa", "kazaa"},      {"mute", "mute"},        {"soulseek", "soul"},
      {"waste", "waste"},      {"winmx", "winmx"},      {"xdcc", "xdcc"},
  };
  for (const auto& [n, opt] : map)
    if (name == n) return opt;
  return nullptr;
}

// A pattern name as the layer-7 module takes it: one word.
bool valid_l7_name(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
      return false;
  return true;
}

void service_rules(int n, const Record& r) {
  const std::string& drop = fw_run().log_drop;
  if (r.proto == "tcp" || r.proto == "both" || r.proto == "udp") {
    if (!val::port_range(r.ports)) {
      val::refuse_entry("firewall", "filter_services", r.name, "ports are not a port range");
    } else {
      if (r.proto == "tcp" || r.proto == "both")
        fw_rules().chain("", "advgrp_%d -p tcp --dport %s -j %s", n, r.ports, drop);
      if (r.proto == "udp" || r.proto == "both")
        fw_rules().chain("", "advgrp_%d -p udp --dport %s -j %s", n, r.ports, drop);
    }
  }
  if (r.proto == "icmp") fw_rules().chain("", "advgrp_%d -p icmp -j %s", n, drop);
  nvram_set("dnsmasq_telemetry", "0");
  if (r.name == "windows-telemetry") {
    nvram_set("dnsmasq_ms_telemetry", "1");
    for (const auto& t : windows_telemetry_nets())
      fw_rules().chain("", "advgrp_%d -d %d.%d.%d.%d/%d -j %s", n, t.addr[0], t.addr[1], t.addr[2],
                       t.addr[3], t.prefix, drop);
  }
  if (r.name == "ubnt-telemetry") {
    nvram_set("dnsmasq_ubnt_telemetry", "1");
    for (const auto& a : ubnt_telemetry_addrs())
      fw_rules().chain("", "advgrp_%d -d %d.%d.%d.%d -j %s", n, a[0], a[1], a[2], a[3], drop);
  }
  if (r.proto == "l7") {
    std::string name = r.name;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!valid_l7_name(name)) {
      val::refuse_entry("firewall", "filter_services", r.name, "not a pattern name");
      return;
    }
    insmod("ipt_layer7 xt_layer7");
    fw_rules().chain("", "advgrp_%d -m layer7 --l7proto %s -j %s", n, name, drop);
  }
  if (r.proto == "p2p") {
    const char* opt = p2p_option(r.name);
    if (opt == nullptr) return;
    insmod("ipt_ipp2p xt_ipp2p");
    fw_rules().chain("", "advgrp_%d -m ipp2p --%s -j %s", n, std::string(opt), drop);
    if (std::string_view(opt) == "bit") {
      insmod("ipt_layer7 xt_layer7");
      fw_rules().chain("", "advgrp_%d -m length --length 0:550 -m layer7 --l7proto bt -j %s", n,
                       drop);
      fw_rules().chain("", "advgrp_%d -m layer7 --l7proto bt1 -j %s", n, drop);
      fw_rules().chain("", "advgrp_%d -m layer7 --l7proto bt2 -j %s", n, drop);
    }
  }
}

void p2p_rules(int n) {
  insmod("ipt_layer7 xt_layer7 ipt_ipp2p xt_ipp2p");
  for (const char* opt :
       {"edk", "dc", "gnu", "kazaa", "bit", "apple", "soul", "winmx", "ares", "mute", "waste", "xdcc"})
    fw_rules().chain("", "advgrp_%d -m ipp2p --%s -j %s", n, std::string(opt), fw_run().log_drop);
  static const char* const l7[] = {
      "-m length --length 0:550 -m layer7 --l7proto bt",
      " -p tcp -m layer7 --l7proto ares",
      "-m layer7 --l7proto bt4",
      "-m layer7 --l7proto bt1",
      "-m layer7 --l7proto bittorrent",
      "-m layer7 --l7proto bt2",
      "-p tcp -m layer7 --l7proto gnutella",
      "-m layer7 --l7proto applejuice",
      "-p tcp -m layer7 --l7proto directconnect",
      "-p tcp -m layer7 --l7proto soulseek",
      "-p tcp -m layer7 --l7proto openft",
      "-m layer7 --l7proto fasttrack",
      "-m layer7 --l7proto imesh",
      "-m layer7 --l7proto audiogalaxy",
      "-p tcp -m layer7 --l7proto bearshare",
      "-m layer7 --l7proto edonkey",
      "-m layer7 --l7proto freenet",
      "-m layer7 --l7proto gnucleuslan",
      "-m layer7 --l7proto goboogy",
      "-m layer7 --l7proto hotline",
      "-p tcp -m layer7 --l7proto mute",
      "-p tcp -m layer7 --l7proto napster",
      "-p tcp -m layer7 --l7proto soribada",
      "-m layer7 --l7proto tesla",
  };
  for (const char* m : l7)
    fw_rules().chain("", "advgrp_%d %s -j %s", n, std::string(m), fw_run().log_drop);
}

// Text that goes between double quotes of a rule: a quote or a backslash
// would end the quoting early and let the rest become words of the rule.
bool quotable(std::string_view s) {
  return val::single_line(s) && s.find('"') == std::string_view::npos &&
         s.find('\\') == std::string_view::npos;
}

// The string match takes patterns of at most 128 bytes; a longer one
// would make the whole rule file fail to load.
constexpr size_t kMaxStringPattern = 128;

void web_rules(int n, const char* key_fmt, const char* match) {
  std::string key = fmt::sprintf(key_fmt, n);
  auto list = nvram_safe_get(key);
  if (list.empty()) return;
  if (!quotable(list)) {
    val::refuse_entry("firewall", key, list, "holds a quote, a backslash or a control character");
    return;
  }
  insmod("ipt_webstr");
  // iptables-restore refuses a parameter that long, and with it the whole
  // file: a long list becomes several rules, each list whole items.
  for (const auto& part : fw_split_list(list, kSep, FW_MAX_PARAM - 1)) {
    if (part.size() >= FW_MAX_PARAM) {
      val::refuse_entry("firewall", key, part, "longer than one rule takes");
      continue;
    }
    fw_rules().chain("", "advgrp_%d -p tcp -m webstr --%s \"%s\" -j %s", n, std::string(match),
                     part, fw_run().log_reject);
  }
  // A pattern counts only with its separator after it.
  for (auto field : split(list, kSep, Tail::Closed)) {
    std::string item(field);
    if (item.size() > 255) item.resize(255);
    if (item.find("https://") != std::string::npos) item.erase(0, 8);
    if (item.empty() || item.size() > kMaxStringPattern) {
      if (!item.empty())
        val::refuse_entry("firewall", key, item, "longer than a string match takes");
      continue;
    }
    fw_rules().chain("",
                     "advgrp_%d -p tcp -m string --string \"%s\" --algo bm --from 1 --to 600 -j %s",
                     n, item, fw_run().log_reject);
  }
}

void filter_group_rules(int n) {
  auto groups = nvram_nget("filter_port_grp%d", n);
  if (!groups.empty()) {
    auto records = service_records();
    for (const auto name : split(groups, kSep, Tail::NonEmpty)) {
      if (name.empty()) break;
      for (const auto& r : records)
        if (r.name == name) service_rules(n, r);
    }
  }
  if (nvram_nmatch("1", "filter_p2p_grp%d", n)) p2p_rules(n);
  web_rules(n, "filter_web_host%d", "host");
  web_rules(n, "filter_web_url%d", "url");
}

// The interfaces of a rule; nullopt when one of them is not a name (the
// rule is then skipped rather than widened to every interface).
std::optional<Ifaces> rule_ifaces(int n, const std::string& rule) {
  auto list = find_match_pattern(rule, "$IF:", 39);
  Ifaces ifs;
  if (list.empty() || list == "Any") return ifs;
  for (auto& i : foreach_words(list)) {
    if (!val::ifname(i)) {
      val::refuse_entry("firewall", fmt::sprintf("filter_rule%d", n), rule,
                        "an interface is not a name");
      return std::nullopt;
    }
    ifs.push_back(std::move(i));
  }
  return ifs;
}

void client_rules(std::string_view prefix, int n) {
  auto rule = nvram_nget("filter_rule%d", n);
  if (rule.empty()) return;
  auto status = find_match_pattern(rule, "$STAT:", 14);
  if (status.empty()) return;
  auto ifs = rule_ifaces(n, rule);
  if (!ifs) return;
  std::string target;
  if (status == "1")
    target = fw_run().log_drop;
  else if (status == "2")
    target = fmt::sprintf("advgrp_%d", n);
  else
    return;

  auto macs = nvram_nget("filter_mac_grp%d", n);
  if (!macs.empty()) {
    insmod("ipt_mac xt_mac");
    for (const auto& mac : foreach_words(macs)) {
      if (!val::mac(mac)) {
        val::refuse_entry("firewall", fmt::sprintf("filter_mac_grp%d", n), mac,
                          "not a MAC address");
        continue;
      }
      per_iface(n, *ifs, {"-m mac --mac-source " + mac, "-m mac --mac-destination " + mac}, target);
    }
  }
  ip_group_rules(prefix, n, *ifs, target);
  dport_rules(n, *ifs, target);
  filter_group_rules(n);
}

}  // namespace

void write_restriction_rules(std::string_view prefix) {
  write_restriction_schedule();
  // The DNS server blocks a telemetry service when any group does, so the
  // flags are cleared once per build, not per group: a later group without
  // the service must not undo an earlier one.
  nvram_set("dnsmasq_ms_telemetry", "0");
  nvram_set("dnsmasq_ubnt_telemetry", "0");
  for (int n = 1; n <= kRules; ++n) client_rules(prefix, n);
  port_trigger_rules(nvram_safe_get("port_trigger"));
}
