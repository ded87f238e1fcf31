// The rule file read back as iptables-restore reads it: tables, their
// chains with policies, and each rule's words split the way the loader
// splits them (blanks outside double quotes). Tools that explain what a
// build does (the preview of a sandbox's router) ask this model which
// rules apply to a packet instead of searching the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FwRule {
  std::string table;  // "filter", "nat", "mangle"
  std::string chain;  // "INPUT", "PREROUTING", "lan2wan" ...
  bool insert = false;  // -I rather than -A
  int position = 0;     // -I's position (1 when none is given), 0 for -A
  int line = 0;         // line number in the file, from 1
  // The rule's words after the chain name, quotes removed.
  std::vector<std::string> words;

  // The value after an option ("-i", "--dport", "-j", "--to-destination"),
  // when the rule has it; `negated` tells whether "!" stood before it.
  std::optional<std::string> opt(std::string_view name, bool* negated = nullptr) const;
  bool has(std::string_view word) const;
  // The jump target ("" when none).
  std::string target() const { return opt("-j").value_or(""); }
};

struct FwChain {
  std::string table;
  std::string name;
  std::string policy;  // "ACCEPT", "DROP" for built-in chains, "-" for user chains
};

struct FwRuleFile {
  std::vector<FwChain> chains;
  std::vector<FwRule> rules;  // in the file's order
  // The rules of one chain in the order the kernel holds them (an -I
  // rule before the rule at its position).
  std::vector<const FwRule*> chain(std::string_view table, std::string_view name) const;
  const FwChain* find_chain(std::string_view table, std::string_view name) const;
};

// Reads an iptables-restore file; lines it cannot place (outside a table)
// are left out.
// The words of a rule are read as iptables-restore reads them
// (quoted_words with Quoting::Restore, platform/shutils.h).
FwRuleFile fw_parse_rules(std::string_view text);
