// Loading rule files for real, in the live-test helper's network
// namespaces (tests/common/live.h): iptables-restore and iptables-save run
// against the kernel without touching the host's rules.
#pragma once

#include <string>

#include "tests/common/live.h"

namespace fwtest {

using Netns = qntest::NetNs;
using qntest::host;

// The rule file (or traced iptables commands) without the lines that need
// kernel extensions this kernel does not have: the router's own match and
// target modules, as the program names them (kFirmwareNetfilter,
// platform/board.h). A build for a stock kernel needs none of this.
std::string without_router_extensions(const std::string& rules);

}  // namespace fwtest
