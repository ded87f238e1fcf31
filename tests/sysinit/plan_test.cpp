// `make plan`: two routers booted in sandboxes, and what would change on
// the router going from the first one's settings to the second's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/lines.h"
#include "tests/common/live.h"
#include "tests/common/router.h"
#include "tests/common/sandbox.h"

namespace {

// The secret values of the home sample: none may show in a plan.
const char* const kHomeSecrets[] = {"isp-secret", "ddns-secret", "home-passphrase", "guest-passphrase"};

void expect_no_secret(const std::string& out) {
  for (const char* s : kHomeSecrets) {
    auto at = out.find(s);
    EXPECT_EQ(at, std::string::npos) << s << " shows: " << out.substr(out.rfind('\n', at) + 1, 160);
  }
}

// From the factory settings to the home router: what the WAN newly
// reaches leads, exactly the forwards and the VPN server the settings ask
// for, and the link moves to the PPP interface.
TEST(Plan, FactoryToHomeLeadsWithWhatTheWanNewlyReaches) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  std::string out = qntest::run_plan(scratch, "", "scripts/settings/home.nv");
  auto l = qntest::lines(out);
  ASSERT_GE(l.size(), 5U) << out;
  EXPECT_EQ(qntest::Lines(l.begin(), l.begin() + 5),
            (qntest::Lines{"newly open from the WAN: forward tcp/2222 -> 192.168.1.10:22",
                           "newly open from the WAN: forward tcp/8080 -> 192.168.1.20:80",
                           "newly open from the WAN: forward udp/8080 -> 192.168.1.20:80",
                           "newly open from the WAN: udp/1194 (OpenVPN server)",
                           "== plan: factory settings -> " QN_SOURCE_DIR "/scripts/settings/home.nv"}))
      << out;
  EXPECT_TRUE(qntest::in_order(
      l, {"   + started pppd file /tmp/ppp/options.pppoe",
          "   + ppp0 ppp 192.0.2.10/255.255.255.255 peer 192.0.2.1 up",
          "   + default via 192.0.2.1 dev ppp0",
          "   nat PREROUTING: +5 -2",
          "     + -A PREROUTING -p tcp -m tcp -d 192.0.2.10 --dport 2222 -j DNAT --to-destination "
          "192.168.1.10:22",
          "   filter INPUT: +11 -3", "     + -A INPUT -i ppp0 -p udp --dport 1194 -j ACCEPT"}))
      << out;
  // A file holding a secret is shown with the secret hidden.
  EXPECT_TRUE(qntest::in_order(l, {"   + /tmp/ddns/inadyn.conf (9 lines, owner only)",
                                   "       +password = \"<hidden>\""}))
      << out;
  EXPECT_NE(out.find("\n   ~ ppp_passwd (secret: changed, not shown)\n"), std::string::npos) << out;
  expect_no_secret(out);
}

// A file and itself: nothing changes.
TEST(Plan, BetweenAFileAndItselfNothingChanges) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  std::string same = qntest::run_plan(scratch, "scripts/settings/home.nv", "scripts/settings/home.nv");
  auto l = qntest::lines(same);
  ASSERT_GE(l.size(), 2U) << same;
  EXPECT_EQ(l[1], "nothing changes: the router would be the same") << same;
}

// Every secret setting set (each value holds "qnsecret") and the services
// that use them on, on both sides, and only one account's password of the
// PPTP server differs: the setting shows as changed and the file that
// holds it as changed in what is not shown, nothing else changes, and no
// value of any secret shows, in a setting, a file's diff or a command line.
TEST(Plan, ASecretThatDiffersShowsAsChangedNeverItsValue) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  std::string text = qntest::host_file(QN_SOURCE_DIR "/tests/sysinit/every_secret.nv");
  const std::string was = "qnsecret-pptpd-bob";
  auto at = text.find(was);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, was.size(), "qnsecret-pptpd-robert");
  std::string other = scratch.root() + "/other.nv";
  FILE* f = std::fopen(other.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::string out = qntest::run_plan(scratch, "tests/sysinit/every_secret.nv", other);
  EXPECT_EQ(out.find("(the script failed)"), std::string::npos) << out;
  EXPECT_NE(out.find("\n== settings (1 change)\n   ~ pptpd_auth (secret: changed, not shown)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n== files (added 0, removed 0, changed 1)\n"
                     "   ~ /tmp/pptpd/chap-secrets (2 lines, owner only): only what is not shown changes\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("newly open"), std::string::npos) << out;
  at = out.find("qnsecret");
  EXPECT_EQ(at, std::string::npos) << out.substr(out.rfind('\n', at) + 1, 160);
}

}  // namespace
