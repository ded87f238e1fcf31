// The IPv4 rule file /tmp/.ipt, its line writers and the values one build
// shares between its section writers. (The lock every rule writer takes is
// in firewall/lock.h.)
//
// A build collects its lines in memory (the RuleFile of its FwScope) and
// puts the whole file in place in one step (commit: a temporary file
// renamed over /tmp/.ipt), so iptables-restore never sees a half-written or
// interleaved file, whatever else runs at the same time.
#pragma once

#include <fmt/printf.h>

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/board.h"
#include "platform/values.h"

inline constexpr const char* IPT_FILE = "/tmp/.ipt";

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

// The printf-style formatter of the rule file. A string argument is a
// value that lands in the file.
namespace fwdetail {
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

// ---- rule file ---------------------------------------------------------------
// The lines of one build of the rule file, held by the build's FwScope
// (fw_rules()) and gone with it. Every line passes the same filters: a
// value holding a line break or another control character would add lines
// (ConfFile's value check), a parameter iptables-restore would refuse or a
// rule of an extension the kernel lacks would make it refuse the whole
// file. A refused rule is logged under "firewall" and left out; the build
// goes on without it.
class RuleFile {
 public:
  // No extension filter: every rule is taken.
  RuleFile();
  // Leaves out the rules of the firmware-only extensions this kernel lacks
  // (the board fact netfilter), counting them for commit().
  static RuleFile for_this_kernel();

  // One rule of a chain: "-A <chain> <text>". An empty chain means the
  // text starts with the chain's name ("grp_%d -j ..."), for the chains
  // numbered at run time.
  // (The name is a literal: its length is known where it is written.)
  template <size_t N, typename... A>
  void chain(const char (&name)[N], const char* fmt, const A&... a) {
    if (values_ok(a...)) line(std::string_view(name, N - 1), fwdetail::format(fmt, a...));
  }
  // Text of the program's own with values filled in; it may hold several
  // lines ("*nat\n:PREROUTING ..."), each filtered as a rule.
  template <typename... A>
  void text(const char* fmt, const A&... a) {
    if (values_ok(a...)) raw(fwdetail::format(fmt, a...));
  }
  // The core of chain(): the text must be one line.
  void line(std::string_view chain, std::string_view text);
  // The core of text().
  void raw(std::string_view text);

  // The accept rules of the forwards, collected while the nat section is
  // written and put inside the FORWARD chain (emit_deferred). Each is a
  // whole line ending in a newline ("-A FORWARD ...\n", "-A upnp ...\n",
  // "-I INPUT ...\n").
  template <typename... A>
  void defer(const char* fmt, const A&... a) {
    if (values_ok(a...)) defer_line(fwdetail::format(fmt, a...));
  }
  void defer_line(std::string_view line);
  const std::string& deferred() const { return deferred_; }
  // Adds the collected accept rules to the file and forgets them.
  void emit_deferred();

  // The lines collected so far (for tests and for the commit).
  const std::string& rules() const { return rules_; }
  // Writes the collected lines to /tmp/.ipt as one whole file (temporary
  // file, then rename). Ends the process with status 1 (fw_exit) when it
  // cannot, after fw_fail_closed.
  void commit() const;

 private:
  // The firmware-only extensions this kernel lacks, and how many rules of
  // each were left out.
  struct Lacking {
    const NetfilterExtension* ext;
    int left_out;
  };

  template <typename... A>
  bool values_ok(const A&... a) const {
    return (value_ok(a) && ...);
  }
  template <typename T>
  bool value_ok(const T& v) const {
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
      return value_ok(std::string_view(v));
    else
      return true;
  }
  // False (and logged) when the value holds a control character (the
  // check ConfFile makes of every value: it would add a line), a double
  // quote or a backslash. iptables-restore reads a quote as opening or
  // closing a quoted word, and a backslash inside one as taking the next
  // character as it is, so either lets a value join, split or swallow the
  // words around it: add options, change or drop the target.
  bool value_ok(std::string_view v) const {
    return (val::single_line(v) && v.find_first_of("\"\\") == std::string_view::npos) ||
           refused(v);
  }
  // Logs the refused value; false.
  static bool refused(std::string_view v);
  // False for a rule that needs an extension the kernel lacks.
  bool kernel_takes(std::string_view line);

  std::string rules_;
  std::string deferred_;
  std::vector<Lacking> lacking_;
};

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

// Holds the values and the rule file of one build; while it lives,
// fw_run() and fw_rules() answer them.
class FwScope {
 public:
  explicit FwScope(FwValues values);
  ~FwScope();
  FwScope(const FwScope&) = delete;
  FwScope& operator=(const FwScope&) = delete;

 private:
  FwValues values_;
  RuleFile rules_;
  FwScope* outer_;
  friend const FwValues& fw_run();
};

// The values of the build in progress; outside a build, the initial values
// above (no WAN, no LAN, web port 80).
const FwValues& fw_run();
// The rule file of the build in progress; outside a build, one that lives
// as long as the process.
namespace fwdetail {
extern RuleFile* current_rules;  // the innermost FwScope's, or nullptr
RuleFile& outside_rules();
}  // namespace fwdetail
inline RuleFile& fw_rules() {
  return fwdetail::current_rules != nullptr ? *fwdetail::current_rules : fwdetail::outside_rules();
}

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

