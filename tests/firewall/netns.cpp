#include "tests/firewall/netns.h"

#include <sstream>

namespace fwtest {

namespace {

// Matches and targets of the router's kernel that a stock kernel and
// iptables lack.
constexpr const char* kRouterOnly[] = {
    "-j TRIGGER", "-m webstr",   "-m layer7", "-m ipp2p", "-j IMQ", "--mac-destination",
};

}  // namespace

std::string without_router_extensions(const std::string& rules) {
  std::istringstream in(rules);
  std::string kept;
  for (std::string l; std::getline(in, l);) {
    bool drop = false;
    for (const char* x : kRouterOnly) drop = drop || l.find(x) != std::string::npos;
    if (!drop) kept += l + "\n";
  }
  return kept;
}

}  // namespace fwtest
