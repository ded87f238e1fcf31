// The live backend's process lookup by name.
//
// A process has a name when its kernel name (/proc/<pid>/comm) is that
// name, or when the base name of its first argument is. The kernel keeps
// only the first 15 characters of a name, so a longer name is found by its
// first argument alone.
//
// Reading a file of every process is what makes a lookup dear (three
// system calls each), and the first argument costs as much again: the
// kernel has to reach into the process's memory for it. So a lookup takes
// the cheap roads first:
//   1. the daemon's own pid file, /var/run/<name>.pid, and then the process
//      the last lookup of the name found (kept under /tmp/.pidof), each
//      taken only when that process runs under the name: a stale number,
//      now another process's or nobody's, is passed over;
//   2. every process by its kernel name (the first argument only where the
//      kernel name is the first 15 characters of a longer name);
//   3. only when that found none, the first arguments of the others.
// Whether a process of the name runs is answered exactly as a scan of both
// names answers it. When several run, the one of the pid file, else the
// one found last time, else the lowest found by its kernel name is given.
// Signals go to every process of the name, found by both names.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/sys/live_backend.h"

namespace sys::detail {
namespace {

constexpr size_t kCommLen = 15;  // what the kernel keeps of a name
// Where a lookup keeps the process it found for a name without a pid file
// of its own: the next lookup tries that one first, under the same test as
// a pid file.
const char* const kRemembered = "/tmp/.pidof";

// /proc, open for one lookup, so each process's files are opened relative
// to it.
class ProcDir {
 public:
  ProcDir() : d_(::opendir("/proc")) {}
  ~ProcDir() {
    if (d_ != nullptr) ::closedir(d_);
  }
  ProcDir(const ProcDir&) = delete;
  ProcDir& operator=(const ProcDir&) = delete;

  bool ok() const { return d_ != nullptr; }
  int fd() const { return ::dirfd(d_); }
  // The next process id, or 0 at the end.
  pid_t next() {
    while (dirent* e = ::readdir(d_)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (end != e->d_name && *end == '\0' && pid > 0) return static_cast<pid_t>(pid);
    }
    return 0;
  }

