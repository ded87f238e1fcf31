// The process spawner of both backends: a real program started with
// posix_spawn, its output captured or redirected, waited for within a real
// bound when a timeout is given; a daemon launch watched for a failure.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/sys/backend.h"
#include "platform/fdio.h"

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

// ---- daemon launches ------------------------------------------------------
// A launch whose daemon dies at once must not pass for a start: the
// launcher's standard error goes through a pipe, its exit is watched
// (a detaching daemon's launcher exits as soon as the daemon stands; one
// that stays in the foreground is watched for kLaunchCheckMs only), and a
// non-zero exit leaves a log line with the status and the first line the
// program wrote. Everything it writes is passed on to our own standard
// error, so the console sees what it saw before.
constexpr int kLaunchCheckMs = 50;

// The first line of what a failing program wrote, made safe for one log
// line.
std::string first_error_line(const std::string& text) {
  size_t from = text.find_first_not_of("\r\n \t");
  if (from == std::string::npos) return {};
  std::string line = text.substr(from, text.find_first_of("\r\n", from) - from);
  if (line.size() > 200) line.replace(200, std::string::npos, "...");
  std::replace_if(
      line.begin(), line.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
  return line;
}

void pass_on(const char* buf, ssize_t n) {
  if (n > 0 && ::write(2, buf, static_cast<size_t>(n)) < 0) {
    // Our own standard error is gone; the text is dropped, not the launch.
  }
}

// What is still written into the pipe once the watch is over goes on to
// our standard error through a small process of its own, so a daemon that
// keeps its standard error open never writes into a pipe without a reader
// (SIGPIPE would end it).
void relay_rest(int errfd) {
  pollfd p{errfd, POLLIN, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0) return;
  pid_t relay = ::fork();
  if (relay != 0) return;
  ::signal(SIGPIPE, SIG_IGN);
  if (::dup2(errfd, 0) < 0) ::_exit(0);
  ::close_range(3, ~0U, 0);
  char buf[4096];
  for (ssize_t n; (n = ::read(0, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    pass_on(buf, n);
  }
  ::_exit(0);
}

// Watches a launch until the launcher exits (always, when the caller waits
// for it, bounded by `timeout` seconds when given) or kLaunchCheckMs pass.
// Returns the exit status, or 0 when it still runs.
int watch_launch(const std::string& program, pid_t pid, int errfd, const RunOptions& opt) {
  using clock = std::chrono::steady_clock;
  const bool bounded = !opt.wait || opt.timeout > 0;
  const auto deadline = clock::now() + (opt.wait ? std::chrono::milliseconds(opt.timeout * 1000)
                                                 : std::chrono::milliseconds(kLaunchCheckMs));
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  std::string head;  // the start of what it wrote, for the log line
  bool open = true, exited = false, timed_out = false;
  int st = 0;
  while (!exited) {
    int wait_ms = -1;
    if (bounded) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    // Without a process descriptor (an old kernel) the exit is polled.
    if (pidfd < 0 && (wait_ms < 0 || wait_ms > 5)) wait_ms = 5;
    pollfd p[2] = {{open ? errfd : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
    int pr = ::poll(p, 2, wait_ms);
    if (pr < 0 && errno != EINTR) break;
    if (pr > 0 && (p[0].revents & (POLLIN | POLLHUP)) != 0) {
      char buf[4096];
      ssize_t n = ::read(errfd, buf, sizeof buf);
      if (n > 0) {
        pass_on(buf, n);
        if (head.size() < 1024) head.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open = false;
      }
    }
    pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) exited = true;
    else if (w < 0 && errno != EINTR) break;
  }
  if (pidfd >= 0) ::close(pidfd);
  // What it wrote just before it ended is still in the pipe.
  for (pollfd p{errfd, POLLIN, 0}; exited && open && ::poll(&p, 1, 0) == 1;) {
    char buf[4096];
    ssize_t n = ::read(errfd, buf, sizeof buf);
    if (n <= 0) break;
    pass_on(buf, n);
    if (head.size() < 1024) head.append(buf, static_cast<size_t>(n));
  }
  if (open) relay_rest(errfd);
  ::close(errfd);
  if (timed_out && opt.wait) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    sys::log("service", fmt::format("{} timed out after {} s", program, opt.timeout));
    return -1;
  }
  if (!exited) return 0;
  int status = decode_status(st);
  if (status != 0) {
    std::string why = first_error_line(head);
    sys::log(sys::base_name(program),
             fmt::format("{} exited with status {}{}{}", sys::base_name(program), status,
                         why.empty() ? " (it wrote nothing)" : ": ", why));
  }
  return status;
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
  int errpipe[2] = {-1, -1};
  int inpipe[2] = {-1, -1};
  if (opt.input != nullptr) {
    if (::pipe2(inpipe, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&fa);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&fa, inpipe[0], 0);
  }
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
  } else if (opt.launch && ::pipe2(errpipe, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&fa, errpipe[1], 2);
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
  if (errpipe[1] >= 0) ::close(errpipe[1]);
  if (inpipe[0] >= 0) ::close(inpipe[0]);
  if (inpipe[1] >= 0) {
    // A command that stops reading early only ends the write (EPIPE, the
    // signal ignored here for the moment).
    if (rc == 0) {
      struct sigaction ign {}, old {};
      ign.sa_handler = SIG_IGN;
      ::sigaction(SIGPIPE, &ign, &old);
      write_all(inpipe[1], *opt.input);
      ::sigaction(SIGPIPE, &old, nullptr);
    }
    ::close(inpipe[1]);
  }
  if (rc != 0) {
    if (pipefd[0] >= 0) ::close(pipefd[0]);
    if (errpipe[0] >= 0) ::close(errpipe[0]);
    // Never silent: a command that cannot be started is logged.
    sys::log("service", fmt::format("cannot run {}: {}", program, std::strerror(rc)));
    return -1;
  }
  if (opt.pid_out != nullptr) *opt.pid_out = pid;
  if (errpipe[0] >= 0) return watch_launch(program, pid, errpipe[0], opt);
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
