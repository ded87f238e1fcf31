// `make run`: the virtual router boots in a fresh sandbox and the summary
// shows what it produced.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/live.h"
#include "tests/common/sandbox.h"

namespace {

// The script's output as `make run [SETTINGS=file]` shows it; the script
// makes its sandboxes below the scratch directory.
std::string run_router(const qntest::Sandbox& scratch, const std::string& settings = "") {
  std::string cmd = "TMPDIR='" + scratch.root() + "' ";
  if (!settings.empty()) cmd += "SETTINGS='" QN_SOURCE_DIR "/" + settings + "' ";
  cmd += "'" QN_SOURCE_DIR "/scripts/run-router.sh' '" QN_BUILD_DIR "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = pclose(p);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) out += "\n(the script failed)";
  return out;
}

void expect_stages_ran(const std::string& out) {
  EXPECT_EQ(out.find("(the script failed)"), std::string::npos) << out;
  for (const char* stage : {"devinit", "sysinit", "post_sysinit", "init_start"})
    EXPECT_NE(out.find(std::string("== ") + stage + ": status 0,"), std::string::npos) << stage;
}

TEST(VirtualRouter, BootsAndShowsNoPasswordHash) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  std::string out = run_router(scratch);
  expect_stages_ran(out);
  EXPECT_NE(out.find("      Board: Virtual two-port router\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      reboot:(hash not shown):0:0:Root User,,,:/tmp/root:/sbin/reboot\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("~ http_passwd"), std::string::npos) << out;
  // The factory credentials are stored in MD5-crypt form; none of it shows.
  EXPECT_EQ(out.find("$1$"), std::string::npos) << out;
}

// The VPN server, the hotspot gateway and OSPF routing on: the boot runs
// to the end with every daemon started and no secret in the summary.
TEST(VirtualRouter, VpnServerHotspotAndOspf) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  std::string out = run_router(scratch, "scripts/settings/hotspot-ospf.nv");
  expect_stages_ran(out);
  for (const char* launch :
       {"exec chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c "
        "/tmp/chilli/chilli.conf",
        "exec bird -c /tmp/bird/bird.conf",
        "exec /tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon"})
    EXPECT_NE(out.find(launch), std::string::npos) << launch << "\n" << out;
  for (const char* file : {"/tmp/chilli/chilli.conf", "/tmp/chilli/ip-up.sh",
                           "/tmp/bird/bird.conf", "/tmp/openvpn/openvpn.conf"})
    EXPECT_NE(out.find(std::string("   ") + file + " "), std::string::npos) << file;
  for (const char* secret : {"radius-secret", "uam-secret", "ospf-key"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " shows";
  EXPECT_NE(out.find("~ chilli_pass                  (not shown) -> (not shown)"),
            std::string::npos)
      << out;
  // Every call point of the sequences is a real handler: the whole trace
  // has no line of a kind the sandbox does not document.
  auto at = out.find("== the trace is ");
  ASSERT_NE(at, std::string::npos) << out;
  std::string trace_path = out.substr(at + 16, out.find(';', at) - at - 16);
  std::string trace = qntest::host_file(trace_path);
  ASSERT_FALSE(trace.empty()) << trace_path;
  EXPECT_EQ(trace.find("\npending "), std::string::npos);
}

}  // namespace
