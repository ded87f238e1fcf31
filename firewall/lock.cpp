#include "firewall/lock.h"

#include <cstdio>
#include <cstdlib>

#include "platform/shutils.h"
#include "platform/system.h"

namespace {

bool g_held = false;

}  // namespace

void fw_lock() {
  if (g_held) return;
  constexpr int kTests = 11;
  for (int i = 0; i < kTests; ++i) {
    if (sys::create_exclusive(FW_LOCK_FILE, "L")) {
      g_held = true;
      return;
    }
    // Only another build's lock is waited for: anything else at the name
    // (another user's file, a link) is removed and the lock taken at once.
    if (!sys::trusted_file(FW_LOCK_FILE) && sys::create_exclusive(FW_LOCK_FILE, "L")) {
      g_held = true;
      return;
    }
    if (i + 1 < kTests) sys::sleep_ms(1000);
  }
  // The holder has had its ten seconds: most likely it died. Take over.
  // The old lock is removed, never written: it may be a link to anything.
  qn_loginfo("firewall", "lock %s still held after 10 seconds, taking it over\n", FW_LOCK_FILE);
  sys::remove(FW_LOCK_FILE);
  if (!sys::create_exclusive(FW_LOCK_FILE, "L"))
    qn_loginfo("firewall", "cannot create the lock %s, going on without it\n", FW_LOCK_FILE);
  g_held = true;
}

void fw_unlock() {
  if (!g_held) return;
  sys::remove(FW_LOCK_FILE);
  g_held = false;
}

bool fw_lock_held() { return g_held; }

void fw_exit(int status) {
  fw_unlock();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}
