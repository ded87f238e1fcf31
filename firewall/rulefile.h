// The IPv4 rule file /tmp/.ipt, its line writers and the values one build
// shares between its section writers. (The lock every rule writer takes is
// in firewall/lock.h.)
//
// A build collects its lines in memory (fw_build_begin) and puts the whole
// file in place in one step (fw_build_commit: a temporary file renamed over
// /tmp/.ipt), so iptables-restore never sees a half-written or interleaved
// file, whatever else runs at the same time.
#pragma once

#include <fmt/printf.h>

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

inline constexpr const char* IPT_FILE = "/tmp/.ipt";

// ---- rule file -------------------------------------------------------------
// Starts a new build: forgets any collected lines.
void fw_build_begin();
// The lines collected so far (for tests and for the commit).
const std::string& fw_build_text();
// Writes the collected lines to /tmp/.ipt as one whole file (temporary file,
// then rename). Ends the process with status 1 (fw_exit) when it cannot,
// after fw_fail_closed.
void fw_build_commit();

// A build that stops because a file it needs cannot be written (a full
// /tmp) must not leave the router open: with no earlier filter rules in
// force the safe rule set is loaded, and the failure is logged. `what`
// names the file.
void fw_fail_closed(const char* what);
// The safe rule set, given to iptables-restore on standard input (it needs
// no file); when even that fails, INPUT and FORWARD are set to drop.
void fw_load_safe_rules();

// The traffic counter's database /tmp/bw.db, which its tool writes as root
// through the name: made the program's own (empty) first when anything
// else stands there.
void fw_traffic_db();

// The longest parameter iptables-restore takes is one byte less: a longer
// one ("Parameter too long!") makes it refuse the whole file.
inline constexpr size_t FW_MAX_PARAM = 1024;
// The length of the longest parameter of a rule line as iptables-restore
// splits it (blanks outside double quotes; the quotes are not counted).
size_t fw_longest_param(std::string_view line);
// Cuts a list of items, each followed by `sep` (the last may stand without
// it), into parts of whole items of at most `max` bytes each. An item
// longer than `max` is a part of its own. A list that fits is one part,
// unchanged.
std::vector<std::string> fw_split_list(std::string_view list, std::string_view sep, size_t max);

// The core writer: the prefix (or nullptr) and a blank, the text, a
// newline. A prefixed line must be one line: text holding a control
// character, or a parameter iptables-restore would refuse, is refused
// with a log line.
void fw_write_line(const char* prefix, std::string_view text);
// Raw text: the text may hold several lines ("*nat\n:PREROUTING ...").
void fw_write_raw(std::string_view text);

// The printf-style writers. Every string argument is a value that lands in
// the file; one holding a line break or another control character would
// add lines, so the whole rule is refused (logged under "firewall") and the
// build goes on without it.
namespace fwdetail {
// False (and logged) when the value holds a control character.
bool value_ok(std::string_view value);
template <typename T>
bool arg_ok(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>)
    return value_ok(std::string_view(v));
  else
    return true;
}
template <typename... A>
bool all_ok(const A&... a) {
  return (arg_ok(a) && ...);
}

// One argument of a rule format, as the short formatter takes it: a
// string as it is, an integer in decimal (kept in the argument itself).
struct Arg {
  enum Kind : unsigned char { kString, kSigned, kUnsigned, kOther } kind = kOther;
  std::string_view str;
  char digits[24] = {};
  unsigned char len = 0;
  std::string_view text() const { return kind == kString ? str : std::string_view(digits, len); }
};
template <typename T>
Arg arg_of(const T& v) {
  Arg a;
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    a.kind = Arg::kString;
    a.str = std::string_view(v);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                       !std::is_same_v<T, char>) {
    a.kind = std::is_signed_v<T> ? Arg::kSigned : Arg::kUnsigned;
    auto r = std::to_chars(a.digits, a.digits + sizeof a.digits, v);
    a.len = static_cast<unsigned char>(r.ptr - a.digits);
  }
  return a;
}
// The format with its arguments, appended to `out`, for the formats rules
// are written with: %s with a string, %d with a signed and %u with an
// unsigned integer, %%. False for anything else (a width, another
// conversion, an argument of another kind, too few or too many arguments),
// with `out` as it was: the caller then formats with fmt::sprintf, whose
// output this equals wherever it answers true.
bool format_short(std::string& out, std::string_view fmt, const Arg* args, size_t n);

// The line of a printf-style writer: the short formatter's where it
// applies, fmt::sprintf's otherwise. Valid until the next call.
template <typename... A>
const std::string& format(const char* fmt, const A&... a) {
  static std::string line;
  line.clear();
  if constexpr (sizeof...(A) == 0) {
    if (format_short(line, fmt, nullptr, 0)) return line;
  } else {
    const Arg args[] = {arg_of(a)...};
    if (format_short(line, fmt, args, sizeof...(A))) return line;
  }
  line = fmt::sprintf(fmt, a...);
  return line;
}
}  // namespace fwdetail

