/*
 * Filters rule text line by line against kFirmwareNetfilter, keeping the order.
 */
#include "tests/firewall/netns.h"

#include <sstream>

#include "platform/board.h"

namespace fwtest {

std::string without_router_extensions(const std::string& rules) {
  std::istringstream in(rules);
  std::string kept;
  for (std::string l; std::getline(in, l);) {
    bool drop = false;
    for (const auto& x : kFirmwareNetfilter) drop = drop || uses_netfilter_extension(l, x);
    // A kept last line gains a newline even if the input lacked one.
    if (!drop) kept += l + "\n";
  }
  return kept;
}

}  // namespace fwtest