 private:
  DIR* d_;
};

// The start of /proc/<pid>/<file> in buf; its length, or -1.
ssize_t read_start(int proc_fd, pid_t pid, const char* file, char* buf, size_t size) {
  char rel[48];
  std::snprintf(rel, sizeof rel, "%d/%s", static_cast<int>(pid), file);
  int fd = ::openat(proc_fd, rel, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = ::read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n;
}

// A zombie has ended; only its parent has not collected it yet (a daemon's
// launcher that this very process started and did not wait for). Counting
// it as running would make every stop wait out its whole bound. A process
// that is gone counts as one.
bool is_zombie(int proc_fd, pid_t pid) {
  // "<pid> (<name>) <state> ...": the name is at most 15 characters and
  // what follows it up to the state holds no parenthesis, so the last ')'
  // of the start is the name's end.
  char buf[128];
  ssize_t n = read_start(proc_fd, pid, "stat", buf, sizeof buf);
  if (n <= 0) return true;
  std::string_view stat(buf, static_cast<size_t>(n));
  auto paren = stat.rfind(')');
  return paren == std::string_view::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
}

// The kernel name; "" when the process is gone.
std::string_view comm_of(int proc_fd, pid_t pid, char (&buf)[64]) {
  ssize_t n = read_start(proc_fd, pid, "comm", buf, sizeof buf);
  if (n <= 0) return {};
  std::string_view c(buf, static_cast<size_t>(n));
  while (!c.empty() && c.back() == '\n') c.remove_suffix(1);
  return c;
}

bool arg0_matches(int proc_fd, pid_t pid, std::string_view name) {
  char buf[4097];  // a path and its terminator
  ssize_t n = read_start(proc_fd, pid, "cmdline", buf, sizeof buf);
  if (n <= 0) return false;
  std::string_view cmd(buf, static_cast<size_t>(n));
  return sys::base_name(cmd.substr(0, cmd.find('\0'))) == name;
}

// Found by the kernel name: the name itself, or the kept part of a longer
// one whose first argument bears it out.
bool comm_matches(int proc_fd, pid_t pid, std::string_view comm, std::string_view name) {
  if (comm == name) return true;
  return name.size() > kCommLen && comm == name.substr(0, kCommLen) &&
         arg0_matches(proc_fd, pid, name);
}

bool plain_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." &&
         name != "..";
}

std::string pid_file(std::string_view name) { return "/var/run/" + std::string(name) + ".pid"; }
std::string remembered_file(std::string_view name) {
  return std::string(kRemembered) + "/" + std::string(name);
}

// The number a pid file holds; -1 when there is none. The number stands
// at the file's start: one read of a small buffer holds it.
pid_t pid_in(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[32];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  return end != buf && pid > 0 && pid <= 0x7fffffffL ? static_cast<pid_t>(pid) : -1;
}

// `pid`, when it is a running process of the name (and not this one).
// One read of its stat gives both its kernel name and whether it ended.
bool runs_as(int proc_fd, pid_t pid, std::string_view name) {
  if (pid <= 0 || pid == ::getpid()) return false;
  char buf[128];
  ssize_t n = read_start(proc_fd, pid, "stat", buf, sizeof buf);
  if (n <= 0) return false;
  // "<pid> (<name>) <state> ...": the name is at most 15 characters and
  // what follows it up to the state holds no parenthesis.
  std::string_view stat(buf, static_cast<size_t>(n));
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 2 >= stat.size() || stat[close + 2] == 'Z')
    return false;
  return comm_matches(proc_fd, pid, stat.substr(open + 1, close - open - 1), name);
}

// Every running process of the name, lowest first. Unless `all` is asked
// for, the first arguments are read only when no process has the name as
// its kernel name.
std::vector<pid_t> scan(std::string_view name, bool all) {
  std::vector<pid_t> found;
  std::vector<pid_t> others;
  ProcDir proc;
  if (!proc.ok()) return found;
  const pid_t self = ::getpid();
  char buf[64];
  while (pid_t pid = proc.next()) {
    if (pid == self) continue;
    if (comm_matches(proc.fd(), pid, comm_of(proc.fd(), pid, buf), name)) {
      if (!is_zombie(proc.fd(), pid)) found.push_back(pid);
    } else {
      others.push_back(pid);
    }
  }
  if (all || found.empty()) {
    for (pid_t pid : others)
      if (arg0_matches(proc.fd(), pid, name) && !is_zombie(proc.fd(), pid)) found.push_back(pid);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

pid_t LiveBackend::pidof(std::string_view name) {
  if (!plain_name(name)) {
    auto p = scan(name, false);
    return p.empty() ? -1 : p.front();
  }
  pid_t remembered = pid_in(remembered_file(name));
  {
    int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return -1;
    pid_t found = -1;
    if (pid_t p = pid_in(pid_file(name)); runs_as(proc, p, name))
      found = p;
    else if (runs_as(proc, remembered, name))
      found = remembered;
    ::close(proc);
    if (found > 0) return found;
  }
  auto p = scan(name, false);
  if (p.empty()) {
    if (remembered > 0) sys::remove(remembered_file(name));
    return -1;
  }
  if (p.front() != remembered && sys::private_dir(kRemembered, 0700))
    sys::write_file(remembered_file(name), std::to_string(p.front()) + "\n", 0600);
  return p.front();
}

bool LiveBackend::process_named(pid_t pid, std::string_view name) {
  ProcDir proc;
  return proc.ok() && runs_as(proc.fd(), pid, name);
}

int LiveBackend::killall(std::string_view name, int sig) {
  int n = 0;
  for (pid_t p : scan(name, true))
    if (::kill(p, sig) == 0) ++n;
  return n;
}

}  // namespace sys::detail
