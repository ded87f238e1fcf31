#include "firewall/rulefile.h"

#include <algorithm>
#include <cstdio>

#include "firewall/lock.h"
#include "platform/board.h"
#include "platform/inet.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/system.h"

namespace {

// A value as it may be shown in one log line: escaped, and cut short.
std::string printable(std::string_view v) {
  // The cut comes before the escaping: 200 counts bytes of the value, and the escaped text can be
  // longer.
  std::string out = val::escaped(v.substr(0, 200));
  if (v.size() > 200) out += "...";
  return out;
}

}  // namespace

// ---- rule file -------------------------------------------------------------

RuleFile::RuleFile() {
  rules_.reserve(size_t{1024} * 1024);
  deferred_.reserve(size_t{512} * 1024);
}

RuleFile RuleFile::for_this_kernel() {
  RuleFile f;
  const auto have = board_facts().netfilter;
  for (const auto& x : kFirmwareNetfilter)
    if (std::find(have.begin(), have.end(), x.name) == have.end()) f.lacking_.push_back({&x, 0});
  return f;
}

bool RuleFile::kernel_takes(std::string_view line) {
  auto lacking = std::find_if(lacking_.begin(), lacking_.end(), [&](const Lacking& l) {
    return uses_netfilter_extension(line, *l.ext);
  });
  if (lacking == lacking_.end()) return true;
  ++lacking->left_out;
  return false;
}

void RuleFile::commit() const {
  for (const auto& l : lacking_)
    if (l.left_out > 0)
      qn_loginfo("firewall",
                 "the kernel lacks the packet-filter extension %s (board fact netfilter): %d "
                 "rules using it left out\n",
                 l.ext->name, l.left_out);
  if (!sys::write_file_atomic(IPT_FILE, rules_)) {
    std::fprintf(stderr, "%s: cannot be written\n", IPT_FILE);
    fw_fail_closed(IPT_FILE);
    fw_exit(1);
  }
}

size_t fw_longest_param(std::string_view line) {
  size_t longest = 0;
  for (const auto& w : quoted_words(line, Quoting::Restore)) longest = std::max(longest, w.size());
  return longest;
}

// Fills each part greedily. With "a,bb,ccc,", sep "," and max 5, "a," and "bb," fill the first
// part to exactly 5 bytes, and "ccc," starts the second.
std::vector<std::string> fw_split_list(std::string_view list, std::string_view sep, size_t max) {
  std::vector<std::string> parts;
  // An empty separator must leave here: find() would match it at pos without moving on, and the
  // loop would not end.
  if (list.size() <= max || sep.empty()) {
    parts.emplace_back(list);
    return parts;
  }
  std::string part;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t q = list.find(sep, pos);
    // The separator stays with its item, so the parts joined together give back the list byte for
    // byte.
    size_t end = q == std::string_view::npos ? list.size() : q + sep.size();
    std::string_view item = list.substr(pos, end - pos);
    // Without the test for an empty part, an overlong first item would push an empty part ahead of
    // itself.
    if (!part.empty() && part.size() + item.size() > max) {
      parts.push_back(part);
      part.clear();
    }
    part += item;
    pos = end;
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

namespace {

// A line iptables-restore can take; refused with a log line otherwise.
bool loadable(std::string_view text) {
  // No parameter is longer than its line.
  if (text.size() < FW_MAX_PARAM) return true;
  size_t longest = fw_longest_param(text);
  if (longest < FW_MAX_PARAM) return true;
  qn_loginfo("firewall",
             "refusing a rule with a parameter of %zu bytes, more than iptables-restore takes: %s\n",
             longest, printable(text));
  return false;
}

}  // namespace

void RuleFile::line(std::string_view chain, std::string_view text) {
  if (!val::single_line(text)) {
    qn_loginfo("firewall", "refusing a rule with a control character: %s\n", printable(text));
    return;
  }
  if (!loadable(text) || !kernel_takes(text)) return;
  // "-A <chain> " in one append: the writer's cost is in its appends.
  char prefix[64] = {'-', 'A', ' '};
  size_t n = 3;
  if (chain.size() < sizeof prefix - n) {
    if (!chain.empty()) {
      n = static_cast<size_t>(std::copy(chain.begin(), chain.end(), prefix + n) - prefix);
      prefix[n++] = ' ';
    }
    rules_.append(prefix, n);
  } else {
    rules_.append(prefix, n).append(chain) += ' ';
  }
  rules_ += text;
  rules_ += '\n';
}

void RuleFile::raw(std::string_view text) {
  auto lines = split_lines(text);
  if (!std::all_of(lines.begin(), lines.end(), loadable)) return;
  if (lacking_.empty()) {
    rules_ += text;
    rules_ += '\n';
    return;
  }
  // Only the lines the kernel takes (the others counted where they are
  // left out), in the same layout.
  std::string kept;
  for (auto l : lines)
    if (kernel_takes(l)) kept.append(l).append("\n");
  if (!text.empty() && text.back() == '\n') kept += '\n';
  rules_ += kept;
}

bool RuleFile::refused(std::string_view value) {
  qn_loginfo("firewall", "refusing a rule value with %s: %s\n",
             val::single_line(value) ? "a quote or a backslash" : "a control character",
             printable(value));
  return false;
}

bool fwdetail::format_short(std::string& out, std::string_view fmt, const Arg* args, size_t n) {
  const size_t start = out.size();
  size_t next = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    char conv = pct + 1 < fmt.size() ? fmt[pct + 1] : '\0';
    Arg::Kind want = conv == 's' ? Arg::kString : conv == 'd' ? Arg::kSigned
                   : conv == 'u' ? Arg::kUnsigned : Arg::kOther;
    if (conv == '%') {
      out += '%';
    } else if (want == Arg::kOther || next >= n || args[next].kind != want) {
      out.resize(start);
      return false;
    } else {
      out.append(args[next++].text());
    }
    i = pct + 2;
  }
  if (next == n) return true;
  out.resize(start);
  return false;
}

