// The forwarding fast path: the shortcut forwarding engine or the CTF path.
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "firewall/fastpath.h"

namespace {

// Loaded in this order; removed in the reverse one.
constexpr const char* kEngineRemoveOrder = "fast-classifier shortcut-fe-ipv6 shortcut-fe";

}  // namespace

int start_sfe() {
  if (nvram_match("sfe", "1")) {
    insmod("shortcut-fe");
    insmod("shortcut-fe-ipv6");
    insmod("fast-classifier");
    sysprintf("echo 1 > /sys/fast_classifier/skip_to_bridge_ingress");
    qn_loginfo("sfe", "shortcut forwarding engine successfully started\n");
  } else if (nvram_match("sfe", "2")) {
    rmmod(kEngineRemoveOrder);
    writeproc("/proc/ctf", "1");
    qn_loginfo("ctf", "fast path forwarding successfully started\n");
  } else {
    rmmod(kEngineRemoveOrder);
    writeproc("/proc/ctf", "0");
  }
  return 0;
}

int stop_sfe() {
  rmmod(kEngineRemoveOrder);
  writeproc("/proc/ctf", "0");
  qn_loginfo("sfe", "shortcut forwarding engine successfully stopped\n");
  return 0;
}
