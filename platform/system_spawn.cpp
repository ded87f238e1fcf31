// The process spawner of both backends: a real program started with
// posix_spawn, its output captured or redirected, waited for within a real
// bound when a timeout is given.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/backend.h"

extern char** environ;

namespace sys::detail {

namespace {

// Parses ">path" / ">>path" into flags and path.
bool parse_redirect(const std::string& r, std::string& path, int& flags) {
  if (r.rfind(">>", 0) == 0) {
    path = r.substr(2);
    flags = O_WRONLY | O_CREAT | O_APPEND;
  } else if (r.rfind('>', 0) == 0) {
    path = r.substr(1);
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  } else {
    path = r;
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  }
  while (!path.empty() && path.front() == ' ') path.erase(0, 1);
  return !path.empty();
}

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

int spawn_and_wait(const std::string& program, const std::vector<std::string>& argv,
                   const RunOptions& opt, const std::string& redirect_host) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipefd[2] = {-1, -1};
  if (opt.output != nullptr) {
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&fa);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    if (opt.output_errors) posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  } else if (!redirect_host.empty()) {
    std::string path;
    int flags = 0;
    if (parse_redirect(redirect_host, path, flags)) {
      posix_spawn_file_actions_addopen(&fa, 1, path.c_str(), flags, 0644);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a timeout can end the command and its children.
  short attr_flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opt.timeout > 0) attr_flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, attr_flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &def);

  pid_t pid = -1;
  int rc = program.find('/') != std::string::npos
               ? posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), environ)
               : posix_spawnp(&pid, program.c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (pipefd[1] >= 0) ::close(pipefd[1]);
  if (rc != 0) {
    if (pipefd[0] >= 0) ::close(pipefd[0]);
    // Never silent: a command that cannot be started is logged.
    sys::log("service", fmt::format("cannot run {}: {}", program, std::strerror(rc)));
    return -1;
  }
  if (opt.pid_out != nullptr) *opt.pid_out = pid;
  if (!opt.wait && opt.output == nullptr) return 0;

  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::seconds(opt.timeout);
  if (pipefd[0] >= 0) {
    char buf[4096];
    for (;;) {
      int wait_ms = -1;
      if (opt.timeout > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) break;
        wait_ms = static_cast<int>(left.count());
      }
      pollfd p{pipefd[0], POLLIN, 0};
      int pr = ::poll(&p, 1, wait_ms);
      if (pr < 0 && errno == EINTR) continue;
      if (pr <= 0) break;
      ssize_t n = ::read(pipefd[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      opt.output->append(buf, static_cast<size_t>(n));
    }
    ::close(pipefd[0]);
  }
  int st = 0;
  if (opt.timeout <= 0) {
    while (::waitpid(pid, &st, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return decode_status(st);
  }
  for (;;) {
    pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) return decode_status(st);
    if (w < 0 && errno != EINTR) return -1;
    if (clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      sys::log("service", fmt::format("{} timed out after {} s", program, opt.timeout));
      return -1;
    }
    ::usleep(5000);
  }
}

}  // namespace sys::detail