void RuleFile::defer_line(std::string_view line) {
  // Only whole lines of one rule each; anything else could add rules.
  if (line.empty() || line.back() != '\n' || !val::single_line(line.substr(0, line.size() - 1))) {
    qn_loginfo("firewall", "refusing a deferred rule: %s\n", printable(line));
    return;
  }
  if (!loadable(line) || !kernel_takes(line.substr(0, line.size() - 1))) return;
  deferred_ += line;
}

void RuleFile::emit_deferred() {
  // Each line passed defer_line's checks, the same raw() would make
  // again (the parameter length counted with the newline, so no shorter),
  // and is one whole line: the block goes in as raw() would put it, with
  // the blank line after it.
  if (!deferred_.empty()) rules_.append(deferred_) += '\n';
  deferred_.clear();
  deferred_.shrink_to_fit();
}

// ---- run-wide values --------------------------------------------------------

namespace {

FwScope* g_scope = nullptr;

bool set_and_not_zero(std::string_view key) {
  auto v = nvram_safe_get(key);
  return !v.empty() && v != "0";
}

// Accepts 1 to 65535: a setting of 0, -1 or 70000 gives def.
int positive_or(std::string_view key, int def) {
  int v = nvram_geti(key);
  return v > 0 && v <= 65535 ? v : def;
}

// The literal must match the initial lan_prefix in FwValues, which stays in place when lan_ipaddr
// is not valid.
bool lan_prefix_ok(const FwValues& v) { return v.lan_prefix != "xxx.xxx.xxx."; }

// The DMZ host's full address from the values and dmz_ipaddr as it reads now.
std::string dmz_host(const FwValues& v) {
  if (!v.dmz_active) return {};
  // The number as such: "050" is 50, never an octal 40 to the loader.
  auto octet = val::number(nvram_safe_get("dmz_ipaddr"), 1, 254);
  if (octet && lan_prefix_ok(v)) return v.lan_prefix + std::to_string(*octet);
  val::refuse("firewall", "dmz_ipaddr", "a last octet from 1 to 254 of a valid lan_ipaddr");
  return {};
}

}  // namespace

FwScope::FwScope(FwValues values)
    : values_(std::move(values)), rules_(RuleFile::for_this_kernel()), outer_(g_scope) {
  g_scope = this;
  fwdetail::current_rules = &rules_;
}

FwScope::~FwScope() {
  g_scope = outer_;
  fwdetail::current_rules = outer_ != nullptr ? &outer_->rules_ : nullptr;
}

const FwValues& fw_run() {
  static const FwValues initial;
  return g_scope != nullptr ? g_scope->values_ : initial;
}

