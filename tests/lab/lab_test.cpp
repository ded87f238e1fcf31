// The lab (tests/lab/lab.sh, docs/lab.md): the program boots a router in
// network namespaces on the live backend, with real daemons and traffic.
// Needs root; skipped with the script's reason otherwise.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/live.h"

namespace {

TEST(Lab, RouterInNamespacesBootsServesAndStops) {
#ifdef QN_SANITIZED
  GTEST_SKIP() << "the lab boots the plain build (make lab); this build runs under the sanitizers";
#endif
#ifdef QN_EMULATOR
  GTEST_SKIP() << "the lab boots a native build (make lab); this build runs through an emulator";
#endif
  if (auto why = qntest::live_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const std::string script = std::string(QN_SOURCE_DIR) + "/tests/lab/lab.sh";
  std::string out;
  int st = qntest::host("bash " + script + " " + QN_BUILD_DIR, &out);
  if (st == 77) GTEST_SKIP() << out;
  EXPECT_EQ(st, 0) << out;
}

}  // namespace
