// The live backend's process lookup by name.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/live_backend.h"

namespace sys::detail {
namespace {

// A zombie has ended; only its parent has not collected it yet (a daemon's
// launcher that this very process started and did not wait for). Counting
// it as running would make every stop wait out its whole bound.
bool is_zombie(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  auto stat = sys::read_file(path);
  if (!stat) return true;
  auto paren = stat->rfind(')');
  return paren == std::string::npos || paren + 2 >= stat->size() || (*stat)[paren + 2] == 'Z';
}

bool name_matches(pid_t pid, std::string_view name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
  auto comm = sys::read_file(path);
  if (comm) {
    std::string c = *comm;
    while (!c.empty() && c.back() == '\n') c.pop_back();
    if (c == name) return true;
  }
  std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
  auto cmd = sys::read_file(path);
  if (!cmd || cmd->empty()) return false;
  std::string arg0 = cmd->substr(0, cmd->find('\0'));
  return sys::base_name(arg0) == name;
}

std::vector<pid_t> pids_of(std::string_view name) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    if (name_matches(static_cast<pid_t>(pid), name) && !is_zombie(static_cast<pid_t>(pid)))
      out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

pid_t LiveBackend::pidof(std::string_view name) {
  auto p = pids_of(name);
  return p.empty() ? -1 : p.front();
}

int LiveBackend::killall(std::string_view name, int sig) {
  int n = 0;
  for (pid_t p : pids_of(name))
    if (::kill(p, sig) == 0) ++n;
  return n;
}

}  // namespace sys::detail
