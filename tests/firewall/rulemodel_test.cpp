// The rule file read back as iptables-restore reads it (firewall/rulemodel.h):
// what the preview walks to tell what the WAN reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firewall/rulemodel.h"
#include "platform/shutils.h"

namespace {

std::vector<int> lines_of(const std::vector<const FwRule*>& rules) {
  std::vector<int> out;
  for (const auto* r : rules) out.push_back(r->line);
  return out;
}

TEST(RuleModel, TablesChainsAndRulesAsTheLoaderSeesThem) {
  const char* text =
      "*nat\n"                                                                                 // 1
      ":PREROUTING ACCEPT [0:0]\n"                                                             // 2
      "-A PREROUTING -d 198.51.100.2 -p tcp --dport 2222 -j DNAT --to-destination 192.168.1.10:22\n"  // 3
      "COMMIT\n"                                                                               // 4
      "*filter\n"                                                                              // 5
      ":INPUT DROP [0:0]\n"                                                                    // 6
      ":logaccept - [0:0]\n"                                                                   // 7
      "-A INPUT -i ixp1 -p udp --dport 1194 -j ACCEPT\n"                                       // 8
      "-I INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT\n"                              // 9
      "-I INPUT 2 ! -i br0 -p tcp --dport 22 -j logaccept\n"                                   // 10
      "-A INPUT -i ! ixp1 -m comment --comment \"a quoted  word\" -j ACCEPT\n"                 // 11
      "COMMIT\n"                                                                               // 12
      "-A INPUT -j DROP\n";  // outside a table: not loaded                                     // 13
  FwRuleFile f = fw_parse_rules(text);
  ASSERT_NE(f.find_chain("filter", "INPUT"), nullptr);
  EXPECT_EQ(f.find_chain("filter", "INPUT")->policy, "DROP");
  ASSERT_NE(f.find_chain("filter", "logaccept"), nullptr);
  EXPECT_EQ(f.find_chain("filter", "logaccept")->policy, "-");
  EXPECT_EQ(f.find_chain("nat", "INPUT"), nullptr);

  auto nat = f.chain("nat", "PREROUTING");
  ASSERT_EQ(nat.size(), 1u);
  EXPECT_EQ(nat[0]->target(), "DNAT");
  EXPECT_EQ(nat[0]->opt("--to-destination").value_or(""), "192.168.1.10:22");
  EXPECT_EQ(nat[0]->opt("--dport").value_or(""), "2222");

  // -I without a number goes first, -I N before the Nth rule, -A last.
  auto input = f.chain("filter", "INPUT");
  EXPECT_EQ(lines_of(input), (std::vector<int>{9, 10, 8, 11}));
  bool neg = false;
  EXPECT_EQ(input[1]->opt("-i", &neg).value_or(""), "br0");
  EXPECT_TRUE(neg);
  EXPECT_EQ(input[1]->target(), "logaccept");
  EXPECT_EQ(input[2]->opt("-i", &neg).value_or(""), "ixp1");
  EXPECT_FALSE(neg);
  EXPECT_EQ(input[3]->opt("-i", &neg).value_or(""), "ixp1");  // the old form of the negation
  EXPECT_TRUE(neg);
  EXPECT_EQ(input[3]->opt("--comment").value_or(""), "a quoted  word");
  EXPECT_FALSE(input[0]->opt("-i").has_value());
}

TEST(RuleModel, WordsSplitAsTheLoaderSplitsThem) {
  EXPECT_EQ(quoted_words("-A  x \"a b\" \"\" c\"d e\"f", Quoting::Restore),
            (std::vector<std::string>{"-A", "x", "a b", "", "cd e", "f"}));
}

}  // namespace
