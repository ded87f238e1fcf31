// The router of the hotspot tests: the fixture board on factory settings
// with the settings of one case on top.
#pragma once

#include "tests/common/sandbox.h"

namespace hotspottest {

struct Router {
  qntest::Sandbox sb;
  explicit Router(const qntest::Settings& s) {
    sb.add_board();
    sb.load_defaults();
    sb.set_all(s);
  }
  qntest::Lines trace() const { return sb.trace_lines({"exec", "shell", "kill", "log"}); }
};

}  // namespace hotspottest
