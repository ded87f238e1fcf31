// `make run`: the virtual router boots in a fresh sandbox and the summary
// shows what it produced.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/sandbox.h"

namespace {

TEST(VirtualRouter, BootsAndShowsNoPasswordHash) {
  // Only a scratch directory: the script makes its sandboxes below it.
  qntest::Sandbox scratch;
  std::string cmd = "TMPDIR='" + scratch.root() + "' '" QN_SOURCE_DIR
                    "/scripts/run-router.sh' '" QN_BUILD_DIR "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = pclose(p);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;

  for (const char* stage : {"devinit", "sysinit", "post_sysinit", "init_start"})
    EXPECT_NE(out.find(std::string("== ") + stage + ": status 0,"), std::string::npos) << stage;
  EXPECT_NE(out.find("      Board: Virtual two-port router\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      reboot:(hash not shown):0:0:Root User,,,:/tmp/root:/sbin/reboot\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("~ http_passwd"), std::string::npos) << out;
  // The factory credentials are stored in MD5-crypt form; none of it shows.
  EXPECT_EQ(out.find("$1$"), std::string::npos) << out;
}

}  // namespace
