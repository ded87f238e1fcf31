// The live bridge operations against the kernel, in a private network and
// mount namespace (needs root; skipped otherwise).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/bridge.h"
#include "platform/system.h"

namespace {

constexpr int kSkip = 77;

std::string first_line(const std::string& path) {
  auto f = sys::read_file(path);
  return f ? f->substr(0, f->find('\n')) : std::string("(none)");
}

// Runs in the child: 0, kSkip, or the number of the first check that
// failed.
int bridge_steps() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return kSkip;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkip;
  // This namespace's interfaces, not the host's.
  if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) return kSkip;
  ::unsetenv("QUENLIT_ROOT");
  sys::reset_backend_for_tests();
  if (sys::run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}) != 0)
    return kSkip;
  const std::string br = "/sys/class/net/qnbr0";
  if (!br_add_bridge("qnbr0") || !sys::is_dir(br + "/bridge")) return 1;
  if (br_add_bridge("qnbr0")) return 2;
  if (!br_set_stp_state("qnbr0", 1) || first_line(br + "/bridge/stp_state") != "1") return 3;
  if (!br_set_bridge_forward_delay("qnbr0", 4) || first_line(br + "/bridge/forward_delay") != "400")
    return 4;
  if (!br_set_bridge_max_age("qnbr0", 6) || first_line(br + "/bridge/max_age") != "600") return 5;
  if (!br_set_bridge_prio("qnbr0", 4096) || first_line(br + "/bridge/priority") != "4096") return 6;
  if (!br_add_interface("qnbr0", "v0") || !sys::exists(br + "/brif/v0")) return 7;
  if (!br_set_port_prio("qnbr0", "v0", 12) || first_line(br + "/brif/v0/priority") != "12")
    return 8;
  if (!br_set_path_cost("qnbr0", "v0", 7) || first_line(br + "/brif/v0/path_cost") != "7") return 9;
  if (!br_set_port_hairpin("qnbr0", "v0", 1) || first_line(br + "/brif/v0/hairpin_mode") != "1")
    return 10;
  if (br_add_interface("qnbr0", "nosuch0")) return 11;
  if (!br_del_interface("qnbr0", "v0") || sys::exists(br + "/brif/v0")) return 12;
  // A port that left the bridge has no settings there any more.
  if (br_set_port_prio("qnbr0", "v0", 12)) return 13;
  if (!br_del_bridge("qnbr0") || sys::exists(br)) return 14;
  if (br_set_stp_state("qnbr0", 1)) return 15;
  return 0;
}

TEST(LiveBridge, CreateSetAttachDetachDelete) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(bridge_steps());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "needs root and network namespaces";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed check";
}

}  // namespace
