#include "tests/common/hostile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace qntest {

const std::vector<std::string>& hostile_values() {
  static const std::vector<std::string> v = [] {
    std::string L = kLoose;
    std::string big(4096, '7');
    // Replaces as many characters as it inserts, so the value stays 4096 long, with the marker
    // right behind a line break in the middle.
    big.replace(2000, L.size() + 1, "\n" + L);
    return std::vector<std::string>{
        "a\n" + L + " x",      "a\r" + L,          "1; " + L,
        "$(" + L + ")",        "`" + L + "`",      "a " + L,
        "it's \"" + L + "\"",  "a\t" + L,          "../../" + L,
        "-1 | " + L,           "99999999999999999999", "",
        big,
    };
  }();
  return v;
}

namespace {

std::string shown(const std::string& v) {
  std::string out;
  for (char c : v.substr(0, 60)) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return v.size() > 60 ? out + "..." : out;
}

// Files under the root that the program may have written: everything but
// the store, the trace and the fixtures.
void walk(const std::string& host, const std::string& router, Lines& out) {
  DIR* d = ::opendir(host.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string h = host + "/" + n, r = router + "/" + n;
    if (r == "/tmp/nvram" || r == "/etc/nvram" || r == "/trace" || r == "/proc-table" ||
        r == "/bin" || r == "/fixture")
      continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is neither entered nor listed and the walk
    // cannot loop or leave the root.
    if (::lstat(h.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      walk(h, r, out);
    else if (S_ISREG(st.st_mode))
      out.push_back(r);
  }
  ::closedir(d);
}

// Shell tokens outside quotes; a token standing after `;`, `|`, `&`, a
// line break or inside `$(...)`/backquotes unquoted starts afresh.
bool loose_in_shell(const std::string& line) {
  std::string L = kLoose;
  bool single = false, dbl = false;
  // The word read so far. Quotes and escapes add an 'x', so a marker joined to them no longer
  // equals the bare one: `echo a LOOSE` would match if LOOSE were the marker, `echo 'a LOOSE'`
  // would not.
  std::string tok;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (single) {
      if (c == '\'') single = false;
      continue;
    }
    if (c == '\\' && i + 1 < line.size()) {
      ++i;
      tok += 'x';
      continue;
    }
    if (c == '\'' && !dbl) {
      single = true;
      tok += 'x';
      continue;
    }
    if (c == '"') {
      dbl = !dbl;
      tok += 'x';
      continue;
    }
    bool sep = c == ' ' || c == '\t' || c == ';' || c == '|' || c == '&' || c == '\n' ||
               c == '`' || c == '(' || c == ')';
    // Inside double quotes blanks and semicolons are plain text, but substitutions still run, so a
    // backquote or an opening parenthesis starts a new word even there.
    if (dbl && c != '`' && c != '(') sep = false;
    if (sep) {
      tok.clear();
      continue;
    }
    tok += c;
    if (tok == L) return true;
  }
  return false;
}

// 128+signal: the run ended by a signal (255 is the program's own -1).
bool killed(int status) { return status > 128 && status < 128 + 32; }

}  // namespace

std::string loose_in(const Sandbox& sb, const Lines& verbatim) {
  const std::string L = kLoose;
  Lines files;
  walk(sb.root(), "", files);
  for (const auto& f : files) {
    if (std::find(verbatim.begin(), verbatim.end(), f) != verbatim.end()) continue;
    std::string text = sb.read(f);
    if (text.find(L) == std::string::npos) continue;
    for (const auto& l : lines(text)) {
      auto at = l.find(L);
      if (at == std::string::npos) continue;
      // Quotes and blanks before the marker are skipped, so a line holding just the quoted marker
      // counts, while `key=` in front of it does not.
      auto first = l.find_first_not_of(" \t\"'");
      if (first == at) return "a line of its own in " + f + ": " + shown(l);
      if (std::any_of(l.begin(), l.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
          }))
        return "a control character in a line of " + f + ": " + shown(l);
    }
  }
  for (const auto& l : sb.trace_lines({"exec"})) {
    // Drops the leading "exec " of the trace line; the shell lines below lose six characters in
    // the same way.
    for (const auto& w : words(std::string_view(l).substr(5)))
      if (w.rfind(L, 0) == 0) return "a word of its own in: " + shown(l);
  }
  for (const auto& l : sb.trace_lines({"shell"}))
    if (loose_in_shell(l.substr(6))) return "a shell word of its own in: " + shown(l);
  return "";
}

void PrintTo(const SweepRow& row, std::ostream* os) {
  *os << row.service;
  for (const auto& a : row.args) *os << ' ' << a;
}

void sweep(const SweepRow& row) {
  Lines args = row.args.empty() ? Lines{"start"} : row.args;
  std::vector<std::string> argv = {row.service};
  argv.insert(argv.end(), args.begin(), args.end());
  auto fresh = [](Sandbox& sb) {
    sb.add_board();
    sb.load_defaults(qntest::Factory::table);
  };
  {
    SCOPED_TRACE(row.service + " on plain settings");
    Sandbox sb;
    fresh(sb);
    sb.set_all(row.on);
    auto plain = argv;
    for (auto& a : plain)
      if (a == "$hostile") a = "192.168.1.1";
    auto plain_env = row.env;
    for (auto& [k, e] : plain_env)
      if (e == "$hostile") e = "ixp0";
    auto r = sb.run("service", plain, plain_env);
    EXPECT_FALSE(killed(r.status)) << r.err;
    for (const auto& f : row.files) EXPECT_TRUE(sb.exists(f)) << f << " is not written";
  }
  for (const auto& v : hostile_values()) {
    SCOPED_TRACE(row.service + " with " + shown(v));
    Sandbox sb;
    fresh(sb);
    Settings s;
    // The long value in as many keys as the store's capacity allows.
    size_t n = v.size() > 1000 ? std::min<size_t>(row.keys.size(), 120) : row.keys.size();
    for (size_t i = 0; i < n; ++i) s.emplace_back(row.keys[i], v);
    sb.set_all(s);
    sb.set_all(row.on);
    auto env = row.env;
    for (auto& [k, e] : env)
      if (e == "$hostile") e = v;
    auto hv = argv;
    for (auto& a : hv)
      if (a == "$hostile") a = v;
    auto r = sb.run("service", hv, env);
    EXPECT_FALSE(killed(r.status)) << "crashed: " << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(loose_in(sb, row.verbatim), "");
  }
}

}  // namespace qntest
