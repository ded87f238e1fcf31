/*
 * Filters rule text line by line, in order, testing each line against every entry of
 * kFirmwareNetfilter.
 */
#include "tests/firewall/netns.h"

#include "platform/board.h"
#include "platform/shutils.h"

namespace fwtest {

std::string without_router_extensions(const std::string& rules) {
  std::string kept;
  for (std::string_view l : split_lines(rules)) {
    bool drop = false;
    for (const auto& x : kFirmwareNetfilter) drop = drop || uses_netfilter_extension(l, x);
    // The newline is added back to each kept line, even if the input's last line had none.
    if (!drop) (kept += l) += '\n';
  }
  return kept;
}

}  // namespace fwtest
