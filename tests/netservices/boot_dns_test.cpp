// The virtual router of `make run`, booted on factory settings: the DNS
// server's configuration it produced is read by the real dnsmasq as it
// stands, the include of the image's /etc/rfc6761.conf with it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/common/live.h"
#include "tests/common/sandbox.h"
#include "tests/netservices/readers.h"

namespace {

TEST(VirtualRouterDns, FactoryBootConfigurationPassesTheDaemonsCheck) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  std::string why = nstest::skip_reason("/usr/sbin/dnsmasq", true);
  if (!why.empty()) GTEST_SKIP() << why;
  qntest::Sandbox scratch;
  std::string out;
  int st =
      nstest::sh("TMPDIR='" + scratch.root() +
                     "' '" QN_SOURCE_DIR "/scripts/run-router.sh' '" QN_BUILD_DIR "' >/dev/null",
                 &out);
  ASSERT_EQ(st, 0) << out;
  std::string root;
  for (const auto& e : std::filesystem::directory_iterator(scratch.root()))
    if (e.path().filename().string().rfind("quenlit-router.", 0) == 0) root = e.path().string();
  ASSERT_FALSE(root.empty());
  std::string conf = qntest::host_file(root + "/tmp/dnsmasq.conf");
  ASSERT_NE(conf.find("conf-file=/etc/rfc6761.conf\n"), std::string::npos) << conf;
  EXPECT_EQ(qntest::host_file(root + "/etc/rfc6761.conf"),
            qntest::host_file(QN_SOURCE_DIR "/netservices/rfc6761.conf"))
      << "the board carries the image's file";
  EXPECT_EQ(nstest::dnsmasq_rejects_root(root), "");
}

}  // namespace
