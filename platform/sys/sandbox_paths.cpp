// The sandbox backend's router paths, taken under the root, and its trace.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/fdio.h"
#include "platform/shutils.h"
#include "platform/sys/sandbox_backend.h"
#include "platform/sys/sandbox_net.h"

namespace sys::detail {
namespace {

void push_parts(std::string_view path, std::vector<std::string>& todo) {
  // Pushed in reverse, so the first component is taken first.
  auto parts = words(path, "/");
  std::erase(parts, ".");
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

}  // namespace

std::string SandboxBackend::resolve(std::string_view path, bool follow_last) const {
  if (path.empty() || path.front() != '/') return std::string(path);
  constexpr int kMaxLinks = 40;  // as the kernel: more is a loop
  std::vector<std::string> todo;
  push_parts(path, todo);
  std::vector<std::string> done;
  std::string host = root_;
  int links = 0;
  while (!todo.empty()) {
    std::string p = std::move(todo.back());
    todo.pop_back();
    if (p == "..") {
      if (!done.empty()) {
        host.resize(host.size() - done.back().size() - 1);
        done.pop_back();
      }
      continue;
    }
    std::string next = host;
    next += '/';
    next += p;
    struct stat st {};
    if ((follow_last || !todo.empty()) && !kernel_dirs_.contains(next) &&
        ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return {};
      char buf[4096];
      ssize_t n = ::readlink(next.c_str(), buf, sizeof buf);
      if (n < 0) return {};
      std::string_view target(buf, static_cast<size_t>(n));
      if (!target.empty() && target.front() == '/') {
        done.clear();
        host = root_;
      }
      push_parts(target, todo);
      continue;
    }
    // A directory of the kernel's tree (the root's /proc) is looked at
    // once a process: the router never makes or moves anything there,
    // and a build writes some hundred files under /proc/sys.
    if (S_ISDIR(st.st_mode) && next.size() >= root_.size() + 5 &&
        next.compare(root_.size(), 5, "/proc") == 0 &&
        (next.size() == root_.size() + 5 || next[root_.size() + 5] == '/'))
      kernel_dirs_.insert(next);
    host = std::move(next);
    done.push_back(std::move(p));
  }
  if (done.empty()) host += '/';
  return host;
}

std::optional<std::string> SandboxBackend::read_root(const char* rel) const {
  std::string path = root_ + rel;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

bool SandboxBackend::write_kernel(std::string_view path, std::string_view value) {
  trace("write", fmt::format("{} {}", path, value));
  std::string p(path);
  auto slash = p.rfind('/');
  // A kernel file's path is taken under the root once: its directory is
  // the resolved path's own (a build writes some hundred of them).
  std::string_view last = slash == std::string::npos ? p : std::string_view(p).substr(slash + 1);
  if (slash == std::string::npos || slash == 0 || last.empty() || last == "." || last == ".." ||
      p.starts_with("/tmp/") || p.starts_with("/var/")) {
    if (slash != std::string::npos && slash > 0) sys::mkdir_p(p.substr(0, slash));
    return sys::write_file(p, value);
  }
  std::string host = resolve(p, false);
  if (host.empty()) {
    errno = ELOOP;
    return false;
  }
  mkdir_p_host(host.substr(0, host.rfind('/')), 0755);
  return replace_host_file(host, value, 0644, p);
}

bool SandboxBackend::refuse(std::string_view kind, std::string_view object,
                            std::string_view why) {
  trace("refused", fmt::format("{} {}: {}", kind, shell_quote(object), why));
  return false;
}

namespace {

// The trace stays open for the life of the process; a child of a fork
// opens its own (it may close every descriptor it inherited).
int g_trace_fd = -1;
std::string g_trace_path;

void forget_trace_after_fork() {
  if (g_trace_fd >= 0) ::close(g_trace_fd);
  g_trace_fd = -1;
}

}  // namespace

void SandboxBackend::trace(std::string_view kind, std::string_view text) {
  if (sandbox_quiet && kind != "refused") return;
  std::string line = trace_line(kind, text) + "\n";
  std::string path = root_ + "/trace";
  // Taken away (a test or a script starting a fresh trace) or another
  // root's: opened again.
  struct stat st {};
  if (g_trace_fd >= 0 && (path != g_trace_path || ::fstat(g_trace_fd, &st) != 0 || st.st_nlink == 0)) {
    ::close(g_trace_fd);
    g_trace_fd = -1;
  }
  if (g_trace_fd < 0) {
    static const bool atfork = pthread_atfork(nullptr, nullptr, forget_trace_after_fork) == 0;
    (void)atfork;
    g_trace_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_trace_fd < 0) return;
    g_trace_path = std::move(path);
  }
  // One write per line, appended: lines of processes running at once
  // never mix, and each lands after every line written before it.
  ssize_t n = ::write(g_trace_fd, line.data(), line.size());
  (void)n;
}

}  // namespace sys::detail
