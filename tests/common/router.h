// The router of a test: a sandbox on factory settings with the settings of
// one case on top; and `make run` in a test, the virtual router booted by
// scripts/run-router.sh in a sandbox below a scratch directory, and what it
// left there.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/sandbox.h"

namespace qntest {

// The factory defaults of every area, in-process, then the case's settings
// in one transaction; on the fixture board of `make run` unless the case
// needs no board (Board::none).
struct Router {
  enum class Board { none, fixture };
  Sandbox sb;
  explicit Router(const Settings& s = {}, Board board = Board::fixture);
  // What the services did: commands, shell lines, signals and log lines.
  std::vector<std::string> trace(std::initializer_list<std::string_view> kinds = {
                                     "exec", "shell", "kill", "log"}) const {
    return sb.trace_lines(kinds);
  }
};

// The script's output as `make run [SETTINGS=file] [RADIOS=1]` shows it
// (a settings path relative to the source tree, or absolute); "(the
// script failed)" is appended when it fails.
std::string run_router(const Sandbox& scratch, const std::string& settings = "", bool radios = false);
// The output of `make plan [FROM=from] TO=to` (paths as for run_router;
// FROM "" : the factory settings), the sandboxes below the scratch
// directory.
std::string run_plan(const Sandbox& scratch, const std::string& from, const std::string& to);
// The trace's path the output names, and the sandbox directory.
std::string router_trace_path(const std::string& out);
std::string router_root(const std::string& out);

}  // namespace qntest
