// The PPPoE server's session records: the live sessions and the per-peer
// totals, kept by the session scripts through these three commands.
//
// Sessions begin and end independently, so each change of a record file
// holds that file's lock (<file>.lock) from reading to replacing it. The
// values are data: they are compared as whole fields and never reach a
// shell.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/conffile.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "vpn/vpn.h"

namespace {

constexpr const char* kTag = "pppoeserver";
constexpr const char* kConnected = "/tmp/pppoe_connected";
constexpr const char* kPeerDb = "/tmp/pppoe_peer.db";
constexpr const char* kUptime = "/tmp/pppoe_uptime";

// A field of a record: one line, no tab (the field separator).
bool field(std::string_view s) {
  return !s.empty() && val::single_line(s) && s.find('\t') == std::string_view::npos;
}
bool count(std::string_view s) { return val::in_range(s, 0, 999999999999999999LL); }

// Whether one of the blank- or tab-separated words of a line is `word`.
bool has_word(std::string_view line, std::string_view word) {
  auto words = foreach_words(line);
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Rewrites a record file without the lines `drop` picks, then appends
// `add` (a whole line or ""). Called with the file's lock held. The new
// content is written beside the file and takes its place, so a reader
// never sees a part.
template <typename Drop>
bool rewrite(const char* path, Drop drop, const std::string& add) {
  // Only the program's own records are carried over: anyone may have put a
  // file at the name first.
  std::string old = sys::read_trusted(path).value_or("");
  // Records are tab-separated lines of checked fields: kept as they are.
  std::string kept;
  for (std::string_view l : split_lines(old))
    if (!l.empty() && !drop(l)) kept.append(l).append("\n");
  ConfFile f(path, 0644, kTag);
  f.verbatim(kept + add);
  return f.write();
}

int usage(const char* what) {
  std::fprintf(stderr, "usage: %s\n", what);
  return -1;
}

}  // namespace

int addpppoeconnected_main(int argc, char** argv) {
  if (argc < 5) return usage("addpppoeconnected <pid> <interface> <address> <peer>");
  for (int i = 1; i <= 4; ++i)
    if (!field(argv[i])) return usage("addpppoeconnected <pid> <interface> <address> <peer>");
  std::string line = fmt::sprintf("%s\t%s\t%s\t%s\n", argv[1], argv[2], argv[3], argv[4]);
  sys::FileLock lock(std::string(kConnected) + ".lock");
  return sys::append_file(kConnected, line) ? 0 : -1;
}

int addpppoetime_main(int argc, char** argv) {
  const char* use = "addpppoetime <peer> <seconds> <sent> <received>";
  if (argc < 5 || !field(argv[1])) return usage(use);
  for (int i = 2; i <= 4; ++i)
    if (!count(argv[i])) return usage(use);
  std::string peer = argv[1];
  std::string add = fmt::sprintf("%s\t\t%s\t\t%s\t\t%s\n", argv[2], argv[3], argv[4], peer);
  sys::FileLock lock(std::string(kPeerDb) + ".lock");
  auto is_peer = [&](std::string_view l) { return split(l, "\t\t").back() == peer; };
  return rewrite(kPeerDb, is_peer, add) ? 0 : -1;
}

int delpppoeconnected_main(int argc, char** argv) {
  if (argc < 3 || !field(argv[1]) || !field(argv[2]))
    return usage("delpppoeconnected <pid> <peer>");
  std::string pid = argv[1];
  std::string peer = argv[2];
  int r = 0;
  {
    sys::FileLock lock(std::string(kConnected) + ".lock");
    auto is_session = [&](std::string_view l) { return split(l, "\t").front() == pid; };
    if (sys::exists(kConnected) && !rewrite(kConnected, is_session, "")) r = -1;
  }
  {
    sys::FileLock lock(std::string(kUptime) + ".lock");
    auto is_peer = [&](std::string_view l) { return has_word(l, peer); };
    if (sys::exists(kUptime) && !rewrite(kUptime, is_peer, "")) r = -1;
  }
  return r;
}
