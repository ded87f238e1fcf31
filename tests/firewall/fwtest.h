// Shared fixture of the firewall tests: a sandboxed router with a LAN
// bridge and a WAN port, the factory defaults, and helpers that run the
// build and cut the rule file into sections.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"

namespace fwtest {

using qntest::concat;
using qntest::Lines;
using qntest::pos;

struct Router {
  qntest::Sandbox sb;
  Router();
  // Settings written straight into the sandbox's store.
  void set(const std::map<std::string, std::string>& kv) const;
  // A static WAN on eth1 with 198.51.100.2/24.
  void wan_up() const;
  // A board whose kernel has none of the router's own packet-filter
  // extensions (a stock Linux kernel: the board fact netfilter=none).
  void stock_kernel() const { sb.write("/etc/board", "netfilter=none\n"); }
  // service firewall start; returns its exit status.
  int build() const;
  std::string ipt() const { return sb.read("/tmp/.ipt"); }
  // The lines of one section, from its "*name" line to its COMMIT.
  Lines section(const std::string& name) const;
  // The lines of a section that belong to one chain ("-A <chain> " or
  // "-I <chain> " lines), in file order.
  Lines chain(const std::string& section_name, const std::string& chain) const;
};

// The declarations every filter section starts with, "*filter" included.
Lines filter_declarations();
// The logging chains with no logging switched on, and the COMMIT.
extern const Lines kPlainLogChains;

// A static WAN with forwards of every kind, UPnP mappings, one-to-one NAT,
// a DMZ host and remote access limited to a source range.
void forwards_config(const Router& r);
// WAN up, with hostile values (line breaks, blanks inside fields, shell
// words, non-numbers, overlong values, missing fields) in the list and
// number settings the build reads.
void hostile_lists_config(const Router& r);
// Hostile values in the core names and addresses (interfaces, LAN address).
void hostile_core_config(const Router& r);
// WAN up with an unusable LAN address and name; forwards by last octet.
void hostile_lan_config(const Router& r);
// A WAN address but no WAN interface name.
void no_wan_interface_config(const Router& r);
// A quote or a backslash in each value that reaches a rule.
void hostile_quotes_config(const Router& r);

// Realistic configurations every build must produce a loadable file for.
struct Config {
  const char* name;
  void (*apply)(const Router&);
};
const std::vector<Config>& configs();

}  // namespace fwtest
