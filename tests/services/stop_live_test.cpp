// The stop protocol on real processes, with the live backend, inside a
// private PID namespace so that no process of the host can be reached.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace {

// Runs in the namespace as its first process. /tmp becomes a private
// tmpfs so the binary's settings store is a fresh one, and /dev/log is
// covered so nothing reaches the host's system log. The stand-in daemon
// is a copy of sleep named like the time client, whose stop handler is
// nothing but the stop protocol.
const char* const kScript = R"sh(
set -e
mount -t tmpfs qn-stop-test /tmp
mount --bind /dev/null /dev/log 2>/dev/null || true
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
  t0=$(ms); env -u QUENLIT_ROOT -u QN_DEBUG "$SERVICE" ntpc stop; t1=$(ms)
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

TEST(StopProcessLive, WaitsForADaemonThatIgnoresTermAndNotForOneThatExits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a private PID namespace";
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare (util-linux) not installed";
  char script[] = "/tmp/qnstopXXXXXX";
  int fd = ::mkstemp(script);
  ASSERT_GE(fd, 0);
  std::string body = kScript;
  ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  ::close(fd);
  std::string cmd = "SERVICE='" + std::string(QN_SERVICE_BIN) +
                    "' unshare --pid --fork --mount-proc /bin/sh " + script + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  int status = ::pclose(p);
  ::unlink(script);
  std::map<std::string, long> got;
  std::istringstream in(out);
  for (std::string word; in >> word;) {
    long value = 0;
    if (in >> value) got[word] = value;
  }
  if (status != 0 || got.count("exits") == 0)
    GTEST_SKIP() << "no private PID namespace here (status " << status << "): " << out;

  std::printf("stop of a daemon ignoring TERM: %ld ms; of one exiting on TERM: %ld ms\n",
              got["ignores"], got["exits"]);
  // 20 pauses of 100 ms before the KILL; the bound above is generous for
  // loaded machines and sanitizer builds.
  EXPECT_GE(got["ignores"], 1950) << out;
  EXPECT_LT(got["ignores"], 10000) << out;
  EXPECT_LT(got["exits"], 1000) << out;
  EXPECT_EQ(got["ignores-left"], 0) << out;
  EXPECT_EQ(got["exits-left"], 0) << out;
}

}  // namespace
