// The schedule of the access restrictions: the lan2wan jumps of a build with
// their state file /tmp/.rule and the crontab lines /tmp/crontab, and the
// commands `filter` (switch one rule, run by those lines) and `filtersync`
// (bring every rule to what its schedule says now), which switch rules at
// run time without a rebuild.
#include "firewall/schedule.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firewall/fastpath.h"
#include "firewall/lock.h"
#include "firewall/rulefile.h"
#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"

namespace {

constexpr int kRules = FW_RESTRICTION_RULES;
constexpr const char* kRuleState = "/tmp/.rule";
constexpr const char* kCrontab = "/tmp/crontab";

int now_hhmm = 0;
int now_wday = 0;

void set_now() {
  time_t t = sys::now();
  struct tm lt {};
  ::localtime_r(&t, &lt);
  now_hhmm = lt.tm_hour * 100 + lt.tm_min;
  now_wday = lt.tm_wday;
}

// ---- schedules ---------------------------------------------------------

struct Tod {
  int sh, sm, eh, em;
  std::string days;
};

// Reads one decimal integer, with the leading blanks and sign %d takes.
bool scan_int(std::string_view s, size_t& pos, int& out) {
  while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  size_t start = pos;
  bool neg = false;
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) neg = s[pos++] == '-';
  size_t digits = pos;
  long v = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && pos - digits < 9)
    v = v * 10 + (s[pos++] - '0');
  if (pos == digits) {
    pos = start;
    return false;
  }
  out = static_cast<int>(neg ? -v : v);
  return true;
}

