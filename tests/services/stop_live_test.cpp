// The stop protocol on real processes, with the live backend, inside the
// live-test helper's private process namespace so that no process of the
// host can be reached.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "platform/system.h"
#include "tests/common/live.h"

namespace {

// The stand-in daemon is a copy of sleep named like the time client, whose
// stop handler is nothing but the stop protocol. The script prints the
// stop's duration in milliseconds and whether the daemon was left.
const char* const kScript = R"sh(
set -e
cp "$(command -v sleep)" /tmp/ntpclient
# A process that has ended but is not yet collected by this shell is a
# zombie: it does not count as running.
running() {
  for s in /proc/[0-9]*/stat; do
    read -r line <"$s" 2>/dev/null || continue
    case "$line" in *"(ntpclient) "[!Z]*) return 0 ;; esac
  done
  return 1
}
ms() { echo $(( $(date +%s%N) / 1000000 )); }
stop_and_time() {
  while ! running; do sleep 0.02; done
  t0=$(ms); "$SERVICE" ntpc stop; t1=$(ms)
  echo "$1 $((t1 - t0))"
  if running; then echo "$1-left 1"; else echo "$1-left 0"; fi
}
(trap '' TERM; exec /tmp/ntpclient 60) &
stop_and_time ignores
wait $! 2>/dev/null || true
/tmp/ntpclient 60 &
stop_and_time exits
wait $! 2>/dev/null || true
)sh";

std::string stop_steps() {
  if (!sys::write_file("/tmp/stop.sh", kScript)) return "the script can be written";
  std::string out;
  int st = sys::run({"env", std::string("SERVICE=") + QN_SERVICE_BIN, "/bin/sh", "/tmp/stop.sh"},
                    {.output = &out});
  std::map<std::string, long> got;
  std::istringstream in(out);
  for (std::string word; in >> word;) {
    long value = 0;
    if (in >> value) got[word] = value;
  }
  std::printf("stop of a daemon ignoring TERM: %ld ms; of one exiting on TERM: %ld ms\n",
              got["ignores"], got["exits"]);
  std::fflush(stdout);
  if (st != 0 || got.count("exits") == 0) return "the script ran to its end: " + out;
  // 20 pauses of 100 ms before the KILL; the bounds are generous for
  // loaded machines and sanitizer builds.
  if (got["ignores"] < 1950) return "a daemon ignoring TERM is waited for 2 s: " + out;
  if (got["ignores"] >= 10000) return "a daemon ignoring TERM is killed within 10 s: " + out;
  if (got["exits"] >= 1000) return "a daemon that exits is not waited for: " + out;
  if (got["ignores-left"] != 0) return "the daemon ignoring TERM is gone: " + out;
  if (got["exits-left"] != 0) return "the daemon that exits is gone: " + out;
  return "";
}

TEST(StopProcessLive, WaitsForADaemonThatIgnoresTermAndNotForOneThatExits) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  QN_EXPECT_LIVE(stop_steps, qntest::kMountNs | qntest::kPidNs);
}

}  // namespace