template <typename... A>
void fw_write(const char* fmt, const A&... a) {
  if (!fwdetail::all_ok(a...)) return;
  fw_write_raw(fwdetail::format(fmt, a...));
}
template <typename... A>
void fw_prerouting(const char* fmt, const A&... a) {
  if (fwdetail::all_ok(a...)) fw_write_line("-A PREROUTING", fwdetail::format(fmt, a...));
}
template <typename... A>
void fw_postrouting(const char* fmt, const A&... a) {
  if (fwdetail::all_ok(a...)) fw_write_line("-A POSTROUTING", fwdetail::format(fmt, a...));
}
template <typename... A>
void fw_forward(const char* fmt, const A&... a) {
  if (fwdetail::all_ok(a...)) fw_write_line("-A FORWARD", fwdetail::format(fmt, a...));
}
template <typename... A>
void fw_input(const char* fmt, const A&... a) {
  if (fwdetail::all_ok(a...)) fw_write_line("-A INPUT", fwdetail::format(fmt, a...));
}
// The text starts with the chain name ("lan2wan -j grp_1").
template <typename... A>
void fw_chain(const char* fmt, const A&... a) {
  if (fwdetail::all_ok(a...)) fw_write_line("-A", fwdetail::format(fmt, a...));
}

// ---- deferred FORWARD buffer ----------------------------------------------
// Accept rules of the forwards, collected while the nat section is written
// and emitted inside the FORWARD chain. Each line is whole and ends in a
// newline ("-A FORWARD ...\n", "-A upnp ...\n", "-I INPUT ...\n").
void deferred_forward_create();
void deferred_forward_append(std::string_view line);
template <typename... A>
void deferred_forwardf(const char* fmt, const A&... a) {
  if (fwdetail::all_ok(a...)) deferred_forward_append(fwdetail::format(fmt, a...));
}
// The buffer's text ("" when it does not exist).
const std::string& deferred_forward_text();
void deferred_forward_release();

// ---- run-wide values of one build -------------------------------------------
// Computed once when a build starts, before any rule is written
// (fw_compute_values), and held by an FwScope for the length of the build;
// every section writer reads them through fw_run(). When the scope ends
// they are gone: nothing of one build is seen by a later build or handler
// in the same process. Each member says where it comes from.
struct FwValues {
  // The jump targets, from log_level: "DROP" or "logdrop", "ACCEPT" or
  // "logaccept", "REJECT --reject-with tcp-reset" or "logreject".
  std::string log_drop = "DROP";
  std::string log_accept = "ACCEPT";
  std::string log_reject = "REJECT --reject-with tcp-reset";
  std::string lanface;  // lan_ifname ("" when not an interface name)
  std::string wanface;  // the WAN interface (safe_get_wan_face), may be empty
  std::string wanaddr;  // the current WAN address (get_wan_ipaddr), may be empty
  std::string lan_prefix = "xxx.xxx.xxx.";  // the first three octets of lan_ipaddr and a dot
  std::string iflist;                       // every interface (getIfLists), blank-separated
  int block_flags = 0;      // block_java 1, block_activex 2, block_cookie 4, block_proxy 8
  bool dmz_active = false;  // dmz_enable with a usable dmz_ipaddr, as a gateway
  bool remote_web = false;  // fw_remote_access()
  bool remote_ssh = false;
  bool remote_telnet = false;
  // The router's own web port (remote_mgt_https, https_lanport,
  // http_lanport); 80 outside a build.
  int web_lanport = 80;
};

// Reads the values of a build from the settings and the WAN state, in their
// order.
FwValues fw_compute_values();
// The three jump targets for a log level.
void fw_set_targets(FwValues& v, int level);

// Holds the values of one build; while it lives, fw_run() answers them.
class FwScope {
 public:
  explicit FwScope(FwValues values);
  ~FwScope();
  FwScope(const FwScope&) = delete;
  FwScope& operator=(const FwScope&) = delete;

 private:
  FwValues values_;
  const FwValues* outer_;
};

// The values of the build in progress; outside a build, the initial values
// above (no WAN, no LAN, web port 80).
const FwValues& fw_run();

// True when the WAN is up (wanactive with wanaddr) and has an interface
// for the rules to name.
bool fw_wan_up();

// True when lan_prefix comes from a valid lan_ipaddr, so a last octet can
// be completed into an address.
bool fw_lan_prefix_ok();

// The remote-access switches: each service on, its WAN port set and not 0
// (and, for SSH and telnet, its daemon enabled). The IPv6 firewall reads
// them the same way as the build.
struct FwRemoteAccess {
  bool web;
  bool ssh;
  bool telnet;
};
FwRemoteAccess fw_remote_access();

// The interfaces of iflist other than `wan_if`, lan_ifname and the port
// under a PPP link (wan_ppp_underlay), as far as they can be named in a
// rule.
std::vector<std::string> fw_other_ifs(std::string_view wan_if);

// The DMZ host's full address when dmz_active and dmz_ipaddr, read now, is
// still a last octet from 1 to 254; "" otherwise.
std::string fw_dmz_host();

