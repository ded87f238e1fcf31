// Shared fixture of the firewall tests: a sandboxed router with a LAN
// bridge and a WAN port, the factory defaults, and helpers that run the
// build and cut the rule file into sections.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"

namespace fwtest {

using Lines = std::vector<std::string>;

struct Router {
  qntest::Sandbox sb;
  Router();
  // Settings written straight into the sandbox's store.
  void set(const std::map<std::string, std::string>& kv) const;
  // A static WAN on eth1 with 198.51.100.2/24.
  void wan_up() const;
  // service firewall start; returns its exit status.
  int build() const;
  std::string ipt() const { return sb.read("/tmp/.ipt"); }
  // The lines of one section, from its "*name" line to its COMMIT.
  Lines section(const std::string& name) const;
  // The lines of a section that belong to one chain ("-A <chain> " or
  // "-I <chain> " lines), in file order.
  Lines chain(const std::string& section_name, const std::string& chain) const;
};

}  // namespace fwtest
