/*
 * Builds shell lines, runs them on the host and turns their exit status into a verdict for the
 * tests. A checker gives up with an empty string when skip_reason() finds that its daemon cannot
 * run, so an empty verdict means either accepted or not tried. Otherwise the daemon's own syntax
 * check reads the file, and a nonzero status returns its output. The store must be filled before
 * the services generate those files.
 */
#include "tests/netservices/readers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "platform/nvram.h"

namespace nstest {

std::string skip_reason(const std::string& program, bool needs_root) {
  if (::access(program.c_str(), X_OK) != 0) return program + " is not installed";
  if (needs_root && ::geteuid() != 0) return "needs root for a private mount namespace";
  return {};
}

// Reads the pipe to its end before pclose(), so a command with much output cannot block on a full
// pipe. A shell killed by a signal yields 128 plus the signal number, 137 for SIGKILL; -1 means
// popen() failed and leaves *out untouched.
int sh(const std::string& line, std::string* out) {
  FILE* p = ::popen((line + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  int st = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

namespace {
// Does no escaping, so a path passed here must hold no single quote.
std::string q(const std::string& s) { return "'" + s + "'"; }
}  // namespace

void ship_image_files(const qntest::Sandbox& sb) {
  sb.write("/etc/rfc6761.conf", qntest::host_file(QN_SOURCE_DIR "/netservices/rfc6761.conf"));
}

void lan_daemons_store(const qntest::Sandbox& sb, const Settings& extra) {
  sb.write("/var/.keep", "");
  ship_image_files(sb);
  qntest::InProcess in{sb};
  sb.load_defaults(qntest::Factory::table);
  for (const auto& [k, v] : Settings{{"lan_ifname", "qnlan0"},
                                     {"wan_ifname", "qnwan0"},
                                     {"ipv6_enable", "1"},
                                     {"et0macaddr_safe", "02:00:5E:10:00:01"},
                                     {"lan_hwaddr", "02:00:5E:10:00:03"},
                                     {"radvd_enable", "1"},
                                     {"dhcp6s_enable", "1"},
                                     {"dnsmasq_enable", "1"}})
    nvram_set(k, v);
  for (const auto& [k, v] : extra) nvram_set(k, v);
}

std::string dnsmasq_rejects(const qntest::Sandbox& sb) { return dnsmasq_rejects_root(sb.root()); }

std::string dnsmasq_rejects_root(const std::string& root) {
  if (!skip_reason("/usr/sbin/dnsmasq", true).empty()) return {};
  // An overlay of the host's /etc with the sandbox's /etc on top, in a mount
  // namespace of this one command: the host's /etc is not touched.
  std::string work = root + "/.ovl-work";
  // Overlayfs wants an empty work directory on the same filesystem as the upper one, so it is made
  // afresh inside the root.
  sh("rm -rf " + q(work) + " && mkdir -p " + q(work));
  // The exec makes the exit status of dnsmasq that of the whole line; a failed mount also ends
  // nonzero and so reads as a rejection.
  std::string line =
      "unshare -m sh -c " +
      q("mount -t overlay overlay -o lowerdir=/etc,upperdir=" + root + "/etc" + ",workdir=" + work +
        " /etc && exec /usr/sbin/dnsmasq --test -C " + root + "/tmp/dnsmasq.conf");
  std::string out;
  int st = sh(line, &out);
  sh("rm -rf " + q(work));
  return st == 0 ? std::string() : "rejected: " + out;
}

std::string radvd_rejects(const qntest::Sandbox& sb, const std::string& router_path) {
  if (!skip_reason("/usr/sbin/radvd").empty()) return {};
  std::string out;
  int st = sh("/usr/sbin/radvd --configtest -C " + q(sb.path(router_path)), &out);
  return st == 0 ? std::string() : "rejected: " + out;
}

std::string inadyn_rejects(const qntest::Sandbox& sb, const std::string& router_path) {
  if (!skip_reason("/usr/sbin/inadyn").empty()) return {};
  std::string out;
  int st = sh("/usr/sbin/inadyn --check-config -f " + q(sb.path(router_path)), &out);
  return st == 0 ? std::string() : "rejected: " + out;
}


}  // namespace nstest
