// The live bridge operations against the kernel, in the live-test helper's
// private namespaces (needs root; skipped otherwise).
#include <gtest/gtest.h>

#include <string>

#include "platform/bridge.h"
#include "platform/system.h"
#include "tests/common/live.h"

namespace {

// Runs the br_* calls in sequence on a bridge named qnbr0 and reads the outcome back from sysfs,
// so a call that merely reports success does not pass. The steps build on one another: the port
// has to join before its settings can be written, and the bridge is deleted near the end. The
// first step that fails ends the run, and its text becomes the result. A sysfs file that cannot be
// read gives "(none)", which equals none of the expected values.
std::string first_line(const std::string& path) {
  auto f = sys::read_file(path);
  return f ? f->substr(0, f->find('\n')) : std::string("(none)");
}

// "" when every step holds, otherwise the one that did not.
std::string bridge_steps() {
  // The pair supplies a port without any hardware; v0 joins the bridge, and v1 is just the peer
  // the kernel creates with it.
  if (sys::run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}) != 0)
    return "a veth pair can be made";
  const std::string br = "/sys/class/net/qnbr0";
  if (!br_add_bridge("qnbr0") || !sys::is_dir(br + "/bridge")) return "the bridge is created";
  if (br_add_bridge("qnbr0")) return "a second bridge of that name is refused";
  if (!br_set_stp_state("qnbr0", 1) || first_line(br + "/bridge/stp_state") != "1")
    return "STP is switched on";
  // The call takes seconds while sysfs shows hundredths, so 4 reads back as 400, as 6 does as 600
  // below.
  if (!br_set_bridge_forward_delay("qnbr0", 4) || first_line(br + "/bridge/forward_delay") != "400")
    return "the forward delay is set in hundredths";
  if (!br_set_bridge_max_age("qnbr0", 6) || first_line(br + "/bridge/max_age") != "600")
    return "the maximum age is set in hundredths";
  if (!br_set_bridge_prio("qnbr0", 4096) || first_line(br + "/bridge/priority") != "4096")
    return "the bridge priority is set";
  if (!br_add_interface("qnbr0", "v0") || !sys::exists(br + "/brif/v0"))
    return "the port joins the bridge";
  if (!br_set_port_prio("qnbr0", "v0", 12) || first_line(br + "/brif/v0/priority") != "12")
    return "the port priority is set";
  if (!br_set_path_cost("qnbr0", "v0", 7) || first_line(br + "/brif/v0/path_cost") != "7")
    return "the path cost is set";
  if (!br_set_port_hairpin("qnbr0", "v0", 1) || first_line(br + "/brif/v0/hairpin_mode") != "1")
    return "hairpin mode is set";
  if (br_add_interface("qnbr0", "nosuch0")) return "a port that does not exist is refused";
  if (!br_del_interface("qnbr0", "v0") || sys::exists(br + "/brif/v0"))
    return "the port leaves the bridge";
  // A port that left the bridge has no settings there any more.
  if (br_set_port_prio("qnbr0", "v0", 12)) return "a port that left has no settings";
  if (!br_del_bridge("qnbr0") || sys::exists(br)) return "the bridge is deleted";
  // The same call succeeded while qnbr0 existed, so the refusal here comes from the deletion.
  if (br_set_stp_state("qnbr0", 1)) return "a deleted bridge has no settings";
  return "";
}

TEST(LiveBridge, CreateSetAttachDetachDelete) {
  if (auto r = qntest::emulation_skip_reason("the bridge ioctls (SIOCBRADDBR and its kin)"); !r.empty())
    GTEST_SKIP() << r;
  QN_EXPECT_LIVE(bridge_steps, qntest::kNetNs | qntest::kMountNs);
}

}  // namespace
