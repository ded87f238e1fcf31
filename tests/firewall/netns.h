// Loading rule files for real, in the live-test helper's network
// namespaces (tests/common/live.h): iptables-restore and iptables-save run
// against the kernel without touching the host's rules.
#pragma once

#include <string>

#include "tests/common/live.h"

namespace fwtest {

using Netns = qntest::NetNs;
using qntest::host;

// The rule file without the lines that need kernel extensions this kernel
// does not have (the router's own match and target modules). This list is
// the one place that names them.
std::string without_router_extensions(const std::string& rules);

}  // namespace fwtest