RuleFile* fwdetail::current_rules = nullptr;

RuleFile& fwdetail::outside_rules() {
  static RuleFile outside;
  return outside;
}

void fw_set_targets(FwValues& v, int level) {
  if (level <= 0) {
    v.log_drop = "DROP";
    v.log_accept = "ACCEPT";
    // iptables takes tcp-reset only in a rule that matches TCP, so a rule jumping to log_reject
    // needs -p tcp.
    v.log_reject = "REJECT --reject-with tcp-reset";
  } else if (level == 1) {
    v.log_drop = "logdrop";
    v.log_accept = "ACCEPT";
    v.log_reject = "logreject";
  } else {
    v.log_drop = "logdrop";
    v.log_accept = "logaccept";
    v.log_reject = "logreject";
  }
}

bool fw_lan_prefix_ok() { return lan_prefix_ok(fw_run()); }

std::string fw_dmz_host() { return dmz_host(fw_run()); }

FwRemoteAccess fw_remote_access() {
  return {nvram_matchi("remote_management", 1) && set_and_not_zero("http_wanport"),
          nvram_matchi("remote_mgt_ssh", 1) && set_and_not_zero("sshd_wanport") &&
              nvram_matchi("sshd_enable", 1),
          nvram_matchi("remote_mgt_telnet", 1) && set_and_not_zero("telnet_wanport") &&
              nvram_matchi("telnetd_enable", 1)};
}

std::vector<std::string> fw_other_ifs(std::string_view wan_if) {
  std::vector<std::string> out;
  std::string lan_if = nvram_safe_get("lan_ifname");
  // The port under a PPP link faces the provider's network (with an
  // address of it under a tunnel or dual access): the rules that open an
  // interface towards the LAN are not for it.
  std::string underlay = wan_ppp_underlay();
  for (auto& w : foreach_words(fw_run().iflist)) {
    if (w == wan_if || w == lan_if || w == underlay || !val::ifname(w)) continue;
    out.push_back(std::move(w));
  }
  return out;
}

FwValues fw_compute_values() {
  FwValues v;
  v.iflist = getIfLists();
  fw_set_targets(v, nvram_geti("log_level"));
  v.lanface = val::setting("firewall", "lan_ifname", val::kIfname);

  std::string face;
  if (wan_protocol().start == wanproto::Start::Pptp && nvram_safe_get("pptp_get_ip").empty()) {
    face = getSTA();
    if (face.empty()) face = nvram_safe_get("wan_ifname");
  } else {
    face = safe_get_wan_face();
  }
  // A bad name counts as none: the WAN is then down for the rules.
  v.wanface = face;
  if (!face.empty() && !val::ifname(face)) {
    val::refuse("firewall", "the WAN interface", val::kIfname.what);
    v.wanface.clear();
  }

  v.wanaddr = get_wan_ipaddr();
  if (!v.wanaddr.empty() && !val::ipv4(v.wanaddr)) {
    val::refuse("firewall", "the WAN address", val::kIpv4.what);
    v.wanaddr = "0.0.0.0";
  }

  auto lan_ip = nvram_safe_get("lan_ipaddr");
  if (val::ipv4(lan_ip))
    v.lan_prefix = fmt::sprintf("%d.%d.%d.", get_single_ip(lan_ip, 0), get_single_ip(lan_ip, 1),
                                get_single_ip(lan_ip, 2));

  if (nvram_matchi("block_java", 1)) v.block_flags |= 1;
  if (nvram_matchi("block_activex", 1)) v.block_flags |= 2;
  if (nvram_matchi("block_cookie", 1)) v.block_flags |= 4;
  if (nvram_matchi("block_proxy", 1)) v.block_flags |= 8;

  v.dmz_active = has_gateway() && nvram_matchi("dmz_enable", 1) && set_and_not_zero("dmz_ipaddr");
  if (v.dmz_active && dmz_host(v).empty()) v.dmz_active = false;
  const auto remote = fw_remote_access();
  v.remote_web = remote.web;
  v.remote_ssh = remote.ssh;
  v.remote_telnet = remote.telnet;
  if (nvram_matchi("remote_mgt_https", 1))
    v.web_lanport = positive_or("https_lanport", 443);
  else
    v.web_lanport = positive_or("http_lanport", 80);
  return v;
}
