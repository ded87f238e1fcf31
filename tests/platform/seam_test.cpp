// The one seam to the system, held by reading the sources: outside
// platform/ no code calls the C library for an effect, no code includes
// the seam's inside (platform/sys/), and platform/ includes nothing
// of the areas above it.
#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"

namespace {

// The sources of the program under the repository, relative paths.
std::vector<std::string> sources(const std::string& dir = "") {
  // Walks the tree depth first and returns paths relative to the repository, in the order readdir
  // gives them. A directory that cannot be opened yields an empty list, so the caller has to check
  // that something was found.
  std::vector<std::string> out;
  std::string host = std::string(QN_SOURCE_DIR) + "/" + dir;
  DIR* d = ::opendir(host.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // Skips "." and "..", which would make the recursion endless, and hidden entries with them.
    if (n.empty() || n[0] == '.') continue;
    std::string rel = dir.empty() ? n : dir + "/" + n;
    struct stat st {};
    if (::stat((host + "/" + n).c_str(), &st) != 0) continue;
    // The names below are excluded at the top level only: a directory lan/tests would still be
    // scanned. "build" is matched as a prefix, so build-arm is left out too.
    if (S_ISDIR(st.st_mode)) {
      // Tests, benchmarks and build trees may use the C library freely.
      if (dir.empty() && (n == "tests" || n == "bench" || n.rfind("build", 0) == 0 ||
                          n == "scripts" || n == "docs" || n == "cmake"))
        continue;
      for (auto& s : sources(rel)) out.push_back(s);
    } else if (n.ends_with(".cpp") || n.ends_with(".h")) {
      out.push_back(rel);
    }
  }
  ::closedir(d);
  return out;
}

// The text with comments and string and character literals blanked, so
// that only code is matched (an #include line keeps its path).
std::string code_of(const std::string& text) {
  // Text is overwritten with blanks instead of being cut out, and newlines in comments are kept,
  // so a line found later has the same number as in the source.
  std::string out = text;
  enum { kCode, kLine, kBlock, kStr, kChar } st = kCode;
  // Set from #include to the end of that line; it keeps a quoted path from being blanked, since
  // two rules look for such paths.
  bool include_line = false;
  for (size_t i = 0; i < out.size(); ++i) {
    // At the last character the lookahead is NUL, which matches none of the two-character marks.
    char c = out[i], n = i + 1 < out.size() ? out[i + 1] : '\0';
    if (c == '\n') include_line = false;
    switch (st) {
      case kCode:
        if (c == '#' && out.compare(i, 8, "#include") == 0) include_line = true;
        // Only the first character of the mark is blanked here; the second is blanked on the next
        // round, in the new state.
        if (c == '/' && n == '/') st = kLine, out[i] = ' ';
        else if (c == '/' && n == '*') st = kBlock, out[i] = ' ';
        else if (c == '"' && !include_line) st = kStr;
        else if (c == '\'') st = kChar;
        break;
      case kLine:
        if (c == '\n') st = kCode; else out[i] = ' ';
        break;
      case kBlock:
        if (c == '*' && n == '/') st = kCode, out[i] = out[i + 1] = ' ', ++i;
        else if (c != '\n') out[i] = ' ';
        break;
      case kStr:
        // A backslash takes the next character with it, so the \" inside "a\"b" does not end the
        // string.
        if (c == '\\') out[i] = out[i + 1] = ' ', ++i;
        else if (c == '"') st = kCode;
        else if (c != '\n') out[i] = ' ';
        break;
      case kChar:
        // Same as for strings: '\'' must not end at its escaped quote.
        if (c == '\\') out[i] = out[i + 1] = ' ', ++i;
        else if (c == '\'') st = kCode;
        else out[i] = ' ';
        break;
    }
  }
  return out;
}

// One forbidden pattern, searched for in each line on its own; `what` becomes the middle of the
// message.
struct Rule {
  const char* what;
  std::regex re;
};

// Effect calls that belong behind the seam (sys:: and the utility layer).
const std::vector<Rule>& effect_rules() {
  static const std::vector<Rule> r = [] {
    std::vector<Rule> v;
    auto add = [&](const char* what, const char* re) { v.push_back({what, std::regex(re)}); };
    add("a file opened directly (::open)", R"((^|[^\w.>])(::)?(open|openat|creat)\s*\()");
    add("a stdio file opened directly", R"((^|[^\w.>])(::|std::)?(fopen|freopen)\s*\()");
    add("a shell run directly (popen)", R"((^|[^\w.>])(::)?popen\s*\()");
    add("a shell run directly (system)", R"((^|[^\w.>])(::|std::)system\s*\()");
    add("a file stream (<fstream>)", R"(#include\s*<fstream>|std::[io]?fstream)");
    add("an ioctl", R"((^|[^\w.>])(::)?ioctl\s*\()");
    add("a signal sent directly (::kill)", R"((^|[^\w.>:])::kill\s*\()");
    add("the environment changed directly", R"((^|[^\w.>])(::|std::)?(setenv|unsetenv|putenv)\s*\()");
    add("a process started directly", R"((^|[^\w.>])(::)?(fork|vfork|execv|execvp|execve|posix_spawnp?)\s*\()");
    add("a mount made directly", R"((^|[^\w.>])::(u?mount2?)\s*\()");
    add("a file removed or renamed directly", R"((^|[^\w.>])(::|std::)(unlink|rename|remove|rmdir)\s*\()");
    add("a directory made directly", R"((^|[^\w.>])::(mkdir|mkdirat)\s*\()");
    return v;
  }();
  return r;
}

// Any user may create a name in /tmp before the program does, so every
// run-time directory under /tmp and /var comes from the one checked helper
// (sys::private_dir). mkdir_p is for the flash and the system's own tree
// only, named as a literal so that this can be seen; a shell line never
// makes one.
const char* runtime_dir_rule(const std::string& raw, const std::string& code) {
  static const std::regex call(R"((^|[^\w.>])(sys::)?mkdir_p\s*\(\s*)");
  static const std::regex run_time(R"re("/(tmp|var)(/|")|^"$)re");
  static const std::regex shell_mkdir(R"re("[^"]*\bmkdir\b[^"]*/(tmp|var)/)re");
  std::smatch m;
  if (std::regex_search(code, m, call)) {
    size_t at = static_cast<size_t>(m.position(0) + m.length(0));
    if (at >= raw.size() || raw[at] != '"' ||
        std::regex_search(raw.substr(at, raw.find('"', at + 1) + 1 - at), run_time))
      return "a directory under /tmp or /var (or a path not named) made with mkdir_p; use "
             "sys::private_dir";
  }
  if (std::regex_search(raw, shell_mkdir))
    return "a shell line makes a directory under /tmp or /var; use sys::private_dir";
  return nullptr;
}

std::vector<std::string> violations(const std::string& rel, const std::string& text) {
  std::vector<std::string> out;
  std::string code = code_of(text);
  bool in_platform = rel.rfind("platform/", 0) == 0;
  size_t line_no = 0, start = 0;
  while (start < code.size()) {
    size_t end = code.find('\n', start);
    if (end == std::string::npos) end = code.size();
    std::string line = code.substr(start, end - start);
    std::string raw = text.substr(start, end - start);
    ++line_no;
    auto where = rel + ":" + std::to_string(line_no) + ": ";
    if (!in_platform) {
      if (const char* why = runtime_dir_rule(raw, line)) out.push_back(where + why);
      for (const auto& r : effect_rules())
        if (std::regex_search(line, r.re))
          out.push_back(where + r.what + " outside platform/; use the seam (platform/system.h)");
      if (line.find("\"platform/sys/") != std::string::npos)
        out.push_back(where + "platform/sys/ is the seam's inside; include platform/system.h");
    } else {
      static const std::regex above(R"(#include\s*"(\w+)/)");
      std::smatch m;
      if (std::regex_search(line, m, above) && m[1] != "platform")
        out.push_back(where + "platform/ includes " + m[1].str() + "/, an area above it");
    }
    start = end + 1;
  }
  return out;
}

TEST(SeamRule, NoEffectOutsideThePlatformAndNoIncludeUpwards) {
  auto files = sources();
  // Without this a wrong source directory would give an empty list and the rule would pass with
  // nothing checked.
  ASSERT_GT(files.size(), 50u) << "the sources were not found under " << QN_SOURCE_DIR;
  std::vector<std::string> found;
  for (const auto& f : files) {
    for (auto& v : violations(f, qntest::host_file(std::string(QN_SOURCE_DIR) + "/" + f)))
      found.push_back(v);
  }
  // All findings go into one message, so a single run shows everything there is to change.
  std::string all;
  for (const auto& v : found) all += v + "\n";
  EXPECT_TRUE(found.empty()) << all;
}

// The checker itself: what it must find, and what it must leave alone.
TEST(SeamRule, FindsEffectCallsInCodeOnly) {
  struct Case {
    const char* file;
    const char* text;
    size_t found;
  };
  const Case cases[] = {
      {"lan/x.cpp", "int f() { return ::open(\"/tmp/x\", 0); }\n", 1},
      {"lan/x.cpp", "FILE* p = popen(cmd, \"r\");\n", 1},
      {"lan/x.cpp", "std::system(line.c_str());\n", 1},
      {"lan/x.cpp", "#include <fstream>\n", 1},
      {"lan/x.cpp", "::kill(pid, 9);\n", 1},
      {"lan/x.cpp", "::setenv(\"A\", \"b\", 1);\n", 1},
      {"lan/x.cpp", "ioctl(fd, SIOCGIFFLAGS, &r);\n", 1},
      {"lan/x.cpp", "#include \"platform/sys/backend.h\"\n", 1},
      {"lan/x.cpp", "#include \"platform/sys/sandbox_net.h\"\n", 1},
      {"lan/x.cpp", "sys::kill(pid, 9); sys::run({\"open\"}); // ::open( in a comment\n", 0},
      {"lan/x.cpp", "log(\"cannot popen(x)\"); f.open_file(); x.reopen();\n", 0},
      {"platform/x.cpp", "::open(p, 0); #include \"platform/nvram.h\"\n", 0},
      {"platform/x.cpp", "#include \"lan/lan.h\"\n", 1},
      // Run-time directories come from the checked helper only.
      {"vpn/x.cpp", "sys::mkdir_p(\"/tmp/openvpn\", 0700);\n", 1},
      {"vpn/x.cpp", "sys::mkdir_p(\"/var/run/x\");\n", 1},
      {"vpn/x.cpp", "sys::mkdir_p(kDir, 0700);\n", 1},
      {"vpn/x.cpp", "::mkdir(p, 0700);\n", 1},
      {"vpn/x.cpp", "qn_system(\"mkdir -p /tmp/x\");\n", 1},
      {"vpn/x.cpp", "sys::mkdir_p(\"/jffs/etc\", 0700); sys::private_dir(kDir, 0700);\n", 0},
      {"vpn/x.cpp", "sys::mkdir_p(\"/tmpfs\");\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(violations(c.file, c.text).size(), c.found) << c.text;
}

// ---- The folder graph ------------------------------------------------------
// docs/architecture.md lists, under "The folder graph", which part of the
// tree may include which. A part is a path prefix (a folder, or a file stem
// such as services/hooks. that sits below the rest of its folder); a file
// belongs to the longest part its path starts with.
struct Graph {
  std::vector<std::string> parts;
  std::map<std::string, std::set<std::string>> may_include;
};

// The table rows of the section: | `from` | `to`, `to` ... or - | why |
Graph documented_graph(const std::string& doc) {
  Graph g;
  size_t at = doc.find("\n## The folder graph");
  if (at == std::string::npos) return g;
  size_t end = doc.find("\n## ", at + 1);
  std::string section = doc.substr(at, end == std::string::npos ? std::string::npos : end - at);
  static const std::regex row(R"(^\| `([^`]+)` \| ([^|]*)\|)");
  static const std::regex part("`([^`]+)`");
  size_t start = 0;
  while (start < section.size()) {
    size_t nl = section.find('\n', start);
    if (nl == std::string::npos) nl = section.size();
    std::string line = section.substr(start, nl - start);
    start = nl + 1;
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    std::string from = m[1].str(), to = m[2].str();
    g.parts.push_back(from);
    auto& edges = g.may_include[from];
    for (std::sregex_iterator it(to.begin(), to.end(), part), stop; it != stop; ++it)
      edges.insert((*it)[1].str());
  }
  return g;
}

std::string part_of(const Graph& g, const std::string& path) {
  std::string best;
  for (const auto& p : g.parts)
    if (path.rfind(p, 0) == 0 && p.size() > best.size()) best = p;
  return best;
}

std::vector<std::string> graph_violations(const Graph& g, const std::string& rel,
                                          const std::string& text) {
  std::vector<std::string> out;
  const std::string from = part_of(g, rel);
  if (from.empty()) return {rel + ": in no part of the folder graph (docs/architecture.md)"};
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::string code = code_of(text);
  size_t line_no = 0, start = 0;
  while (start < code.size()) {
    size_t end = code.find('\n', start);
    if (end == std::string::npos) end = code.size();
    std::string line = code.substr(start, end - start);
    start = end + 1;
    ++line_no;
    std::smatch m;
    if (!std::regex_search(line, m, include)) continue;
    std::string target = m[1].str();
    // A name without a folder is a header beside the file.
    if (target.find('/') == std::string::npos) target.insert(0, rel.substr(0, rel.rfind('/') + 1));
    std::string to = part_of(g, target);
    if (to.empty() || to == from || g.may_include.at(from).count(to) != 0) continue;
    out.push_back(fmt::format("{}:{}: {} includes {} ({}), an edge the folder graph in "
                              "docs/architecture.md does not list; move the declaration to "
                              "where it belongs, or list the edge there with why",
                              rel, line_no, from, m[1].str(), to));
  }
  return out;
}

TEST(FolderGraph, EveryIncludeIsAnEdgeTheArchitectureLists) {
  Graph g = documented_graph(qntest::host_file(std::string(QN_SOURCE_DIR) + "/docs/architecture.md"));
  ASSERT_GT(g.parts.size(), 10u) << "the folder graph was not found in docs/architecture.md";
  std::string all;
  for (const auto& f : sources())
    for (auto& v : graph_violations(g, f, qntest::host_file(std::string(QN_SOURCE_DIR) + "/" + f)))
      all += v + "\n";
  EXPECT_TRUE(all.empty()) << all;
}

// The checker on a small graph: what it must refuse and what it must let by.
TEST(FolderGraph, RefusesAnUnlistedEdgeOnly) {
  Graph g = documented_graph(
      "\n## The folder graph\n"
      "| part | may include | why |\n|---|---|---|\n"
      "| `platform/` | - | the bottom |\n"
      "| `services/hooks.` | `platform/` | below the areas |\n"
      "| `services/` | `lan/`, `platform/`, `services/hooks.` | the table |\n"
      "| `lan/` | `platform/`, `services/hooks.` | a handler |\n"
      "\n## Next\n| `wan/` | `lan/` | outside the section |\n");
  struct Case {
    const char* file;
    const char* text;
    size_t found;
  };
  const Case cases[] = {
      {"lan/a.cpp", "#include \"platform/nvram.h\"\n#include \"services/hooks.h\"\n", 0},
      {"lan/a.cpp", "#include \"lan/b.h\"\n#include \"b.h\"\n#include <string>\n", 0},
      {"lan/a.cpp", "#include \"services/table.h\"\n", 1},
      {"lan/a.cpp", "// #include \"services/table.h\"\n", 0},
      {"services/hooks.cpp", "#include \"lan/lan.h\"\n", 1},
      {"services/table.cpp", "#include \"lan/lan.h\"\n#include \"services/hooks.h\"\n", 0},
      {"platform/x.cpp", "#include \"services/hooks.h\"\n", 1},
      {"wan/a.cpp", "#include \"lan/lan.h\"\n", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(graph_violations(g, c.file, c.text).size(), c.found) << c.file << ": " << c.text;
}

}  // namespace
