// The plan of a change between two booted sandboxes (plan.h).
#include "preview/plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "firewall/rulemodel.h"
#include "platform/nvram.h"
#include "platform/system.h"
#include "preview/report.h"

namespace preview {
namespace {

using Secrets = std::vector<std::pair<std::string, std::string>>;

// The size test comes first because s.size() - e.size() would wrap around for a suffix longer than
// the string.
bool ends(std::string_view s, std::string_view e) {
  return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

// One regular file of a sandbox, as read_files() takes it in.
struct FileText {
  std::string text;
  // No permission bit for group or others is set: mode 0600 counts, 0640 does not.
  bool owner_only = false;
  // The text holds a NUL byte; such a file is listed by its name alone, without a line diff.
  bool binary = false;
};

// What is held of one router. read_side() fills everything but `files`; those need the path lists
// of both reports, so build_plan() reads them in a second pass.
struct Side {
  Report report;
  std::map<std::string, FileText> files;
  std::map<std::string, std::string> settings;  // held here only to compare, never shown
  // The text of /tmp/.ipt, unparsed; empty when the file cannot be read.
  std::string rules;
};

// The program reads one sandbox at a time through the platform's sandbox
// backend: pointing it at another root forgets the first one's store.
void point_at(const std::string& root) {
  // This is state of the whole process: every sys:: and nvram read that follows answers for this
  // root until the next call. Code that reads a sandbox has to call this first, and the two sides
  // can never be read interleaved without switching.
  sys::set_env("QUENLIT_ROOT", root);
  sys::reset_backend_for_tests();
  nvram_reset_for_tests();
}

// The files under the router's writable trees that the boot of either
// router wrote (the reports' lists), with their texts as this router has
// them. The settings store's flash copy is the settings' part; a pid
// file's number is the boot's, not the settings'.
void read_files(const std::set<std::string>& paths, std::map<std::string, FileText>& out) {
  // Reads from the root point_at() set last. A path that yields no entry here counts as absent on
  // this side, which files_diff() turns into an added or a removed file.
  for (const auto& p : paths) {
    if (p.starts_with("/etc/nvram/")) continue;
    struct stat st {};
    // lstat does not follow a symbolic link, so links are left out together with directories,
    // devices and paths this router does not have.
    if (::lstat(sys::host_path(p).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    FileText f;
    f.owner_only = (st.st_mode & 077) == 0;
    // The fixed words make two pid files compare equal whatever their numbers, so such a file
    // shows up in the plan when just one side has it. A file that cannot be read counts as empty.
    f.text = ends(p, ".pid") ? "(a process id)\n" : sys::read_file(p).value_or("");
    f.binary = f.text.find('\0') != std::string::npos;
    out.emplace(p, std::move(f));
  }
}

// Leaves the process pointed at `root`, and `files` still empty.
Side read_side(const std::string& root) {
  point_at(root);
  Side s;
  s.report = build(root);
  // Copied out because the next point_at() resets the settings store.
  for (auto& [k, v] : nvram_getall()) s.settings[k] = v;
  s.rules = sys::read_file("/tmp/.ipt").value_or("");
  return s;
}

// ---- what must not be shown --------------------------------------------------
Secrets secrets_of(const Side& a, const Side& b) {
  // Values of both sides are gathered, since a diff carries lines of the older router as well as
  // of the newer one. Empty values are passed over: there is nothing in them to hide.
  Secrets out;
  for (const Side* s : {&a, &b})
    for (const auto& [k, v] : s->settings)
      if (nvram_secret(k) && !v.empty()) {
        // The whole value goes in as well as its lines, so a text that holds it unchanged is
        // matched in one piece.
        out.emplace_back(k, v);
        // A key of several lines may be written with other line ends than
        // the setting holds (CR LF stored, LF written): each line is
        // hidden as well.
        if (v.find_first_of("\r\n") != std::string::npos)
          for (const auto& l : lines_of(v)) {
            // For a value "ab\r\ncd" the list gets the whole value, then "ab" and "cd", each under
            // the same key.
            std::string line = l;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.emplace_back(k, line);
          }
      }
  return out;
}

// A file's text as the plan may show it: the secret settings' values
// hidden, key blocks and password hashes replaced.
std::string shown_text(const std::string& path, const FileText& f, const Secrets& secrets) {
  // Secrets are replaced in the whole text before it is split, since a value may span several
  // lines.
  std::string t = nvram_hide_secrets(f.text, secrets);
  std::string out;
  bool in_key = false;
  bool accounts = ends(path, "/passwd") || ends(path, "/shadow");
  for (auto& l : lines_of(t)) {
    // The BEGIN line itself is kept, followed by one placeholder for the block's contents.
    if (l.find("-----BEGIN") != std::string::npos) {
      in_key = true;
      out += l + "\n<hidden: key material>\n";
      continue;
    }
    if (in_key) {
      // Lines are dropped up to the END line, which is then printed as it stands. A block that
      // never ends hides the rest of the file.
      if (l.find("-----END") == std::string::npos) continue;
      in_key = false;
    } else if (accounts) {
      // user:hash:... : the hash is a secret of its own.
      auto c1 = l.find(':');
      // Without a first colon c1 is npos and is passed on, so a line with fewer than two colons is
      // left as it is.
      auto c2 = c1 == std::string::npos ? c1 : l.find(':', c1 + 1);
      if (c2 != std::string::npos) {
        std::string h = l.substr(c1 + 1, c2 - c1 - 1);
        // "root:abc:0:0" has c1 = 4 and c2 = 8, so the three characters from position 5 are
        // replaced: "root:(hash not shown):0:0". An empty field and the markers "x", "*" and "!"
        // are no hashes and stay readable.
        if (!h.empty() && h != "x" && h != "*" && h != "!") l.replace(c1 + 1, h.size(), "(hash not shown)");
      }
    }
    out += l + "\n";
  }
  return out;
}

// ---- exposure -------------------------------------------------------------------
std::string port_text(const std::string& proto, const std::string& port) {
  // "tcp" with "22" gives "tcp/22"; "47", the IP protocol number of GRE, with no port gives "gre".
  std::string p = proto == "47" ? "gre" : proto;
  return port.empty() ? p : p + "/" + port;
}

// Everything a host on the WAN can reach, one item each, independent of
// the WAN's interface and address (which the topology shows).
std::vector<std::string> reachable(const Exposure& e) {
  // build_plan() compares these items as plain strings, so the wording is their identity: an open
  // port whose service name differs between the routers appears both as newly open and as no
  // longer open.
  std::vector<std::string> out;
  if (!e.filtered) out.emplace_back("no filter from the WAN: every port of the router");
  for (const auto& o : e.open)
    out.push_back(port_text(o.proto, o.port) + (o.service.empty() ? "" : " (" + o.service + ")"));
  for (const auto& f : e.forwards) {
    // A forward not marked accepted does not count as reachable.
    if (!f.accepted) continue;
    out.push_back("forward " + port_text(f.proto, f.port) + " -> " + f.target +
                  (f.source.empty() ? "" : " from " + f.source));
  }
  if (!e.dmz.empty()) out.push_back("DMZ host " + e.dmz);
  if (e.upnp) out.emplace_back("UPnP (hosts of the LAN open ports themselves)");
  // A VPN server whose port the open ports already name is said once.
  for (const auto& v : e.vpn) {
    // The blank in front makes the match cover a whole last word: a VPN entry that ends in "
    // udp/1194" is dropped when udp/1194 is among the open ports.
    bool named = std::any_of(e.open.begin(), e.open.end(),
                             [&](const OpenPort& o) { return v.ends_with(" " + port_text(o.proto, o.port)); });
    if (!named) out.push_back(v);
  }
  // Sorting gives both routers the same order and puts equal items side by side, which unique()
  // needs to drop repeats.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The summary shown before and after, for example "WAN ppp0 (up); reachable: tcp/22; NAT to ppp0".
// Missing parts are worded "(none)", "nothing" and "none", except the address, which is simply
// left out.
std::string exposure_line(const Report& r) {
  const Exposure& e = r.exposure;
  std::string s = "WAN " + (r.topology.wan.face.empty() ? std::string("(none)") : r.topology.wan.face);
  if (!r.topology.wan.address.empty()) s += " " + r.topology.wan.address;
  s += r.topology.wan.up ? " (up)" : " (down)";
  auto items = reachable(e);
  s += "; reachable: " + (items.empty() ? std::string("nothing") : fmt::format("{}", fmt::join(items, ", ")));
  // Several NAT entries that leave by the same interface name it once.
  std::vector<std::string> nat;
  for (const auto& n : e.nat) nat.push_back(n.out);
  std::sort(nat.begin(), nat.end());
  nat.erase(std::unique(nat.begin(), nat.end()), nat.end());
  s += "; NAT to " + (nat.empty() ? std::string("none") : fmt::format("{}", fmt::join(nat, ", ")));
  return s;
}

// The elements of `a` that `b` lacks, in the order of `a`; calling it with the arguments swapped
// gives the other half of a change. Counts do not matter: an element twice in `a` and once in `b`
// is left out entirely. rules_diff() counts repeats and so does not use this.
template <class T>
std::vector<T> minus(const std::vector<T>& a, const std::vector<T>& b) {
  std::vector<T> out;
  for (const auto& x : a)
    if (std::find(b.begin(), b.end(), x) == b.end()) out.push_back(x);
  return out;
}

// ---- settings -------------------------------------------------------------------
std::vector<std::string> settings_diff(const Side& a, const Side& b) {
  // The set holds the keys of both sides once and sorted, which also fixes the order of the
  // result.
  std::vector<std::string> out;
  std::set<std::string> keys;
  for (const auto& [k, v] : a.settings) keys.insert(k);
  for (const auto& [k, v] : b.settings) keys.insert(k);
  for (const auto& k : keys) {
    auto x = a.settings.find(k), y = b.settings.find(k);
    bool in_a = x != a.settings.end(), in_b = y != b.settings.end();
    // A key that is missing and a key with an empty value are different here: the latter is
    // reported with the value ''.
    if (in_a && in_b && x->second == y->second) continue;
    bool secret = nvram_secret(k);
    // Every key comes from at least one side, so not being in `a` means it was added and not being
    // in `b` means it was removed.
    char c = !in_a ? '+' : !in_b ? '-' : '~';
    if (secret) {
      // For a secret key just the kind of change is told; neither value goes into the line.
      out.push_back(fmt::format("{} {} (secret: {})", c, k,
                                c == '+' ? "set" : c == '-' ? "removed" : "changed, not shown"));
    } else if (c == '~') {
      out.push_back(fmt::format("~ {}: '{}' -> '{}'", k, x->second, y->second));
    } else {
      out.push_back(fmt::format("{} {}: '{}'", c, k, in_a ? x->second : y->second));
    }
  }
  return out;
}

// ---- daemons --------------------------------------------------------------------
std::map<std::string, Daemon> last_launches(const Report& r) {
  // A later entry overwrites an earlier one of the same name, so a daemon launched several times
  // during the boot is represented by its last entry in the report.
  std::map<std::string, Daemon> out;
  for (const auto& d : r.daemons) out[d.name] = d;
  return out;
}

// Nothing is observed restarting: the lines are inferred by comparing the two boots.
// `changed_files` must already have been filled by files_diff().
std::vector<std::string> daemons_diff(const Side& a, const Side& b, const std::set<std::string>& changed_files) {
  std::vector<std::string> out;
  auto da = last_launches(a.report), db = last_launches(b.report);
  for (const auto& [n, d] : db) {
    auto o = da.find(n);
    if (o == da.end()) {
      out.push_back("+ started " + d.command);
      continue;
    }
    // The files of the newer launch whose contents differ between the sides. They are named as the
    // reason for a restart when the command line is the same; a different command line takes
    // precedence, and a change in whether it keeps running is told last.
    std::vector<std::string> files;
    for (const auto& f : d.files)
      if (changed_files.count(f)) files.push_back(f);
    if (o->second.command != d.command)
      out.push_back("~ restarted " + d.command + " (was: " + o->second.command + ")");
    else if (!files.empty())
      out.push_back(fmt::format("~ restarted {}: its files change ({})", d.command, fmt::join(files, ", ")));
    else if (o->second.running != d.running)
      out.push_back("~ " + n + (d.running ? " now stays running" : " no longer stays running"));
  }
  // What remains are names the newer router did not launch at all.
  for (const auto& [n, d] : da)
    if (!db.count(n)) out.push_back("- stopped " + d.command);
  return out;
}

// ---- interfaces and routes ---------------------------------------------------
std::string iface_text(const Interface& i) {
  std::string s = i.name + " " + i.kind;
  if (!i.address.empty()) s += " " + i.address + (i.netmask.empty() ? "" : "/" + i.netmask);
  if (!i.peer.empty()) s += " peer " + i.peer;
  if (!i.bridge.empty()) s += " in " + i.bridge;
  // A negative id means no VLAN; 0 is a valid id and is printed.
  if (i.vlan >= 0) s += fmt::format(" vlan {} on {}", i.vlan, i.parent);
  if (!i.members.empty()) s += fmt::format(" ports {}", fmt::join(i.members, " "));
  s += i.up ? " up" : " down";
  return s;
}

std::vector<std::string> interfaces_diff(const Topology& a, const Topology& b) {
  std::vector<std::string> out;
  // The maps point into the two topologies, which the caller keeps alive for the whole call; they
  // also order the output by interface name.
  std::map<std::string, const Interface*> ia, ib;
  for (const auto& i : a.interfaces) ia[i.name] = &i;
  for (const auto& i : b.interfaces) ib[i.name] = &i;
  for (const auto& [n, i] : ib) {
    auto o = ia.find(n);
    if (o == ia.end()) {
      out.push_back("+ " + iface_text(*i));
      continue;
    }
    const Interface& x = *o->second;
    std::vector<std::string> ch;
    // Adds "what old -> new" when the two differ, with "none" standing for an empty side: an
    // interface that gains a bridge reads "bridge none -> br0".
    auto cmp = [&](const char* what, const std::string& p, const std::string& q) {
      if (p != q) ch.push_back(fmt::format("{} {} -> {}", what, p.empty() ? "none" : p, q.empty() ? "none" : q));
    };
    cmp("kind", x.kind, i->kind);
    cmp("address", x.address, i->address);
    cmp("netmask", x.netmask, i->netmask);
    cmp("peer", x.peer, i->peer);
    cmp("bridge", x.bridge, i->bridge);
    // The joined text is compared, so the same ports in another order count as a change.
    cmp("ports", fmt::format("{}", fmt::join(x.members, " ")), fmt::format("{}", fmt::join(i->members, " ")));
    cmp("MAC", x.mac, i->mac);
    cmp("role", x.role, i->role);
    if (x.up != i->up) ch.push_back(i->up ? "comes up" : "goes down");
    if (!ch.empty()) out.push_back(fmt::format("~ {}: {}", n, fmt::join(ch, ", ")));
  }
  for (const auto& [n, i] : ia)
    if (!ib.count(n)) out.push_back("- " + iface_text(*i));
  return out;
}

// A route is its whole text: one with another gateway appears as a line added and a line removed.
// Additions come first.
std::vector<std::string> routes_diff(const Topology& a, const Topology& b) {
  std::vector<std::string> ra, rb, out;
  for (const auto& r : a.routes) ra.push_back(r.text);
  for (const auto& r : b.routes) rb.push_back(r.text);
  for (const auto& r : minus(rb, ra)) out.push_back("+ " + r);
  for (const auto& r : minus(ra, rb)) out.push_back("- " + r);
  return out;
}

// ---- rules ------------------------------------------------------------------------
struct ChainRules {
  // The chain's default policy as parsed; it stays empty for a chain that is known just from its
  // rules.
  std::string policy;
  std::vector<std::string> rules;  // the rule lines as written
};

// Groups the rules by "table chain", such as "filter INPUT". A vector rather than a map keeps the
// order in which the chains first appear.
std::vector<std::pair<std::string, ChainRules>> chains_of(const std::string& text) {
  FwRuleFile f = fw_parse_rules(text);
  auto lines = lines_of(text);
  std::vector<std::pair<std::string, ChainRules>> out;
  // Finds the chain's entry or appends an empty one. The reference is good until the next call,
  // since appending may move the elements.
  auto slot = [&](const std::string& key) -> ChainRules& {
    for (auto& [k, c] : out)
      if (k == key) return c;
    out.emplace_back(key, ChainRules{});
    return out.back().second;
  };
  // Declared chains are entered before any rule, so a chain without rules is present too and its
  // policy can be compared.
  for (const auto& c : f.chains) slot(c.table + " " + c.name).policy = c.policy;
  for (const auto& r : f.rules) {
    // The parser's line numbers are one-based, hence the -1; a number outside the text gives an
    // empty rule line instead of a read past the end.
    std::string l = r.line > 0 && static_cast<size_t>(r.line) <= lines.size() ? lines[r.line - 1] : "";
    slot(r.table + " " + r.chain).rules.push_back(l);
  }
  return out;
}

// Rules of each chain added and removed (a rule that occurs twice counts
// twice), per table and chain in the order the newer file has them.
void rules_diff(const std::string& a, const std::string& b, const Secrets& secrets, Plan& p) {
  auto ca = chains_of(nvram_hide_secrets(a, secrets)), cb = chains_of(nvram_hide_secrets(b, secrets));
  // Chains of the newer file in its order, then those that exist in the older file alone.
  std::vector<std::string> order;
  order.reserve(cb.size() + ca.size());
  for (const auto& [k, c] : cb) order.push_back(k);
  for (const auto& [k, c] : ca)
    if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
  auto find = [](const auto& v, const std::string& k) -> const ChainRules* {
    for (const auto& [n, c] : v)
      if (n == k) return &c;
    return nullptr;
  };
  for (const auto& k : order) {
    const ChainRules* x = find(ca, k);
    const ChainRules* y = find(cb, k);
    // Stands in for a missing side, so a new chain has all its rules added and a vanished one has
    // all removed. It must outlive the two references below.
    ChainRules none;
    const ChainRules& before = x ? *x : none;
    const ChainRules& after = y ? *y : none;
    // Each match uses up one copy. With rules A, A, B before and A, C after, C is added, while one
    // A and B are removed: "+1 -2".
    std::multiset<std::string> mb(before.rules.begin(), before.rules.end());
    std::vector<std::string> added, removed;
    for (const auto& r : after.rules) {
      auto it = mb.find(r);
      if (it != mb.end()) mb.erase(it);
      else added.push_back(r);
    }
    std::multiset<std::string> ma(after.rules.begin(), after.rules.end());
    for (const auto& r : before.rules) {
      auto it = ma.find(r);
      if (it != ma.end()) ma.erase(it);
      else removed.push_back(r);
    }
    std::string head;
    if (!x) head = " (a new chain)";
    else if (!y) head = " (the chain goes)";
    else if (before.policy != after.policy) head = " (policy " + before.policy + " -> " + after.policy + ")";
    // A non-empty head keeps a chain whose policy alone changed, and a new or vanished chain that
    // has no rules.
    if (added.empty() && removed.empty() && head.empty()) continue;
    p.rules.push_back(fmt::format("{}: +{} -{}{}", k, added.size(), removed.size(), head));
    for (const auto& r : added) p.rules.push_back("  + " + r);
    for (const auto& r : removed) p.rules.push_back("  - " + r);
    // Kept apart from the size of p.rules, which also counts the heading line of each chain.
    p.rules_added += static_cast<int>(added.size());
    p.rules_removed += static_cast<int>(removed.size());
  }
}

// ---- files ------------------------------------------------------------------------
std::string line_count(const std::string& t) {
  size_t n = lines_of(t).size();
  return n == 0 ? "empty" : fmt::format("{} line{}", n, n == 1 ? "" : "s");
}

// Fills the file part of the plan and collects in `changed` the paths daemons_diff() needs to
// explain restarts.
void files_diff(const Side& a, const Side& b, const Secrets& secrets, Plan& p, std::set<std::string>& changed) {
  std::set<std::string> paths;
  for (const auto& [k, f] : a.files) paths.insert(k);
  for (const auto& [k, f] : b.files) paths.insert(k);
  for (const auto& path : paths) {
    auto x = a.files.find(path), y = b.files.find(path);
    bool in_a = x != a.files.end(), in_b = y != b.files.end();
    // The raw texts are compared, not the shown ones, so a file in which just a secret differs
    // still counts as changed and still restarts its daemon.
    if (in_a && in_b && x->second.text == y->second.text) continue;
    changed.insert(path);
    // The line count and the flags describe the newer file, or the older one when the file goes.
    const FileText& f = in_b ? y->second : x->second;
    char c = !in_a ? '+' : !in_b ? '-' : '~';
    // The conditional yields the counter itself, so exactly one of the three goes up.
    ++(c == '+' ? p.files_added : c == '-' ? p.files_removed : p.files_changed);
    std::string head = fmt::format("{} {} ({}{})", c, path, f.binary ? "binary" : line_count(f.text),
                                   f.owner_only ? ", owner only" : "");
    // The rule file's changes are the rules' part; a removed file's text
    // is the older router's.
    if (c == '-' || f.binary || f.text.empty() || path == "/tmp/.ipt") {
      p.files.push_back(head + (path == "/tmp/.ipt" ? ", its rules above" : ""));
      continue;
    }
    static const FileText kNone;
    std::string d = unified_diff(shown_text(path, in_a ? x->second : kNone, secrets),
                                 shown_text(path, y->second, secrets), path);
    // What differs may be only what is not shown (a secret's value).
    p.files.push_back(head + (d.empty() ? ": only what is not shown changes" : ""));
    for (const auto& l : lines_of(d)) p.files.push_back("    " + l);
  }
}

}  // namespace

// The two exposure summaries are not consulted, because build_plan() fills them even when the
// routers are equal.
bool Plan::nothing() const {
  return newly_open.empty() && no_longer_open.empty() && settings.empty() && daemons.empty() &&
         interfaces.empty() && routes.empty() && rules.empty() && files.empty();
}

// A line-based diff: the longest common subsequence of lines, then hunks
// of the changes with three lines of context around them.
std::string unified_diff(const std::string& a, const std::string& b, const std::string& name) {
  if (a == b) return "";
  auto x = lines_of(a), y = lines_of(b);
  const size_t n = x.size(), m = y.size();
  // The table below needs a cell for each pair of lines, so memory and time grow with n * m. Two
  // files of 4000 lines are exactly at the limit and still compared.
  if (n * m > 16'000'000) return fmt::format("@@ {} -> {} lines: too long to compare line by line @@\n", n, m);
  // lcs[i][j] is the length of the longest common subsequence of the lines from i on in `a` and
  // from j on in `b`. The extra row and column stay 0 for an exhausted side, and filling from the
  // end means the cells needed are already there.
  std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      lcs[i][j] = x[i] == y[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  struct Op {
    char c;
    size_t i, j;  // positions in a and b before the op
  };
  std::vector<Op> ops;
  size_t i = 0, j = 0;
  // Replays the table from the front. With lines A, B against A, C, A is kept; then both choices
  // leave 0 common lines, and the tie goes to the removal, giving -B before +C.
  while (i < n || j < m) {
    if (i < n && j < m && x[i] == y[j]) {
      // The positions stored are those before the step, as elements of a braced list are evaluated
      // left to right.
      ops.push_back({' ', i++, j++});
    } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
      ops.push_back({'-', i++, j});
    } else {
      ops.push_back({'+', i, j++});
    }
  }
  std::string out = "--- " + name + "\n+++ " + name + "\n";
  constexpr size_t kContext = 3;
  size_t k = 0;
  while (k < ops.size()) {
    while (k < ops.size() && ops[k].c == ' ') ++k;
    if (k == ops.size()) break;
    // The context starts three ops earlier, or at 0 near the top, where the subtraction would wrap
    // around.
    size_t start = k >= kContext ? k - kContext : 0;
    // The hunk runs on while the next change is within twice the context.
    size_t end = k;
    // `end` is the last change found so far. After a change at op 10, another at 17, with six
    // unchanged lines between, joins the hunk; with a seventh unchanged line at 17 the hunk
    // closes, so the contexts of neighbouring hunks never overlap.
    for (size_t q = k; q < ops.size(); ++q) {
      if (ops[q].c != ' ') end = q;
      else if (q - end > 2 * kContext) break;
    }
    size_t stop = std::min(ops.size(), end + kContext + 1);
    size_t a0 = ops[start].i, b0 = ops[start].j, na = 0, nb = 0;
    std::string body;
    for (size_t q = start; q < stop; ++q) {
      const Op& o = ops[q];
      // A kept line counts on both sides, a removed one just in `a`, an added one just in `b`.
      if (o.c != '+') ++na;
      if (o.c != '-') ++nb;
      body += o.c;
      body += (o.c == '+' ? y[o.j] : x[o.i]);
      body += '\n';
    }
    out += fmt::format("@@ -{},{} +{},{} @@\n", na ? a0 + 1 : a0, na, nb ? b0 + 1 : b0, nb);
    out += body;
    k = stop;
  }
  return out;
}

Plan build_plan(const std::string& from_root, const std::string& to_root, const std::string& from_name,
                const std::string& to_name) {
  // Both reports are needed before any file is read, so each root is visited twice: once for
  // report, settings and rules, once for the files of the combined list.
  Side a = read_side(from_root);
  Side b = read_side(to_root);
  // Which files a boot wrote is told by their times, to the second: a
  // file both have is compared whichever boot the list has it from.
  std::set<std::string> paths;
  for (const Side* s : {&a, &b})
    for (const auto& f : s->report.files) paths.insert(f.path);
  point_at(from_root);
  read_files(paths, a.files);
  point_at(to_root);
  read_files(paths, b.files);
  Plan p;
  p.from = from_name;
  p.to = to_name;
  Secrets secrets = secrets_of(a, b);
  auto ra = reachable(a.report.exposure), rb = reachable(b.report.exposure);
  // From the newer router's items take away the older one's, and the reverse for what closes.
  p.newly_open = minus(rb, ra);
  p.no_longer_open = minus(ra, rb);
  p.exposure_before.push_back(exposure_line(a.report));
  p.exposure_after.push_back(exposure_line(b.report));
  p.settings = settings_diff(a, b);
  std::set<std::string> changed;
  // Must run before daemons_diff(), which reads the set of changed paths filled here.
  files_diff(a, b, secrets, p, changed);
  p.daemons = daemons_diff(a, b, changed);
  p.interfaces = interfaces_diff(a.report.topology, b.report.topology);
  p.routes = routes_diff(a.report.topology, b.report.topology);
  rules_diff(a.rules, b.rules, secrets, p);
  // Whatever a line says, no secret value of either side is in it.
  for (auto* v : {&p.newly_open, &p.no_longer_open, &p.exposure_before, &p.exposure_after, &p.settings,
                  &p.daemons, &p.interfaces, &p.routes, &p.rules, &p.files})
    for (auto& l : *v) l = nvram_hide_secrets(l, secrets);
  return p;
}

std::string plan_text(const Plan& p) {
  std::string o;
  auto line = [&](const std::string& s) { o += s + "\n"; };
  auto section = [&](const std::string& head, const std::vector<std::string>& lines) {
    line("== " + head);
    if (lines.empty()) line("   none");
    for (const auto& l : lines) line("   " + l);
  };
  // What a host on the Internet can newly reach comes before everything.
  for (const auto& l : p.newly_open) line("newly open from the WAN: " + l);
  line("== plan: " + p.from + " -> " + p.to);
  // Returning here cannot hide a line printed above, since nothing() requires newly_open to be
  // empty.
  if (p.nothing()) {
    line("nothing changes: the router would be the same");
    return o;
  }
  for (const auto& l : p.no_longer_open) line("no longer open from the WAN: " + l);
  line("== exposure from the WAN");
  for (const auto& l : p.exposure_before) line("   before: " + l);
  for (const auto& l : p.exposure_after) line("   after:  " + l);
  section(fmt::format("settings ({} change)", p.settings.size()), p.settings);
  section(fmt::format("daemons ({} change)", p.daemons.size()), p.daemons);
  section(fmt::format("interfaces ({} change)", p.interfaces.size()), p.interfaces);
  section(fmt::format("routes ({} change)", p.routes.size()), p.routes);
  // The totals count rules; the size of the list would include the chain headings.
  section(fmt::format("rules (+{} -{})", p.rules_added, p.rules_removed), p.rules);
  section(fmt::format("files (added {}, removed {}, changed {})", p.files_added, p.files_removed, p.files_changed),
          p.files);
  return o;
}

// argv[0] is the word "--plan" itself, as main() passes the arguments on from there. Returns 2 for
// wrong usage, 1 when a root holds no booted router or the output cannot be written, otherwise 0.
int plan_main(int argc, char** argv) {
  std::string from_name, to_name;
  std::vector<std::string> roots;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // A name option given as the last argument has no value, fails this test and ends in the usage
    // text.
    if ((a == "--from-name" || a == "--to-name") && i + 1 < argc) {
      (a == "--from-name" ? from_name : to_name) = argv[++i];
    } else if (!a.empty() && a[0] == '/') {
      roots.emplace_back(a);
    } else {
      // Emptying the list makes the count below fail, so an unknown argument or a relative path
      // leads to the usage text even after two good roots.
      roots.clear();
      break;
    }
  }
  if (roots.size() != 2) {
    std::fputs("usage: preview --plan [--from-name NAME] [--to-name NAME] FROM_ROOT TO_ROOT\n"
               "  what would change on the router booted in FROM_ROOT given the settings of TO_ROOT\n",
               stderr);
    return 2;
  }
  for (const auto& r : roots) {
    // The checks that follow answer for the root set last, so each root is selected first; both
    // are checked before any is read for the plan.
    point_at(r);
    if (!sys::sandboxed() || !sys::exists("/trace")) {
      std::fprintf(stderr, "preview: %s holds no booted router (no trace)\n", r.c_str());
      return 1;
    }
  }
  Plan p = build_plan(roots[0], roots[1], from_name.empty() ? roots[0] : from_name,
                      to_name.empty() ? roots[1] : to_name);
  std::string out = plan_text(p);
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Output is buffered, so a failed write may show up only at the flush; the exit status then
  // tells the caller that the plan is incomplete.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace preview
