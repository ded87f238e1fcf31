// The live backend's process lookup by name, on real processes inside the
// live-test helper's private process namespace (with /run private too, for
// the pid files), so no process or file of the host is reached.
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/common/live.h"

extern char** environ;

namespace {

// A copy of sleep under `file` name, started with `argv0` as its first
// argument; its pid, or -1.
pid_t start(const std::string& file, const std::string& argv0 = "") {
  std::string prog = "/tmp/bin/" + file;
  std::string a0 = argv0.empty() ? prog : argv0;
  std::vector<char*> argv{a0.data(), const_cast<char*>("600"), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  // The spawn returns while the kernel is still in the exec: the new
  // program's name is set a moment later, and its arguments later still
  // (the kernel names the process before it lays out the new program's
  // stack, so for a while the name is new and the arguments are empty).
  // Both are waited for, or a lookup by the first argument would race it.
  const std::string dir = "/proc/" + std::to_string(pid) + "/";
  const std::string want = file.substr(0, 15);
  for (int i = 0; i < 5000; ++i) {
    std::string comm;
    std::ifstream(dir + "comm") >> comm;
    std::string arg0;
    std::getline(std::ifstream(dir + "cmdline"), arg0, '\0');
    if (comm == want && arg0 == a0) break;
    ::usleep(1000);
  }
  return pid;
}

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Until `pid` has ended (a zombie of this process, not yet collected).
void until_ended(pid_t pid) {
  for (int i = 0; i < 2500; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return;
    ::usleep(2000);
  }
}

std::string world() {
  if (::mount("qn-run", "/run", "tmpfs", 0, nullptr) != 0) return "a private /run";
  ::mkdir("/tmp/bin", 0755);
  for (const char* n : {"qnd", "other", "alias-file", "qn-long-daemon-name", "qnz"})
    if (std::system(("cp /bin/sleep /tmp/bin/" + std::string(n)).c_str()) != 0)
      return "copies of sleep";
  return "";
}

std::string lookup_steps() {
  if (auto w = world(); !w.empty()) return "the test's world: " + w;
  const std::string pidfile = "/var/run/qnd.pid";
  const std::string remembered = "/tmp/.pidof/qnd";

  if (sys::pidof("qnd") != -1) return "no daemon runs yet";
  pid_t other = start("other");
  put(pidfile, std::to_string(other) + "\n");
  if (sys::pidof("qnd") != -1) return "a stale pid file (another process's number) finds nothing";
  put(pidfile, "999999\n");
  if (sys::pidof("qnd") != -1) return "a stale pid file (nobody's number) finds nothing";

  pid_t a = start("qnd");
  pid_t b = start("qnd");
  if (a < 0 || b < 0 || other < 0) return "the processes started";
  put(pidfile, std::to_string(other) + "\n");
  if (sys::pidof("qnd") != a) return "the daemon is found by its name past a stale pid file";
  if (!exists(remembered)) return "the process found is remembered";
  if (sys::pidof("qnd") != a) return "the remembered process is given again";
  put(pidfile, std::to_string(b) + "\n");
  if (sys::pidof("qnd") != b) return "a pid file naming a process of the name is taken";
  ::unlink(pidfile.c_str());
  put(remembered, std::to_string(other) + "\n");
  if (sys::pidof("qnd") != a) return "a stale remembered number is passed over";

  // Longer than the 15 characters the kernel keeps: the first argument
  // bears the whole name out.
  pid_t l = start("qn-long-daemon-name");
  if (sys::pidof("qn-long-daemon-name") != l) return "a long name is found";
  if (sys::pidof("qn-long-daemon-") != l) return "the kept part of a long name is a name too";
  if (sys::pidof("qn-long-daemon-nameX") != -1) return "a longer name is not the long one";
  // A process whose first argument names it otherwise than its file.
  pid_t al = start("alias-file", "/usr/sbin/qnalias");
  if (sys::pidof("qnalias") != al) return "a process is found by its first argument";
  if (sys::pidof("alias-file") != al) return "and by its kernel name";

  if (sys::killall("qnd", SIGKILL) != 2) return "killall signals both processes of the name";
  until_ended(a);
  until_ended(b);
  if (sys::pidof("qnd") != -1) return "ended processes (zombies) do not run";
  if (exists(remembered)) return "a remembered process that ended is forgotten";
  if (sys::killall("qnalias", SIGKILL) != 1) return "killall finds a process by its first argument";

  // A zombie named in its pid file does not run either.
  pid_t z = start("qnz");
  ::kill(z, SIGKILL);
  until_ended(z);
  put("/var/run/qnz.pid", std::to_string(z) + "\n");
  if (sys::pidof("qnz") != -1) return "a zombie named in its pid file does not run";
  return "";
}

TEST(ProcessLookupLive, ByNamePastStalePidFilesAndRememberedNumbers) {
  QN_EXPECT_LIVE(lookup_steps, qntest::kMountNs | qntest::kPidNs);
}

}  // namespace