// "%d:%d %d:%d %s"; nullopt unless all five fields are there.
std::optional<Tod> parse_tod(std::string_view s) {
  Tod t{};
  size_t pos = 0;
  auto lit = [&](char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  if (!scan_int(s, pos, t.sh) || !lit(':') || !scan_int(s, pos, t.sm)) return std::nullopt;
  if (!scan_int(s, pos, t.eh) || !lit(':') || !scan_int(s, pos, t.em)) return std::nullopt;
  while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  size_t start = pos;
  while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  if (pos == start) return std::nullopt;
  t.days = std::string(s.substr(start, pos - start));
  return t;
}

// A day list the scheduler reads as meant: days 0-6 and ranges of them,
// separated by commas.
bool valid_days(std::string_view days) {
  if (days.empty() || days.size() > 32) return false;
  for (const auto& item : split(days, ",")) {
    auto dash = item.find('-');
    if (dash == std::string_view::npos) {
      if (!val::in_range(item, 0, 6)) return false;
    } else if (!val::in_range(item.substr(0, dash), 0, 6) ||
               !val::in_range(item.substr(dash + 1), 0, 6)) {
      return false;
    }
  }
  return true;
}

bool valid_tod(const Tod& t) {
  return t.sh >= 0 && t.sh <= 23 && t.eh >= 0 && t.eh <= 23 && t.sm >= 0 && t.sm <= 59 &&
         t.em >= 0 && t.em <= 59 && valid_days(t.days);
}

bool day_in_list(std::string_view list) {
  std::array<bool, 7> marked{};
  for (const auto& item : split(list, ",")) {
    size_t pos = 0;
    int a = 0;
    int b = 0;
    auto dash = item.find('-', 1);
    if (dash != std::string_view::npos && scan_int(item, pos, a) && pos == dash) {
      size_t p2 = dash + 1;
      if (scan_int(item, p2, b)) {
        for (int d = a; d <= b; ++d)
          if (d >= 0 && d <= 6) marked[static_cast<size_t>(d)] = true;
        continue;
      }
    }
    pos = 0;
    if (scan_int(item, pos, a) && a >= 0 && a <= 6) marked[static_cast<size_t>(a)] = true;
  }
  return now_wday >= 0 && now_wday <= 6 && marked[static_cast<size_t>(now_wday)];
}

bool in_time_window(int sh, int sm, int eh, int em) {
  auto start = static_cast<unsigned>(sh * 100 + sm);
  auto end = static_cast<unsigned>(eh * 100 + em);
  auto now = static_cast<unsigned>(now_hhmm);
  if (start < end) return start <= now && now <= end;
  return now <= end || now >= start;
}

bool always(std::string_view tod) { return tod == "0:0 23:59 0-0" || tod == "0:0 23:59 0-6"; }

// A schedule that parses but would put garbage into the crontab counts as
// malformed.
std::optional<Tod> checked_tod(int n, std::string_view tod) {
  auto t = parse_tod(tod);
  if (!t) return std::nullopt;
  if (!valid_tod(*t)) {
    val::refuse_entry("firewall", fmt::sprintf("filter_tod%d", n), tod,
                      "not a time window and day list");
    return std::nullopt;
  }
  return t;
}

// 0 off or no schedule, 1 always, 2 in its window now.
int rule_schedule_state(int n) {
  auto tod = nvram_nget("filter_tod%d", n);
  if (tod.empty()) return 0;
  if (always(tod)) return 1;
  auto t = checked_tod(n, tod);
  if (!t) return 0;
  return day_in_list(t->days) && in_time_window(t->sh, t->sm, t->eh, t->em) ? 2 : 0;
}

void schedule_step() {
  set_now();
  ConfFile state(kRuleState, 0644, "firewall");
  ConfFile crontab(kCrontab, 0644, "firewall");
  for (int n = 1; n <= kRules; ++n) {
    int v = 0;
    if (!nvram_nget("filter_rule%d", n).empty()) {
      auto tod = nvram_nget("filter_tod%d", n);
      if (tod.empty()) {
        fw_rules().chain("", "lan2wan -j grp_%d", n);
      } else if (always(tod)) {
        fw_rules().chain("", "lan2wan -j grp_%d", n);
        v = 1;
      } else if (auto t = checked_tod(n, tod)) {
        crontab.line("%02d %2d * * %s root /sbin/filter add %d", t->sm, t->sh, t->days, n);
        crontab.line("%02d %2d * * %s root /sbin/filter del %d", t->em, t->eh, t->days, n);
        if (day_in_list(t->days) && in_time_window(t->sh, t->sm, t->eh, t->em)) {
          fw_rules().chain("", "lan2wan -j grp_%d", n);
          v = 1;
        }
      }
    }
    state.raw(fmt::sprintf("%d,", v));
  }
  if (!state.write()) {
    fw_fail_closed(kRuleState);
    fw_exit(1);
  }
  if (!crontab.write()) {
    fw_fail_closed(kCrontab);
    fw_exit(1);
  }
}

// ---- run-time switch ---------------------------------------------------

// Records rule n as on or off; returns how many rules before n are in
// force, or nullopt when the state file cannot be read or written.
std::optional<int> rule_state_set(bool on, int n) {
  auto text = sys::read_file(kRuleState);
  if (!text) return std::nullopt;
  std::string line = text->substr(0, text->find('\n')).substr(0, 99);
  std::array<int, kRules> v{};
  size_t i = 0;
  for (const auto& item : split(line, ",")) {
    if (i == v.size() || item.empty() || (item[0] != '0' && item[0] != '1')) break;
    v[i++] = item[0] - '0';
  }
  int before = 0;
  for (int k = 0; k < n - 1; ++k) before += v[static_cast<size_t>(k)];
  v[static_cast<size_t>(n - 1)] = on ? 1 : 0;
  ConfFile out(kRuleState, 0644, "firewall");
  for (int x : v) out.raw(fmt::sprintf("%d,", x));
  if (!out.write()) return std::nullopt;
  return before;
}

// Switches rule n at run time; false when the state file failed (the lock
// is released either way).
bool rule_switch(bool on, int n) {
  const bool took = !fw_lock_held();
  fw_lock();
  auto before = rule_state_set(on, n);
  if (before) {
    std::string chain = fmt::sprintf("grp_%d", n);
    eval_va_silence("iptables", "-D", "lan2wan", "-j", chain);
    if (on) eval_va("iptables", "-I", "lan2wan", std::to_string(*before + 1), "-j", chain);
  } else {
    std::perror(kRuleState);
  }
  if (took) fw_unlock();
  return before.has_value();
}

}  // namespace

void write_restriction_schedule() { schedule_step(); }

int filter_main(int argc, char** argv) {
  const char* usage = "usage: filter [add|del] number\n";
  if (argc < 3) {
    std::fputs(usage, stderr);
    return -1;
  }
  std::string_view op = argv[1];
  // Only the twenty rule numbers exist; anything else would address a
  // chain that is not there or a slot of the state file that is not.
  if ((op != "add" && op != "del") || !val::in_range(argv[2], 1, kRules)) {
    std::fputs(usage, stderr);
    return -1;
  }
  return rule_switch(op == "add", std::stoi(argv[2])) ? 0 : 1;
}

int filtersync_main(int /*argc*/, char** /*argv*/) {
  set_now();
  std::array<int, kRules> state{};
  bool any = false;
  for (int n = 1; n <= kRules; ++n) {
    state[static_cast<size_t>(n - 1)] = rule_schedule_state(n);
    any = any || state[static_cast<size_t>(n - 1)] > 0;
  }
  const bool sfe = any && nvram_match("sfe", "1");
  if (sfe) stop_sfe();
  // One lock over the whole pass, so a build cannot slip in between two
  // switches and see half the rules switched.
  fw_lock();
  bool ok = true;
  for (int n = 1; n <= kRules && ok; ++n) ok = rule_switch(state[static_cast<size_t>(n - 1)] > 0, n);
  fw_unlock();
  if (sfe) start_sfe();
  return ok ? 0 : 1;
}
