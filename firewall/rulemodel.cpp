// The rule file read back into tables, chains and rules (rulemodel.h).
#include "firewall/rulemodel.h"

#include <algorithm>
#include <cstdlib>

#include "platform/shutils.h"

std::optional<std::string> FwRule::opt(std::string_view name, bool* negated) const {
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != name) continue;
    if (negated != nullptr) *negated = i > 0 && words[i - 1] == "!";
    // "-i ! eth0", the old placement of the negation.
    if (words[i + 1] == "!" && i + 2 < words.size()) {
      if (negated != nullptr) *negated = true;
      return words[i + 2];
    }
    return words[i + 1];
  }
  return std::nullopt;
}

bool FwRule::has(std::string_view word) const {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::vector<const FwRule*> FwRuleFile::chain(std::string_view table, std::string_view name) const {
  // Replayed in the file's order, as the loader builds the chain: -A at
  // the end, -I before the rule at its position (1 when none is given).
  std::vector<const FwRule*> out;
  for (const auto& r : rules) {
    if (r.table != table || r.chain != name) continue;
    if (!r.insert) {
      out.push_back(&r);
      continue;
    }
    size_t at = std::min(out.size(), static_cast<size_t>(std::max(r.position, 1) - 1));
    out.insert(out.begin() + static_cast<long>(at), &r);
  }
  return out;
}

const FwChain* FwRuleFile::find_chain(std::string_view table, std::string_view name) const {
  for (const auto& c : chains)
    if (c.table == table && c.name == name) return &c;
  return nullptr;
}

FwRuleFile fw_parse_rules(std::string_view text) {
  FwRuleFile f;
  std::string table;
  int n = 0;
  for (std::string_view line : split(text, "\n")) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '*') {
      table = std::string(line.substr(1));
      continue;
    }
    if (line == "COMMIT") {
      table.clear();
      continue;
    }
    if (table.empty()) continue;
    auto w = quoted_words(line, Quoting::Restore);
    if (w.empty()) continue;
    if (line[0] == ':') {
      FwChain c{table, w[0].substr(1), w.size() > 1 ? w[1] : "-"};
      f.chains.push_back(std::move(c));
      continue;
    }
    if ((w[0] == "-A" || w[0] == "-I") && w.size() >= 2) {
      FwRule r;
      r.table = table;
      r.chain = w[1];
      r.insert = w[0] == "-I";
      r.line = n;
      size_t from = 2;
      // "-I INPUT 3 ...": the position it is inserted at.
      if (r.insert && from < w.size() && !w[from].empty() &&
          std::all_of(w[from].begin(), w[from].end(), [](char c) { return c >= '0' && c <= '9'; }))
        r.position = std::atoi(w[from++].c_str());
      r.words.assign(w.begin() + static_cast<long>(from), w.end());
      f.rules.push_back(std::move(r));
    }
  }
  return f;
}
