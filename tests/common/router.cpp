/*
 * Prepares a router for a test in one of two ways. The in-process one fills a sandbox with an
 * optional board, factory defaults and the case's settings. The other runs the virtual router's
 * shell scripts below a scratch directory and returns their printed output, from which the trace
 * path and the sandbox root can be cut.
 */
#include "tests/common/router.h"

#include <sys/wait.h>

#include <cstdio>

namespace qntest {

Router::Router(const Settings& s, Board board) {
  if (board == Board::fixture) sb.add_board();
  sb.load_defaults(qntest::Factory::table);
  // The case's settings go in last, so they override the defaults.
  sb.set_all(s);
}

namespace {

// A script's output and errors; "(the script failed)" appended when it fails.
std::string script_output(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = pclose(p);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) out += "\n(the script failed)";
  return out;
}

std::string source_path(const std::string& f) { return f[0] == '/' ? f : QN_SOURCE_DIR "/" + f; }

}  // namespace

std::string run_router(const Sandbox& scratch, const std::string& settings, bool radios) {
  std::string cmd = "TMPDIR='" + scratch.root() + "' RADIOS=" + (radios ? "1 " : "0 ");
  if (!settings.empty()) cmd += "SETTINGS='" + source_path(settings) + "' ";
  cmd += "'" QN_SOURCE_DIR "/scripts/run-router.sh' '" QN_BUILD_DIR "' 2>&1";
  return script_output(cmd);
}

std::string run_plan(const Sandbox& scratch, const std::string& from, const std::string& to) {
  std::string cmd = "TMPDIR='" + scratch.root() + "' ";
  if (!from.empty()) cmd += "FROM='" + source_path(from) + "' ";
  cmd += "TO='" + source_path(to) + "' '" QN_SOURCE_DIR "/scripts/plan-router.sh' '" QN_BUILD_DIR "' 2>&1";
  return script_output(cmd);
}

std::string router_trace_path(const std::string& out) {
  auto at = out.find("== the trace is ");
  if (at == std::string::npos) return "";
  // The marker is 16 characters long and the path ends before the next semicolon: "== the trace is
  // /t/q/trace; ..." gives /t/q/trace.
  return out.substr(at + 16, out.find(';', at) - at - 16);
}

std::string router_root(const std::string& out) {
  std::string t = router_trace_path(out);
  // Drops the six characters of "/trace": /t/q/trace becomes /t/q.
  return t.size() > 6 ? t.substr(0, t.size() - 6) : "";
}

}  // namespace qntest
