// The plan of a change: what would change on the router if the settings of
// one booted sandbox were replaced by those of another. Built from two
// sandboxes after their boots (the preview's model of each, plus the
// files, the rule file and the settings), it says what a person checks
// before flashing: first what becomes reachable from the WAN, then the
// daemons, interfaces, routes, rules and files that change.
//
// No secret is ever in the plan: the values of every secret setting of
// both sides (the one list of secret settings, nvram_secret) are hidden
// wherever they appear, files that hold keys are never shown, and a
// secret setting shows only as changed.
#pragma once

#include <string>
#include <vector>

namespace preview {

struct Plan {
  std::string from, to;  // how the two sides are named ("factory settings", a file)
  // "forward tcp/8080 -> 192.168.1.20:80", "tcp/22 (SSH server)", "DMZ host
  // 192.168.1.9", "UPnP", "no filter from the WAN": reachable from the WAN
  // after and not before, and the reverse.
  std::vector<std::string> newly_open, no_longer_open;
  std::vector<std::string> exposure_before, exposure_after;  // one line each side
  std::vector<std::string> settings;    // "~ key: a -> b", "+ key: v", "- key", secrets as changed
  std::vector<std::string> daemons;     // "+ started ...", "- stopped ...", "~ restarted ..."
  std::vector<std::string> interfaces;  // "+ ppp0 ...", "- ...", "~ br0: address a -> b"
  std::vector<std::string> routes;      // "+ default via ...", "- ..."
  // Per table and chain: "filter INPUT: +2 -1", then the rules.
  std::vector<std::string> rules;
  int rules_added = 0, rules_removed = 0;
  std::vector<std::string> files;  // "+ path", "- path", "~ path", each changed file's diff after it
  int files_added = 0, files_removed = 0, files_changed = 0;
  bool nothing() const;
};

// The plan from the router booted in `from_root` to the one booted in
// `to_root` (sandbox directories of scripts/run-router.sh). Reads only.
Plan build_plan(const std::string& from_root, const std::string& to_root, const std::string& from_name,
                const std::string& to_name);

std::string plan_text(const Plan& p);

// A unified diff of two texts (3 lines of context), "" when they are the
// same; `name` heads it.
std::string unified_diff(const std::string& a, const std::string& b, const std::string& name);

// preview --plan [--from-name NAME] [--to-name NAME] FROM_ROOT TO_ROOT
// (argv[0] is "--plan"): prints the plan; 2 for a wrong call, 1 when a
// root holds no booted router.
int plan_main(int argc, char** argv);

}  // namespace preview
